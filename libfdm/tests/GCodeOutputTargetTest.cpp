// Where the G-code writer's file goes: through a symbolic link to the file it
// names (a dangling one included), straight into a FIFO (standing for a device
// or a pipe), keeping an existing file's permission bits.
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "Cadmo/System/File.h"
#include "FifoReader.h"
#include "GCodeTestSupport.h"

using namespace gcode_test;
namespace fs = std::filesystem;

namespace {

class GCodeOutputTargetTest : public GCodeTest
{
protected:
  void SetUp() override
  {
    GCodeTest::SetUp();
    const Layer::Ptr layer = addLayer(0.0, 0.2);
    addPath(layer, {v2f(20.0f, 20.0f), v2f(30.0f, 20.0f), v2f(30.0f, 30.0f)}, PathType::e_Perimeter);
    m_Folder = m_Scratch.folder() / "targets";
    fs::create_directories(m_Folder);
  }

  std::string at(const std::string &name) const { return (m_Folder / name).string(); }
  static std::string read(const fs::path &path) { return Cadmo::System::loadFileIntoString(path.string()); }
  std::set<std::string> names() const
  {
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(m_Folder)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
  // The G-code of the print written to a plain new file.
  std::string plainGCode()
  {
    const WriterRun run = writePrint(at("plain.gcode"));
    EXPECT_FALSE(run.failed) << run.error;
    const std::string text = read(at("plain.gcode"));
    fs::remove(at("plain.gcode"));
    return text;
  }

  fs::path m_Folder;
};

} // namespace

TEST_F(GCodeOutputTargetTest, ALinkStaysAndTheFileItNamesGetsTheGCode)
{
  const std::string expected = plainGCode();
  ASSERT_NE(expected.find("footer()"), std::string::npos) << expected;

  // A link to an existing file, and a dangling link: the file named gets it.
  std::ofstream(at("real.gcode")) << "earlier\n";
  fs::create_symlink("real.gcode", m_Folder / "out.gcode");
  fs::create_symlink("new.gcode", m_Folder / "dangling.gcode");
  for (const char *link : {"out.gcode", "dangling.gcode"}) {
    SCOPED_TRACE(link);
    const WriterRun run = writePrint(at(link));
    ASSERT_TRUE(run.begun) << run.err;
    EXPECT_FALSE(run.failed) << run.error;
    EXPECT_TRUE(fs::is_symlink(at(link)));
  }
  EXPECT_EQ(read(at("real.gcode")), expected);
  EXPECT_EQ(read(at("new.gcode")), expected);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("new.gcode"))));
  // Neither a body file nor a temporary is left.
  EXPECT_EQ(names(), (std::set<std::string>{"dangling.gcode", "new.gcode", "out.gcode", "real.gcode"}));
}

TEST_F(GCodeOutputTargetTest, AnExistingFileKeepsItsPermissionBits)
{
  std::ofstream(at("out.gcode")) << "earlier\n";
  ASSERT_EQ(::chmod(at("out.gcode").c_str(), 0640), 0);
  const WriterRun run = writePrint(at("out.gcode"));
  ASSERT_FALSE(run.failed) << run.error;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "footer()");
  struct stat st;
  ASSERT_EQ(::stat(at("out.gcode").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::set<std::string>{"out.gcode"}));
}

// A FIFO read by a thread gets the whole G-code and stays a FIFO; the body
// file goes to the temporary folder, never beside the FIFO, and is removed.
TEST_F(GCodeOutputTargetTest, AFifoGetsTheWholeGCodeAndStays)
{
  const std::string expected = plainGCode();
  const fs::path temporary = m_Scratch.folder() / "tmp";
  fs::create_directories(temporary);
  const char *before = std::getenv("TMPDIR");
  const std::string savedTmp = before != nullptr ? before : "";
  setenv("TMPDIR", temporary.c_str(), 1);

  FifoReader reader(at("printer.pipe"));
  bool begun = false, failed = false;
  std::string error;
  {
    printer_test::CapturedStreams streams(true);
    std::unique_ptr<GCode> writer = makeWriter();
    begun = writer->begin(at("printer.pipe"));
    if (begun) {
      EXPECT_EQ(fs::path(writer->m_Body.path()).parent_path(), temporary);
      try {
        while (writer->step()) {
        }
      } catch (const Cadmo::Errors::Fatal &e) {
        failed = true;
        error = e.message();
      }
    }
  }
  if (before != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  const std::string received = reader.finish();
  ASSERT_TRUE(begun);
  EXPECT_FALSE(failed) << error;
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(reader.stillAFifo());
  EXPECT_EQ(names(), (std::set<std::string>{"printer.pipe"}));
  EXPECT_TRUE(fs::is_empty(temporary));
}

// The body file is a temporary of the writer's own, hidden beside the file the
// output leads to: a file of the user's named like "<output>_body", or a link
// of that name, is never opened.
TEST_F(GCodeOutputTargetTest, FilesNamedLikeTheBodyAreNeverTouched)
{
  const std::string expected = plainGCode();
  std::ofstream(at("part.gcode_body")) << "the user's\n";
  std::ofstream(at("victim.txt")) << "kept\n";
  fs::create_symlink("victim.txt", m_Folder / "x.gcode_body");
  for (const char *out : {"part.gcode", "x.gcode"}) {
    SCOPED_TRACE(out);
    const WriterRun run = writePrint(at(out));
    ASSERT_TRUE(run.begun) << run.err;
    EXPECT_FALSE(run.failed) << run.error;
    EXPECT_EQ(read(at(out)), expected);
  }
  EXPECT_EQ(read(at("part.gcode_body")), "the user's\n");
  EXPECT_EQ(read(at("victim.txt")), "kept\n");
  EXPECT_TRUE(fs::is_symlink(at("x.gcode_body")));
  EXPECT_EQ(names(), (std::set<std::string>{"part.gcode", "part.gcode_body", "victim.txt", "x.gcode", "x.gcode_body"}));

  // Through a link into another folder, the body lies beside the file named.
  fs::create_directories(m_Folder / "card");
  fs::create_symlink("card/real.gcode", m_Folder / "linked.gcode");
  printer_test::CapturedStreams quiet(true);
  std::unique_ptr<GCode> writer = makeWriter();
  ASSERT_TRUE(writer->begin(at("linked.gcode")));
  const fs::path body = writer->m_Body.path();
  EXPECT_EQ(body.parent_path(), m_Folder / "card");
  EXPECT_EQ(body.filename().string().rfind(".real.gcode_body.~", 0), 0u) << body;
  writer->close();
  EXPECT_FALSE(fs::exists(body));
}
