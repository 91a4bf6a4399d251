// The textured-quad program of the interface layer, without its version line:
// vertex inputs mvf_vertex and mvf_texcoord0, uniforms u_mdlview, u_proj,
// u_texmat (mat4), u_color (vec4), u_tex (sampler2D) and u_tex_enabled (float);
// output o_color = u_color, times the texel of u_tex at v_tex.xy when
// u_tex_enabled > 0. The window layer's basic program and the renderers' snippet
// texts are both made from these bodies. Header-only: needs no GL library.
#pragma once

namespace Cadmo {
namespace GLHelpers {

inline constexpr char TexturedQuadVertexBody[] =
  "in vec4 mvf_vertex;\n"
  "in vec4 mvf_texcoord0;\n"
  "uniform mat4 u_mdlview;\n"
  "uniform mat4 u_proj;\n"
  "uniform mat4 u_texmat;\n"
  "out vec4 v_tex;\n"
  "void main()\n"
  "{\n"
  "    v_tex = u_texmat * mvf_texcoord0;\n"
  "    gl_Position = u_proj * u_mdlview * mvf_vertex;\n"
  "}\n";

inline constexpr char TexturedQuadFragmentBody[] =
  "uniform vec4 u_color;\n"
  "uniform sampler2D u_tex;\n"
  "uniform float u_tex_enabled;\n"
  "in vec4 v_tex;\n"
  "out vec4 o_color;\n"
  "void main()\n"
  "{\n"
  "    o_color = u_color;\n"
  "    if (u_tex_enabled > 0.0) {\n"
  "        o_color *= texture(u_tex, v_tex.xy);\n"
  "    }\n"
  "}\n";

} // namespace GLHelpers
} // namespace Cadmo
