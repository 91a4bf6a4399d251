// Helpers of the cellular infiller tests: a test kind whose cell function is
// GLSL text given by the test (its own uniform u_TestPass set per pass), which
// records what each pass sees, and the FDM settings fixture of the infiller
// tests. GL work runs in child processes (GL_CHILD).
#pragma once

#include "GLHelpersTestSupport.h"
#include "InfillerTestSupport.h"

#include "gl/CellularInfiller.h"

#include "Cadmo/GLHelpers/Screen.h"

#include "glimt/glimt.h"

#include <functional>
#include <string>
#include <vector>

namespace cellular_test {

using infiller_test::square;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Left half red, right half green (the border at x = 10 mm).
inline const char *halvesCode()
{
  return "vec4 cellular(vec3 w) { return w.x < 10.0 ? vec4(1, 0, 0, 1) : vec4(0, 1, 0, 1); }\n";
}

class TestKind : public CellularInfiller
{
public:
  explicit TestKind(std::string code, int passes = 1) : m_Code(std::move(code)), m_Passes(passes) {}

  void setupContext_preCompile(CellularInfillerContext &context, int /*brush*/) override
  {
    context.m_Program.m_CustomSource = m_Code;
  }
  void setupContext_preShader(CellularInfillerContext &context, int brush) override
  {
    if (m_PreShader) {
      m_PreShader(context, brush);
    }
  }
  int numPasses() override { return m_Passes; }
  void setupContext_prePass(CellularInfillerContext &context, int pass, int /*slice*/, float /*z*/,
                            int /*brush*/) override
  {
    Cadmo::GLHelpers::GLParameter passParameter;
    passParameter.init(context.m_Program.shader(), "u_TestPass");
    passParameter.set(pass);
    m_Viewports.push_back(Cadmo::GLHelpers::Viewport::current());
    if (m_PrePass) {
      m_PrePass(context, pass);
    }
  }

  // One pass drawn and read back (what generate does before tracing).
  std::vector<int32_t> labelsOf(const ClipperLib::Paths &surfaces, float z, Picture &picture, int pass = 0)
  {
    std::vector<int32_t> labels;
    if (layerPicture(0, surfaces, picture)) {
      drawPass(picture, pass, 0, z, 0, labels);
    }
    return labels;
  }

  // The borders of a label image (no GL involved).
  ClipperLib::Paths bordersOf(const Picture &picture, const std::vector<int32_t> &labels) const
  {
    ClipperLib::Paths borders;
    traceBorders(picture, labels, borders);
    return borders;
  }

  std::string m_Code;
  int m_Passes;
  std::vector<Cadmo::GLHelpers::Viewport> m_Viewports;
  std::function<void(CellularInfillerContext &, int)> m_PreShader;
  std::function<void(CellularInfillerContext &, int)> m_PrePass;
};

class CellularTest : public infiller_test::InfillerTest
{
protected:
  // 20 x 20 mm square (0.001 mm units), corner (0, 0).
  Paths squareSurface() const { return {square(0, 0, 20000, 20000)}; }
  void configure(TestKind &kind) { infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(20, 20, 10)); }
};

} // namespace cellular_test
