// Helpers of the settings tests: a scratch folder that stands for the user's
// home, and file writing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace settings_test {

// A fresh folder under the working folder, set as HOME, with XDG_CONFIG_HOME
// unset (or pointed inside it when 'useXdg'). Restores both when destroyed.
class ScratchHome
{
public:
  explicit ScratchHome(const std::string &name, bool useXdg = false)
  {
    m_Folder = std::filesystem::absolute("scratch_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder);
    save("HOME", m_OldHome, m_HadHome);
    save("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    ::setenv("HOME", m_Folder.c_str(), 1);
    if (useXdg) {
      ::setenv("XDG_CONFIG_HOME", (m_Folder / "xdg").c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  ~ScratchHome()
  {
    restore("HOME", m_OldHome, m_HadHome);
    restore("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    std::error_code ec;
    std::filesystem::remove_all(m_Folder, ec);
  }
  const std::filesystem::path &folder() const { return m_Folder; }

private:
  static void save(const char *name, std::string &value, bool &had)
  {
    const char *v = std::getenv(name);
    had = v != nullptr;
    value = had ? v : "";
  }
  static void restore(const char *name, const std::string &value, bool had)
  {
    if (had) {
      ::setenv(name, value.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::filesystem::path m_Folder;
  std::string m_OldHome, m_OldXdg;
  bool m_HadHome = false, m_HadXdg = false;
};

// A fresh folder named after the running test, made the working folder while
// it lives: tests run as parallel processes in one working folder.
class ScratchFolder
{
public:
  explicit ScratchFolder(const std::string &name)
  {
    m_Previous = std::filesystem::current_path();
    m_Folder = std::filesystem::absolute("work_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder);
    std::filesystem::current_path(m_Folder);
  }
  ~ScratchFolder()
  {
    std::error_code ec;
    std::filesystem::current_path(m_Previous, ec);
    std::filesystem::remove_all(m_Folder, ec);
  }

private:
  std::filesystem::path m_Previous, m_Folder;
};

inline void writeFile(const std::filesystem::path &path, const std::string &content)
{
  if (!path.parent_path().empty()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string readFile(const std::filesystem::path &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace settings_test
