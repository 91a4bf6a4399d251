/*
 * Holds GLSL source text, partly as strings built at load time and partly as functions that make
 * it on each call. The textured-quad strings call versionLine while they are being initialised,
 * which works because it relies on compile-time constants alone.
 */
#include "GLSLSnippets.h"

#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/GLHelpers/TexturedQuadSource.h"

namespace {
#include "gl/deferred_quad_pieces.inc"
} // namespace

namespace GLSLSnippets {

namespace {

constexpr int e_GLMajor = 4;
constexpr int e_GLMinor = 3;

} // namespace

std::string versionLine()
{
  // DeferredDrawBuffer_precompiled looks for this exact line at the start of the quad's vertex
  // text, so the stored text and these numbers must change together.
  return std::string("#version ") + std::to_string(e_GLMajor) + std::to_string(e_GLMinor) + "0 core" + "\n";
}

std::string quadVertexShader()
{
  return Cadmo::GLHelpers::loadShaderSource(deferred_quad_vertex);
}

// The light vector points towards the lamp, so its reflection points into the surface, and the
// highlight peaks when view runs from the eye to the surface. There, with light and normal
// aligned, spec = 1 and silh = 0, so colour 0.5 under white light gives 0.5 + 0.7 = 1.2.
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

// With u_ParameterRemap = (10, 0.05), height 20 gives u = 0.5, the middle of the strip. Heights
// outside the range give u outside 0 to 1, where the texture's wrap mode decides the colour.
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

// The interface layer's program, with the version line made here.
const std::string texturedQuadVertexSource = versionLine() + Cadmo::GLHelpers::TexturedQuadVertexBody;
const std::string texturedQuadFragmentSource = versionLine() + Cadmo::GLHelpers::TexturedQuadFragmentBody;

} // namespace GLSLSnippets
