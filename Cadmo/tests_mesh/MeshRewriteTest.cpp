// saveTriangleMesh rewrites its file whole: through links, straight into a
// FIFO (standing for a device or a pipe), and never half: a failed write keeps
// the old file, and the messages name the file asked for.
#include "Cadmo/Mesh/Mesh.h"

#include "FifoReader.h"
#include "FileGrowthLimit.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>

using namespace Cadmo::Mesh;
namespace fs = std::filesystem;
typedef Cadmo::Math::Tuple<float, 3> v3f;

namespace {

// The exact text that saving triangle() must give. The counts in the second line are vertices,
// faces and edges, the edges written as 0.
const char *const TriangleOff = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

std::unique_ptr<TriangleMesh_generic<MeshTest::Pos>> triangle()
{
  auto made = std::make_unique<TriangleMesh_generic<MeshTest::Pos>>(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  auto &m = *made;
  m.vertex(0).pos = v3f(0, 0, 0);
  m.vertex(1).pos = v3f(1, 0, 0);
  m.vertex(2).pos = v3f(0, 1, 0);
  m.triangle(0) = TriangleMesh_generic<MeshTest::Pos>::Triangle(0, 1, 2);
  return made;
}

// Returns bare names, so a temporary or partial file that a save left behind shows up as an extra
// entry.
std::set<std::string> names(const fs::path &folder)
{
  std::set<std::string> found;
  for (const auto &entry : fs::directory_iterator(folder)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

} // namespace

TEST(MeshRewrite, LinksAndFifosAreWrittenThrough)
{
  const fs::path folder = fs::absolute("MeshRewrite_through");
  // What an interrupted run left here would make create_symlink fail and spoil the listing at the
  // end.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto owned = triangle();
  const TriangleMesh &mesh = *owned;

  // The target is relative to the link's own folder and does not exist yet, so the save has to
  // create real.off through a dangling link.
  fs::create_symlink("real.off", folder / "link.off");
  saveTriangleMesh((folder / "link.off").c_str(), mesh);
  // A save that renamed a finished file onto the link's name would leave a regular file here and
  // no real.off.
  EXPECT_TRUE(fs::is_symlink(folder / "link.off"));
  EXPECT_EQ(MeshTest::readFile((folder / "real.off").string()), TriangleOff);

  // The reader is set up before the save, because a blocking open of a FIFO for writing waits
  // until the other end is opened.
  FifoReader reader((folder / "pipe.off").string());
  saveTriangleMesh((folder / "pipe.off").c_str(), mesh);
  EXPECT_EQ(reader.finish(), TriangleOff);
  EXPECT_TRUE(reader.stillAFifo());
  EXPECT_EQ(names(folder), (std::set<std::string>{"link.off", "pipe.off", "real.off"}));
  fs::remove_all(folder);
}

TEST(MeshRewrite, AFailedWriteKeepsTheOldFile)
{
  const fs::path folder = fs::absolute("MeshRewrite_failed");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / "kept.off").string();
  MeshTest::writeFile(path, "old");

  // A mesh too large for the file-size limit.
  TriangleMesh_generic<MeshTest::Pos> big(30000, 10000, 0, TriangleMesh::MVFPtr(MVF::newPosition()));
  // Each number takes at least a digit and a separator, so 30000 vertices need 180000 bytes or
  // more, far beyond the 4096 allowed below.
  for (uint i = 0; i < 30000; ++i) {
    big.vertex(i).pos = v3f(float(i), 0.5f, 0.25f);
  }
  for (uint t = 0; t < 10000; ++t) {
    // The last triangle, 9999, uses vertices 29997 to 29999, so the indices are valid and the size
    // limit is the only cause of failure.
    big.triangle(t) = TriangleMesh_generic<MeshTest::Pos>::Triangle(3 * t, 3 * t + 1, 3 * t + 2);
  }
  std::string message;
  {
    // The block confines the limit to the save, so it no longer applies when the results are
    // checked.
    test_support::FileGrowthLimit limit(4096);
    message = MeshTest::fatalOf([&] { saveTriangleMesh(path.c_str(), big); });
  }
  EXPECT_EQ(message, "[MeshFormat_off::save] - error writing file '" + path + "'");
  EXPECT_EQ(MeshTest::readFile(path), "old");
  // A temporary file surviving the failed save would appear here as a second name.
  EXPECT_EQ(names(folder), (std::set<std::string>{"kept.off"}));

  fs::remove_all(folder);
}

// A file that cannot be made fails with its format's own text and the cause.
TEST(MeshRewrite, AMissingFolderGivesTheFormatsTextAndTheCause)
{
  // The wording before the cause differs by format, so each row spells it out in full; the
  // system's reason is the same for all and is added in the loop.
  const struct
  {
    const char *path;
    const char *message;
  } cases[] = {
    {"no/such/folder/x.off", "[MeshFormat_off::save] - cannot open file 'no/such/folder/x.off' for writing"},
    {"no/such/folder/x.stl", "[MeshFormat_stl::save] - cannot open file 'no/such/folder/x.stl' for writing"},
    {"no/such/folder/x.obj", "MeshFormat_OBJ::save - cannot create 'no/such/folder/x.obj'"},
    {"no/such/folder/x.wrl", "[MeshFormat_wrl::save] - cannot open file 'no/such/folder/x.wrl' for writing"},
    {"no/such/folder/x.ply", "[MeshFormat_ply::save] - cannot open file 'no/such/folder/x.ply' for writing"},
    {"no/such/folder/x.mesh", "[MeshFormat_mesh::save] - cannot create file 'no/such/folder/x.mesh'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // The temporary mesh from triangle() lives until the end of the lambda's statement, so it
    // outlasts the save that uses it.
    EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh(c.path, *triangle()); }),
              std::string(c.message) + " (No such file or directory)");
  }
  // A name too long for a folder entry.
  const std::string tooLong = std::string(300, 'l') + ".stl";
  // Common file systems allow 255 bytes for one name; 300 letters and ".stl" exceed that, so the
  // cause differs although the current folder exists.
  EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh(tooLong.c_str(), *triangle()); }),
            "[MeshFormat_stl::save] - cannot open file '" + tooLong + "' for writing (File name too long)");
  // A format that does not write says so, whatever the folder.
  EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh("no/such/folder/x.3ds", *triangle()); }),
            "MeshFormat_3DS::save - Sorry, cannot save in 3DS format (NYI): no/such/folder/x.3ds");
}
