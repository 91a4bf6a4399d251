/*
 * Puts together the GLSL text of the four LibCellTex programs from the pieces included below, ties
 * their uniforms to C++ members by name, and builds, compiles and deletes what the context holds.
 * A stage's text is a plain concatenation, so the order of the pieces matters. The two programs
 * that draw the input share their vertex and geometry stages and the head of the fragment stage,
 * while the clear and update programs share a quad vertex stage and have no geometry stage. The
 * mesh or point-buffer choice must be stored before the programs are initialised, because it
 * decides the fragment text.
 */
#include "LibCellTexPrograms.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

namespace {
#include "cellular/sh_buildtree_celltex_pieces.inc"
#include "cellular/sh_celltex_shared_pieces.inc"
#include "cellular/sh_clear_celltex_pieces.inc"
#include "cellular/sh_raster_celltex_pieces.inc"
#include "cellular/sh_update_celltex_pieces.inc"

using Cadmo::GLHelpers::loadShaderSource;
using Cadmo::GLHelpers::VersionHeaderPiece;

// GLSL accepts nothing but blanks and comments ahead of the #version line, so every stage text
// starts with this piece.
std::string version()
{
  return loadShaderSource(VersionHeaderPiece);
}

} // namespace

namespace AutoBindShader {

std::string celltex_raster_parameters::rasterVertexSource()
{
  return version() + loadShaderSource(sh_celltex_shared_raster_vertex);
}

std::string celltex_raster_parameters::rasterGeometrySource()
{
  return version() + loadShaderSource(sh_celltex_shared_raster_geometry);
}

// Callers append their own fragment piece to this text and must not add the version again. The
// records and the input function come first because GLSL needs declarations before their use.
std::string celltex_raster_parameters::rasterFragmentHeader() const
{
  // Both variants supply the same inputPoint function, so the piece appended after them stays the
  // same for meshes and point buffers.
  return version() + loadShaderSource(sh_celltex_shared_records) +
         loadShaderSource(m_MeshInput ? sh_celltex_shared_input_mesh : sh_celltex_shared_input_fragments);
}

std::string sh_buildtree_celltex::fragmentSource() const
{
  return rasterFragmentHeader() + loadShaderSource(sh_buildtree_celltex_fragment);
}

// The base class has no binding method, so its eleven shared uniforms are bound here beside the
// five of this program. A uniform added to the base needs a line both here and in
// sh_raster_celltex.
void sh_buildtree_celltex::bindParameters(t_Program &program, bool first)
{
  u_ViewProj.init(program, "u_ViewProj");
  u_Model.init(program, "u_Model");
  u_Box.init(program, "u_Box");
  u_RandomSeed.init(program, "u_RandomSeed");
  u_MaxLevel.init(program, "u_MaxLevel");
  u_TreeNodeSize.init(program, "u_TreeNodeSize");
  u_TreeNodeSizePow.init(program, "u_TreeNodeSizePow");
  u_CentroidsTree.init(program, "u_CentroidsTree");
  u_NodeAllocator.init(program, "u_NodeAllocator");
  u_NextCentroid.init(program, "u_NextCentroid");
  u_AccumCenter.init(program, "u_AccumCenter");
  u_InputFragments.init(program, "u_InputFragments");
  u_InputFragmentsTrsf.init(program, "u_InputFragmentsTrsf");
  u_NumInputFragments.init(program, "u_NumInputFragments");
  u_InputFragmentsRes.init(program, "u_InputFragmentsRes");
  u_AcceptAll.init(program, "u_AcceptAll");
}

std::string sh_raster_celltex::fragmentSource() const
{
  return rasterFragmentHeader() + loadShaderSource(sh_raster_celltex_fragment);
}

// Binds the same eleven shared uniforms, then three of its own; rasterizeInput sees only the base
// class and so relies on the shared ones in either program.
void sh_raster_celltex::bindParameters(t_Program &program, bool first)
{
  u_ViewProj.init(program, "u_ViewProj");
  u_Model.init(program, "u_Model");
  u_Box.init(program, "u_Box");
  u_AccumCenter.init(program, "u_AccumCenter");
  u_Centroids.init(program, "u_Centroids");
  u_CentroidsTree.init(program, "u_CentroidsTree");
  u_InputFragments.init(program, "u_InputFragments");
  u_InputFragmentsTrsf.init(program, "u_InputFragmentsTrsf");
  u_NumInputFragments.init(program, "u_NumInputFragments");
  u_InputFragmentsRes.init(program, "u_InputFragmentsRes");
  u_MaxLevel.init(program, "u_MaxLevel");
  u_TreeNodeSize.init(program, "u_TreeNodeSize");
  u_TreeNodeSizePow.init(program, "u_TreeNodeSizePow");
  u_AcceptAll.init(program, "u_AcceptAll");
}

std::string sh_clear_celltex::vertexSource() const
{
  return version() + loadShaderSource(sh_celltex_shared_quad_vertex);
}

std::string sh_clear_celltex::fragmentSource() const
{
  return version() + loadShaderSource(sh_clear_celltex_fragment);
}

void sh_clear_celltex::bindParameters(t_Program &program, bool first)
{
  u_ViewProj.init(program, "u_ViewProj");
  u_Table.init(program, "u_Table");
  u_TableSize.init(program, "u_TableSize");
  u_Width.init(program, "u_Width");
}

std::string sh_update_celltex::vertexSource() const
{
  return version() + loadShaderSource(sh_celltex_shared_quad_vertex);
}

// Unlike the clear program, which handles plain integer cells, this one needs the shared records
// piece, placed ahead of the code that uses it.
std::string sh_update_celltex::fragmentSource() const
{
  return version() + loadShaderSource(sh_celltex_shared_records) + loadShaderSource(sh_update_celltex_fragment);
}

void sh_update_celltex::bindParameters(t_Program &program, bool first)
{
  u_ViewProj.init(program, "u_ViewProj");
  u_Centroids.init(program, "u_Centroids");
  u_AccumCenter.init(program, "u_AccumCenter");
  u_NumCentroids.init(program, "u_NumCentroids");
  u_InvertScale.init(program, "u_InvertScale");
  u_ScreenWidth.init(program, "u_ScreenWidth");
}

} // namespace AutoBindShader

// The two triangles share the diagonal from (-1,-1) to (1,1), so together they cover the whole
// clip-space square.
LibCellTex::Context::Context()
{
  quad.begin(0x0004 /*GL_TRIANGLES*/);
  quad.vertex(-1.0f, -1.0f);
  quad.vertex(1.0f, -1.0f);
  quad.vertex(1.0f, 1.0f);
  quad.vertex(-1.0f, -1.0f);
  quad.vertex(1.0f, 1.0f);
  quad.vertex(-1.0f, 1.0f);
  quad.end();
}

void LibCellTex::Context::compile(bool meshInput)
{
  // The flags are read only while the fragment text is assembled; setting them after init would
  // leave the compiled variant unchanged.
  sh_raster_celltex.m_MeshInput = meshInput;
  sh_buildtree_celltex.m_MeshInput = meshInput;
  sh_raster_celltex.init();
  sh_clear_celltex.init();
  sh_update_celltex.init();
  sh_buildtree_celltex.init();
}

// The quad is left as it is; only the four programs go.
void LibCellTex::Context::terminate()
{
  sh_raster_celltex.shader().terminateNoCheck();
  sh_clear_celltex.shader().terminateNoCheck();
  sh_update_celltex.shader().terminateNoCheck();
  sh_buildtree_celltex.shader().terminateNoCheck();
}
