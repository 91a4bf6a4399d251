// StaxelizerProgram: the insertion program DexBuf_staxelizer through which
// rasterised triangles become fragment records of the dexel lists: per
// fragment a packed normal and primitive id, the depth clamped into the
// primitive's box along the view ray, kept inside the pass's clip-space depth
// slab and inserted into its pixel's sorted list. Owned by a DexelLinkedList;
// needs a current OpenGL context.
#pragma once

#include "Cadmo/GLHelpers/GLShader.h"

#include <string>

class StaxelizerProgram
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  // Uncompiled; the computeData text is empty until the owner installs one.
  StaxelizerProgram();

  // Builds both texts, replaces the previous program and binds the uniforms.
  // A text the driver rejects throws the GL exception with its log.
  void compile();
  // Looks the uniforms up (non-strictly); with first, makes the program
  // current once.
  void bindParameters(bool first);
  std::string vertexSource() const;
  std::string staxelizerProgramSource() const;

  // The default computeData text: the triangle's view-space normal.
  static std::string defaultComputeData();
  // The list library shared by every program over the lists.
  static std::string listLibrary();
  // The ray-box intersection (rayBoxIntersections, struct Ray), for the
  // programs of the ray-cast primitives.
  static std::string rayBoxIntersection();

  void begin() { m_Program.begin(); }
  void end() { m_Program.end(); }
  t_Program &shader() { return m_Program; }
  void terminate() { m_Program.terminate(); }
  bool isCompiled() const { return m_Program.isReady(); }

  Cadmo::GLHelpers::GLParameter u_Model, u_View, u_Projection;
  Cadmo::GLHelpers::GLParameter u_Clip0, u_Clip1, u_Clip2, u_Clip3;
  Cadmo::GLHelpers::GLParameter u_ZNear, u_ZFar, u_FlipOrient, u_ZClipNear, u_ZClipFar, IsOrtho;
  Cadmo::GLHelpers::GLParameter u_viewProj, u_InvViewProj, u_AABB, u_PrimId;
  Cadmo::GLHelpers::GLParameter u_ResX, u_ResY, u_Records, u_MaxFragments, u_Interrupted;

  // GLSL defining uint computeData(uint facing), spliced into the fragment text.
  std::string m_Code;

private:
  t_Program m_Program;
  bool m_FirstCompile = true;
};
