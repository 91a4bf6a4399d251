// distribute: points with normals spread over a shape's surface by the GPU
// centroid distribution (32 Lloyd iterations), as a sorted Lua table.
#include "SceneFieldEngine.h"
#include "luabindings.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"
#include "LuaValueCost.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMesh.h"
#include "Cadmo/System/Time.h"

#include <luabind/luabind.hpp>

#include <algorithm>
#include <tuple>

using Cadmo::Math::v3f;

namespace {

// A vertex of three packed floats and nothing else, so the copy made in positionRenderer drops
// whatever other attributes the source mesh carries.
struct PositionVertex
{
  float p[3];
};

} // namespace

// Rebuilds the mesh with position-only vertices for the renderer. Vertices keep their order, so
// the triangle indices can be copied unchanged. Positions stay in the mesh's own space;
// lua_distribute hands the tree's transform over separately.
Cadmo::Memory::Pointer::AutoPtr<LibCellTex::t_MeshRenderer> positionRenderer(const Cadmo::Mesh::TriangleMesh &mesh)
{
  Cadmo::Mesh::TriangleMesh_generic<PositionVertex> copy;
  copy.allocate(mesh.numVertices(), mesh.numTriangles(), 0);
  for (unsigned i = 0; i < mesh.numVertices(); ++i) {
    const float *p = mesh.posAt(i);
    std::copy(p, p + 3, copy.posAt(i));
  }
  for (unsigned t = 0; t < mesh.numTriangles(); ++t) {
    std::copy(mesh.triangleAt(t), mesh.triangleAt(t) + 3, copy.triangleAt(t));
  }
  return Cadmo::Memory::Pointer::AutoPtr<LibCellTex::t_MeshRenderer>(new LibCellTex::t_MeshRenderer(copy));
}

// Looks at the root node alone: a mesh further down the tree gives a null pointer, which sends
// lua_distribute to the GPU engine's surface points instead.
t_MeshPtr meshOfRoot(const CSGTree &root)
{
  if (const auto *mesh = dynamic_cast<const CSGTree_mesh *>(&root)) {
    return mesh->mesh();
  }
  if (const auto *tessellated = dynamic_cast<const CSGTree_tessellated *>(&root)) {
    return tessellated->getMesh();
  }
  return t_MeshPtr();
}

luabind::object lua_distribute(lua_State *L, lua_Shape *s, float density)
{
  Cadmo::System::Timer total("[distribute] total");
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[distribute] nil shape");
  }
  const CSGTree::Holder &tree = s->tree;
  std::unique_ptr<LibCellTex> context;
  const t_MeshPtr mesh = meshOfRoot(*tree);
  if (!mesh.isNull()) {
    const CSGTree::Box box = computeBBox(tree);
    context = std::make_unique<LibCellTex>(positionRenderer(*mesh), box, density, tree->transform());
  } else {
    const SceneFieldEngine &engine = sceneFieldEngine();
    if (!engine.surfacePoints) {
      throw Cadmo::Errors::Fatal("[distribute] the GPU CSG engine is not available");
    }
    CSGTree::Box box;
    std::vector<LibCellTex::InputFragmentBuffer> points;
    // False from the engine ends the call with an empty table, not an error, so a script can still
    // loop over the result.
    if (!engine.surfacePoints(tree, box, points)) {
      return luabind::newtable(L);
    }
    context = std::make_unique<LibCellTex>(box, density, points);
  }

  context->allocateBuffers();
  context->buildTree();
  // The buffers and the tree have to exist before the first iteration. The count is fixed, with no
  // test for convergence, so the cost of a call doesn't depend on how fast the points settle.
  for (int i = 0; i < 32; ++i) {
    context->iterate();
  }
  Cadmo::Memory::Array::Array<CentroidRecord> records;
  m4x4f M = m4x4f::identity();
  float sigma = 1.0f;
  context->readCentroids(records, M, sigma);
  // Only the records, M and sigma are needed from here on, so the context is released before the
  // sort and the Lua table take memory.
  context.reset();

  std::vector<CentroidRecord> sorted(records.begin(), records.end());
  // Orders by x, then y, then z, so that the table doesn't depend on the order in which the
  // records were read back. The comparison uses the positions before M is applied.
  std::sort(sorted.begin(), sorted.end(), [](const CentroidRecord &a, const CentroidRecord &b) {
    return std::tie(a.position[0], a.position[1], a.position[2]) <
           std::tie(b.position[0], b.position[1], b.position[2]);
  });
  // Normals go through the transposed inverse of M's linear part.
  m4x4f linear = M;
  // Clears the translation, which must not shift directions. With a scale of 2 along x in M,
  // positions are multiplied by 2 there and normals by 0.5, which keeps them perpendicular to the
  // stretched surface.
  linear[3] = linear[7] = linear[11] = 0.0f;
  const m4x4f normalMatrix = linear.inverse().transpose();

  // A table of {position, normal, radius} a point, room checked before.
  LuaValueCost::checkRoom(LuaValueCost::Table + sorted.size() * (LuaValueCost::ArraySlot + LuaValueCost::numberList(3) +
                                                                 2 * LuaValueCost::Vector),
                          "the points distribute spreads");
  luabind::object table = luabind::newtable(L);
  int n = 1;
  for (const CentroidRecord &r : sorted) {
    // Records exactly at the origin, tested before M moves them, are left out. Since n advances
    // only for kept records, the table has no holes, and the room checked above is an upper bound.
    if (r.position[0] == 0.0f && r.position[1] == 0.0f && r.position[2] == 0.0f) {
      continue;
    }
    const v3f p = M.mulPoint(r.position);
    const v3f nrm = normalMatrix.mulPoint(r.normal);
    luabind::object entry = luabind::newtable(L);
    entry[1] = lua_Vector(p[0], p[1], p[2], 0.0f);
    entry[2] = lua_Vector(nrm[0], nrm[1], nrm[2], 0.0f);
    entry[3] = r.distance * sigma;
    table[n++] = entry;
  }
  return table;
}
