#include "GLSLSnippets.h"

namespace GLSLSnippets {

namespace {

constexpr int e_GLMajor = 4;
constexpr int e_GLMinor = 3;

} // namespace

std::string versionLine()
{
  return std::string("#version ") + std::to_string(e_GLMajor) + std::to_string(e_GLMinor) + "0 core" + "\n";
}

const std::string legacyDefaultShadingCode =
    "vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float specexp)\n"
    "{\n"
    "    vec3 light = normalize(lpos - pos);\n"
    "    vec3 refl = reflect(light, nrm);\n"
    "    float spec = pow(max(0.0, dot(view, refl)), specexp);\n"
    "    float diff = max(0.0, dot(nrm, light));\n"
    "    float silh = (1.0 - max(0.0, dot(view, refl))) * diff;\n"
    "    vec3 result = (clr * diff + (0.7 * spec + 0.5 * silh)) * lclr;\n"
    "    return result;\n"
    "}";

const std::string perLayerShadingCode =
    "// per-layer colours: strip indexed by the height\n"
    "uniform sampler2D u_ParameterTexture;\n"
    "uniform vec2 u_ParameterRemap;\n"
    "\n"
    "vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float specexp)\n"
    "{\n"
    "    vec3 light = normalize(lpos - pos);\n"
    "    vec3 refl = reflect(light, nrm);\n"
    "    float spec = pow(max(0.0, dot(view, refl)), specexp);\n"
    "    float diff = max(0.0, dot(nrm, light));\n"
    "    float u = (pos.z - u_ParameterRemap.x) * u_ParameterRemap.y;\n"
    "    clr = texture(u_ParameterTexture, vec2(u, 0.5)).rgb;\n"
    "    return clr * (diff + 0.5 * spec) + 0.2 * spec;\n"
    "}";

const std::string texturedQuadVertexSource = versionLine() +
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

const std::string texturedQuadFragmentSource = versionLine() +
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

} // namespace GLSLSnippets
