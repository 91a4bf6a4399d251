// The mesh functions: the queries, flip and merge_vertices, the linear offsets,
// the convex hull and the mesh writers.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "engine.h"
#include "luabindings.h"
#include "meshops/MeshNeighbors.h"

#include "Cadmo/Mesh/TriangleMeshFormat.h"

#include <luabind/luabind.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using Cadmo::Math::v3f;

namespace {

const char *k_Triangle = "local tri = polyhedron({v(0,0,0,0),v(1,0,0,0),v(0,1,0,0)},{v(0,1,2,0)})\n";

} // namespace

TEST_F(ScriptTest, MeshQueriesReadTheRootMesh)
{
  // Results count from 1, as Lua tables do: the triangle given as (0,1,2) is read back as (1,2,3).
  // The placement is applied to positions, while a translation leaves normals alone. The local
  // edge size is the mean length of the edges at a vertex: at the second corner, edges of 1 and
  // sqrt(2) give 1.207. A point that no triangle with area uses gets a zero normal, and one
  // without edges gets size 0.
  ASSERT_FALSE(runScript(std::string(k_Triangle) +
                         "local t = mesh_triangles(tri)\n"
                         "assert(#t == 1 and t[1] == v(1,2,3,0), t[1]:toString())\n"
                         "local n = mesh_normals(tri)\n"
                         "for i = 1, 3 do assert(n[i] == v(0,0,1,0), n[i]:toString()) end\n"
                         "local moved = translate(v(10,0,0,0)) * tri\n"
                         "local p = mesh_vertices(moved)\n"
                         "assert(p[2] == v(11,0,0,0) and p[3] == v(10,1,0,0), p[2]:toString())\n"
                         "local nm = mesh_normals(moved)\n"
                         "assert(nm[1] == v(0,0,1,0))\n"
                         "local e = mesh_local_edge_size(moved)\n"
                         "assert(math.abs(e[1] - 1) < 1e-6 and math.abs(e[2] - (1 + math.sqrt(2)) / 2) < 1e-6, e[2])\n"
                         // A fourth point no triangle uses.
                         "local four = polyhedron({v(0,0,0,0),v(1,0,0,0),v(0,1,0,0),v(5,5,5,0)},{v(0,1,2,0)})\n"
                         "assert(mesh_normals(four)[4] == v(0,0,0,0))\n"
                         "assert(mesh_local_edge_size(four)[4] == 0)\n"
                         // Mixed orientations still give one side per vertex.
                         "local mixed = polyhedron({v(0,0,0,0),v(1,0,0,0),v(0,1,0,0),v(1,1,0,0)},"
                         "{v(0,1,2,0),v(1,2,3,0)})\n"
                         "local mn = mesh_normals(mixed)\n"
                         "for i = 1, 4 do assert(math.abs(length(mn[i]) - 1) < 1e-6, i) end\n"
                         // A triangle without area adds nothing.
                         "local flat = polyhedron({v(0,0,0,0),v(1,0,0,0),v(2,0,0,0),v(0,1,0,0)},"
                         "{v(0,1,2,0),v(0,1,3,0)})\n"
                         "local fn = mesh_normals(flat)\n"
                         "assert(fn[1] == v(0,0,1,0) and fn[3] == v(0,0,0,0), fn[3]:toString())\n"
                         // An equilateral triangle of side 1.
                         "local eq = polyhedron({v(0,0,0,0),v(1,0,0,0),v(0.5,math.sqrt(3)/2,0,0)},{v(0,1,2,0)})\n"
                         "for _, s in ipairs(mesh_local_edge_size(eq)) do assert(math.abs(s - 1) < 1e-6) end\n"
                         // Spheres are read through their tessellation.
                         "assert(#mesh_vertices(sphere(2)) > 10)\n"
                         "emit(tri,0)\n"))
    << script->errorMessage() << err;

  struct Case
  {
    const char *call;
    const char *message;
  };
  // Messages are compared whole, including those without a bracketed prefix. Where several
  // arguments are wrong, the order of the checks shows: the shape comes first, and a voxel size is
  // refused before the missing OpenGL context is noticed, as the last two rows show. A single cube
  // or sphere counts as a mesh for the queries, but a union does not. convex_hull takes unions,
  // but not differences.
  const Case cases[] = {
    {"mesh_vertices(union({cube(v(1,1,1,0)), sphere(1)}))", "[mesh_information] only works on mesh primitives"},
    {"mesh_triangles(nil)", "[mesh_information] nil shape"},
    {"flip(nil)", "[flip] nil shape"},
    {"flip(sphere(1))", "[flip] applies only to meshes"},
    {"merge_vertices(nil)", "[merge_vertices] nil shape"},
    {"merge_vertices(sphere(1))", "merge_vertices only applies to meshes"},
    {"erode(nil, 1)", "[erode] nil shape"},
    {"linear_offsets(nil, {}, {})", "[linear_offsets] nil shape"},
    {"linear_offsets(cube(v(1,1,1,0)), 5, {})", "[linear_offsets] (second arg) expecting a table of directions"},
    {"linear_offsets(cube(v(1,1,1,0)), {}, 5)", "[linear_offsets] (third arg) expecting a table of amounts"},
    {"linear_offsets(cube(v(1,1,1,0)), {v(1,0,0,0)}, {1, 2})", "[linear_offsets] 2 amounts for 1 directions"},
    {"linear_offsets(union({cube(v(1,1,1,0)), sphere(1)}), {v(1,0,0,0)}, {1})",
     "linear offset only applies to meshes"},
    {"convex_hull(difference({cube(v(1,1,1,0)), sphere(1)}))",
     "[convex_hull] only applies to meshes, union of meshes or tables of points"},
    {"convex_hull(5)", "[convex_hull] only applies to meshes, union of meshes or tables of points"},
    {"convex_hull(nil)", "[convex_hull] only applies to meshes, union of meshes or tables of points"},
    {"convex_hull({})", "[convex_hull] no points in given table"},
    {"dump(nil, 'x.stl')", "[dump] nil shape"},
    {"dump(union({cube(v(1,1,1,0)), sphere(1)}), 'x.stl')", "[dump] only applies to meshes"},
    {"dump_union(5, 'x.stl')", "[dump_mesh_union] (first arg) expecting a table"},
    {"dump_union({union({cube(v(1,1,1,0)), sphere(1)})}, 'x.stl')", "[dump] only applies to meshes"},
    {"dump_union({}, 'x.stl')", "[dump_union] nothing to write: no mesh with vertices and triangles"},
    {"to_mesh(nil, 1)", "[to_mesh] nil shape"},
    {"to_mesh_dual(nil, 1)", "[to_mesh] nil shape"},
    {"to_mesh(cube(v(1,1,1,0)), 0)", "[to_mesh] voxel size must be positive"},
    {"to_mesh_dual(cube(v(1,1,1,0)), -1)", "[to_mesh] voxel size must be positive"},
    {"to_mesh(cube(v(1,1,1,0)), 0/0)", "[to_mesh] voxel size must be positive"},
    {"to_mesh(cube(v(1,1,1,0)), 1)", "[to_mesh] no OpenGL context for meshing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    // The error must come from the call and not from a script that emits nothing, so a valid shape
    // is emitted first.
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
  }
  // Too few points for a hull: the hull library's error.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nconvex_hull({v(0,0,0,0), v(1,0,0,0)})\n"));
  // rfind from position 0 matches at the very start alone, so this is a test of the prefix; the
  // rest of the text is the library's own.
  EXPECT_EQ(script->errorMessage().rfind("Qhull error", 0), 0u) << script->errorMessage();
  // Amounts must be numbers, numeric texts included.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nlinear_offsets(cube(v(1,1,1,0)), {v(1,0,0,0)}, {'1'})\n"));
  // Lua would turn '1' into a number in arithmetic, but the binding's cast does not.
  EXPECT_NE(script->errorMessage().find("unable to make cast"), std::string::npos) << script->errorMessage();
}

TEST_F(ScriptTest, FlipAndMergeMakeNewMeshes)
{
  // flip must leave its input as it was, so the original triangle is read again after the call. In
  // the second mesh points 1 and 3 are both (1,0,0), so merging brings four vertices down to
  // three.
  ASSERT_FALSE(runScript(std::string(k_Triangle) +
                         "local f = flip(tri)\n"
                         "local t = mesh_triangles(f)\n"
                         "assert(t[1] ~= v(1,2,3,0), t[1]:toString())\n"
                         "assert(mesh_triangles(tri)[1] == v(1,2,3,0))\n"
                         "local twice = polyhedron({v(0,0,0,0),v(1,0,0,0),v(0,1,0,0),v(1,0,0,0)},"
                         "{v(0,1,2,0),v(3,2,0,0)})\n"
                         "assert(#mesh_vertices(merge_vertices(twice)) == 3)\n"
                         "emit(f,0)\n"))
    << script->errorMessage();
}

TEST_F(ScriptTest, ErodeAndLinearOffsetsKeepTheCentre)
{
  ::testing::internal::CaptureStdout();
  // A negative distance grows the shape. A distance of 0 gives nil, and a union that holds a
  // sphere gives Void; neither is a script error. The timing goes to standard output, which is why
  // that is captured here.
  const bool failed = runScript("grown = erode(cube(v(2,2,2,0)),-0.5)\n"
                         "assert(erode(cube(v(2,2,2,0)), 0) == nil)\n"
                         "local imp = union({cube(v(1,1,1,0)), sphere(1)})\n"
                         "assert(erode(imp, 1) == Void)\n"
                         "offs = linear_offsets(cube(v(1,1,1,0)),{v(0,0,1,0)},{0.5})\n"
                         "moved = erode(translate(v(10,0,0,0)) * cube(v(2,2,2,0)), -0.25)\n"
                         "emit(grown,0)\n");
  // The capture is ended before the first ASSERT: a return with it still open would break the next
  // test that captures standard output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed) << script->errorMessage();
  EXPECT_NE(out.find("linear_offset_timer: "), std::string::npos) << out;

  lua_State *L = script->luaState();
  // Reads the global as a shape and takes the box of its whole tree, placement included.
  auto box = [&](const char *name) {
    lua_Shape *s = luabind::object_cast<lua_Shape *>(luabind::globals(L)[name]);
    return computeBBox(s->tree);
  };
  const CSGTree::Box grown = box("grown");
  for (int i = 0; i < 3; ++i) {
    // The cube of side 2 spans -1 to 1 around the origin, and 0.5 is added on each side.
    EXPECT_NEAR(grown.mins[i], -1.5f, 1e-5f);
    EXPECT_NEAR(grown.maxs[i], 1.5f, 1e-5f);
  }
  const CSGTree::Box moved = box("moved");
  // The offset must not drift with the placement: the centre stays at 10 and the width becomes 2 +
  // 2 * 0.25 = 2.5.
  EXPECT_NEAR((moved.mins[0] + moved.maxs[0]) / 2, 10.0f, 1e-5f);
  EXPECT_NEAR(moved.maxs[0] - moved.mins[0], 2.5f, 1e-5f);

  lua_Shape *offs = luabind::object_cast<lua_Shape *>(luabind::globals(L)["offs"]);
  CSGTree_mesh *mesh = dynamic_cast<CSGTree_mesh *>(offs->tree.raw());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->mesh()->numVertices(), 12u);
  // A closed surface without holes has 2 * V - 4 triangles, and 2 * 12 - 4 = 20, so the counts fit
  // a mesh left without gaps.
  EXPECT_EQ(mesh->mesh()->numTriangles(), 20u);
  const CSGTree::Box ob = computeBBox(offs->tree);
  // The single direction +z acts on both ends: -0.5 - 0.5 and 0.5 + 0.5.
  EXPECT_NEAR(ob.mins[2], -1.0f, 1e-5f);
  EXPECT_NEAR(ob.maxs[2], 1.0f, 1e-5f);

  // An unwelded mesh cannot be offset.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\n"
                        "erode(polyhedron({v(0,0,0,0),v(1,0,0,0),v(0,1,0,0),v(0,0,1,0),v(1,0,0,0)},"
                        "{v(0,2,1,0),v(0,1,3,0),v(0,3,2,0),v(4,2,3,0)}), 0.1)\n"));
  // Points 1 and 4 of this tetrahedron share a place but not an index, so the edges there have no
  // partner. Only the start of the message is compared, since more text follows it.
  EXPECT_EQ(script->errorMessage().rfind("[erode/dilate] operation failed. Make sure the shape vertices are merged "
                                         "(i.e., use 'merge_vertices')\n",
                                         0),
            0u)
    << script->errorMessage();
}

// Checks signs and amounts on a cube away from the origin and on one around it, then whether the
// eroded mesh is still closed and wound outwards.
TEST_F(ScriptTest, ErodeShrinksByTheDistanceAndDilatesByItsOpposite)
{
  ::testing::internal::CaptureStdout();
  // The cube covers 2 to 4, 3 to 5 and 4 to 6 before any offset. The results are globals, unlike
  // c, because the C++ side looks them up by name after the run.
  const bool failed = runScript("local c = merge_vertices(translate(v(3,4,5,0)) * cube(v(2,2,2,0)))\n"
                                "eroded = erode(c, 0.2)\n"
                                "dilated = erode(c, -0.2)\n"
                                "unit = erode(merge_vertices(cube(v(1,1,1,0))), 0.1)\n"
                                "thinner = linear_offsets(c, {v(0,0,1,0), v(1,1,0,0)}, {-0.5, 0.25})\n"
                                "emit(eroded,0)\n");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed) << script->errorMessage();
  lua_State *L = script->luaState();
  // Returns a Holder by value, so the node can be kept in a variable, as is done for the unit cube
  // below.
  auto tree = [&](const char *name) { return luabind::object_cast<lua_Shape *>(luabind::globals(L)[name])->tree; };
  struct Case
  {
    const char *name;
    v3f mins, maxs;
  };
  // Both signs move each face by the full 0.2: in x, 2 to 4 becomes 2.2 to 3.8 when eroded and 1.8
  // to 4.2 when dilated. The unit cube goes from 0.5 to 0.4 on each side.
  const Case cases[] = {
    {"eroded", v3f(2.2f, 3.2f, 4.2f), v3f(3.8f, 4.8f, 5.8f)},
    {"dilated", v3f(1.8f, 2.8f, 3.8f), v3f(4.2f, 5.2f, 6.2f)},
    {"unit", v3f(-0.4f, -0.4f, -0.4f), v3f(0.4f, 0.4f, 0.4f)},
  };
  for (const Case &c : cases) {
    const CSGTree::Box b = computeBBox(tree(c.name));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.mins[k], c.mins[k], 1e-4f) << c.name << " " << k;
      EXPECT_NEAR(b.maxs[k], c.maxs[k], 1e-4f) << c.name << " " << k;
    }
  }
  // The unit cube eroded by 0.1: a closed mesh (every edge met once each way)
  // of 0.8^3.
  const CSGTree::Holder unit = tree("unit");
  const auto *mesh = dynamic_cast<const CSGTree_mesh *>(unit.raw());
  ASSERT_NE(mesh, nullptr);
  const Cadmo::Mesh::TriangleMesh &m = *mesh->mesh();
  std::vector<CSGTreeMeshOps::Neighbors> table;
  // The table itself is not used; what counts is that building it does not throw for this mesh.
  EXPECT_NO_THROW(CSGTreeMeshOps::computeNeighbors(m, table));
  double volume = 0.0;
  for (unsigned t = 0; t < m.numTriangles(); ++t) {
    const unsigned *tri = m.triangleAt(t);
    const v3f a = m.position(tri[0]), b = m.position(tri[1]), c = m.position(tri[2]);
    // Adds the signed volume of the tetrahedron from the origin to each triangle. The sum is the
    // enclosed volume if the mesh is closed, and it is positive if the triangles face outwards, so
    // an inverted mesh would give -0.512 and fail.
    volume += double(Cadmo::Math::dot(a, Cadmo::Math::cross(b, c))) / 6.0;
  }
  EXPECT_NEAR(volume, 0.512, 1e-3);
  // linear_offsets takes negative lengths the same way: z shrinks by 1.
  const CSGTree::Box t = computeBBox(tree("thinner"));
  // The z range 4 to 6 loses 0.5 at each end and becomes 4.5 to 5.5: length 1, and the ends still
  // add up to 10, so the centre has not moved. The second direction has no z part and does not
  // affect this.
  EXPECT_NEAR(t.maxs[2] - t.mins[2], 1.0f, 1e-4f);
  EXPECT_NEAR(t.maxs[2] + t.mins[2], 10.0f, 1e-4f);
}

TEST_F(ScriptTest, ConvexHullOfPointsAndOfUnions)
{
  // Nine points go in: the eight corners of a cube and its centre. The centre lies inside and must
  // be dropped, which leaves 8 vertices and 2 * 8 - 4 = 12 triangles. The union then mixes a box
  // with a placed sphere, whose transform has to be applied before the hull is taken.
  ASSERT_FALSE(runScript("local pts = {v(0,0,0,0)}\n"
                         "for x = -1, 1, 2 do for y = -1, 1, 2 do for z = -1, 1, 2 do\n"
                         "  pts[#pts + 1] = v(x, y, z, 0) end end end\n"
                         "hull = convex_hull(pts)\n"
                         "assert(hull:toString() == '<mesh: convex_hull>', hull:toString())\n"
                         "assert(#mesh_vertices(hull) == 8 and #mesh_triangles(hull) == 12)\n"
                         "both = convex_hull(union({cube(v(1,1,1,0)), translate(v(5,0,0,0)) * sphere(1)}))\n"
                         "emit(hull,0)\n"))
    << script->errorMessage();
  lua_Shape *both = luabind::object_cast<lua_Shape *>(luabind::globals(script->luaState())["both"]);
  const CSGTree::Box b = computeBBox(both->tree);
  EXPECT_NEAR(b.mins[0], -0.5f, 1e-4f);
  // The sphere ends at 5 + 1 = 6, but its tessellation may fall a little short, so the tolerance
  // is wider than for the flat face of the cube.
  EXPECT_NEAR(b.maxs[0], 6.0f, 1e-2f);
}

TEST_F(ScriptTest, ConvexHullOfADeepUnionNeedsNoDeepStack)
{
  // Unions nested 100,000 deep: the gathering keeps its own stack.
  const CSGTree::Holder box = makeBox(1.0f, 1.0f, 1.0f, true);
  CSGTree::Holder root(box->clone());
  for (int i = 1; i < 100000; ++i) {
    // Each leaf is a clone because the transform is stored in the node: a shared box would end up
    // with the last placement everywhere.
    CSGTree::Holder leaf(box->clone());
    leaf->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(float(i % 7), 0.0f, 0.0f)));
    // The tree so far becomes the first child each time, so the depth grows by one union per round
    // and the tree is a chain, not a balanced one.
    root = makeOp(CSGTree_op::e_Union, root, leaf);
  }
  // The run is there to provide a live Lua state; the deep tree is built in C++ and put into it by
  // hand.
  ASSERT_FALSE(runScript("emit(sphere(1),0)\n")) << err;
  lua_State *L = script->luaState();
  luabind::globals(L)["deep"] = lua_Shape(script.get(), root);
  // Calls the binding's function directly, with the global as its argument.
  luabind::object hull = lua_convex_hull(L, luabind::globals(L)["deep"]);
  lua_Shape *s = luabind::object_cast<lua_Shape *>(hull);
  const CSGTree::Box b = computeBBox(s->tree);
  EXPECT_NEAR(b.mins[0], -0.5f, 1e-5f);
  // The offsets i % 7 run from 0 to 6, so the boxes of half width 0.5 reach from -0.5 to 6.5.
  EXPECT_NEAR(b.maxs[0], 6.5f, 1e-5f);
  // Drops both Lua references while the state is still open; root goes on holding the tree.
  luabind::globals(L)["deep"] = luabind::object();
  hull = luabind::object();
}

TEST_F(ScriptTest, DumpWritesPlacedMeshes)
{
  // Files left by an earlier run would let the loads below succeed even if nothing had been
  // written.
  std::remove("ScriptTest_dump.stl");
  std::remove("ScriptTest_union.stl");
  // The first file must hold the placed triangle; the second joins two meshes with different
  // placements.
  ASSERT_FALSE(runScript(std::string(k_Triangle) +
                         "dump(translate(v(0,0,5,0)) * tri, 'ScriptTest_dump.stl')\n"
                         "local b = polyhedron({v(0,0,0,0),v(2,0,0,0),v(0,2,0,0)},{v(0,1,2,0)})\n"
                         "dump_union({tri, translate(v(10,0,0,0)) * b}, 'ScriptTest_union.stl')\n"
                         "emit(tri,0)\n"))
    << script->errorMessage();
  std::unique_ptr<Cadmo::Mesh::TriangleMesh> one(Cadmo::Mesh::loadTriangleMesh("ScriptTest_dump.stl"));
  ASSERT_EQ(one->numTriangles(), 1u);
  // The triangle was made at z = 0, so 5 shows that the translation was written into the
  // positions.
  EXPECT_FLOAT_EQ(one->position(one->triangleAt(0)[0])[2], 5.0f);

  std::unique_ptr<Cadmo::Mesh::TriangleMesh> both(Cadmo::Mesh::loadTriangleMesh("ScriptTest_union.stl"));
  ASSERT_EQ(both->numTriangles(), 2u);
  for (int c = 0; c < 3; ++c) {
    // The triangles keep the order of the table: the first reaches x = 1 at most, the second
    // starts at x = 10. A limit of 1.5 also catches the first mesh being written with the second
    // one's shape, which reaches 2.
    EXPECT_LT(both->position(both->triangleAt(0)[c])[0], 1.5f);
    EXPECT_GE(both->position(both->triangleAt(1)[c])[0], 10.0f);
  }
}

// to_mesh and to_mesh_dual hand the whole tree to the installed GPU mesher
// and record the result on the calling line.
TEST_F(ScriptTest, ToMeshRunsTheInstalledMesher)
{
  std::vector<std::pair<std::string, bool>> calls;
  setSceneMesher([&](const CSGTree::Holder &shape, float vs, bool dual) {
    calls.emplace_back(shape->typeTag() + " " + std::to_string(vs), dual);
    return makeBox(1, 1, 1, false);
  });
  const bool failed = runScript("local a = union({cube(v(1,1,1,0)), sphere(1)})\n"
                                "m = to_mesh(a, 0.5)\n"
                                "d = to_mesh_dual(a, 2)\n"
                                "emit(m, 0)\n"
                                "emit(d, 1)\n");
  // Removed before the first ASSERT, since an early return would leave a function that refers to a
  // dead variable.
  setSceneMesher(SceneMesherFunction());
  ASSERT_FALSE(failed) << script->errorMessage();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].second);
  EXPECT_TRUE(calls[1].second);
  // The size must follow directly after the first space. If it is missing, find gives npos, which
  // cannot equal the position on the right, so the check fails.
  EXPECT_EQ(calls[0].first.find("0.5"), calls[0].first.find(' ') + 1) << calls[0].first;
  const auto &emitted = script->emittedShapes();
  EXPECT_EQ(script->nodeLine(emitted.at(0).front()), 2);
  EXPECT_EQ(script->nodeLine(emitted.at(1).front()), 3);
}

// Without the io/os permission dump and dump_union write only below the
// scene's folder or the working folder: anything else is the script's error
// at its line and nothing is written. With it, anywhere.
TEST_F(ScriptTest, DumpWritesOutsideTheSceneAndWorkingFoldersOnlyWithPermission)
{
  namespace fs = std::filesystem;
  // Made absolute now because the working folder changes below; a relative path would then point
  // elsewhere.
  const fs::path scratch = fs::absolute("ScriptTest_dump_folders");
  // Clears what an interrupted run may have left; otherwise the links and the check for an empty
  // folder would fail.
  fs::remove_all(scratch);
  for (const char *folder : {"scene", "work", "outside"}) {
    fs::create_directories(scratch / folder);
  }
  // A relative link target counts from the folder of the link, so this leads to
  // outside/linked.stl. That file does not exist yet, so the check must also resolve a link whose
  // end is missing.
  fs::create_symlink("../outside/linked.stl", scratch / "work" / "link.stl");
  const fs::path scene = scratch / "scene" / "dumps.lua";
  const fs::path previous = fs::current_path();
  fs::current_path(scratch / "work");
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // script is read. A new Script is made each time, with the scene file in a folder other than the
  // working one, so the two allowed folders can be told apart.
  const auto runIn = [&](const std::string &text) {
    std::ofstream(scene, std::ios::binary) << text;
    script = std::make_unique<Script>(scene.string(), host);
    return rerun();
  };
  const std::string outside = (scratch / "outside" / "abs.stl").string();
  // The ways out of the folders: a relative path, an absolute one, the same through dump_union,
  // and a plain name that is a link leading outside.
  for (const std::string &call : {std::string("dump(tri, '../outside/x.stl')"), "dump(tri, '" + outside + "')",
                                  std::string("dump_union({tri}, '../outside/x.stl')"),
                                  std::string("dump(tri, 'link.stl')")}) {
    SCOPED_TRACE(call);
    EXPECT_TRUE(runIn(std::string(k_Triangle) + call + "\nemit(tri,0)\n"));
    // Just the fixed part of the message is compared, without the path.
    EXPECT_NE(script->errorMessage().find("lies outside the scene's folder and the working folder: writing there "
                                          "needs the io/os permission"),
              std::string::npos)
        << script->errorMessage();
    EXPECT_EQ(script->errorLine(), 2);
  }
  // Checked after all four calls, so a file that was created before the refusal, even an empty
  // one, would be found.
  EXPECT_TRUE(fs::is_empty(scratch / "outside"));

  // Below either folder, through links that stay there, it writes.
  EXPECT_FALSE(runIn(std::string(k_Triangle) + "dump(tri, 'here.stl')\ndump(tri, '" +
                     (scratch / "scene" / "beside.stl").string() + "')\nemit(tri,0)\n"))
      << script->errorMessage();
  // A relative name is resolved against the working folder, not the scene's.
  EXPECT_TRUE(fs::exists(scratch / "work" / "here.stl"));
  EXPECT_TRUE(fs::exists(scratch / "scene" / "beside.stl"));
  // A missing folder below them is the format's own error.
  EXPECT_TRUE(runIn(std::string(k_Triangle) + "dump(tri, 'missing/x.stl')\nemit(tri,0)\n"));
  // The path is allowed, so the call gets as far as opening the file; the folder is not created
  // for it.
  EXPECT_EQ(script->errorMessage(),
            "[MeshFormat_stl::save] - cannot open file 'missing/x.stl' for writing (No such file or directory)");

  // Set on the host before runIn makes the next Script, which then runs with the permission.
  host->setAllowIoAndOs(true);
  EXPECT_FALSE(runIn(std::string(k_Triangle) + "dump(tri, '../outside/x.stl')\ndump(tri, 'link.stl')\nemit(tri,0)\n"))
      << script->errorMessage();
  // Permission and working folder are put back before the last checks, which use absolute paths.
  host->setAllowIoAndOs(false);
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(scratch / "outside" / "x.stl"));
  // Writing through the link followed it and created its target, the very file refused earlier.
  EXPECT_TRUE(fs::exists(scratch / "outside" / "linked.stl"));
  fs::remove_all(scratch);
}
