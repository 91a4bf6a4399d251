// A test fixture that runs each test in a fresh folder of its own (removed
// afterwards), so that tests running in parallel can write files of the same
// name, and loader messages name files exactly as the tests wrote them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace MeshTest {

class ScratchFolder : public testing::Test
{
protected:
  void SetUp() override
  {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    m_Home = std::filesystem::current_path();
    m_Folder = m_Home / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder);
    std::filesystem::current_path(m_Folder);
  }
  void TearDown() override
  {
    std::filesystem::current_path(m_Home);
    std::error_code ec;
    std::filesystem::remove_all(m_Folder, ec);
  }

  const std::filesystem::path &folder() const { return m_Folder; }

private:
  std::filesystem::path m_Home;
  std::filesystem::path m_Folder;
};

} // namespace MeshTest
