// Shared GLSL source texts, built once when the module loads: shading
// functions that callers hand to a renderer's shading program, and the
// textured-quad program of the interface layer. Users copy the text into the
// programs they build.
#pragma once

#include <string>

namespace GLSLSnippets {

// The legacy default shading function,
//   vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float specexp)
// diffuse, specular and silhouette terms times the light colour (422
// characters, no leading or trailing line break). The A-buffer engine's
// initial and reset shading code.
extern const std::string legacyDefaultShadingCode;

// The per-layer colouring function: the same signature; the colour comes from
// the strip u_ParameterTexture (sampler2D) at u = (pos.z - u_ParameterRemap.x)
// * u_ParameterRemap.y (u_ParameterRemap a vec2, (zmin, 1 / (zmax - zmin))),
// the brush colour and the light colour are ignored (570 characters).
extern const std::string perLayerShadingCode;

// The textured-quad program: vertex inputs mvf_vertex and mvf_texcoord0,
// uniforms u_mdlview, u_proj, u_texmat (mat4), u_color (vec4), u_tex
// (sampler2D) and u_tex_enabled (float); output o_color = u_color, times the
// texture at v_tex.xy when u_tex_enabled > 0. Both begin with
// "#version 430 core\n"; the bodies are the window layer's own
// (Cadmo/GLHelpers/TexturedQuadSource.h).
extern const std::string texturedQuadVertexSource;
extern const std::string texturedQuadFragmentSource;

// The screen-quad vertex program of the deferred passes and of the programs
// over the fragment table, decoded from its stored form: "#version 430 core",
// input mvf_vertex (vec4, location 0), uniforms u_Model, u_View, u_Projection
// (mat4); u_Pos = gl_Position = u_Projection * u_View * u_Model * mvf_vertex.
std::string quadVertexShader();

// "#version 430 core\n", made from the OpenGL version the programs ask for.
std::string versionLine();

} // namespace GLSLSnippets
