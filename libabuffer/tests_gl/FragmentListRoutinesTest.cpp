// The fragment-list GLSL library and the generic CSG program wrapper, through
// a small test program run as one invocation over a 4 x 4 table.
#include "ABufferTestSupport.h"

#include "CSGProgram.h"
#include "GLSLSnippets.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "gl/SimpleQuad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace abufferTest;
using namespace AutoBindShader;
using Cadmo::GLHelpers::GLException;
using Cadmo::GLHelpers::GLTexBuffer;

namespace {
#include "gl/test_routines_pieces.inc"
}

namespace AutoBindShader {

// The test program's row: the library, a defines slot, declarations, an
// optional piece, a body slot and the cases.
const CSGProgramRow &testRoutinesRow()
{
  static const CSGProgramRow row = {
    "csg_test_routines",
    CSGVertex::ScreenQuad,
    CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5,
    {CSGPart::library(), CSGPart::slot(0), CSGPart::stored(test_routines_declarations),
     CSGPart::optional(0, test_routines_option), CSGPart::slot(1), CSGPart::stored(test_routines_main)},
    {"u_Model", "u_View", "u_Projection", "V", "u_Records", "u_NumInserted", "u_MaxFragments", "u_Interrupted",
     "u_Out", "u_Case", "u_Scale"},
    {"DEFINES", "BODY"},
    {"WITH_OPTION"},
    {{"u_Scale", 1, {2.5f, 0, 0, 0}}},
  };
  return row;
}

class csg_test_routines : public CSGProgram
{
public:
  csg_test_routines() : CSGProgram(testRoutinesRow()) {}
};

} // namespace AutoBindShader

namespace {

const unsigned e_V = 4;
const unsigned e_Records = 16;
const unsigned e_Table = 2 * e_V * e_V; // first record word

typedef Shader<csg_test_routines> Program;

// The tables of one run: the fragment table, the interrupt word, the output
// words and the record counter.
struct Tables
{
  GLTexBuffer records;
  GLTexBuffer interrupted;
  GLTexBuffer out;
  unsigned counter = 0;

  Tables()
  {
    records.init(4 * (e_Table + 3 * e_Records));
    interrupted.init(4);
    out.init(4 * 64);
    glGenBuffers(1, &counter);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
    glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
    writeWords(records.glId(), 0, std::vector<uint32_t>(e_Table + 3 * e_Records, 0));
    setCounter(0);
    writeWords(interrupted.glId(), 0, {0});
  }
  ~Tables() { glDeleteBuffers(1, &counter); }

  void setCounter(uint32_t value) { writeWords(counter, 0, {value}); }
  uint32_t readCounter() { return readWords(counter, 0, 1)[0]; }
  std::vector<uint32_t> output(unsigned n) { return readWords(out.glId(), 0, n); }
};

// Runs case 'c' as one invocation.
void run(Program &program, Tables &t, int c, unsigned maxFragments = e_Records)
{
  writeWords(t.out.glId(), 0, std::vector<uint32_t>(64, 0xdeadbeef));
  Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> target(1, 1);
  SimpleQuad quad;
  target.bind();
  glViewport(0, 0, 1, 1);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  program.begin();
  program.param("u_Model").set(identity());
  program.param("u_View").set(identity());
  program.param("u_Projection").set(Mat(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
  program.param("V").set(e_V);
  program.param("u_MaxFragments").set(maxFragments);
  program.param("u_NumInserted").set(0); // an atomic counter: no location, inert
  program.param("u_Records").set(1);
  program.param("u_Interrupted").set(2);
  program.param("u_Out").set(3);
  program.param("u_Case").set(c);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, t.counter);
  glBindImageTexture(1, t.records.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(2, t.interrupted.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(3, t.out.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  quad.draw(false);
  program.end();
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  target.unbind();
  CADMO_GL_CHECK_ERROR;
}

void initProgram(Program &program)
{
  program.slot("BODY") = "uint slotValue() { return 7u; }\n";
  program.init();
}

} // namespace

TEST(FragmentListRoutines, InsertionSortsNearestFirstFrontFirstAndRefusesKeysOffTheGrid)
{
  GL_CHILD([] {
    Program program;
    initProgram(program);
    Tables t;
    run(program, t, 1);
    const auto out = t.output(26);
    // Six insertions succeeded.
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 6), std::vector<uint32_t>(6, 1u));
    // Nearest first; at equal depth front-facing first, then in order of
    // arrival; a depth past the range clamped to 2^24 - 1.
    const std::vector<uint32_t> walk = {(1u << 24) - 1, 1, 12, 900, 0, 10, 500, 1, 8, 500, 0, 7, 500, 0, 9, 100, 1, 11};
    EXPECT_EQ(std::vector<uint32_t>(out.begin() + 6, out.begin() + 24), walk);
    EXPECT_EQ(out[24], 6u);
    // The key x = V: refused, interrupt set, counted.
    EXPECT_EQ(out[25], 0u);
    EXPECT_EQ(readWords(t.interrupted.glId(), 0, 1)[0], 1u);
    EXPECT_EQ(t.readCounter(), 7u);

    // The walk of the named table and the data-word readers.
    run(program, t, 4);
    EXPECT_EQ(t.output(5), (std::vector<uint32_t>{255, 128, 64, 0x5678, 12 + 10 + 8 + 7 + 9 + 11}));
  });
}

TEST(FragmentListRoutines, AnInsertionOutOfAttemptsFailsThePass)
{
  GL_CHILD([] {
    Program program;
    initProgram(program);
    Tables t;
    run(program, t, 5);
    EXPECT_EQ(t.output(3), (std::vector<uint32_t>{1, 0, 0}));
    // The list bit, not the pool's: the pool still had records.
    EXPECT_EQ(readWords(t.interrupted.glId(), 0, 1)[0], 2u);
    EXPECT_EQ(t.readCounter(), 2u);
  });
}

TEST(FragmentListRoutines, AppendSucceedsOnceAtTheCapacityThenFailsAndStillCounts)
{
  GL_CHILD([] {
    Program program;
    initProgram(program);
    Tables t;
    t.setCounter(9);
    run(program, t, 2, 10);
    const auto out = t.output(3);
    const uint32_t record = e_Table + 3 * 9;
    EXPECT_EQ(out[0], record);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u); // a primitive-information push fails the same way
    EXPECT_EQ(readWords(t.interrupted.glId(), 0, 1)[0], 1u);
    EXPECT_EQ(t.readCounter(), 12u);
    // The head of pixel (3, 0) leads to the appended record, which ends the list.
    EXPECT_EQ(readWords(t.records.glId(), 3, 1)[0], record);
    EXPECT_EQ(readWords(t.records.glId(), record, 3), (std::vector<uint32_t>{0, (40u << 1) | 1u, 5}));
  });
}

TEST(FragmentListRoutines, PrimitiveInformationIsFoundByIdentifier)
{
  GL_CHILD([] {
    Program program;
    initProgram(program);
    Tables t;
    run(program, t, 3);
    const uint32_t first = e_Table, second = e_Table + 3;
    EXPECT_EQ(t.output(11), (std::vector<uint32_t>{1, 1, first, 30, second, 50, 0, 0, 0, 0, 0}));
    // Newest first from the primitive-information head of pixel (2, 3).
    EXPECT_EQ(readWords(t.records.glId(), e_V * e_V + 2 + 3 * e_V, 1)[0], second);
    EXPECT_EQ(readWords(t.records.glId(), second, 1)[0], first);
    EXPECT_EQ(readWords(t.interrupted.glId(), 0, 1)[0], 0u);
  });
}

TEST(CSGProgram, AssemblesSlotsOptionsDefaultsAndN)
{
  GL_CHILD([] {
    Program program;
    EXPECT_EQ(program.m_Parameters.size(), 11u);
    EXPECT_FALSE(program.option("WITH_OPTION"));
    initProgram(program);
    EXPECT_EQ(program.vertexSource(), GLSLSnippets::quadVertexShader());
    const std::string fragment = program.fragmentSource();
    EXPECT_EQ(fragment.rfind("#version 430 core\n#extension GL_ARB_shader_image_load_store : enable\n"
                             "#extension GL_ARB_gpu_shader5 : enable\n",
                             0),
              0u);
    EXPECT_NE(fragment.find("uint slotValue() { return 7u; }\n"), std::string::npos);
    EXPECT_EQ(program.param("u_NumInserted").location(), -1);
    EXPECT_EQ(&program.param(9), &program.param("u_Case"));

    Tables t;
    run(program, t, 0);
    // N 1 by default, the slot, no option, the default 2.5, key (V/2, V/2).
    EXPECT_EQ(t.output(6), (std::vector<uint32_t>{1, 7, 0, 25, 2, 2}));

    program.slot("DEFINES") = csgNumberDefines(40);
    EXPECT_EQ(csgNumberFromDefines(program.slot("DEFINES")), 40);
    program.setOption("WITH_OPTION", true);
    program.begin();
    program.param("u_Scale").set(4.0f);
    program.end();
    program.init();
    run(program, t, 0);
    // Re-initialised: N = 40 and the option; a value the owner set is gone
    // with the old program, and defaults are set at the first build only.
    EXPECT_EQ(t.output(4), (std::vector<uint32_t>{40, 7, 1, 15}));
  });
}

TEST(CSGProgram, NumberDefinesReadBack)
{
  EXPECT_EQ(csgNumberDefines(32), "#define N 32\n");
  EXPECT_EQ(csgNumberDefines(0), "#define N 1\n");
  EXPECT_EQ(csgNumberFromDefines("#define N 32\n"), 32);
  EXPECT_EQ(csgNumberFromDefines("#define N 7"), 7);
  EXPECT_EQ(csgNumberFromDefines(""), 0);
  EXPECT_EQ(csgNumberFromDefines("#define N "), 0);
}

TEST(CSGProgram, AFailedRebuildThrowsAndKeepsDrawingWithThePreviousProgram)
{
  GL_CHILD([] {
    Program program;
    initProgram(program);
    const unsigned first = program.shader().glId();
    Tables t;
    program.slot("BODY") = "uint slotValue() { return nope; }\n";
    EXPECT_THROW(program.init(), GLException);
    EXPECT_EQ(program.shader().glId(), first);
    EXPECT_TRUE(glIsProgram(first));
    run(program, t, 0);
    EXPECT_EQ(t.output(2)[1], 7u);

    program.slot("BODY") = "uint slotValue() { return 9u; }\n";
    program.init();
    EXPECT_NE(program.shader().glId(), first);
    EXPECT_FALSE(glIsProgram(first));
    run(program, t, 0);
    EXPECT_EQ(t.output(2)[1], 9u);
  });
}

TEST(CSGProgram, TheVertexProgramsAndHeadersOfTheCatalogueCompile)
{
  GL_CHILD([] {
    const std::string fragment = csgFragmentHeader(CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5 | CSG_UNROLL_NONE) +
                                 "out vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    EXPECT_NE(fragment.find("#pragma optionNV(unroll none)\n"), std::string::npos);
    EXPECT_EQ(csgFragmentHeader(0), "#version 430 core\n");
    for (CSGVertex v : {CSGVertex::ScreenQuad, CSGVertex::ModelSpace, CSGVertex::ClippedQuad}) {
      const std::string vertex = csgVertexSource(v);
      EXPECT_EQ(vertex.rfind("#version 430 core\n", 0), 0u);
      Cadmo::GLHelpers::GLShader shader;
      shader.init(vertex.c_str(), fragment.c_str(), nullptr);
      EXPECT_NE(shader.glId(), 0u);
    }
    CADMO_GL_CHECK_ERROR;
  });
}
