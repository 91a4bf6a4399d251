// The three programs of the deferred shading, each drawn over the full-screen
// quad: the normals from the position target, the opaque shading with a
// replaceable shading function, and the see-through image drawn as it is.
// Wrapped by AutoBindShader::Shader.
#pragma once

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLShader.h"

#include <string>
#include <vector>

namespace AutoBindShader {

class DeferredNormals_precompiled
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;
  std::string vertexSource() const;
  std::string fragmentSource() const;
  // Looks the 9 uniforms up; no default values.
  void bindParameters(t_Program &program, bool first);

  Cadmo::GLHelpers::GLParameter u_Model, u_View, u_Projection, u_3DP, u_InvViewProj, u_ZNear, u_ZFar, u_OneTexelX,
    u_OneTexelY;
};

// The uniforms of the opaque shading are those of the A-buffer engine's
// opaque shading (shade_opaque), looked up in its order.
class DeferredShadeOpaque_precompiled
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;
  enum Uniform
  {
    u_Model,
    u_View,
    u_Projection,
    u_3DP,
    u_Nrm,
    u_LightPos,
    u_LightColor,
    u_LightSpecExp,
    u_Ambient,
    u_Color,
    u_Eye,
    u_InvViewProj,
    u_ZNear,
    u_ZFar,
    u_OneTexel,
    u_Brush2Color,
    NumUniforms
  };

  std::string vertexSource() const;
  // The header, the shading code, then the body.
  std::string fragmentSource() const;
  // Looks the 16 uniforms up; the first time sets u_Ambient (0.1, 0.1, 0.1)
  // and u_Color (0.3, 0.4, 1.0).
  void bindParameters(t_Program &program, bool first);
  Cadmo::GLHelpers::GLParameter &param(Uniform u) { return m_Parameters[size_t(u)]; }

  // GLSL defining shade_light (and possibly uniforms of its own).
  std::string ShadingCode;

private:
  std::vector<Cadmo::GLHelpers::GLParameter> m_Parameters = std::vector<Cadmo::GLHelpers::GLParameter>(NumUniforms);
};

class DeferredDrawBuffer_precompiled
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;
  // The screen-quad vertex program declared with GLSL 4.20.
  std::string vertexSource() const;
  std::string fragmentSource() const;
  // Looks the 8 uniforms up; no default values.
  void bindParameters(t_Program &program, bool first);

  Cadmo::GLHelpers::GLParameter u_Model, u_View, u_Projection, u_ResX, u_ResY, u_ZNear, u_ZFar, u_3DP;
};

} // namespace AutoBindShader
