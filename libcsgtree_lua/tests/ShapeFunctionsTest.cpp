// The shape-building functions: primitives, extrusions, booleans, duplicate,
// magnets and the checks of their arguments.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "CSGTree_volume.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <cstring>

namespace {

// Goes through the Lua globals table, so a script must assign the shape without 'local' to be seen
// here. The cast throws when the global holds something other than a shape. The pointer is
// borrowed from the Lua object and is good only while the state keeps that object.
lua_Shape *globalShape(Script &script, const char *name)
{
  return luabind::object_cast<lua_Shape *>(luabind::globals(script.luaState())[name]);
}

} // namespace

// Runs each bad call in a script of its own and compares the whole message, so a change of wording
// in the bindings has to be made here too. runScript returns true when the run failed.
TEST_F(ScriptTest, ArgumentChecksRaiseTheirMessages)
{
  struct Case
  {
    const char *call;
    const char *message;
  };
  // Vertex indices count from 0 and triangles from 1: three points allow 0-2, and a bad index in
  // the second triangle is reported as triangle 2. An index that is too large for an integer
  // (1e30) or not a number (0/0) is reported as -1, so it fails the same range check instead of
  // reaching a conversion with no defined result.
  const Case cases[] = {
    {"polyhedron({v(0,0,0,0), v(1,0,0,0)}, {v(0,1,2,0)})",
     "[polyhedron] (second arg) not enough points (needs three or more)"},
    {"polyhedron({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {})",
     "[polyhedron] (third arg) not enough triangles (needs one or more)"},
    {"polyhedron(5, {})", "[polyhedron] (first arg) expecting a table"},
    {"polyhedron({}, 5)", "[polyhedron] (second arg) expecting a table"},
    {"polyhedron({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {v(0,1,3,0)})",
     "[polyhedron] (third arg) triangle 1 has vertex index 3 outside 0-2"},
    {"polyhedron({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {v(-1,1,2,0)})",
     "[polyhedron] (third arg) triangle 1 has vertex index -1 outside 0-2"},
    {"polyhedron({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {v(0,1,2,0), v(0,1e30,2,0)})",
     "[polyhedron] (third arg) triangle 2 has vertex index -1 outside 0-2"},
    {"polyhedron({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {v(0/0,1,2,0)})",
     "[polyhedron] (third arg) triangle 1 has vertex index -1 outside 0-2"},
    {"linear_extrude(v(0,0,1,0), {v(0,0,0,0), v(1,0,0,0)}, false)",
     "[linear_extrude] (second arg) not enough points (needs three or more)"},
    {"linear_extrude(v(0,0,1,0), 3, false)", "[linear_extrude] (second arg) expecting a table"},
    {"rotate_extrude(5, 8)", "[rotate_extrude] (first arg) expecting a table"},
    {"rotate_extrude({}, 8)", "[rotate_extrude] (first arg) not enough points (needs one or more)"},
    {"rotate_extrude({v(1,0,0,0)}, 0)", "[rotate_extrude] (second arg) not enough steps (needs one or more)"},
    {"rotate_extrude({v(1,0,0,0)}, 2e9)", "[rotate_extrude] too many points for one mesh"},
    {"sections_extrude({{v(0,0,0,0), v(1,0,0,0)}})",
     "[sections_extrude] (first arg) not enough sections (needs two or more)"},
    {"sections_extrude({{v(0,0,0,0), v(1,0,0,0)}, {v(0,0,1,0)}})",
     "[sections_extrude] (first arg) sections must have the same number of points"},
    {"sections_extrude({{v(0,0,0,0)}, {v(0,0,1,0)}})",
     "[sections_extrude] (first arg) not enough points per section (needs two or more)"},
    {"sections_extrude({5, 6})", "[sections_extrude] (first arg) expecting a table of tables (sections)"},
    {"union(5)", "[union] (first arg) expecting a table"},
    {"difference({})", "[difference] (array) needs at least one shape"},
    {"duplicate(nil)", "[duplicate] nil shape"},
    {"snap(nil, 'a', nil, 'b')", "[snap] first shape is nil"},
    {"snap(magnet('a'), 'a', nil, 'b')", "[snap] second shape is nil"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
    EXPECT_EQ(script->errorLine(), 2);
  }
}

// The refusal is an ordinary Lua error: pcall catches it with the bare message, and the same
// function still builds a normal shape afterwards.
TEST_F(ScriptTest, AnExtrusionTooLargeIsRefusedAndTheScriptGoesOn)
{
  ASSERT_FALSE(runScript("ok, msg = pcall(rotate_extrude, {v(1,0,0,0)}, 2e9)\n"
                         "assert(not ok and msg == '[rotate_extrude] too many points for one mesh', tostring(msg))\n"
                         "emit(rotate_extrude({v(1,0,0,0), v(2,0,0,0), v(2,1,0,0)}, 16), 0)\n"))
    << err;
  // The size counts the distinct numbers given to emit, not the shapes; here only 0 was used.
  EXPECT_EQ(script->emittedShapes().size(), 1u);
}

// Three entries are given so that the check on the number of points passes and the 5 in the middle
// is what fails. The message comes from the binding layer, so only its presence is checked.
TEST_F(ScriptTest, NonVectorInAPointTableIsACastError)
{
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nlinear_extrude(v(0,0,1,0), {v(0,0,0,0), 5, v(0,1,0,0)}, false)\n"));
  EXPECT_EQ(script->errorLine(), 2);
  EXPECT_FALSE(script->errorMessage().empty());
}

// The results stay global so that globalShape can fetch them, and each of p, e, r and s is built
// on its own script line because the recorded line is compared below.
TEST_F(ScriptTest, PrimitivesAndExtrusionsBuildRecordedNodes)
{
  ASSERT_FALSE(runScript("p = polyhedron({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {v(0.9,1.7,2.2,0)})\n"
                         "e = linear_extrude(v(0,0,2,0), {v(0,0,0,0), v(1,0,0,0), v(1,1,0,0), v(0,1,0,0)}, false)\n"
                         "r = rotate_extrude({v(1,0,0,0), v(2,0,0,0), v(2,1,0,0), v(1,1,0,0)}, 8)\n"
                         "s = sections_extrude({{v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)}, {v(0,0,1,0), v(1,0,1,0), v(0,1,1,0)}})\n"
                         "k = cone(1, 2, 5)\n"
                         "u1 = union({k})\n"
                         "u0 = union({})\n"
                         "i0 = intersection({})\n"
                         "d = difference({k, sphere(1), cube(v(1,1,1,0))})\n"
                         "emit(union({p, e, r, s, d}), 0)\n"))
    << err << script->errorMessage();
  struct Expect
  {
    const char *name;
    int line;
    int vertices;
    int triangles;
  };
  // The counts follow from the outlines. e: 4 points at 2 ends give 8 vertices, 4 sides of 2
  // triangles plus 2 caps of 2 give 12. r: 4 points in 8 steps give 32 vertices and 32 quads, so
  // 64 triangles. s: 3 points in 2 sections give 6 vertices, 3 sides of 2 triangles plus 2 caps of
  // 1 give 8.
  for (const Expect &x : {Expect{"p", 1, 3, 1}, Expect{"e", 2, 8, 12}, Expect{"r", 3, 32, 64}, Expect{"s", 4, 6, 8}}) {
    SCOPED_TRACE(x.name);
    lua_Shape *shape = globalShape(*script, x.name);
    EXPECT_EQ(script->nodeLine(shape->tree), x.line);
    const CSGTree_mesh *mesh = dynamic_cast<const CSGTree_mesh *>(shape->tree.raw());
    // Fatal on purpose: the lines below dereference the mesh, and so does the code after the loop
    // for p.
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(int(mesh->mesh()->numVertices()), x.vertices);
    EXPECT_EQ(int(mesh->mesh()->numTriangles()), x.triangles);
  }
  const CSGTree_mesh *p = dynamic_cast<const CSGTree_mesh *>(globalShape(*script, "p")->tree.raw());
  // The script gave the indices as 0.9, 1.7 and 2.2. They become 0, 1 and 2, so fractions are
  // dropped; rounding would have made the first two 1 and 2.
  EXPECT_EQ(p->mesh()->triangleAt(0)[0], 0u);
  EXPECT_EQ(p->mesh()->triangleAt(0)[1], 1u);
  EXPECT_EQ(p->mesh()->triangleAt(0)[2], 2u);

  // cone(1, 2, 5): radius 1 at the bottom, 2 at the top.
  CSGTree::Box box = computeBBox(globalShape(*script, "k")->tree);
  // The cone stands on z = 0 and rises to its height; it is not centred on the origin.
  EXPECT_NEAR(box.mins[2], 0.0f, 1e-5);
  EXPECT_NEAR(box.maxs[2], 5.0f, 1e-5);
  // A union of one shape hands back that shape's own node with no wrapper, so a later change to
  // the node shows through both globals.
  EXPECT_EQ(globalShape(*script, "u1")->tree.raw(), globalShape(*script, "k")->tree.raw());
  // Union and intersection of an empty table give an empty node, while difference refuses one,
  // having no first shape to subtract from.
  EXPECT_EQ(globalShape(*script, "u0")->tree->typeTag(), "<empty>");
  EXPECT_EQ(globalShape(*script, "i0")->tree->typeTag(), "<empty>");
  // The first shape is kept and the others are joined under a single negation: cone and not
  // (sphere or box).
  EXPECT_EQ(treeToString(globalShape(*script, "d")->tree), "(cone,0.5,0.25,1 && ! (sphere,0.5 || <mesh: box,1.00>))");
}

TEST_F(ScriptTest, EmitSharesShapesAndKeepsEmissionOrder)
{
  ASSERT_FALSE(runScript("a = sphere(1)\nemit(a, 2)\nemit(a, 2)\nemit(cube(v(1,1,1,0)), 0)\n")) << err;
  const Script::EmittedShapes &emitted = script->emittedShapes();
  // Three emits give two entries, since the shapes are grouped by the number passed to emit: two
  // under 2 and one under 0.
  ASSERT_EQ(emitted.size(), 2u);
  ASSERT_EQ(emitted.at(2).size(), 2u);
  // The same node is stored twice. Emitting a shape neither copies it nor drops the repeat.
  EXPECT_EQ(emitted.at(2)[0].raw(), emitted.at(2)[1].raw());
  EXPECT_EQ(emitted.at(2)[0].raw(), globalShape(*script, "a")->tree.raw());
}

TEST_F(ScriptTest, DuplicateCopiesOnlyVoxelVolumes)
{
  // A volume shape made by a test binder, as the voxel functions would.
  host->addBinder([](lua_State *L) {
    // The binder has to be added before runScript so that the function exists when the script
    // calls it. The unary plus turns the lambda into a plain function pointer, which luabind can
    // take apart; luabind supplies the lua_State argument itself, so the script passes none.
    luabind::module(L)[luabind::def(
      "test_volume", +[](lua_State *L) {
        CSGTree_volume::GridPtr grid(new VoxelGrid());
        // 2 x 2 x 2 voxels of one byte each make the 8 bytes that are set to 7.
        std::memset(grid->allocate(2, 2, 2), 7, 8);
        return newRecordedShape(L, CSGTree::Holder(new CSGTree_volume(Cadmo::Math::v3f(1, 1, 1), 0.5f, grid)));
      })];
  });
  ASSERT_FALSE(runScript("a = test_volume()\nb = duplicate(a)\nemit(b, 0)\n")) << err << script->errorMessage();
  const CSGTree_volume *a = dynamic_cast<const CSGTree_volume *>(globalShape(*script, "a")->tree.raw());
  const CSGTree_volume *b = dynamic_cast<const CSGTree_volume *>(globalShape(*script, "b")->tree.raw());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both the node and its grid must be new, or writing to the copy's voxels would change the
  // original; the contents and the threshold carry over.
  EXPECT_NE(a, b);
  EXPECT_NE(a->currentGrid().raw(), b->currentGrid().raw());
  EXPECT_EQ(b->currentGrid()->data[5], 7);
  EXPECT_EQ(b->threshold(), 0.5f);
  EXPECT_EQ(script->nodeLine(globalShape(*script, "b")->tree), 2);
}

TEST_F(ScriptTest, TessellationFactorIsProcessWide)
{
  ASSERT_FALSE(runScript("set_tesselation_factor(8)\nemit(sphere(1), 0)\n")) << err;
  EXPECT_EQ(CSGTree_tessellated::tessellationFactor(), 8.0f);
  // The factor is static and outlives the script, so it is put back to 1 to keep it from reaching
  // the tests that run later in this process.
  CSGTree_tessellated::setTessellationFactor(1.0f);
}

TEST_F(ScriptTest, SnapBringsMagnetsTogether)
{
  // Element 11 is the z translation of a row-major 4 x 4 matrix, so lift moves a magnet along z in
  // its own node, before the union takes it in.
  host->addBinder([](lua_State *L) {
    luabind::module(L)[luabind::def(
      "lift", +[](lua_Shape *s, float z) { s->tree->transform()[11] = z; })];
  });
  ASSERT_FALSE(runScript("local top = magnet('top')\nlift(top, 5)\n"
                         "local a = union({cube(v(1,1,1,0)), top})\n"
                         "local b = union({sphere(1), magnet('bottom')})\n"
                         "M = snap(a, 'top', b, 'bottom')\n"
                         "emit(M * b, 0)\n"))
    << err << script->errorMessage();
  lua_Matrix *m = luabind::object_cast<lua_Matrix *>(luabind::globals(script->luaState())["M"]);
  // Row-major: y and z change sign and z gains 5, so (x, y, z) goes to (x, -y, 5 - z). The bottom
  // magnet at the origin lands at z = 5 on the top one, with its z axis reversed so that the two
  // face each other.
  const float expected[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 5, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(m->m[k], expected[k], 1e-6) << k;
  }
  // A magnet passed as the whole shape is not found under its own name; in the run above it was
  // found as a child of a union.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nsnap(magnet('a'), 'a', union({sphere(1), magnet('b')}), 'b')\n"));
  EXPECT_EQ(script->errorMessage(), "[snap] no magnet 'a' in first shape");
  // The first shape has its magnet this time, so the search gets as far as the second.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nsnap(union({sphere(1), magnet('a')}), 'a', sphere(1), 'b')\n"));
  EXPECT_EQ(script->errorMessage(), "[snap] no magnet 'b' in second shape");
}
