/*
 * Checks how a file name selects a format plugin and how the loaded mesh is converted to the
 * record type its caller chose. Two plugins defined here register from global objects under
 * "nofmt" and "badfmt"; their readers ignore the path and return meshes whose vertex format is
 * missing or wrong. The tests go from the lookup by extension through loadTriangleMesh to its
 * typed form, and on to loadUserMeshFile, whose messages name the file and the cause. The two
 * extra extensions are visible to the whole binary, so they also appear in the list that such a
 * message prints.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_stl.h"

#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using MeshTest::fatalOf;
using MeshTest::startsWith;
using Cadmo::Errors::Fatal;
using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

namespace {

// Three floats, 12 bytes a record; the tests compare this size with what the mesh and its format
// report.
struct t_VertexData
{
  Cadmo::Math::Tuple<float, 3> pos;
};

// A test format "nofmt" whose reader returns a mesh without vertex format.
class NoFormatPlugin : public TriangleMeshFormat_plugin
{
public:
  // Constructing the plugin is what registers it, so the global object below makes the extension
  // known before the tests run.
  NoFormatPlugin() { registerSelf(); }
  void save(const char *, const TriangleMesh &) override {}
  TriangleMesh *load(const char *) override
  {
    // No setMvf follows, so the mesh has storage but no format. The vertices are left unset,
    // because the typed load must stop before it needs them. The caller owns the result.
    auto *m = new TriangleMesh_generic<t_VertexData>();
    m->allocate(3, 1, 0);
    return m;
  }
  const char *signature() const override { return "nofmt"; }
};
NoFormatPlugin s_NoFormat;

// A mesh that claims a 24-byte format for its 12-byte records (the format is
// not set through setMvf, which would refuse it).
class MismatchedMesh : public TriangleMesh_generic<t_VertexData>
{
public:
  MismatchedMesh() : m_Wrong(MVF::newPositionNormal()) { allocate(3, 1, 0); }
  // Whoever asks the mesh for its format gets m_Wrong, while the storage still follows the 12-byte
  // record. The reference stays valid as long as the mesh, which holds the pointer as a member.
  const MVFPtr &mvf() const override { return m_Wrong; }

private:
  MVFPtr m_Wrong;
};

// A test format "badfmt" whose reader returns such a mesh.
class MismatchPlugin : public TriangleMeshFormat_plugin
{
public:
  MismatchPlugin() { registerSelf(); }
  void save(const char *, const TriangleMesh &) override {}
  TriangleMesh *load(const char *) override { return new MismatchedMesh(); }
  const char *signature() const override { return "badfmt"; }
};
MismatchPlugin s_Mismatch;

} // namespace

// The format plugins register from global objects that nothing references:
// this binary must still have them.
TEST(MeshRegistry, StlIsRegisteredInThisBinary)
{
  EXPECT_TRUE(TriangleMeshFormatManager::instance().hasPlugin("stl"));
  // The lookup ignores case, whereas signature() gives the plugin's own lower-case spelling.
  EXPECT_TRUE(TriangleMeshFormatManager::instance().hasPlugin("Stl"));
  EXPECT_FALSE(TriangleMeshFormatManager::instance().hasPlugin("png"));
  EXPECT_STREQ(TriangleMeshFormatManager::instance().getPlugin("STL")->signature(), "stl");
}

TEST(MeshRegistry, FirstRegistrationKeepsTheExtension)
{
  TriangleMeshFormat_plugin *first = TriangleMeshFormatManager::instance().getPlugin("stl");
  // This object is destroyed at the end of the test. If the registry replaced its entry with it,
  // later lookups would return a dangling pointer.
  MeshFormat_stl second;
  EXPECT_EQ(TriangleMeshFormatManager::instance().getPlugin("stl"), first);
}

TEST(MeshRegistry, UnknownOrMissingExtension)
{
  std::string msg = fatalOf([] { delete loadTriangleMesh("model.xyz"); });
  EXPECT_TRUE(startsWith(msg, "TriangleMeshFormatManager - Cannot find any plugin for 'xyz' (unknown format), file "
                              "Cadmo/src/Cadmo/Mesh/TriangleMeshFormat.cpp, line "))
      << msg;
  // The message quotes the extension as the caller wrote it, although the lookup itself ignores
  // case.
  msg = fatalOf([] { delete loadTriangleMesh("model.XYZ"); });
  EXPECT_TRUE(startsWith(msg, "TriangleMeshFormatManager - Cannot find any plugin for 'XYZ'")) << msg;
  msg = fatalOf([] { delete loadTriangleMesh("model"); });
  EXPECT_TRUE(startsWith(msg, "TriangleMesh - Cannot determine file type ('model'), file "
                              "Cadmo/src/Cadmo/Mesh/TriangleMeshFormat.cpp, line "))
      << msg;
  // Only the last dot counts, even inside a folder name.
  msg = fatalOf([] { delete loadTriangleMesh("dir.d/file"); });
  EXPECT_TRUE(startsWith(msg, "TriangleMeshFormatManager - Cannot find any plugin for 'd/file'")) << msg;

  // An empty mesh will do: the name has no dot, so saving ends before a plugin is chosen.
  TriangleMesh_generic<t_VertexData> m;
  msg = fatalOf([&] { saveTriangleMesh("out", m); });
  EXPECT_TRUE(startsWith(msg, "TriangleMesh - Cannot determine file type ('out'), file ")) << msg;
}

TEST(MeshRegistry, LoadPicksThePluginByTheLastDot)
{
  MeshTest::writeFile("archive.tar.stl", MeshTest::binaryStl(MeshTest::cubeFacets()));
  MeshTest::writeFile("part.STL", MeshTest::binaryStl(MeshTest::cubeFacets()));
  testing::internal::CaptureStderr();
  std::unique_ptr<TriangleMesh> a(loadTriangleMesh("archive.tar.stl"));
  std::unique_ptr<TriangleMesh> b(loadTriangleMesh("part.STL"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a->numTriangles(), 12u);
  EXPECT_EQ(b->numTriangles(), 12u);
  // The dynamic type shows that the STL reader made this mesh; the triangle count alone would not
  // tell.
  EXPECT_NE(dynamic_cast<MeshFormat_stl::Mesh *>(b.get()), nullptr);
}

TEST(MeshRegistry, TypedLoadingOfABinaryCube)
{
  MeshTest::writeFile("cube.STL", MeshTest::binaryStl(MeshTest::cubeFacets(10)));
  testing::internal::CaptureStderr();
  std::unique_ptr<TriangleMesh_generic<t_VertexData>> m(loadTriangleMesh<t_VertexData>("cube.STL"));
  std::string err = testing::internal::GetCapturedStderr();
  // STL stores corners facet by facet and the reader does not join them, hence 12 * 3 = 36
  // vertices for a cube with 8 corners.
  EXPECT_EQ(m->numVertices(), 36u);
  EXPECT_EQ(m->numTriangles(), 12u);
  // The STL reader's own record is 24 bytes, position and normal; the typed load leaves only the
  // position.
  EXPECT_EQ(m->sizeOfVertexData(), 12);
  ASSERT_FALSE(m->mvf().isNull());
  EXPECT_EQ(m->mvf()->size(), 12);
  EXPECT_EQ(m->bbox().mins, v3f(0, 0, 0));
  EXPECT_EQ(m->bbox().maxs, v3f(10, 10, 10));
  EXPECT_NE(err.find("[stl] number of triangles: 12\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[stl done]\n"), std::string::npos) << err;

  testing::internal::CaptureStderr();
  // Records that hold only a position have no normals to tell equal corners apart, so the 36
  // vertices shrink to the cube's 8.
  m->mergeVertices();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "before: 36 after: 8\n");
  EXPECT_EQ(m->numVertices(), 8u);
}

TEST(MeshRegistry, TypedLoadingNeedsAVertexFormat)
{
  // The test never writes this file: the plugin's reader does not open its path, so the mesh
  // without a format is what raises the error.
  EXPECT_EQ(fatalOf([] { delete loadTriangleMesh<t_VertexData>("model.nofmt"); }),
            "loadTriangleMesh<> - No vertex format in loaded mesh! (model.nofmt)");
  // The mesh claims 24 bytes a vertex and stores 12. The text in parentheses is the cause given by
  // the cast, with its line break.
  EXPECT_EQ(fatalOf([] { delete loadTriangleMesh<t_VertexData>("model.badfmt"); }),
            "loadTriangleMesh<> - Error during cast! (Source vertex format does not have mesh vertex data_size\n)");
}

TEST(MeshRegistry, TypedLoadingRefusesCoordinatesThatAreNotFinite)
{
  // (The ASCII reader takes no "nan" or "inf" words: numbers beyond a float.)
  for (const std::string bad : {"1e39", "-1e39"}) {
    // 1e39 is a well-formed number, but the largest float is about 3.4e38, so it has no finite
    // float value. It stands in the third vertex line, which is vertex 2 counted from 0.
    MeshTest::writeFile("notfinite.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                         "vertex 0 " + bad + " 0\nendloop\nendfacet\nendsolid s\n");
    EXPECT_EQ(fatalOf([] { delete loadTriangleMesh<t_VertexData>("notfinite.stl"); }),
              "non-finite coordinate in 'notfinite.stl' (vertex 2)")
        << bad;
  }
  // Binary files too (read straight into positions).
  std::vector<MeshTest::Facet> facets = MeshTest::cubeFacets(10);
  // Facet 1, corner 2 is vertex 1 * 3 + 2 = 5, the number the message must give.
  facets[1].v[2][1] = std::nanf("");
  MeshTest::writeFile("notfinite_binary.stl", MeshTest::binaryStl(facets));
  EXPECT_EQ(fatalOf([] { delete loadTriangleMesh<t_VertexData>("notfinite_binary.stl"); }),
            "non-finite coordinate in 'notfinite_binary.stl' (vertex 5)");
}

// The fresh folder lets the tests below use relative names such as "." and "plain" for things they
// made themselves.
class MeshRegistryFolder : public MeshTest::ScratchFolder
{
};

// A folder is no mesh file, whatever its name: the message says so, for names
// with and without an extension, and nothing is read.
TEST_F(MeshRegistryFolder, AFolderIsNamedAsAFolder)
{
  std::filesystem::create_directories("models.stl");
  std::filesystem::create_directories("plain");
  // Taken by their last dot, these names would fail in different ways: "plain" has no extension,
  // "models.stl" would reach the STL reader, and "./models.stl/" would ask for a format "stl/".
  // The folder check must therefore come before the choice of a plugin.
  for (const char *path : {".", "models.stl", "plain", "./models.stl/"}) {
    const std::string msg = fatalOf([&] { delete loadTriangleMesh<t_VertexData>(path); });
    EXPECT_EQ(msg, std::string("TriangleMesh - '") + path + "' is a folder, not a mesh file");
  }
}

// A mesh file its user named: the file and the cause, never a source file of
// ours; a name no format reads lists the extensions that are read.
TEST_F(MeshRegistryFolder, AUserMeshFileFailureNamesTheFileAndTheCauseAlone)
{
  MeshTest::writeFile("bad.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n");
  testing::internal::CaptureStderr();
  std::string obj = fatalOf([] { delete loadUserMeshFile<t_VertexData>("bad.obj"); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(obj, "cannot read the mesh file 'bad.obj': position index 9 out of range (2 read), line 3");

  // The whole list is compared, so adding or dropping a format that reads, in this binary, changes
  // the expected text.
  const std::string list = fatalOf([] { delete loadUserMeshFile<t_VertexData>("part.xyz"); });
  // (This binary registers two test formats of its own, "badfmt" and "nofmt".)
  EXPECT_EQ(list, "cannot read the mesh file 'part.xyz': no mesh format reads the extension 'xyz'; the extensions "
                  "read are 3ds, badfmt, dae, map, mesh, nofmt, obj, off, proc and stl");
  // Formats that only write are not offered.
  EXPECT_EQ(list.find("ply"), std::string::npos) << list;
  EXPECT_EQ(list.find("wrl"), std::string::npos) << list;
  // PLY is known but only written, so the cause differs from that of an unknown extension such as
  // "xyz". The user's capitals are kept in the message.
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadUserMeshFile<t_VertexData>("scan.PLY"); }),
                         "cannot read the mesh file 'scan.PLY': the format of the extension 'PLY' is written, not "
                         "read; the extensions read are 3ds, "));
  // Unlike loadTriangleMesh, which takes "d/file" as the extension of "dir.d/file", this function
  // does not look for the dot in the folder's name.
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadUserMeshFile<t_VertexData>("dir.d/model"); }),
                         "cannot read the mesh file 'dir.d/model': its name has no extension; the extensions read "
                         "are "));
  std::filesystem::create_directories("folder.stl");
  EXPECT_EQ(fatalOf([] { delete loadUserMeshFile<t_VertexData>("folder.stl"); }),
            "cannot read the mesh file 'folder.stl': it is a folder, not a mesh file");
  // One message comes from inside a reader, the other from the choice of a format; neither may
  // carry a source file or a [caller] line.
  for (const std::string &text : {obj, list}) {
    EXPECT_EQ(text.find(".cpp"), std::string::npos) << text;
    EXPECT_EQ(text.find("[caller]"), std::string::npos) << text;
  }
}
