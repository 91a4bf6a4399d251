// Helpers of the settings tests: a scratch folder that stands for the user's
// home, file writing and quiet calls.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"
#include "FileGrowthLimit.h"
#include "ScratchHome.h"

namespace settings_test {

// The scratch home of the settings tests: XDG_CONFIG_HOME unset, or pointed
// at its "xdg" subfolder when 'useXdg'.
class ScratchHome : public test_support::ScratchHome
{
public:
  explicit ScratchHome(const std::string &name, bool useXdg = false)
      : test_support::ScratchHome(name, useXdg ? "xdg" : nullptr)
  {
  }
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

// Runs 'f' and returns what it printed to std::cerr, kept in memory (under a
// FileGrowthLimit, where the capture of the whole stream cannot grow).
inline std::string errorStreamOf(const std::function<void()> &f)
{
  std::ostringstream text;
  std::streambuf *before = std::cerr.rdbuf(text.rdbuf());
  f();
  std::cerr.rdbuf(before);
  return text.str();
}

// Runs 'f' and returns what it printed to the error stream (kept off the log).
inline std::string quietly(const std::function<void()> &f)
{
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Runs 'f' quietly and returns the message of the Fatal it throws, or
// "<no error>".
inline std::string fatalOf(const std::function<void()> &f)
{
  std::string message = "<no error>";
  quietly([&] {
    try {
      f();
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
  });
  return message;
}

} // namespace settings_test
