// The environment: per-user folder, preferences file and current script path.
#include "Environment.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/FileRewrite.h"

namespace {

// Tries HOME first, then the password database, then /tmp, so the caller gets a non-empty path in
// every case. An empty HOME counts as unset.
std::string homeFolder()
{
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return home;
  }
  struct passwd pw;
  struct passwd *result = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 even when the user has no entry, and then leaves result null, so both are
  // tested. The strings of pw point into buffer; returning a std::string copies the folder out
  // before buffer goes out of scope.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return result->pw_dir;
  }
  return "/tmp";
}

// mkdir -p; errors (an existing folder included) are left to later opens.
void makeFolders(const std::string &path)
{
  // Starts at 1 so that the leading slash of an absolute path does not give an empty prefix. For
  // "/a/b" the prefixes are "/a" at p = 2 and "/a/b" at p = 4, parents before children as mkdir
  // needs.
  for (size_t p = 1; p <= path.size(); ++p) {
    if (p == path.size() || path[p] == '/') {
      const std::string prefix = path.substr(0, p);
      ::mkdir(prefix.c_str(), 0755);
    }
  }
}

// One line of the preferences file: key, one blank, the rest as value.
void splitPreference(const std::string &line, std::string &key, std::string &value)
{
  // Only the first blank separates: "a b c" gives key "a" and value "b c", and further blanks stay
  // in the value. A line without a blank is a key with an empty value.
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) {
    key = line;
    value.clear();
  } else {
    key = line.substr(0, blank);
    value = line.substr(blank + 1);
  }
}

// A file that cannot be opened gives an empty list, the same as an empty file, so the rewriting
// methods can start from nothing. A last line without a newline is still returned.
std::vector<std::string> readLines(const std::string &path)
{
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The binary stream keeps the '\r' of CRLF line ends, which would otherwise become part of the
    // value.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// The preferences file holds one entry per line, so a line break inside a key or value would split
// the entry in two. Each break character becomes one blank: "a\r\nb" turns into "a", two blanks,
// "b".
std::string oneLine(std::string text)
{
  for (char &c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

} // namespace

// Creates the folder on each call as well as naming it, so callers can open files in it directly.
// With XDG_CONFIG_HOME set to "/x/cfg//" the result is "/x/cfg/Korvan".
std::string getAppDataFolder()
{
  std::string base;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as it would make the folder depend on the current directory.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    base = homeFolder() + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  const std::string folder = base + "/Korvan";
  makeFolders(folder);
  return folder;
}

namespace {

// nonRegularFileKind of a file's status.
std::string fileKindOf(const struct stat &st)
{
  if (S_ISREG(st.st_mode)) {
    return std::string();
  }
  return S_ISFIFO(st.st_mode)                         ? "a FIFO"
         : S_ISDIR(st.st_mode)                        ? "a folder"
         : S_ISSOCK(st.st_mode)                       ? "a socket"
         : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                      : "something else";
}

} // namespace

// An empty result means the path may be used; otherwise it is the text to report. Since stat
// follows symbolic links, a link to a regular file is accepted.
std::string perUserFileRefusal(const std::string &path)
{
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A file that does not exist yet is no refusal: the first write has to be able to create it.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::string();
    }
    return "the per-user file '" + path + "' cannot be used: " + std::strerror(errno);
  }
  const std::string kind = fileKindOf(st);
  if (kind.empty()) {
    return std::string();
  }
  return "the per-user file '" + path + "' is " + kind + ", not a regular file: it is neither read nor written";
}

// Empty both for a regular file and when stat fails, so an empty result does not prove that the
// file exists.
std::string nonRegularFileKind(const std::string &path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? fileKindOf(st) : std::string();
}

Environment::Environment(Application *application, const std::string &preferencesFileName)
    : m_Application(application), m_PreferencesFileName(preferencesFileName)
{
}

Environment::~Environment() = default;

std::string Environment::preferencesPath() const
{
  return getAppDataFolder() + "/" + m_PreferencesFileName;
}

// Reads the file anew on each call. A missing key, a missing file and a key with an empty value
// all give an empty string.
std::string Environment::readPreference(const std::string &key) const
{
  const std::string path = preferencesPath();
  if (!Cadmo::System::File::exists(path)) {
    return std::string();
  }
  // Must come before readLines, because opening a FIFO for reading can block until a writer
  // appears.
  const std::string refusal = perUserFileRefusal(path);
  if (!refusal.empty()) {
    // It also says that the file is not written: one notice for both.
    m_Failures.report("[preferences] " + refusal, Cadmo::System::Console::yellow);
    return std::string();
  }
  std::string found, k, v;
  bool seen = false;
  for (const std::string &line : readLines(path)) {
    splitPreference(line, k, v);
    if (k != key) {
      continue;
    }
    // The flag is needed because found may be empty for a key that is present without a value;
    // that first line still wins over later ones.
    if (!seen) {
      found = v;
      seen = true;
    } else {
      // The first line of a key wins; a later one is said once.
      std::lock_guard<std::mutex> lock(m_RepeatedKeysMutex);
      if (m_RepeatedKeysTold.insert(key).second) {
        std::cerr << Cadmo::System::Console::yellow << "[preferences] the key '" << key << "' is given more than once in '"
                  << path << "': its first value '" << found << "' is kept" << Cadmo::System::Console::gray
                  << std::endl;
      }
      break;
    }
  }
  return found;
}

// Gives a value only if the whole text is a finite number within low to high, both ends included.
// An absent or empty preference gives nullopt silently; a rejected one gives nullopt with a
// warning.
std::optional<double> Environment::readNumberPreference(const std::string &key, double low, double high,
                                                        bool whole) const
{
  const std::string text = readPreference(key);
  if (text.empty()) {
    return std::nullopt;
  }
  double value = 0.0;
  std::string_view digits;
  const char *why = nullptr;
  // Exactly the number, as the preferences are written: blanks around it too
  // are a damaged value.
  if (!Cadmo::CppHelpers::readWholeNumber(text, value, &digits) || digits.size() != text.size()) {
    why = "not a number";
  } else if (!std::isfinite(value)) {
    why = "not a finite number";
  } else if (whole && std::trunc(value) != value) {
    why = "not a whole number";
  }
  // The range is checked only when no earlier reason was found, so value holds a parsed, finite
  // number here.
  if (why == nullptr && (value < low || value > high)) {
    char range[96];
    // 17 significant digits identify a double exactly, so a limit is not shown rounded. Each takes
    // at most 24 characters, which fits the buffer.
    std::snprintf(range, sizeof(range), "outside %.17g to %.17g", low, high);
    warnIgnoredPreference(key, text, range);
    return std::nullopt;
  }
  if (why != nullptr) {
    warnIgnoredPreference(key, text, why);
    return std::nullopt;
  }
  return value;
}

void Environment::warnIgnoredPreference(const std::string &key, const std::string &value, const std::string &why) const
{
  // This mutex guards m_IgnoredTold as well as m_RepeatedKeysTold. The set is keyed by key and
  // value together, so a repeated read stays quiet while a different bad value of the same key is
  // told again.
  std::lock_guard<std::mutex> lock(m_RepeatedKeysMutex);
  if (m_IgnoredTold.insert(key + " " + value).second) {
    std::cerr << Cadmo::System::Console::yellow << "[preferences] " << key << " '" << value << "' of '"
              << preferencesPath() << "' ignored: " << why << Cadmo::System::Console::gray << std::endl;
  }
}

// Returns false in every case, so that callers can report and fail in one return statement.
bool Environment::writeFailed(const std::string &text) const
{
  m_Failures.report(text, Cadmo::System::Console::red);
  return false;
}

bool Environment::rewritePreferences(const std::string &path, const std::string &contents) const
{
  if (!Cadmo::System::File::rewrite(path, contents)) {
    // Saved at once, because building the message may itself change errno.
    const int error = errno;
    return writeFailed("[preferences] could not save file '" + path + "'. " + std::strerror(error) + ".");
  }
  // A later failure is news again.
  m_Failures.forgetTold();
  return true;
}

std::vector<std::string> Environment::takeWriteFailures() const
{
  return m_Failures.take();
}

// Drops every older line of the key and puts the new one at the end, so the key occurs once
// afterwards even if it was repeated before. The other non-empty lines keep their order.
void Environment::appendPreference(const std::string &key, const std::string &value) const
{
  const std::string path = preferencesPath();
  const std::string refusal = perUserFileRefusal(path);
  if (!refusal.empty()) {
    writeFailed("[preferences] " + refusal);
    return;
  }
  const std::string k = oneLine(key);
  std::ostringstream out;
  std::string lk, lv;
  for (const std::string &line : readLines(path)) {
    splitPreference(line, lk, lv);
    if (lk != k && !line.empty()) {
      out << line << '\n';
    }
  }
  out << k << ' ' << oneLine(value) << '\n';
  rewritePreferences(path, out.str());
}

// Merges into the existing file: untouched lines keep their place, changed keys are replaced where
// they stand, and new ones go to the end. The refusal check comes first, as the file is both read
// and rewritten.
bool Environment::updatePreferences(const std::vector<std::pair<std::string, std::string>> &preferences,
                                    const std::vector<std::string> &removed) const
{
  const std::string path = preferencesPath();
  const std::string refusal = perUserFileRefusal(path);
  if (!refusal.empty()) {
    return writeFailed("[preferences] " + refusal);
  }
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto &[key, value] : preferences) {
    // Cleaned before the comparison below, so that keys are matched in the form in which they are
    // written.
    wanted.emplace_back(oneLine(key), oneLine(value));
  }
  std::vector<bool> written(wanted.size(), false);
  std::ostringstream out;
  std::string lk, lv;
  for (const std::string &line : readLines(path)) {
    if (line.empty()) {
      continue;
    }
    splitPreference(line, lk, lv);
    // Removal only drops the old line. A key that is also in preferences stays unwritten in this
    // loop and is added at the end with its new value.
    if (std::find(removed.begin(), removed.end(), lk) != removed.end()) {
      continue;
    }
    bool replaced = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i].first == lk) {
        // Only the first line of a key gets the new value; replaced is set for repeats too, so
        // they vanish instead of being copied.
        if (!written[i]) {
          out << wanted[i].first << ' ' << wanted[i].second << '\n';
          written[i] = true;
        }
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out << line << '\n';
    }
  }
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!written[i]) {
      out << wanted[i].first << ' ' << wanted[i].second << '\n';
    }
  }
  return rewritePreferences(path, out.str());
}

// Replaces the whole file without reading it: entries not in the list are lost, unlike in
// updatePreferences.
bool Environment::writePreferences(const std::vector<std::pair<std::string, std::string>> &preferences) const
{
  std::ostringstream out;
  for (const auto &[key, value] : preferences) {
    out << oneLine(key) << ' ' << oneLine(value) << '\n';
  }
  const std::string path = preferencesPath();
  const std::string refusal = perUserFileRefusal(path);
  if (!refusal.empty()) {
    return writeFailed("[preferences] " + refusal);
  }
  return rewritePreferences(path, out.str());
}

void Environment::clearPreferences() const
{
  // Only the file goes; the folder stays, and preferencesPath even creates it if needed. Later
  // reads then find no file and return empty strings.
  std::remove(preferencesPath().c_str());
}

std::string Environment::scriptPathWithoutExtension() const
{
  // Derived from m_ScriptPath on each call, so the result follows a change of the path.
  return Cadmo::System::File::removeExtension(m_ScriptPath);
}

std::string Environment::scriptBaseName() const
{
  return Cadmo::System::File::extractFileName(Cadmo::System::File::removeExtension(m_ScriptPath));
}
