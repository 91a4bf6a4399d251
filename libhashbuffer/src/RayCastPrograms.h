// RayMarchProgram and SphereTraceProgram: the programs of the ray-cast
// primitives of the dexel lists. Each draws the shared unit quad clipped to a
// primitive's screen rectangle and casts one ray per pixel through the
// primitive's domain (the node's own frame, millimetres), inserting every
// surface point it meets into the pixel's fragment list. The user's code
// (m_Code) stands right after the line "// explicit or implicit", so that
// compiler line numbers map back to it. Need a current OpenGL context.
#pragma once

#include "Cadmo/GLHelpers/GLShader.h"

#include <string>
#include <utility>
#include <vector>

// What the two programs share: the GL program, the uniforms both bind, the
// clipped-quad vertex text and the compilation protocol.
class RayCastProgram
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;
  typedef Cadmo::GLHelpers::GLParameter RayCastProgram::*t_Member;

  // The marker line before the spliced code.
  static const char *const Marker;

  std::string vertexSource() const;

  void begin() { m_Program.begin(); }
  void end() { m_Program.end(); }
  t_Program &shader() { return m_Program; }
  const t_Program &shader() const { return m_Program; }
  bool isCompiled() const { return m_Program.isReady(); }
  // The names bound by the last compilation, in order.
  const std::vector<std::string> &boundNames() const { return m_BoundNames; }

  Cadmo::GLHelpers::GLParameter u_QuadProjection, u_InvViewProj, u_Clip0, u_Clip1, u_Clip2, u_Clip3;
  Cadmo::GLHelpers::GLParameter u_InvViewProjTransform, u_ZNear, u_ZFar, u_ZClipNear, u_ZClipFar;
  Cadmo::GLHelpers::GLParameter u_Model, u_View, u_Projection, u_PrimId, u_FlipOrient, u_Progressive, u_Domain;
  Cadmo::GLHelpers::GLParameter IsOrtho, u_AABB, u_ResX, u_ResY, u_Records, u_NumInserted, u_MaxFragments;
  Cadmo::GLHelpers::GLParameter u_Interrupted, LightPos;

  // The GLSL text spliced after the marker line.
  std::string m_Code;

protected:
  RayCastProgram() = default;
  ~RayCastProgram() = default;
  RayCastProgram(const RayCastProgram &) = delete;
  RayCastProgram &operator=(const RayCastProgram &) = delete;

  // Releases the previous program (after the first compilation), builds from
  // the two texts (strict), then non-strict binds the common names and the
  // extra ones; the first compilation sets LightPos to (0, 0, 1). A text the
  // driver rejects throws GLException with the compiler's log.
  void compileFrom(const std::string &fragment,
                   const std::vector<std::pair<const char *, Cadmo::GLHelpers::GLParameter *>> &extra);

  t_Program m_Program;
  bool m_FirstCompile = true;
  std::vector<std::string> m_BoundNames;
};

// The ray marcher of voxel volumes and implicit solids: m_Code defines
// float volume(vec3 uvw), uvw in [0,1]^3 over the grid; 30 uniform names.
class RayMarchProgram : public RayCastProgram
{
public:
  RayMarchProgram() = default;

  void compile();
  std::string fragmentSource() const;

  Cadmo::GLHelpers::GLParameter u_VoxelRes, u_SolidThreshold, u_Voxels;
};

// The sphere tracer of implicit distance functions: m_Code defines
// float distance(vec3 p) and may define vec3 normal(vec3 p); 27 uniform
// names.
class SphereTraceProgram : public RayCastProgram
{
public:
  SphereTraceProgram() = default;

  void compile();
  std::string fragmentSource() const;

  // True when m_Code has no normal of its own: the finite-difference one is
  // spliced after it.
  bool m_AddDefaultNormal = true;
};
