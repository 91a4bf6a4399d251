// Application::openDescriptions and updateDescriptions: the titles and texts of
// the services, the labels of the setting categories and the label and tooltip
// of every setting, from one folder of text files per language and service.
#include "Application.h"

#include "ApplicationService.h"
#include "RemoteFileAsio.h"
#include "RemoteFileLocal.h"
#include "Updater.h"

#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

#include <cassert>
#include <iostream>
#include <set>

using Cadmo::System::Console::gray;
using Cadmo::System::Console::yellow;

namespace {

// The label and the rest of a text: up to the first line break, and after it
// (false when there is no line break).
bool splitFirstLine(const std::string &text, std::string &first, std::string &rest)
{
  const size_t end = text.find('\n');
  if (end == std::string::npos) {
    first = text;
    rest.clear();
    return false;
  }
  // The break itself belongs to neither part: "Size\nWidth\nmm" gives "Size" and "Width\nmm". A
  // text that ends at its first break, such as "Size\n", still returns true, with an empty rest.
  first = text.substr(0, end);
  rest = text.substr(end + 1);
  return true;
}

// "groups.txt": pairs of lines, a category base name then its label.
std::map<std::string, std::string> parseGroups(const std::string &text)
{
  std::map<std::string, std::string> labels;
  size_t pos = 0;
  // Takes the text from pos to the next break and moves pos past that break, or to the end of the
  // text when no break is left, which is what ends the loop below.
  auto nextLine = [&text, &pos](std::string &line) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      pos = end + 1;
    }
  };
  // "a\nA\nb" moves pos from 0 to 2, 4 and 5 and yields a -> "A" and b -> "": a key without a
  // second line keeps an empty label. A repeated key takes its last label, and an empty text gives
  // an empty map.
  while (pos < text.size()) {
    std::string key, label;
    nextLine(key);
    if (pos < text.size()) {
      nextLine(label);
    }
    labels[key] = label;
  }
  return labels;
}

} // namespace

// Only prepares the source and sets the state back to queuing; the loading itself happens in the
// updateDescriptions calls that follow. Start-up runs the local load to its end before it opens
// the remote one, so remote texts overwrite local ones.
void Application::openDescriptions(bool local)
{
  const std::string language = m_Localization.currentLanguage();
  if (local) {
    m_RemoteFile = RemoteFilePtr(new RemoteFileLocal());
    m_RemoteFile->open("");
    std::string base = Cadmo::System::executableRelativePath("../");
    // The queued names begin with "/", so the base must not end with one.
    if (!base.empty() && base.back() == '/') {
      base.pop_back();
    }
    m_RemoteFile->setBasePath(base);
    std::cerr << yellow << "[Application] loading local (" << language << ") descriptions" << gray << std::endl;
  } else {
    // The web host is the platform's setting, none by default: then nothing
    // is fetched and the local texts stay. The connection (with its TLS set-up,
    // which reads the system's certificates) is made only when there is a host.
    const std::string host = Updater::webHost();
    RemoteFilePtr remote = host.empty() ? RemoteFilePtr() : RemoteFilePtr(new RemoteFileAsio());
    if (remote.isNull() || !remote->open(host)) {
      std::cerr << yellow << "[Application] cannot load remote (" << language << ") descriptions" << gray
                << std::endl;
      // Returns before m_RemoteFile and the state are touched, so a finished local load stays
      // finished and updateDescriptions keeps returning true.
      return;
    }
    remote->setBasePath("/assets");
    m_RemoteFile = remote;
    std::cerr << yellow << "[Application] loading remote (" << language << ") descriptions" << gray << std::endl;
  }
  m_RemoteFileState = RemoteTooltipsState::e_Queuing;
}

// Advances by at most one state per call, so a caller can spread a load over many calls. The call
// that writes the texts still returns false; the next one returns true.
bool Application::updateDescriptions()
{
  using S = RemoteTooltipsState;
  // Must come before the assertion: the state starts as done while m_RemoteFile is still null.
  if (m_RemoteFileState == S::e_Done) {
    return true;
  }
  assert(!m_RemoteFile.isNull());
  switch (m_RemoteFileState) {
  case S::e_Queuing:
    descriptionPass(false);
    m_RemoteFileState = S::e_Connect;
    return false;
  case S::e_Setting:
    descriptionPass(true);
    std::cerr << yellow << "[Application] (" << m_Localization.currentLanguage()
              << ") descriptions loaded successfully" << gray << std::endl;
    m_RemoteFileState = S::e_Done;
    return false;
  case S::e_Connect:
    m_RemoteFile->connect();
    break;
  case S::e_Handshake:
    m_RemoteFile->handshake();
    break;
  case S::e_Send:
    m_RemoteFile->sendRequests();
    break;
  case S::e_Read:
    m_RemoteFile->readReplies();
    break;
  case S::e_WaitConnect:
  case S::e_WaitHandshake:
  case S::e_WaitSend:
  case S::e_WaitRead:
    // While poll returns true the state stays as it is, and the next call polls again.
    if (m_RemoteFile->poll()) {
      return false;
    }
    break;
  case S::e_Close:
    m_RemoteFile->close();
    // Files still outstanding after a close start another round from connecting; the texts are
    // written only once all are done.
    m_RemoteFileState = m_RemoteFile->allDone() ? S::e_Setting : S::e_Connect;
    return false;
  default:
    return true;
  }
  // Relies on the numeric order of the enum, where each action is followed by its wait: e_Send (5)
  // goes to e_WaitSend (6), then to e_Read (7).
  m_RemoteFileState = static_cast<S>(static_cast<int>(m_RemoteFileState) + 1);
  return false;
}

// Both passes build the same paths from the current language and the service names, so neither may
// change between queuing and setting, or get is asked for names that were not queued.
void Application::descriptionPass(bool setting)
{
  const std::string language = m_Localization.currentLanguage();
  for (const auto &[key, service] : m_Services) {
    const std::string name = service->name();
    const std::string folder = "/tooltips/" + language + "/" + name + "/";

    const std::string serviceFile = folder + name + ".txt";
    const std::string groupsFile = folder + "groups.txt";
    if (!setting) {
      m_RemoteFile->queue(serviceFile);
      m_RemoteFile->queue(groupsFile);
    } else {
      const std::string text = m_RemoteFile->get(serviceFile);
      if (!text.empty()) {
        std::string title, description;
        if (splitFirstLine(text, title, description)) {
          service->setTitle(title);
          service->setDescription(description);
        } else {
          // A text of a single line serves as both title and description.
          service->setTitle(text);
          service->setDescription(text);
        }
      }
      const std::map<std::string, std::string> groups = parseGroups(m_RemoteFile->get(groupsFile));
      for (const auto &[category, order] : service->getCategoryOrders()) {
        std::smatch match;
        std::string base = category, index;
        // With a groups entry "Infill" -> "Fill", the category "Infill_3" splits into "Infill" and
        // "3" and is shown as "Fill 3". Without an entry the base name itself is the label.
        if (std::regex_match(category, match, m_SettingIndexRegex)) {
          base = match[1];
          index = match[2];
        }
        auto label = groups.find(base);
        service->setCategoryDisplayName(category, (label != groups.end() ? label->second : base) + " " + index);
      }
    }

    std::set<std::string> done;
    for (const auto &[settingName, nfo] : service->settingsMap()) {
      // Skipped in both passes, so these settings request no file and keep the label they have.
      if (nfo->flags == 2 || nfo->category == "Custom") {
        continue;
      }
      std::smatch match;
      std::string base = settingName;
      if (std::regex_match(settingName, match, m_SettingIndexRegex)) {
        base = match[1];
      }
      // Settings that differ only in their index share one file: "speed_0" and "speed_1" queue
      // "speed.txt" once. The setting pass must not skip the repeats, since each of them needs the
      // text.
      if (!done.insert(base).second && !setting) {
        continue;
      }
      const std::string file = folder + base + ".txt";
      if (!setting) {
        m_RemoteFile->queue(file);
        continue;
      }
      const std::string text = m_RemoteFile->get(file);
      if (text.empty()) {
        continue;
      }
      std::string label, tooltip;
      const bool hasTooltip = splitFirstLine(text, label, tooltip);
      nfo->label = label;
      // Without a line break only the label is replaced and the earlier description stays, unlike
      // the service text above.
      if (hasTooltip) {
        nfo->description = tooltip;
      }
    }
  }
}
