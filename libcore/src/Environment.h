// Environment: the application's settings registry, which also knows the
// application, the script or file currently loaded, and the per-user
// preferences file ("korvan_settings.txt": one "key value" line per preference).
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CSGTreeForward.h"
#include "EnumerableSettings.h"

#include "Cadmo/System/Console.h"
#include "Cadmo/System/Notices.h"

class Application;

// The per-user folder: $XDG_CONFIG_HOME/Korvan, or ~/.config/Korvan, created
// (with its parents) when missing. No trailing separator.
std::string getAppDataFolder();

// Why a per-user file (preferences, a printer's settings) may not be used:
// "" when 'path' is missing or a regular file (symbolic links followed), else
// the text to report, e.g. "the per-user file '<path>' is a FIFO, not a
// regular file: it is neither read nor written". Opens nothing.
std::string perUserFileRefusal(const std::string &path);

// What 'path' names (symbolic links followed) when it is not a regular file:
// "a FIFO", "a folder", "a socket", "a device" or "something else"; "" for a
// regular file or nothing there. Opens nothing.
std::string nonRegularFileKind(const std::string &path);

class Environment : public EnumerableSettings
{
public:
  static constexpr const char *DefaultPreferencesFileName = "korvan_settings.txt";

  // 'preferencesFileName' is the application's own preferences file name.
  explicit Environment(Application *application,
                       const std::string &preferencesFileName = DefaultPreferencesFileName);
  ~Environment() override;

  Application *application() const { return m_Application; }

  // Path of the preferences file in the per-user folder (the folder is created).
  std::string preferencesPath() const;
  // The value stored under 'key' (the rest of its line after one blank); the
  // first line of the key wins (a repeated key is reported once on the error
  // stream); the empty text when absent, or when the file is not a regular
  // file (perUserFileRefusal, told once as the failures below are).
  std::string readPreference(const std::string &key) const;
  // The number stored under 'key' when its text is one number (blanks
  // around it aside), finite, whole when 'whole', and from 'low' to 'high';
  // else none, and the preference is said to be ignored (once). None without
  // a word when the key is absent.
  std::optional<double> readNumberPreference(const std::string &key, double low, double high, bool whole) const;
  // Says once per key and value, with the file: "[preferences] <key> '<value>'
  // of '<path>' ignored: <why>".
  void warnIgnoredPreference(const std::string &key, const std::string &value, const std::string &why) const;
  // Stores 'key value' as one line, replacing earlier lines of the key. The
  // file is rewritten whole (Cadmo::System::File::rewrite). A failure is told
  // once with its cause, printed unless the caller tells it, and kept
  // (takeWriteFailures).
  void appendPreference(const std::string &key, const std::string &value) const;
  // Sets the keys of 'preferences' in one rewrite: each in the place of its
  // first line (its other lines go), or at the end when it has none; every
  // line of the keys in 'removed' goes. Lines of other keys stay as they are.
  // False on a failure.
  bool updatePreferences(const std::vector<std::pair<std::string, std::string>> &preferences,
                         const std::vector<std::string> &removed = {}) const;
  // Replaces the whole file by one "key value" line per pair, in order, in one
  // rewrite (Cadmo::System::File::rewrite: the old file stays whole when it
  // fails, a link keeps pointing at the file). False on a failure.
  bool writePreferences(const std::vector<std::pair<std::string, std::string>> &preferences) const;
  // Deletes the preferences file (a missing file is fine).
  void clearPreferences() const;
  // The texts of the failed writes of the preferences since the last call
  // ("[preferences] could not save file '<path>'. <cause>."), with the
  // refusal of a file that is not regular and the notices told, oldest first;
  // each once until a write works.
  std::vector<std::string> takeWriteFailures() const;
  // Tells a notice about the preferences (a stored preference that switches a
  // safety check off), as a failure is told, and keeps it with them.
  void tellNotice(const std::string &text) const { m_Failures.report(text, Cadmo::System::Console::yellow); }
  // While set, a failure is not printed: the caller takes it and tells the
  // user (a Python warning).
  void setFailuresToldByCaller(bool toldByCaller) { m_Failures.setToldByCaller(toldByCaller); }

  void setScriptPath(const std::string &path) { m_ScriptPath = path; }
  const std::string &scriptPath() const { return m_ScriptPath; }
  // "C:\scripts\part.final.lua" -> "C:\scripts\part.final".
  std::string scriptPathWithoutExtension() const;
  // "C:\scripts\part.final.lua" -> "part.final".
  std::string scriptBaseName() const;

  // An empty scene-tree handle (the scene root of a loaded file that is not a
  // script). Instantiated where the scene tree's holder is complete.
  template <class Holder = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>> Holder emptyTree() const
  {
    return Holder();
  }

private:
  Application *m_Application;
  std::string m_ScriptPath;
  std::string m_PreferencesFileName;
  // Repeated keys already reported by readPreference.
  mutable std::mutex m_RepeatedKeysMutex;
  mutable std::set<std::string> m_RepeatedKeysTold;
  // "key value" of the preferences said to be ignored.
  mutable std::set<std::string> m_IgnoredTold;
  // The refusal of the file and the failed writes, each told once.
  mutable Cadmo::System::Notices m_Failures;
  // A failed write: told and kept. False.
  bool writeFailed(const std::string &text) const;
  // The file written whole, or the failure kept.
  bool rewritePreferences(const std::string &path, const std::string &contents) const;
};
