/*
 * Builds the jump-flooding program from shader pieces in one of three variants and keeps the
 * single context that holds those programs and the unit quad. initDistanceFieldContext has to run
 * first, because it sets the flags from which fragmentSource picks its pieces. flood then hands
 * out the program of a mode, building it on first request. The helpers at the end work out the
 * tiles and the starting spacing for the flood driver.
 */
#include "DistanceFieldContext.h"

#include "CSGProgram.h"
#include "CSGTreeDexelDualContouring.h"
#include "CSGTreeDexelMarchingCube.h"
#include "GLSLSnippets.h"

#include "gl/SimpleQuad.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/ShaderSource.h"

#include <cmath>
#include <memory>

namespace {
#include "gl/csg_volume_jump_flooding_pieces.inc"
} // namespace

using Cadmo::GLHelpers::loadShaderSource;

namespace AutoBindShader {

std::string csg_volume_jump_flooding::vertexSource() const
{
  return GLSLSnippets::quadVertexShader();
}

// The z flag wins over the xy flag in both choices, as in DistanceFieldContext::flood, so bounds
// and distance come from the same variant.
std::string csg_volume_jump_flooding::fragmentSource() const
{
  std::string text = csgFragmentHeader(CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5);
  text += loadShaderSource(csg_volume_jump_flooding_head);
  if (m_ZOnly) {
    text += loadShaderSource(csg_volume_jump_flooding_bounds_z);
  } else if (m_XYOnly) {
    text += loadShaderSource(csg_volume_jump_flooding_bounds_xy);
  } else {
    text += loadShaderSource(csg_volume_jump_flooding_bounds_3d);
  }
  text += loadShaderSource(csg_volume_jump_flooding_loop);
  if (m_ZOnly) {
    text += loadShaderSource(csg_volume_jump_flooding_dist_z);
  } else if (m_XYOnly) {
    text += loadShaderSource(csg_volume_jump_flooding_dist_xy);
  } else {
    text += loadShaderSource(csg_volume_jump_flooding_dist_3d);
  }
  text += loadShaderSource(csg_volume_jump_flooding_tail);
  return text;
}

void csg_volume_jump_flooding::bindParameters(t_Program &program, bool)
{
  u_Model.init(program, "u_Model");
  u_View.init(program, "u_View");
  u_Projection.init(program, "u_Projection");
  u_JfaGridIn.init(program, "u_JfaGridIn");
  u_JfaGridOut.init(program, "u_JfaGridOut");
  u_SrfPts.init(program, "u_SrfPts");
  u_NumVoxels.init(program, "u_NumVoxels");
  u_VoxelOffset.init(program, "u_VoxelOffset");
  u_RTSize.init(program, "u_RTSize");
  u_GridSize.init(program, "u_GridSize");
  u_Spacing.init(program, "u_Spacing");
}

} // namespace AutoBindShader

DistanceFieldContext *DistanceFieldContext::s_Context = nullptr;
Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> DistanceFieldContext::s_SimpleQuad;

DistanceFieldContext::t_Flood &DistanceFieldContext::flood(bool zOnly, bool xyOnly)
{
  const int which = zOnly ? 0 : (xyOnly ? 1 : 2);
  t_Flood &program = zOnly ? m_FloodZ : (xyOnly ? m_FloodXY : m_Flood3D);
  // The flag is set only after init returns, so a build that throws is tried again at the next
  // call.
  if (!m_Compiled[which]) {
    program.init(0, 0, 0);
    m_Compiled[which] = true;
  }
  return program;
}

void initDistanceFieldContext()
{
  DistanceFieldContext *&s_Context = DistanceFieldContext::s_Context;
  CADMO_ASSERT(s_Context == NULL);
  s_Context = new DistanceFieldContext();
  // The flags must be in place before flood first builds these programs. m_Flood3D keeps both
  // false.
  s_Context->m_FloodZ.m_ZOnly = true;
  s_Context->m_FloodXY.m_XYOnly = true;
  Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> &s_SimpleQuad = DistanceFieldContext::s_SimpleQuad;
  CADMO_ASSERT(s_SimpleQuad.isNull());
  s_SimpleQuad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>(new SimpleQuad(false));
}

void shutdownDistanceFieldContext()
{
  DistanceFieldContext *&s_Context = DistanceFieldContext::s_Context;
  CADMO_ASSERT(s_Context != NULL);
  s_Context->m_Flood3D.shader().terminate();
  s_Context->m_FloodZ.shader().terminate();
  s_Context->m_FloodXY.shader().terminate();
  delete s_Context;
  s_Context = nullptr;
  Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> &s_SimpleQuad = DistanceFieldContext::s_SimpleQuad;
  CADMO_ASSERT(!s_SimpleQuad.isNull());
  // Emptying the pointer, like nulling s_Context, lets the assertions of a later
  // initDistanceFieldContext pass.
  s_SimpleQuad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>();
}

CSGTree::Holder meshScene(const CSGTree::Holder &shape, float vs, bool dual)
{
  std::unique_ptr<CSGTreeDexelMesher> mesher;
  if (dual) {
    mesher = std::make_unique<CSGTreeDexelDualContouring>();
  } else {
    mesher = std::make_unique<CSGTreeDexelMarchingCube>();
  }
  mesher->m_Step = 1;
  CSGTree::Holder result;
  while (!mesher->mesh(shape, vs, result)) {
  }
  return result;
}

namespace distanceFieldFlood {

Tiling tilingFor(uint64_t numVoxels)
{
  Tiling t;
  // Adding 1 before truncating makes one tile cover a small grid: 1000 voxels give r = 32, m =
  // 1024, one tile. At 1000000 voxels the cap holds r at 256, so m = 65536 and the rounded-up
  // division gives 16 tiles, the last partly beyond the grid.
  t.r = std::min(int(std::sqrt(float(numVoxels)) + 1.0f), 256);
  t.m = uint32_t(t.r) * uint32_t(t.r);
  t.tiles = uint32_t((numVoxels + t.m - 1) / t.m);
  CADMO_ASSERT(uint64_t(t.tiles) * t.m >= numVoxels);
  return t;
}

int firstSpacing(int largestSide)
{
  if (largestSide <= 0) {
    return 0;
  }
  int s = 1;
  // Comparing with half the side keeps s from passing it: side 100 ends at 64, since 64 > 50. Side
  // 1 gives 1, so one pass still runs.
  while (s <= largestSide / 2) {
    s *= 2;
  }
  return s;
}

} // namespace distanceFieldFlood
