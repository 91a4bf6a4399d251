// glimt::init: reads the driver's identity and extension list, loads every
// registered extension once, applies the optional profile, and reports.
#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"
#include "glimt/glimtOutput.h"

#include <cstdio>
#include <cstring>

namespace glimt {

namespace {

const char *const Separator = "-=-=-=-=-=-=-=-=-=-=-=-=-\n";

// Set at the start of init and not cleared here, so isInitialized() is already true while the
// extensions are still loading.
bool g_Initialized = false;

// The path is borrowed from init's caller and may be null. inUse turns true only once a name has
// been read, so a profile that is missing, empty or all comments restricts nothing.
struct Profile
{
  const char *path = nullptr;
  bool inUse = false;
  std::set<std::string> names;
};

// Reads the profile's names into 'profile' and its comments into 'report'.
void readProfile(FILE *file, Profile &profile, std::string &report)
{
  char line[512];
  while (std::fgets(line, sizeof(line), file)) {
    size_t n = std::strlen(line);
    // fgets stores at most 511 characters here. A chunk without a line end is either the file's
    // last line, which is accepted, or a longer line, whose first 511 characters are still used
    // before reading stops.
    bool complete = n > 0 && line[n - 1] == '\n';
    if (complete)
      line[--n] = '\0';
    bool tooLong = !complete && !std::feof(file);
    if (n > 0) {
      if (line[0] == '#') {
        report += line;
        report += '\n';
      } else {
        profile.names.insert(line);
        profile.inUse = true;
      }
    }
    if (tooLong)
      break;
  }
}

// Expects a report that already ends in the "[FAIL]" tag and completes that line before showing
// the whole text.
[[noreturn]] void failProfile(std::string &report, const char *name, const char *path)
{
  report += ' ';
  report += name;
  report += "\n\n";
  report += "Cannot fully support profile ";
  report += path;
  report += " : \n";
  report += "Extension ";
  report += name;
  report += " not supported.\n\n";
  detail::writeError(report + "\n");
  detail::messageBox("Sorry, glimt cannot find required extensions", report);
  detail::exitProcess();
}

// Marks one registered extension, applies the profile and adds its report line.
bool initPlugin(const char *name, glimtPlugin *root, unsigned flags, const Profile &profile,
                std::string &report)
{
  bool ok = root->mark(flags);
  const char *tag;
  if (ok) {
    // A usable extension that an active profile omits is disabled and counts as failed. With only
    // GL_ARB_sync listed, a loaded GL_VERSION_3_0 gets "[XXXX]" and returns false, which is fatal
    // in init if it is required.
    if (profile.inUse && profile.names.find(name) == profile.names.end()) {
      root->setDisabled(true);
      ok = false;
    }
    tag = root->isDisabled() ? "[XXXX]" : root->isNotAdvertised() ? "[DEVL]" : "[ OK ]";
  } else {
    tag = "[FAIL]";
    // Being listed makes an extension mandatory even if it was declared with GLIMT_LOAD.
    if (profile.inUse && profile.names.find(name) != profile.names.end()) {
      report += tag;
      failProfile(report, name, profile.path);
    }
  }
  report += tag;
  report += ' ';
  report += name;
  if (root->isRequired())
    report += " (required)";
  report += '\n';
  return ok;
}

} // namespace

bool isInitialized()
{
  return g_Initialized;
}

void init(unsigned flags, const char *profilePath)
{
  if (g_Initialized)
    return;
  g_Initialized = true;

  std::string report;
  report += Separator;
  report += "      glimt v1.96\n";
  report += Separator;

  // glGetString returns null when no context is current, so this doubles as the context check
  // before anything is loaded.
  const GLubyte *vendor = glGetString(GL_VENDOR);
  if (!vendor) {
    report += "OpenGL should be initialized before calling glimtInit() !\n";
    detail::writeError(report + "\n");
    detail::messageBox("glimt - Fatal error", report);
    detail::exitProcess();
  }
  const GLubyte *renderer = glGetString(GL_RENDERER);
  const GLubyte *version = glGetString(GL_VERSION);
  report += "Vendor   string: ";
  report += reinterpret_cast<const char *>(vendor);
  report += "\nRenderer string: ";
  report += renderer ? reinterpret_cast<const char *>(renderer) : "";
  report += "\nVersion  string: ";
  report += version ? reinterpret_cast<const char *>(version) : "";
  report += '\n';

  Profile profile;
  profile.path = profilePath;
  if (profilePath) {
    FILE *file = std::fopen(profilePath, "r");
    report += '\n';
    report += Separator;
    report += "  Using profile ";
    report += profilePath;
    report += '\n';
    report += Separator;
    // A profile that cannot be opened is not an error; loading goes on unrestricted.
    if (file) {
      readProfile(file, profile, report);
      std::fclose(file);
    }
    report += Separator;
    report += "\n\n";
  }

  // Must precede the loop, whose loads test names against the advertised set.
  detail::fillAdvertisedExtensions();

  bool allOk = true;
  const auto *entries = detail::registry();
  if (entries) {
    report += "-> initializing extensions\n";
    for (const auto &entry : *entries) {
      bool ok = initPlugin(entry.first, entry.second, flags, profile, report);
      // Optional failures are only reported. The loop runs on after a required one fails, so the
      // final message covers every registered extension.
      if (entry.second->isRequired())
        allOk = allOk && ok;
    }
    if (!allOk) {
      report += "Failed to load at least one required extension !\n";
      detail::messageBox("Sorry, glimt cannot find required extensions", report);
      detail::exitProcess();
    }
  } else {
    report += "-> No Plugin loaded: you have to use GLIMT_LOAD or GLIMT_REQUIRE before using extensions.\n";
  }
  report += Separator;
  report += '\n';
  detail::writeError(report);
}

} // namespace glimt

void glimtInit()
{
  // Zero flags leave DeveloperMode off, and null means no profile.
  glimt::init(0, nullptr);
}
