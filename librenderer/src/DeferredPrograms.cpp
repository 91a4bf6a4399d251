/*
 * Puts together the GLSL text of the deferred passes and binds their uniforms by name. Fragment
 * texts are joined from encoded pieces that are decoded anew on each call, while the vertex texts
 * come from the shared screen-quad program. The opaque shading also splices in its ShadingCode
 * member, so new code has no effect until the program is built again.
 */
#include "DeferredPrograms.h"

#include "GLSLSnippets.h"

#include "CSGDisplayPrograms.h"

#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Math/Tuple.h"

namespace {
#include "gl/deferred_pieces.inc"

std::string piece(const char *encoded)
{
  return Cadmo::GLHelpers::loadShaderSource(encoded);
}
} // namespace

namespace AutoBindShader {

std::string DeferredNormals_precompiled::vertexSource() const
{
  return GLSLSnippets::quadVertexShader();
}

std::string DeferredNormals_precompiled::fragmentSource() const
{
  return piece(deferred_normals_header) + piece(deferred_reconstruct) + piece(deferred_normals_main);
}

void DeferredNormals_precompiled::bindParameters(t_Program &program, bool)
{
  u_Model.init(program, "u_Model");
  u_View.init(program, "u_View");
  u_Projection.init(program, "u_Projection");
  u_3DP.init(program, "u_3DP");
  u_InvViewProj.init(program, "u_InvViewProj");
  u_ZNear.init(program, "u_ZNear");
  u_ZFar.init(program, "u_ZFar");
  u_OneTexelX.init(program, "u_OneTexelX");
  u_OneTexelY.init(program, "u_OneTexelY");
}

std::string DeferredShadeOpaque_precompiled::vertexSource() const
{
  return GLSLSnippets::quadVertexShader();
}

std::string DeferredShadeOpaque_precompiled::fragmentSource() const
{
  // The shading code goes in as raw text, so it must bring its own line breaks to keep its first
  // and last lines apart from the neighbouring pieces.
  return piece(deferred_shade_opaque_header) + piece(deferred_reconstruct) + ShadingCode +
         piece(deferred_shade_opaque_body);
}

void DeferredShadeOpaque_precompiled::bindParameters(t_Program &program, bool first)
{
  // Parameters are found by position, so the Uniform enum must keep the order in which this shared
  // lookup fills the vector.
  shade_opaque::bindParameters(m_Parameters, program, first);
}

std::string DeferredDrawBuffer_precompiled::vertexSource() const
{
  std::string source = GLSLSnippets::quadVertexShader();
  const std::string version = GLSLSnippets::versionLine();
  // The version line includes its line break, and so does the replacement. A text that does not
  // start with exactly this line is returned unchanged.
  if (source.compare(0, version.size(), version) == 0) {
    source.replace(0, version.size(), "#version 420 core\n");
  }
  return source;
}

std::string DeferredDrawBuffer_precompiled::fragmentSource() const
{
  return piece(deferred_draw_buffer);
}

void DeferredDrawBuffer_precompiled::bindParameters(t_Program &program, bool)
{
  u_Model.init(program, "u_Model");
  u_View.init(program, "u_View");
  u_Projection.init(program, "u_Projection");
  u_ResX.init(program, "u_ResX");
  u_ResY.init(program, "u_ResY");
  u_ZNear.init(program, "u_ZNear");
  u_ZFar.init(program, "u_ZFar");
  u_3DP.init(program, "u_3DP");
}

} // namespace AutoBindShader
