// The GLSL programs of LibCellTex and the context that holds them with the
// full-screen quad. The programs that draw the input (the tree construction,
// and the accumulation of the Lloyd iterations) share the uniforms and the
// stages of the input rasterisation; each has a mesh variant (the mesh's
// interpolated surface point) and a point-buffer variant (a point read per
// pixel), chosen before the first init.
#pragma once

#include "LibCellTex.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUMesh/GPUMesh.h"

#include <string>

namespace AutoBindShader {

using Cadmo::GLHelpers::GLParameter;

// Uniforms and stage texts of the input rasterisation.
class celltex_raster_parameters
{
public:
  GLParameter u_ViewProj;
  GLParameter u_Model;
  GLParameter u_Box;
  GLParameter u_MaxLevel;
  GLParameter u_TreeNodeSize;
  GLParameter u_TreeNodeSizePow;
  GLParameter u_InputFragments;
  GLParameter u_InputFragmentsTrsf;
  GLParameter u_NumInputFragments;
  GLParameter u_InputFragmentsRes;
  GLParameter u_AcceptAll;
  // The variant: true for a mesh, false for point buffers.
  bool m_MeshInput = false;

  // The vertex and geometry stages, whole.
  static std::string rasterVertexSource();
  static std::string rasterGeometrySource();
  // The start of a fragment stage: version, records and the variant's
  // inputPoint(out vec3 p), which gives the fragment's point in the unit frame.
  std::string rasterFragmentHeader() const;
};

// Tree construction (one pass over the input).
class sh_buildtree_celltex : public celltex_raster_parameters
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  GLParameter u_RandomSeed;
  GLParameter u_CentroidsTree;
  GLParameter u_NodeAllocator;
  GLParameter u_NextCentroid;
  GLParameter u_AccumCenter;

  std::string vertexSource() const { return rasterVertexSource(); }
  std::string geometrySource() const { return rasterGeometrySource(); }
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);
};

// Accumulation pass of a Lloyd iteration (one pass over the input).
class sh_raster_celltex : public celltex_raster_parameters
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  GLParameter u_AccumCenter;
  GLParameter u_Centroids;
  GLParameter u_CentroidsTree;

  std::string vertexSource() const { return rasterVertexSource(); }
  std::string geometrySource() const { return rasterGeometrySource(); }
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);
};

// Clears the head of an R32I table.
class sh_clear_celltex
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  GLParameter u_ViewProj;
  GLParameter u_Table;
  GLParameter u_TableSize;
  GLParameter u_Width;

  std::string vertexSource() const;
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);
};

// Accumulators into centroid records.
class sh_update_celltex
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  GLParameter u_ViewProj;
  GLParameter u_Centroids;
  GLParameter u_AccumCenter;
  GLParameter u_NumCentroids;
  GLParameter u_InvertScale;
  GLParameter u_ScreenWidth;

  std::string vertexSource() const;
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);
};

} // namespace AutoBindShader

struct LibCellTex::Context
{
  AutoBindShader::Shader<AutoBindShader::sh_raster_celltex> sh_raster_celltex;
  AutoBindShader::Shader<AutoBindShader::sh_clear_celltex> sh_clear_celltex;
  AutoBindShader::Shader<AutoBindShader::sh_update_celltex> sh_update_celltex;
  AutoBindShader::Shader<AutoBindShader::sh_buildtree_celltex> sh_buildtree_celltex;
  // Two counter-clockwise triangles over [-1,1]^2.
  Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos2> quad;

  // Builds the quad.
  Context();
  // Compiles the programs, the input ones in the given variant.
  void compile(bool meshInput);
  // Deletes the programs.
  void terminate();
};
