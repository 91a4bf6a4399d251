// The shared GLSL texts compiled and run on llvmpipe (headless context, 16 x 16
// pixels). Each scenario runs in a child process: one context per process.
#include "GLSLSnippets.h"

#include "GLTestSupport.h"

#include "Cadmo/GLHelpers/SimpleUI.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A failed check in the child prints what failed and ends the child.
void check(bool condition, const std::string &what)
{
  glTest::check(condition, what.c_str());
}

// On failure the info log, cut to the 4096-byte buffer, goes into the message together with the
// whole source, so a failing snippet can be read as it was assembled. A name that is returned
// belongs to a shader that compiled.
GLuint compile(GLenum type, const std::string &source)
{
  GLuint s = glCreateShader(type);
  // The pointer has to live only through glShaderSource, which copies the text. The null length
  // array makes GL read up to the terminating zero.
  const char *text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096] = {};
    glGetShaderInfoLog(s, sizeof(log), nullptr, log);
    check(false, std::string("compile: ") + log + "\n" + source);
  }
  return s;
}

GLuint link(const std::string &vs, const std::string &fs)
{
  GLuint p = glCreateProgram();
  glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
  glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
  // Attribute locations take effect at link time, so both bindings come before glLinkProgram. They
  // match the indices drawQuad feeds. Binding a name the vertex shader lacks, as with
  // k_PlainVertex and mvf_texcoord0, is no GL error.
  glBindAttribLocation(p, 0, "mvf_vertex");
  glBindAttribLocation(p, 1, "mvf_texcoord0");
  glLinkProgram(p);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  check(ok != 0, "link");
  return p;
}

// A quad over the whole viewport: positions at attribute 0, texture
// coordinates (0..1) at attribute 1.
void drawQuad()
{
  // Eight floats a vertex: x, y, z, w, then four texture coordinates. With w = 1 the positions are
  // already clip coordinates, and the six vertices form two counter-clockwise triangles.
  const float v[] = {-1, -1, 0, 1, 0, 0, 0, 1, 1, -1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1,
                     -1, -1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1, 0, 1, 0, 1};
  GLuint vao = 0, vbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
  // The stride is 32 bytes, and the texture coordinates start 16 bytes in, after the four position
  // floats.
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float), (void *)(4 * sizeof(float)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
}

void setIdentity(GLuint p, const char *name)
{
  // The identity equals its transpose, so the GL_FALSE for transposing makes no difference here.
  const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // glUniform calls act on the program in use, so p must be current before this is called.
  glUniformMatrix4fv(glGetUniformLocation(p, name), 1, GL_FALSE, id);
}

// A texture of 'n' RGBA texels in a row, nearest filtering, clamped.
GLuint strip(const unsigned char *texels, int n)
{
  // The texture stays bound to the active unit, which the caller selects beforehand with
  // glActiveTexture. The tests rely on that binding and drop the returned name.
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, n, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave a strip
  // of two or more texels incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

void openContext()
{
  SimpleUI::init(16, 16, "test", 0, 0, false, false, false);
  glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  glViewport(0, 0, 16, 16);
  // Quads drawn one after another share the same depth. Without the test the later one replaces
  // the earlier one under any depth function.
  glDisable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

bool near(const unsigned char *px, int r, int g, int b, int a)
{
  // One step of 255 is allowed per channel for rounding. The bytes are promoted to int, so a
  // difference below zero does not wrap.
  return std::abs(px[0] - r) <= 1 && std::abs(px[1] - g) <= 1 && std::abs(px[2] - b) <= 1 && std::abs(px[3] - a) <= 1;
}

std::string pixelText(const unsigned char *px)
{
  return std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]) + "," +
         std::to_string(px[3]);
}

// A full-screen program whose fragment stage calls shade_light with the point
// at height mix(u_Zmin, u_Zmax, column / 15), the normal and the light
// direction up and the view up too (no specular term).
const char *const k_ShadeMain = "\n"
                                "uniform float u_Zmin;\n"
                                "uniform float u_Zmax;\n"
                                "uniform vec3 u_Clr;\n"
                                "out vec4 o_color;\n"
                                "void main()\n"
                                "{\n"
                                "    float z = mix(u_Zmin, u_Zmax, (gl_FragCoord.x - 0.5) / 15.0);\n"
                                "    vec3 pos = vec3(0.0, 0.0, z);\n"
                                "    vec3 nrm = vec3(0.0, 0.0, 1.0);\n"
                                "    o_color = vec4(shade_light(u_Clr, pos, nrm, nrm, pos + nrm, vec3(1.0), 8.0), 1.0);\n"
                                "}\n";

// There is no version line here; the tests put versionLine() in front.
const char *const k_PlainVertex = "in vec4 mvf_vertex;\n"
                                  "void main() { gl_Position = mvf_vertex; }\n";

} // namespace

TEST(GLSLSnippetsGL, TexturedQuadPassesTheColourWithoutTexture)
{
  const glTest::ChildResult child = glTest::runInChild([] {
    openContext();
    const GLuint p = link(GLSLSnippets::texturedQuadVertexSource, GLSLSnippets::texturedQuadFragmentSource);
    glUseProgram(p);
    setIdentity(p, "u_mdlview");
    setIdentity(p, "u_proj");
    setIdentity(p, "u_texmat");
    // In bytes this is 51, 102, 153, 204, the values expected while the texture is disabled.
    glUniform4f(glGetUniformLocation(p, "u_color"), 0.2f, 0.4f, 0.6f, 0.8f);
    glUniform1f(glGetUniformLocation(p, "u_tex_enabled"), 0.0f);
    // The three colour factors differ, so a texture applied by mistake shows: blue would drop from
    // 153 to 0.
    const unsigned char half[4] = {255, 128, 0, 255};
    glActiveTexture(GL_TEXTURE0);
    strip(half, 1);
    // A sampler uniform takes the unit's index, not the texture's name.
    glUniform1i(glGetUniformLocation(p, "u_tex"), 0);
    drawQuad();
    unsigned char px[4] = {};
    glReadPixels(5, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    check(near(px, 51, 102, 153, 204), "u_color unchanged: " + pixelText(px));

    glUniform1f(glGetUniformLocation(p, "u_tex_enabled"), 1.0f);
    drawQuad();
    glReadPixels(5, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Green is 0.4 * 128 / 255 = 0.201, or 51 in bytes. Red and alpha meet a factor of 1, and blue
    // a factor of 0.
    check(near(px, 51, 51, 0, 204), "u_color times the texture: " + pixelText(px));
    check(glGetError() == GL_NO_ERROR, "no GL error");
    SimpleUI::shutdown();
  });
  EXPECT_EQ(child.status, 0) << child.errors;
}

TEST(GLSLSnippetsGL, PerLayerColoursFollowTheHeight)
{
  const glTest::ChildResult child = glTest::runInChild([] {
    openContext();
    // The version line has to come first in GLSL, and shade_light must be defined before the main
    // function that calls it.
    const std::string fs = GLSLSnippets::versionLine() + GLSLSnippets::perLayerShadingCode + k_ShadeMain;
    const GLuint p = link(GLSLSnippets::versionLine() + k_PlainVertex, fs);
    glUseProgram(p);
    // Colour map: red on the left end, blue on the right end.
    const unsigned char map[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    // A unit other than 0 makes the sampler assignment count, since sampler uniforms start at 0.
    glActiveTexture(GL_TEXTURE3);
    strip(map, 2);
    glUniform1i(glGetUniformLocation(p, "u_ParameterTexture"), 3);
    const float zmin = 2.0f, zmax = 6.0f;
    // Offset and scale are 2 and 1/4, so (z - 2) * 0.25 runs from 0 at zmin to 1 at zmax.
    glUniform2f(glGetUniformLocation(p, "u_ParameterRemap"), zmin, 1.0f / (zmax - zmin));
    glUniform1f(glGetUniformLocation(p, "u_Zmin"), zmin);
    glUniform1f(glGetUniformLocation(p, "u_Zmax"), zmax);
    glUniform3f(glGetUniformLocation(p, "u_Clr"), 0.0f, 1.0f, 0.0f); // ignored
    drawQuad();
    unsigned char left[4] = {}, right[4] = {};
    // Pixel centres lie at half integers: column 0 has gl_FragCoord.x = 0.5 and gives z = 2, while
    // column 15 has 15.5 and gives z = 6.
    glReadPixels(0, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(15, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    check(near(left, 255, 0, 0, 255), "zmin takes the left end: " + pixelText(left));
    check(near(right, 0, 0, 255, 255), "zmax takes the right end: " + pixelText(right));
    check(glGetError() == GL_NO_ERROR, "no GL error");
    SimpleUI::shutdown();
  });
  // Checks made in the child reach this process through its exit status, and the error text is
  // shown when that is not 0.
  EXPECT_EQ(child.status, 0) << child.errors;
}

TEST(GLSLSnippetsGL, LegacyShadingAddsTheSilhouette)
{
  const glTest::ChildResult child = glTest::runInChild([] {
    openContext();
    const std::string fs = GLSLSnippets::versionLine() + GLSLSnippets::legacyDefaultShadingCode + k_ShadeMain;
    const GLuint p = link(GLSLSnippets::versionLine() + k_PlainVertex, fs);
    glUseProgram(p);
    glUniform1f(glGetUniformLocation(p, "u_Zmin"), 0.0f);
    glUniform1f(glGetUniformLocation(p, "u_Zmax"), 1.0f);
    // Adding 0.5 gives 0.7, 0.6 and 0.5, or 178.5, 153 and 127.5 in bytes. The tolerance of near
    // accepts either rounding of the halves.
    glUniform3f(glGetUniformLocation(p, "u_Clr"), 0.2f, 0.1f, 0.0f);
    drawQuad();
    unsigned char px[4] = {};
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // diff = 1, spec = 0, silh = 1: clr + 0.5.
    check(near(px, 179, 153, 128, 255), "clr * diff + 0.5 * silh: " + pixelText(px));
    check(glGetError() == GL_NO_ERROR, "no GL error");
    SimpleUI::shutdown();
  });
  EXPECT_EQ(child.status, 0) << child.errors;
}
