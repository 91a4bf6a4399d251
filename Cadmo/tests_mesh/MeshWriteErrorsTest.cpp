/*
 * Checks that the mesh, obj, off, wrl and ply writers throw a Fatal when the file takes no bytes.
 * One triangle is saved through each format's plugin under a growth limit of 0, and the message
 * must name the format and the path.
 */
#include "Cadmo/Mesh/Mesh.h"

#include "FileGrowthLimit.h"
#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

class MeshWriteErrors : public MeshTest::ScratchFolder
{
};

// A file that cannot grow is opened but takes none of the bytes: every writer
// reports it.
TEST_F(MeshWriteErrors, FailedWriteIsReported)
{
  TriangleMesh_generic<MeshTest::PosNormalUV> m(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord()));
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i) = {v3f(float(i), float(i % 2), 0), v3f(0, 0, 1), {0, 0}};
  }
  m.triangle(0) = TriangleMesh_generic<MeshTest::PosNormalUV>::Triangle(0, 1, 2);
  // The name is spelled as in the message, which for obj differs from the extension.
  const struct
  {
    const char *extension;
    const char *name;
  } formats[] = {{"mesh", "mesh"}, {"obj", "OBJ"}, {"off", "off"}, {"wrl", "wrl"}, {"ply", "ply"}};
  for (const auto &f : formats) {
    TriangleMeshFormat_plugin *plugin = TriangleMeshFormatManager::instance().getPlugin(f.extension);
    const std::string path = std::string("limited.") + f.extension;
    const std::string msg = MeshTest::fatalOf([&] {
      // The limit ends with the lambda, also when the Fatal passes through, so it is lifted before
      // the next format.
      test_support::FileGrowthLimit limit(0);
      plugin->save(path.c_str(), m);
    });
    EXPECT_EQ(msg, std::string("[MeshFormat_") + f.name + "::save] - error writing file '" + path + "'") << msg;
  }
}
