// Test support: a fresh folder under the working folder that stands for the
// user's home while the holder lives. HOME points at it; XDG_CONFIG_HOME points
// at one of its subfolders, or is unset. Both are restored, and the folder
// removed, when the holder goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace test_support {

class ScratchHome
{
public:
  // 'xdgSubfolder' null: XDG_CONFIG_HOME is unset.
  explicit ScratchHome(const std::string &name, const char *xdgSubfolder = nullptr)
  {
    m_Folder = std::filesystem::absolute("scratch_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder);
    keep("HOME", m_OldHome, m_HadHome);
    keep("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    ::setenv("HOME", m_Folder.c_str(), 1);
    if (xdgSubfolder != nullptr) {
      ::setenv("XDG_CONFIG_HOME", (m_Folder / xdgSubfolder).c_str(), 1);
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
  ScratchHome(const ScratchHome &) = delete;
  ScratchHome &operator=(const ScratchHome &) = delete;

  const std::filesystem::path &folder() const { return m_Folder; }

private:
  static void keep(const char *name, std::string &value, bool &had)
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

} // namespace test_support
