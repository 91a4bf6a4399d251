// What the field, distribution and synthesis functions of the scene language
// need of the GPU CSG engine and of the application, installed by them: the
// density fields of a shape (64^3 bytes over its cube, percentages scaled to
// 0..255), the surface points of a general shape sampled at 0.1 mm in three
// views, and the field form of set_setting_value. Lengths in millimetres.
#pragma once

#include "CSGTree.h"
#include "LibCellTex.h"
#include "SceneMesh.h"
#include "VoxelGrid.h"

#include <functional>
#include <string>
#include <vector>

struct lua_State;
struct lua_Vector;
class lua_Texture3d;

struct SceneFieldEngine
{
  using Box = CSGTree::Box;
  // (shape, brush, full-density depth, ramp, base %, maximum %, grid, box)
  std::function<void(const CSGTree::Holder &, int, float, float, float, float, VoxelGrid &, Box &)> cover;
  // (shape, brush, crust, inner %, surface %, xy only, outside, grid, box)
  std::function<void(const CSGTree::Holder &, int, float, float, float, bool, bool, VoxelGrid &, Box &)> distance;
  // (shape, scene box out, point buffers out): false when the engine cannot
  // draw the shape. Fatal "[distribute] Out of GPU memory" when a view does
  // not fit.
  std::function<bool(const CSGTree::Holder &, Box &, std::vector<LibCellTex::InputFragmentBuffer> &)> surfacePoints;
};

// Replaces the engine (an empty one: the functions raise "... is not
// available" errors) and returns the previous one.
SceneFieldEngine setSceneFieldEngine(SceneFieldEngine engine);

// set_setting_value's field form, installed by the application's binder.
using SettingFieldFunction = std::function<void(lua_State *, const std::string &, const lua_Texture3d *,
                                                const lua_Vector &, const lua_Vector &)>;
void setSettingFieldFunction(const SettingFieldFunction &function);

// The installed engine and setting function (empty ones when none is).
const SceneFieldEngine &sceneFieldEngine();
const SettingFieldFunction &settingFieldFunction();

// The triangle mesh of a mesh-like root (a mesh, a tessellated sphere or
// cone: its mesh for the current tessellation) in the root's own frame; null
// for any other node.
t_MeshPtr meshOfRoot(const CSGTree &root);

// A renderer of the positions of a mesh, as the centroid distribution draws it.
Cadmo::Memory::Pointer::AutoPtr<LibCellTex::t_MeshRenderer> positionRenderer(const Cadmo::Mesh::TriangleMesh &mesh);

// The synthesis mesh of a mesh-like root: one vertex (position, normal) per
// triangle corner, corners placed by the root's transform, each triangle's
// unit face normal ((0, 0, 0) for a triangle of no area). Null for any other
// root.
t_MeshPtr synthesisMeshOf(const CSGTree &root);
