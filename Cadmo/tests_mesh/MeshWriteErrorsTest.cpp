#include "Cadmo/Mesh/Mesh.h"

#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Cadmo::Mesh;
typedef Cadmo::Math::Tuple<float, 3> v3f;

// A full device takes the file but not its bytes: every writer reports it.
TEST(MeshWriteErrors, FullDeviceIsReported)
{
  if (!std::filesystem::is_character_file("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this machine";
  }
  TriangleMesh_generic<MeshTest::PosNormalUV> m(3, 1, 0, TriangleMesh::MVFPtr(MVF::newPositionNormalTexCoord()));
  for (uint i = 0; i < 3; ++i) {
    m.vertex(i) = {v3f(float(i), float(i % 2), 0), v3f(0, 0, 1), {0, 0}};
  }
  m.triangle(0) = TriangleMesh_generic<MeshTest::PosNormalUV>::Triangle(0, 1, 2);
  const struct
  {
    const char *extension;
    const char *name;
  } formats[] = {{"mesh", "mesh"}, {"obj", "OBJ"}, {"off", "off"}, {"wrl", "wrl"}, {"ply", "ply"}};
  for (const auto &f : formats) {
    TriangleMeshFormat_plugin *plugin = TriangleMeshFormatManager::instance().getPlugin(f.extension);
    const std::string msg = MeshTest::fatalOf([&] { plugin->save("/dev/full", m); });
    EXPECT_EQ(msg, std::string("[MeshFormat_") + f.name + "::save] - error writing file '/dev/full'") << msg;
  }
}
