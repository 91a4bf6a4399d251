/*
 * Pins GLSL source texts as plain strings, without compiling them or needing a GL context. The two
 * lighting texts are held by exact length and a few key fragments, the quad shaders by the
 * declarations they must contain. In the loops the text looked for is added to the failure
 * message, so a missing declaration is named.
 */
#include "GLSLSnippets.h"

#include "Cadmo/CppHelpers/TextChars.h"

#include <gtest/gtest.h>

#include <string>

using Cadmo::CppHelpers::startsWith;

TEST(GLSLSnippets, ShadingFunctions)
{
  const std::string signature =
      "vec3 shade_light(vec3 clr, vec3 pos, vec3 view, vec3 nrm, vec3 lpos, vec3 lclr, float specexp)";
  // The length catches an edit that the fragment checks miss, even one added space. The deferred
  // renderer's default code is this text between two newlines, hence the 424 its own test expects.
  EXPECT_EQ(GLSLSnippets::legacyDefaultShadingCode.size(), 422u);
  EXPECT_TRUE(startsWith(GLSLSnippets::legacyDefaultShadingCode, signature + "\n{\n    vec3 light"));
  EXPECT_EQ(GLSLSnippets::legacyDefaultShadingCode.back(), '}');
  EXPECT_NE(GLSLSnippets::legacyDefaultShadingCode.find("(clr * diff + (0.7 * spec + 0.5 * silh)) * lclr"),
            std::string::npos);

  EXPECT_EQ(GLSLSnippets::perLayerShadingCode.size(), 570u);
  EXPECT_NE(GLSLSnippets::perLayerShadingCode.find(signature), std::string::npos);
  EXPECT_NE(GLSLSnippets::perLayerShadingCode.find("uniform sampler2D u_ParameterTexture;"), std::string::npos);
  EXPECT_NE(GLSLSnippets::perLayerShadingCode.find("uniform vec2 u_ParameterRemap;"), std::string::npos);
}

TEST(GLSLSnippets, TexturedQuadProgram)
{
  EXPECT_EQ(GLSLSnippets::versionLine(), "#version 430 core\n");
  // GLSL allows only comments and blanks before the version directive, so it has to open both
  // sources.
  for (const std::string *s : {&GLSLSnippets::texturedQuadVertexSource, &GLSLSnippets::texturedQuadFragmentSource}) {
    EXPECT_TRUE(startsWith(*s, "#version 430 core\n"));
  }
  for (const char *name : {"in vec4 mvf_vertex;", "in vec4 mvf_texcoord0;", "uniform mat4 u_mdlview;",
                           "uniform mat4 u_proj;", "uniform mat4 u_texmat;", "out vec4 v_tex;"}) {
    EXPECT_NE(GLSLSnippets::texturedQuadVertexSource.find(name), std::string::npos) << name;
  }
  // v_tex is an output of the vertex source; its type must agree here or the program does not
  // link.
  for (const char *name : {"uniform vec4 u_color;", "uniform sampler2D u_tex;", "uniform float u_tex_enabled;",
                           "in vec4 v_tex;", "out vec4 o_color;"}) {
    EXPECT_NE(GLSLSnippets::texturedQuadFragmentSource.find(name), std::string::npos) << name;
  }
}

TEST(GLSLSnippets, QuadVertexShaderIsDecodedFromItsStoredForm)
{
  const std::string text = GLSLSnippets::quadVertexShader();
  EXPECT_TRUE(startsWith(text, "#version 430 core\n"));
  for (const char *line : {"in vec4 mvf_vertex;", "uniform mat4 u_Model;", "uniform mat4 u_View;",
                           "uniform mat4 u_Projection;", "out vec4 u_Pos;",
                           "u_Pos = u_Projection * u_View * u_Model * mvf_vertex;", "gl_Position = u_Pos;"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // A second call must give the same text, so decoding may not use up the stored form.
  EXPECT_EQ(GLSLSnippets::quadVertexShader(), text);
}
