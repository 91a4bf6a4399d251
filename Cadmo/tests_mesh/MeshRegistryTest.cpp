#include "Cadmo/Mesh/Mesh.h"

#include <gtest/gtest.h>

using namespace Cadmo::Mesh;

// The format plugins register from global objects that nothing references:
// this binary must still have them.
TEST(MeshRegistry, StlIsRegisteredInThisBinary)
{
  EXPECT_TRUE(TriangleMeshFormatManager::instance().hasPlugin("stl"));
}
