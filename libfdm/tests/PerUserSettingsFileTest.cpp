// Your settings for a printer, kept in the per-user folder
// (settings_<printer>.lua): a file that does not run or holds a refused value
// fails the printer's selection with the file and line and is never written
// over; a file that is not a regular file is neither read nor written; a
// save that fails is kept with its cause for the bindings to tell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

#include "Cadmo/Errors/Fatal.h"
#include "FileGrowthLimit.h"
#include "PrinterTestHelpers.h"

using namespace printer_test;

namespace {

void writeFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PerUserSettingsFileTest : public ::testing::Test
{
protected:
  PerUserSettingsFileTest()
  {
    // Without profiles a printer always uses your settings.
    m_Scratch.addPrinter("A");
    m_Scratch.addPrinter("B");
    std::filesystem::create_directories(m_Scratch.userFolder());
  }
  std::string file() const { return (m_Scratch.userFolder() / "settings_A.lua").string(); }

  PrinterScratch m_Scratch{"per_user_settings"};
};

} // namespace

TEST_F(PerUserSettingsFileTest, AFileThatFailsNamesItsLineAndIsKept)
{
  const struct
  {
    const char *text;
    const char *where;
  } cases[] = {
    {"print_speed_mm_per_sec = 49\nz_layer_height_mm = 0.3\nnum_shells_0 = = 3\n", ":3: "},
    {"print_speed_mm_per_sec = 49\nz_layer_height_mm = 0/0\n", ":2: [settings] setting 'z_layer_height_mm'"},
    {"print_speed_mm_per_sec = 49\nprinter = 'Nope'\n", ":2: [settings] string 'Nope' is not a valid value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(file(), c.text);
    CapturedStreams streams;
    {
      const auto m = m_Scratch.makeMetrics();
      m->selectPrinter("B");
      const float speed = m->print_speed_mm_per_sec;
      const std::string message = fatalOf([&] { m->selectPrinter("A"); });
      EXPECT_NE(message.find(file() + c.where), std::string::npos) << message;
      EXPECT_NE(message.find("is kept as it is"), std::string::npos) << message;
      // None of the file's values, and nothing is made for the printer.
      EXPECT_EQ(m->print_speed_mm_per_sec, speed);
      EXPECT_NE(fatalOf([&] { m->requireLoadedPrinter(); }), "<no error>");
      // Leaving the printer, and ending, do not write over the file.
      m->selectPrinter("B");
      EXPECT_NO_THROW(m->requireLoadedPrinter());
      EXPECT_EQ(readFile(file()), c.text);
      EXPECT_NE(fatalOf([&] { m->selectPrinter("A"); }), "<no error>");
    }
    EXPECT_EQ(readFile(file()), c.text);
  }

  // Mended, it loads, and is saved again.
  writeFile(file(), "print_speed_mm_per_sec = 49\n");
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  m->selectPrinter("A");
  EXPECT_EQ(m->print_speed_mm_per_sec, 49.0f);
  m->print_speed_mm_per_sec = 48.0f;
  m->selectPrinter("B");
  EXPECT_NE(readFile(file()).find("print_speed_mm_per_sec = 48\n"), std::string::npos);
}

TEST_F(PerUserSettingsFileTest, AFileThatIsNoRegularFileIsNeitherReadNorWritten)
{
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  CapturedStreams streams;
  {
    const auto m = m_Scratch.makeMetrics();
    const std::string message = fatalOf([&] { m->selectPrinter("A"); });
    EXPECT_NE(message.find("the per-user file '" + file() + "' is a FIFO, not a regular file"), std::string::npos)
        << message;
    m->selectPrinter("B");
  }
  struct stat st;
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PerUserSettingsFileTest, AFailedSaveIsKeptWithItsCause)
{
  CapturedStreams streams;
  const auto m = m_Scratch.makeMetrics();
  m->selectPrinter("A");
  EXPECT_TRUE(m->takeSaveFailures().empty());
  {
    test_support::FileGrowthLimit limit(64);
    m->selectPrinter("B");
  }
  const std::vector<std::string> failures = m->takeSaveFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "[settings] could not save file '" + file() + "'. File too large.");
  EXPECT_TRUE(m->takeSaveFailures().empty());
}
