// Programs, compute programs, parameters and stored-program wrappers on llvmpipe.
#include "GLHelpersTestSupport.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <string>

using namespace Cadmo::GLHelpers;
using Cadmo::Math::v3i;
using Cadmo::Math::v4f;

namespace {

// Builds small GLSL programs in child processes and checks them through what they report, compute
// or draw. Failures are compared by exception text, uniforms by compute programs that store what
// they received in a buffer texture, and stored-program wrappers by the centre pixel of an
// offscreen draw. The order the calls need runs through the tests: init the program, init its
// parameters, then set values and run or draw between begin and end. The wrappers assemble their
// sources from text slots, so a test changes a slot and calls init again to rebuild.
const char *const PassVertex = "#version 430 core\n"
                               "in vec3 mvf_vertex;\n"
                               "void main() { gl_Position = vec4(mvf_vertex, 1.0); }\n";
const char *const ColorFragment = "#version 430 core\n"
                                  "uniform vec4 u_color;\n"
                                  "out vec4 o;\n"
                                  "void main() { o = u_color; }\n";

// Turns the exception of a call into a string that can be compared. The fallback text matches none
// of the expected messages, so a call that fails to throw fails the comparison; other exception
// types pass through to the child runner.
template <class F>
std::string messageOf(F f)
{
  try {
    f();
  } catch (const GLException &e) {
    return e.message();
  }
  return "<nothing thrown>";
}

} // namespace

TEST(GLProgram, CompileFailureNamesTheStageAndCarriesTheWholeLog)
{
  auto child = glTest::runWithContext([] {
    GLShader shader;
    std::string message = messageOf([&] { shader.init(PassVertex, "#version 430 core\nvoid main() { nope; }\n"); });
    const std::string head = "\n\n**** GLSL shader failed to compile (fragment) ****\n";
    // rfind with position 0 can match nowhere but at the start, so this is a starts-with test; a
    // mismatch gives npos.
    EXPECT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_NE(message.find("nope"), std::string::npos) << message;
    EXPECT_GT(message.size(), head.size() + 10);
    // The error stream got the stage line and the driver's log: the exception
    // carries that same log, whole.
    std::cerr << "EXCEPTION[" << message << "]EXCEPTION" << std::endl;
    // The program name stays set so that terminate releases it.
    EXPECT_NE(shader.glId(), 0u);
    shader.terminate();
    EXPECT_EQ(shader.glId(), 0u);

    // A long log is kept whole, its beginning first.
    std::string many = "#version 430 core\nout vec4 o;\nvoid main() {\n";
    // Two hundred undeclared names give a log far longer than a small fixed buffer would hold.
    // Finding both the first and the last name shows that neither end was cut.
    for (int i = 0; i < 200; ++i)
      many += "  float value" + std::to_string(i) + " = undeclared_identifier_" + std::to_string(i) + ";\n";
    many += "  o = vec4(1.0);\n}\n";
    GLShader longLog;
    message = messageOf([&] { longLog.init(PassVertex, many.c_str()); });
    EXPECT_GT(message.size(), 4096u);
    EXPECT_NE(message.find("undeclared_identifier_0"), std::string::npos);
    EXPECT_NE(message.find("undeclared_identifier_199"), std::string::npos);

    GLCompute compute;
    message = messageOf([&] { compute.init("#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() { x; }\n"); });
    EXPECT_EQ(message.rfind("\n\n**** GLSL shader failed to compile (compute) ****\n", 0), 0u) << message;
    compute.terminate();
    std::cerr << "BODY-END" << std::endl;
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_NE(child.errors.find("**** GLSL shader failed to compile (fragment) ****\n"), std::string::npos);
  EXPECT_NE(child.errors.find("**** GLSL shader failed to compile (compute) ****\n"), std::string::npos);
  // The markers let the parent cut the exception text out of the child's error stream and compare
  // it with what was printed before it.
  size_t open = child.errors.find("EXCEPTION[");
  size_t close = child.errors.find("]EXCEPTION");
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << child.errors;
  // The 10 skips the length of "EXCEPTION[", so the text starts right behind the bracket.
  const std::string message = child.errors.substr(open + 10, close - open - 10);
  ASSERT_EQ(message.rfind("\n\n", 0), 0u);
  const std::string printed = child.errors.substr(0, open);
  // The exception starts with two newlines that are dropped here. The printed side runs from the
  // stage line up to the marker, so the comparison also fails if anything else was printed after
  // the log.
  EXPECT_EQ(printed.substr(printed.find("**** GLSL shader failed to compile (fragment) ****\n")), message.substr(2));
}

TEST(GLProgram, GeometryStageIsCompiledFromItsStringObject)
{
  GL_CHILD([] {
    const std::string geometry = "#version 430 core\n"
                                 "layout(points) in;\n"
                                 "layout(points, max_vertices = 1) out;\n"
                                 "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n";
    GLShader shader;
    shader.init(PassVertex, ColorFragment, &geometry);
    // There is room for four names although three are expected, so a surplus shader would show in
    // the count.
    GLuint attached[4] = {0, 0, 0, 0};
    GLsizei count = 0;
    glGetAttachedShaders(shader.glId(), 4, &count, attached);
    EXPECT_EQ(count, 3);
    for (GLsizei i = 0; i < count; ++i) {
      GLint deleted = GL_FALSE; // flagged: they go with the program
      glGetShaderiv(attached[i], GL_DELETE_STATUS, &deleted);
      EXPECT_EQ(deleted, GL_TRUE);
    }
    GLint linked = 0;
    glGetProgramiv(shader.glId(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    // Here oops is undeclared, so the geometry stage fails while the other two texts are the ones
    // that compiled above.
    const std::string broken = "#version 430 core\nlayout(points) in;\nvoid main() { oops(); }\n";
    GLShader failing;
    EXPECT_EQ(messageOf([&] { failing.init(PassVertex, ColorFragment, &broken); })
                .rfind("\n\n**** GLSL shader failed to compile (geometry) ****\n", 0),
              0u);
    CADMO_GL_CHECK_ERROR;
  });
}

// Walks through the states a program and its parameters can be in and checks the exact refusal for
// each: not initialised, initialised but not active, active, and terminated.
TEST(GLProgram, ParametersAndDispatchFollowTheBeginEndDiscipline)
{
  GL_CHILD([] {
    GLShader shader;
    EXPECT_EQ(messageOf([&] { shader.begin(); }),
              "GLShader::authorize - shader used without having been initialized !");
    // A parameter looks its name up in the program, so its init is refused until the shader's own
    // init has run.
    GLParameter early;
    EXPECT_EQ(messageOf([&] { early.init(shader, "u_color"); }),
              "GLParameter::init - shader '[runtime]' - Shader is not ready ! (call init before load parameters)");

    shader.init(PassVertex, ColorFragment);
    EXPECT_STREQ(shader.name(), "[runtime]");
    GLParameter color;
    color.init(shader, "u_color");
    // The parameter itself is ready at this point; the refusal comes from the missing begin.
    EXPECT_EQ(messageOf([&] { color.set(v4f(1, 0, 0, 1)); }),
              "GLParameter::authorize - parameter used while shader not active (parameters can only be set between "
              "begin/end) !");
    shader.begin();
    color.set(v4f(1, 0, 0, 1));
    // A strict parameter never initialised is refused even while active.
    GLParameter never;
    EXPECT_EQ(messageOf([&] { never.set(1.0f); }),
              "GLParameter::authorize - parameter used without having been initialized !");
    shader.end();

    GLParameter missing;
    EXPECT_EQ(messageOf([&] { missing.init(shader, "u_missing"); }),
              "GLParameter::init - shader '[runtime]' - parameter 'u_missing' does not exist !");
    // Non-strict: a removed uniform is inert between begin and end, refused outside.
    shader.setStrict(false);
    GLParameter inert;
    // With strict off, the same unknown name that threw above is accepted and gets location -1.
    inert.init(shader, "u_missing");
    EXPECT_EQ(inert.location(), -1);
    shader.begin();
    inert.set(3);
    inert.set(v3i(1, 2, 3));
    shader.end();
    // "GLParameter::authorize - " is 25 characters long, so the match at 25 means the message
    // continues directly with this reason.
    EXPECT_EQ(messageOf([&] { inert.set(3); }).find("parameter used while shader not active"), 25u);

    GLCompute compute;
    EXPECT_EQ(messageOf([&] { compute.run(v3i(1, 1, 1)); }),
              "GLCompute::authorize - shader used without having been initialized !");
    compute.init("#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n");
    // Once initialised, the complaint moves on from the missing init to the missing begin.
    EXPECT_EQ(messageOf([&] { compute.run(v3i(1, 1, 1)); }),
              "GLCompute::run - must be enclosed in-between begin/end calls");
    compute.begin();
    compute.run(v3i(1, 1, 1));
    compute.end();
    compute.terminate();
    // terminate returns the object to the uninitialised state, so the first message comes back.
    EXPECT_EQ(messageOf([&] { compute.run(v3i(1, 1, 1)); }),
              "GLCompute::authorize - shader used without having been initialized !");
  });
}

TEST(GLProgram, BindsTheMeshVertexFormatNames)
{
  GL_CHILD([] {
    GLShader shader;
    // The shader reads all six inputs on purpose: an input that does not contribute may be removed
    // by the compiler, and its location would then be -1 whatever name was bound.
    shader.init("#version 430 core\n"
                "in vec3 mvf_vertex; in vec3 mvf_normal; in vec4 mvf_color0; in vec4 mvf_color1;\n"
                "in vec2 mvf_texcoord0; in float mvf_texcoord7;\n"
                "out vec4 c;\n"
                "void main() { c = mvf_color0 + mvf_color1 + vec4(mvf_normal, mvf_texcoord0.x + mvf_texcoord7);\n"
                "  gl_Position = vec4(mvf_vertex, 1.0); }\n",
                "#version 430 core\nin vec4 c; out vec4 o; void main() { o = c; }\n");
    // The texture coordinate inputs follow on from 8 by their number, so mvf_texcoord7 lands at 8
    // + 7 = 15. Vertex arrays that use these fixed numbers depend on the table.
    const struct
    {
      const char *name;
      int location;
    } expected[] = {{"mvf_vertex", 0},    {"mvf_normal", 2},     {"mvf_color0", 3},
                    {"mvf_color1", 4},    {"mvf_texcoord0", 8},  {"mvf_texcoord7", 15}};
    for (const auto &e : expected)
      EXPECT_EQ(glGetAttribLocation(shader.glId(), e.name), e.location) << e.name;
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0); // init leaves no program in use

    // Without a vertex text the names are still bound and the rest linked.
    GLShader fragmentOnly;
    fragmentOnly.init(nullptr, ColorFragment);
    EXPECT_NE(fragmentOnly.glId(), 0u);
  });
}

TEST(GLProgram, MatrixTranslationArrivesInTheFourthColumn)
{
  GL_CHILD([] {
    // The program writes column 3 of the matrix into a buffer texture.
    GLCompute compute;
    // GLSL indexes a matrix by column first, so u_M[3][i] is row i of the fourth column. The image
    // format r32f stores the red component of the vector.
    compute.init("#version 430 core\n"
                 "layout(local_size_x = 1) in;\n"
                 "layout(r32f, binding = 0) uniform writeonly imageBuffer u_Out;\n"
                 "uniform mat4 u_M;\n"
                 "void main() { for (int i = 0; i < 4; ++i) imageStore(u_Out, i, vec4(u_M[3][i])); }\n");
    // Sixteen bytes are four floats, one for each row of the column.
    GLTexBuffer out(16, GL_R32F);
    GLParameter m;
    m.init(compute, "u_M");
    compute.begin();
    m.set(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(1, 2, 3)));
    // Image unit 0 matches binding = 0 in the shader, and the format matches the r32f of the
    // declaration.
    glBindImageTexture(0, out.texId(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    compute.run(v3i(1, 1, 1));
    compute.end();
    // Image writes are not automatically visible to buffer reads. Without this barrier between the
    // dispatch and glGetBufferSubData, the read could return old contents.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    float values[4] = {0, 0, 0, 0};
    glBindBuffer(GL_TEXTURE_BUFFER, out.glId());
    glGetBufferSubData(GL_TEXTURE_BUFFER, 0, sizeof(values), values);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    // The translation (1, 2, 3) must arrive as 1, 2, 3, 1. A transposed matrix would give its
    // bottom row here instead, 0, 0, 0, 1.
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_EQ(values[2], 3.0f);
    EXPECT_EQ(values[3], 1.0f);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(GLProgram, UniformTypesAndArraysReachTheProgram)
{
  GL_CHILD([] {
    GLCompute compute;
    // The vectors a to e are read at their last component and the arrays at element 1, so a setter
    // that passed on too little would show. Using all the uniforms also keeps them from being
    // removed, which the strict parameter init would refuse.
    compute.init("#version 430 core\n"
                 "layout(local_size_x = 1) in;\n"
                 "layout(r32f, binding = 0) uniform writeonly imageBuffer u_Out;\n"
                 "uniform ivec3 a; uniform ivec4 b; uniform vec2 c; uniform vec3 d; uniform vec4 e;\n"
                 "uniform int f; uniform uint g; uniform float h; uniform bool k;\n"
                 "uniform int ai[2]; uniform float af[2]; uniform vec3 av[2];\n"
                 "void main() {\n"
                 "  float v[16] = float[16](a.z, b.w, c.y, d.z, e.w, f, float(g), h, k ? 1.0 : 0.0,\n"
                 "    ai[1], af[1], av[1].y, av[0].x, 0.0, 0.0, 0.0);\n"
                 "  for (int i = 0; i < 16; ++i) imageStore(u_Out, i, vec4(v[i]));\n"
                 "}\n");
    // 64 bytes hold the 16 floats that the shader writes.
    GLTexBuffer out(64, GL_R32F);
    // The position in this list is the index into p, so the set calls below depend on the order:
    // p[9] is ai, p[10] is af and p[11] is av.
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "k", "ai", "af", "av"};
    GLParameter p[12];
    for (int i = 0; i < 12; ++i)
      p[i].init(compute, names[i]);
    compute.begin();
    p[0].set(v3i(0, 0, 3));
    p[1].set(Cadmo::Math::v4i(0, 0, 0, 4));
    p[2].set(Cadmo::Math::v2f(0, 5));
    p[3].set(Cadmo::Math::v3f(0, 0, 6));
    p[4].set(v4f(0, 0, 0, 7));
    p[5].set(8);
    p[6].set(9u);
    p[7].set(10.5f);
    p[8].set(true);
    const int ai[2] = {0, 11};
    const float af[2] = {0, 12};
    // Element 1 carries 13 in y and element 0 carries 14 in x. Reading both checks that the
    // elements are spaced properly and not swapped.
    const Cadmo::Math::v3f av[2] = {Cadmo::Math::v3f(14, 0, 0), Cadmo::Math::v3f(0, 13, 0)};
    p[9].setArray(ai, 2);
    p[10].setArray(af, 2);
    p[11].setArray(av, 2);
    glBindImageTexture(0, out.texId(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    compute.run(v3i(1, 1, 1));
    compute.end();
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    float values[16];
    glBindBuffer(GL_TEXTURE_BUFFER, out.glId());
    glGetBufferSubData(GL_TEXTURE_BUFFER, 0, sizeof(values), values);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    // The values follow the order of v in the shader, from a.z = 3 to av[0].x = 14. The bool
    // arrives as 1, and the three padding zeros at the end are not compared.
    const float expected[13] = {3, 4, 5, 6, 7, 8, 9, 10.5f, 1, 11, 12, 13, 14};
    for (int i = 0; i < 13; ++i)
      EXPECT_EQ(values[i], expected[i]) << i;
    CADMO_GL_CHECK_ERROR;
  });
}

namespace {
#include "gl/sh_test_color_pieces.inc"
}

namespace AutoBindShader {

// A stored program of the test: a code slot inserted into its fragment text.
class test_color
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  GLParameter u_color;
  GLParameter u_unused;
  // The slot has to define shade. A rebuild picks up a new text because fragmentSource reads this
  // member when it is called.
  std::string m_CodeSlot = "vec4 shade(vec4 c) { return c; }\n";
  // The counters are static and so shared by all wrappers of this class in a process; a test has
  // to read them before it builds another wrapper.
  static int s_Binds;
  static int s_FirstBinds;

  std::string vertexSource() const
  {
    return loadShaderSource(VersionHeaderPiece) + loadShaderSource(sh_test_color_vertex_body);
  }
  std::string fragmentSource() const
  {
    // The slot goes between header and body because GLSL needs a function to be declared before it
    // is called. The version piece leads, as a #version line may have only comments and white
    // space before it.
    return loadShaderSource(VersionHeaderPiece) + loadShaderSource(sh_test_color_fragment_header) + m_CodeSlot +
           loadShaderSource(sh_test_color_fragment_body);
  }
  // Looks the locations up at each build, since they belong to one linked program and may differ
  // in the next. The colour is given a value on the first build alone, and between begin and end,
  // because setting it outside is refused.
  void bindParameters(t_Program &program, bool first)
  {
    ++s_Binds;
    u_color.init(program, "u_color");
    u_unused.init(program, "u_unused");
    if (first) {
      ++s_FirstBinds;
      program.begin();
      u_color.set(v4f(0.25f, 0.5f, 0.75f, 1.0f));
      program.end();
    }
  }
};
int test_color::s_Binds = 0;
int test_color::s_FirstBinds = 0;

} // namespace AutoBindShader

TEST(AutoBindShader, InitBuildsBindsAndRebuildsKeepingTheFirstBuildParameters)
{
  GL_CHILD([] {
    AutoBindShader::Shader<AutoBindShader::test_color> wrapper;
    EXPECT_TRUE(wrapper.isFirstInit());
    wrapper.init(1, 2, 3);
    EXPECT_FALSE(wrapper.isFirstInit());
    EXPECT_FALSE(wrapper.shader().isStrict());
    EXPECT_EQ(wrapper.u_unused.location(), -1); // removed by the compiler: inert
    unsigned first = wrapper.shader().glId();
    GLfloat c[4];
    // glGetUniformfv reads from the named program even when it is not in use, so this sees the
    // value that bindParameters stored: blue is 0.75.
    glGetUniformfv(first, wrapper.u_color.location(), c);
    EXPECT_EQ(c[2], 0.75f);

    wrapper.m_CodeSlot = "vec4 shade(vec4 c) { return c.bgra; }\n";
    // The new numbers must be ignored: the checks below still find 1 and 3 from the first init.
    wrapper.init(7, 8, 9);
    EXPECT_FALSE(glIsProgram(first)); // the old program is deleted
    EXPECT_EQ(wrapper.buildParameters()[0], 1);
    EXPECT_EQ(wrapper.buildParameters()[2], 3);
    // Two successful builds bind twice, but just one of them counted as the first.
    EXPECT_EQ(AutoBindShader::test_color::s_Binds, 2);
    EXPECT_EQ(AutoBindShader::test_color::s_FirstBinds, 1);
    wrapper.begin();
    // Location -1 makes this set inert; it must neither throw nor leave a GL error for the final
    // check.
    wrapper.u_unused.set(1.0f);
    wrapper.end();

    // A failed build keeps the first-initialisation flag.
    AutoBindShader::Shader<AutoBindShader::test_color> broken;
    broken.m_CodeSlot = "this is not GLSL\n";
    EXPECT_THROW(broken.init(4, 5, 6), GLException);
    EXPECT_TRUE(broken.isFirstInit());
    broken.m_CodeSlot = "vec4 shade(vec4 c) { return c; }\n";
    // This is still a first initialisation, so its own parameters are taken. Finding 0 instead of
    // 4 shows that those of the failed attempt were not kept.
    broken.init(0, 0, 0);
    EXPECT_EQ(broken.buildParameters()[0], 0);
    CADMO_GL_CHECK_ERROR;
  });
}

namespace {

// Draws a triangle over the whole of a 16 x 16 target with the wrapper's
// program and returns the centre pixel.
template <class W>
Cadmo::Math::v4b drawCentre(W &wrapper, const v4f &color)
{
  // The GL objects are created for one draw and deleted at the end, so repeated calls share no
  // pixels; the clear to zero makes a draw that covers nothing return 0, 0, 0, 0.
  GLuint fbo = 0, rbo = 0, vao = 0, vbo = 0;
  glGenRenderbuffers(1, &rbo);
  glBindRenderbuffer(GL_RENDERBUFFER, rbo);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
  glViewport(0, 0, 16, 16);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // The corners (-1, -1), (3, -1) and (-1, 3) give a long edge along x + y = 2, which just touches
  // the view's corner (1, 1). One triangle therefore covers the whole square from -1 to 1.
  const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  // Attribute 0 is the location bound to mvf_vertex, so no lookup in the program is needed.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  wrapper.begin();
  wrapper.u_color.set(color);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  wrapper.end();
  Cadmo::Math::v4b pixel(0, 0, 0, 0);
  // The pixel has to be read while the framebuffer is still bound, as glReadPixels takes it from
  // there.
  glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel[0]);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rbo);
  return pixel;
}

} // namespace

TEST(AutoBindShader, AFailedRebuildRaisesAndKeepsDrawingWithTheOldProgram)
{
  GL_CHILD([] {
    AutoBindShader::Shader<AutoBindShader::test_color> wrapper;
    wrapper.m_CodeSlot = "vec4 shade(vec4 c) { return c.bgra; }\n"; // swaps red and blue
    wrapper.init();
    const unsigned program = wrapper.shader().glId();
    // Red (1, 0, 0, 1) read as bgra becomes (0, 0, 1, 1), which is blue in bytes. The swap marks
    // this program, so later draws show which one is in use.
    EXPECT_EQ(drawCentre(wrapper, v4f(1, 0, 0, 1)), Cadmo::Math::v4b(0, 0, 255, 255));

    GLint before = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &before);
    // The two texts fail at different points: the first does not compile, while the second
    // declares shade without a body and so compiles but cannot link. Both must leave the old
    // program in place.
    for (const char *broken : {"this is not GLSL\n", "vec4 shade(vec4 c);\n" /* links not */}) {
      wrapper.m_CodeSlot = broken;
      EXPECT_THROW(wrapper.init(), GLException) << broken;
      EXPECT_EQ(wrapper.shader().glId(), program) << broken;
      EXPECT_TRUE(glIsProgram(program));
      EXPECT_EQ(drawCentre(wrapper, v4f(1, 0, 0, 1)), Cadmo::Math::v4b(0, 0, 255, 255)) << broken;
    }
    // A later good text replaces the program and deletes the old one.
    wrapper.m_CodeSlot = "vec4 shade(vec4 c) { return c; }\n";
    wrapper.init();
    EXPECT_NE(wrapper.shader().glId(), program);
    EXPECT_FALSE(glIsProgram(program));
    // Red now stays red, so the new program did the drawing and not the old one that swaps.
    EXPECT_EQ(drawCentre(wrapper, v4f(1, 0, 0, 1)), Cadmo::Math::v4b(255, 0, 0, 255));
    CADMO_GL_CHECK_ERROR;
  });
}

namespace AutoBindShader {

// The test program with a geometry stage in a slot: it receives the triangle
// and may move, keep or drop it.
class test_color_geometry : public test_color
{
public:
  std::string m_GeometrySlot = "vec4 place(vec4 p) { return p; }\n";

  // Adds a third stage that passes the triangle on vertex by vertex through place. max_vertices is
  // 3 to match the three vertices emitted; a slot that emitted more would need it raised.
  std::string geometrySource() const
  {
    return loadShaderSource(VersionHeaderPiece) +
           "layout(triangles) in;\n"
           "layout(triangle_strip, max_vertices = 3) out;\n" +
           m_GeometrySlot +
           "void main() {\n"
           "  for (int i = 0; i < 3; ++i) { gl_Position = place(gl_in[i].gl_Position); EmitVertex(); }\n"
           "  EndPrimitive();\n"
           "}\n";
  }
};

} // namespace AutoBindShader

TEST(AutoBindShader, AGeometryStageJoinsTheProgramAndAFailedOneKeepsTheOld)
{
  GL_CHILD([] {
    AutoBindShader::Shader<AutoBindShader::test_color_geometry> wrapper;
    wrapper.init();
    GLsizei count = 0;
    GLuint attached[4] = {0, 0, 0, 0};
    glGetAttachedShaders(wrapper.shader().glId(), 4, &count, attached);
    EXPECT_EQ(count, 3);
    GLint outputVertices = 0;
    // The output vertex count comes from the linked geometry stage, so 3 confirms that its layout
    // took effect.
    glGetProgramiv(wrapper.shader().glId(), GL_GEOMETRY_VERTICES_OUT, &outputVertices);
    EXPECT_EQ(outputVertices, 3);
    EXPECT_EQ(drawCentre(wrapper, v4f(1, 0, 0, 1)), Cadmo::Math::v4b(255, 0, 0, 255));

    // The stage really runs: moved out of the view, the triangle draws nothing.
    wrapper.m_GeometrySlot = "vec4 place(vec4 p) { return p + vec4(10.0, 0.0, 0.0, 0.0); }\n";
    // With w = 1, adding 10 moves x from the range -1 to 3 to the range 9 to 13, wholly outside
    // the view, so the clear colour remains.
    wrapper.init();
    const unsigned moved = wrapper.shader().glId();
    EXPECT_EQ(drawCentre(wrapper, v4f(1, 0, 0, 1)), Cadmo::Math::v4b(0, 0, 0, 0));

    // A geometry text that does not compile raises and keeps the last program.
    wrapper.m_GeometrySlot = "vec4 place(vec4 p) { return q; }\n";
    // Here q is undeclared, so the geometry text fails to compile.
    EXPECT_THROW(wrapper.init(), GLException);
    EXPECT_EQ(wrapper.shader().glId(), moved);
    EXPECT_TRUE(glIsProgram(moved));
    // The empty pixel comes from the program that moves the triangle away; a fallback to the first
    // geometry text would draw red.
    EXPECT_EQ(drawCentre(wrapper, v4f(1, 0, 0, 1)), Cadmo::Math::v4b(0, 0, 0, 0));

    // Programs without a geometry stage still build with two stages.
    AutoBindShader::Shader<AutoBindShader::test_color> plain;
    plain.init();
    // The call overwrites count, so the 2 belongs to this program and not to the three-stage one
    // queried above.
    glGetAttachedShaders(plain.shader().glId(), 4, &count, attached);
    EXPECT_EQ(count, 2);
    CADMO_GL_CHECK_ERROR;
  });
}
