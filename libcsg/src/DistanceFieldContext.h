// The jump flooding of nearest surface points on the GPU: the program
// csg_volume_jump_flooding in its three variants (3D, along z only, in x and
// y only), the static context that holds them with the unit quad (created
// once after the OpenGL context exists, released at disposal), and the
// flood driver's helpers. Grid coordinates are voxels: voxel (i, j, k) has
// its centre at (i + 0.5, j + 0.5, k + 0.5).
#pragma once

#include "CSGTree.h"
#include "gl/SimpleQuad.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <string>


namespace AutoBindShader {

class csg_volume_jump_flooding
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  std::string vertexSource() const;
  // Head, the variant's neighbourhood bounds, loop head, the variant's
  // distance, tail.
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);

  bool m_ZOnly = false;
  bool m_XYOnly = false;
  Cadmo::GLHelpers::GLParameter u_Model;
  Cadmo::GLHelpers::GLParameter u_View;
  Cadmo::GLHelpers::GLParameter u_Projection;
  Cadmo::GLHelpers::GLParameter u_JfaGridIn;
  Cadmo::GLHelpers::GLParameter u_JfaGridOut;
  Cadmo::GLHelpers::GLParameter u_SrfPts;
  Cadmo::GLHelpers::GLParameter u_NumVoxels;
  Cadmo::GLHelpers::GLParameter u_VoxelOffset;
  Cadmo::GLHelpers::GLParameter u_RTSize;
  Cadmo::GLHelpers::GLParameter u_GridSize;
  Cadmo::GLHelpers::GLParameter u_Spacing;
};

} // namespace AutoBindShader

struct DistanceFieldContext
{
  typedef AutoBindShader::Shader<AutoBindShader::csg_volume_jump_flooding> t_Flood;
  t_Flood m_Flood3D;
  t_Flood m_FloodZ;
  t_Flood m_FloodXY;

  // The flooding program of a mode (along z only, in x and y only, else in
  // 3D), compiled at its first use: most jobs flood nothing.
  t_Flood &flood(bool zOnly, bool xyOnly);
  bool m_Compiled[3] = {false, false, false};

  // The one context (null while none exists) and the unit quad of its passes.
  static DistanceFieldContext *s_Context;
  static Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> s_SimpleQuad;
};

// Creates the context and the quad (a second call is a programming error:
// assertion "s_Context == NULL").
void initDistanceFieldContext();
// Releases them (assertion "s_Context != NULL" without a context).
void shutdownDistanceFieldContext();
// The caller protocol of the meshers: the shape's tree meshed by marching
// cubes, or by dual contouring when 'dual', at voxel size vs (mm). Needs the
// context; whoever opens the context may install it as the scene language's
// to_mesh / to_mesh_dual mesher.
CSGTree::Holder meshScene(const CSGTree::Holder &shape, float vs, bool dual);

namespace distanceFieldFlood {

// The tiling of N voxels: r x r pixels a draw (r at most 256), m = r^2
// voxels a tile, 'tiles' draws a pass.
struct Tiling
{
  int r = 0;
  uint32_t m = 0;
  uint32_t tiles = 0;
};
Tiling tilingFor(uint64_t numVoxels);
// The spacing of the first pass: the largest power of two not above the
// largest side (0: no pass).
int firstSpacing(int largestSide);

} // namespace distanceFieldFlood
