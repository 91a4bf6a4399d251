// The primitive-info lists of the list library: records added to the front
// of a pixel's list through the shared counter, looked up by id, (0, 0) for
// an id that is not there.
#include "HashbufferDexelTestSupport.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Memory/Array.h"

using namespace hashbufferDexelTest;

namespace {

#include "gl/dexel_test_count_pieces.inc"
#include "gl/dexel_test_nfo_pieces.inc"

// Draws with the vertex shader of the counting program and a fragment shader put together from a
// header, the list library under test and a main part. The order matters, since GLSL needs names
// declared before they are used.
struct NfoProgram
{
  typedef Cadmo::GLHelpers::GLShader t_Program;
  std::string vertexSource() const { return Cadmo::GLHelpers::loadShaderSource(dexel_test_count_vertex); }
  std::string fragmentSource() const
  {
    return Cadmo::GLHelpers::loadShaderSource(dexel_test_nfo_header) + StaxelizerProgram::listLibrary() +
           Cadmo::GLHelpers::loadShaderSource(dexel_test_nfo_main);
  }
  void bindParameters(t_Program &program, bool)
  {
    // Only the first entry spells out std::pair; the braced ones after it take their type from it.
    // Each parameter is passed by address, so that init changes the member itself.
    for (auto [parameter, name] : {std::pair{&u_Records, "u_Records"}, {&u_Interrupted, "u_Interrupted"},
                                   {&IsOrtho, "IsOrtho"}, {&u_Projection, "u_Projection"}, {&u_View, "u_View"},
                                   {&u_Model, "u_Model"}, {&u_ZNear, "u_ZNear"}, {&u_ZFar, "u_ZFar"},
                                   {&u_FlipOrient, "u_FlipOrient"}, {&u_ResX, "u_ResX"}, {&u_ResY, "u_ResY"},
                                   {&u_MaxFragments, "u_MaxFragments"}, {&u_ZClipNear, "u_ZClipNear"},
                                   {&u_ZClipFar, "u_ZClipFar"}}) {
      parameter->init(program, name);
    }
  }
  Cadmo::GLHelpers::GLParameter u_Records, u_Interrupted, IsOrtho, u_Projection, u_View, u_Model, u_ZNear, u_ZFar,
    u_FlipOrient, u_ResX, u_ResY, u_MaxFragments, u_ZClipNear, u_ZClipFar;
};

} // namespace

// Draws one quad by hand instead of calling pass(), so the test itself binds the counter, target
// and viewport that the shader needs.
TEST(DexelPrimitiveInfo, RecordsAreAddedInFrontAndFoundById)
{
  GL_CHILD([] {
    TestProcessor p;
    const int res[2] = {16, 16};
    p.init(res, 0);
    p.allocateRenderTargets();
    AutoBindShader::Shader<NfoProgram> program;
    program.init();
    program.begin();
    p.setPassUniforms(program, DexelPassView(), -1.0f, 1.0f);
    // Set after the pass uniforms, so that this matrix is the one in force for the draw. It maps x
    // and y from 0..1 to -1..1 and negates z.
    program.u_Projection.set(m4x4f(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, p.counterBuffer());
    p.m_BackTarget->bind();
    glViewport(0, 0, 16, 16);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    DexelLinkedList::quad()->draw(false);
    program.end();
    p.m_BackTarget->unbind();
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
    // Shader writes to buffers are not ordered with later reads by themselves; without the barrier
    // the reads below could see old data.
    Cadmo::GLHelpers::memoryBarrierSynced(GL_ALL_BARRIER_BITS);

    Cadmo::Memory::Array::Array2D<Cadmo::Math::Tuple<float, 4>> pixels;
    p.m_BackTarget->readBack(pixels);
    for (unsigned y = 0; y < 16; ++y) {
      for (unsigned x = 0; x < 16; ++x) {
        const auto &v = pixels.at(x, y);
        EXPECT_EQ(v[0], 0.0f);
        // The value stored under id 9, which depends on the row: 93 for y = 3.
        EXPECT_EQ(v[1], float(90 + y));
        EXPECT_EQ(v[2], 0.0f);
        EXPECT_EQ(v[3], 1.0f);
      }
    }
    // Two records for each of the 256 pixels.
    EXPECT_EQ(p.readCounter(), 512u);
    const std::vector<uint32_t> w = readWords(p.records().glId(), 0, p.records().size() / 4);
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const uint32_t pixel = x + 16 * y;
        // The first head table, for the surface lists, must stay untouched.
        EXPECT_EQ(w[pixel], 0u);
        // The second head table starts 256 words on. Heads and links are word offsets into the
        // buffer, and records begin at word 512, so 0 is free to mean the end of a list.
        const uint32_t first = w[256 + pixel];
        ASSERT_GE(first, 512u);
        EXPECT_EQ((first - 512) % 3, 0u);
        EXPECT_EQ(w[first + 1], 9u);
        EXPECT_EQ(w[first + 2], 90u + y);
        // A record holds its link, its id and its value. The record added last (id 9) links to the
        // earlier one (id 5), whose link is 0.
        const uint32_t second = w[first];
        ASSERT_NE(second, 0u);
        EXPECT_EQ(w[second + 1], 5u);
        EXPECT_EQ(w[second + 2], 50u + x);
        EXPECT_EQ(w[second], 0u);
      }
    }
  });
}
