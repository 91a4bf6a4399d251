// to_mesh and to_mesh_dual of the scene language on llvmpipe, with the
// meshers that the distance-field context installs.
#include "DistanceFieldTestSupport.h"

#include "CSGTree_mesh.h"
#include "CSGTree_script.h"
#include "KorvanScriptHost.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace distanceFieldTest;

TEST(LuaToMesh, MeshesAShapeOnTheCallingLine)
{
  const glTest::ChildResult child = glTest::runWithContext([] {
    ContextScope scope;
    Script::HostRef host(new KorvanScriptHost(nullptr));
    const char *name = "LuaToMesh_MeshesAShapeOnTheCallingLine.lua";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Script reads it.
    std::ofstream(name, std::ios::binary) << "local c = cube(v(10.4,10.2,10.6,0))\n"
                                             "local m = to_mesh(c, 1)\n"
                                             "local d = to_mesh_dual(c, 1)\n"
                                             "emit(m, 0)\n"
                                             "emit(d, 1)\n"
                                             "emit(c, 2)\n";
    Script script(name, host);
    // run returns true on failure.
    ASSERT_FALSE(script.run()) << script.errorMessage();
    const auto &emitted = script.emittedShapes();
    for (int brush = 0; brush < 2; ++brush) {
      const CSGTree::Holder &node = emitted.at(brush).front();
      const CSGTree_mesh *mesh = dynamic_cast<const CSGTree_mesh *>(node.raw());
      ASSERT_NE(mesh, nullptr) << brush;
      EXPECT_EQ(mesh->name(), "iso");
      // A plain box needs 12 triangles, so more than 100 shows that the surface was meshed anew.
      EXPECT_GT(mesh->mesh()->numTriangles(), 100u);
      EXPECT_EQ(script.nodeLine(node), 2 + brush);
    }
    // The argument is still the plain cube.
    EXPECT_EQ(dynamic_cast<const CSGTree_mesh *>(emitted.at(2).front().raw())->name().rfind("box", 0), 0u);
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_TRUE(hasLine(child.errors, "using resolution 13")) << child.errors;
}
