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

#include <algorithm>
#include <cmath>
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

// The lines of a group longer than 'minLength' mm, as their offsets (mm) along
// the unit normal 'normal' (through their mid points), sorted; a line not
// perpendicular to the normal (more than 'slack' mm of drift along it) is
// counted in 'skew'. Units of 0.001 mm from the corner (0, 0).
inline std::vector<double> offsetsAlong(const Paths &group, double nx, double ny, int &skew, double minLength = 1.0,
                                        double slack = 0.1)
{
  std::vector<double> offsets;
  skew = 0;
  for (const Path &line : group) {
    if (line.size() < 2) {
      continue;
    }
    const double ax = double(line.front().X) * 0.001, ay = double(line.front().Y) * 0.001;
    const double bx = double(line.back().X) * 0.001, by = double(line.back().Y) * 0.001;
    if (std::hypot(bx - ax, by - ay) < minLength) {
      continue;
    }
    double lo = 1e300, hi = -1e300;
    for (const IntPoint &p : line) {
      const double o = (double(p.X) * nx + double(p.Y) * ny) * 0.001;
      lo = std::min(lo, o);
      hi = std::max(hi, o);
    }
    if (hi - lo > slack) {
      ++skew;
      continue;
    }
    offsets.push_back(0.5 * (lo + hi));
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// Offsets closer than 'merge' mm taken as one line (a line cut by a hole).
inline std::vector<double> distinctOffsets(const std::vector<double> &sorted, double merge = 0.1)
{
  std::vector<double> out;
  for (double o : sorted) {
    if (out.empty() || o - out.back() > merge) {
      out.push_back(o);
    }
  }
  return out;
}

class CellularTest : public infiller_test::InfillerTest
{
protected:
  // 20 x 20 mm square (0.001 mm units), corner (0, 0).
  Paths squareSurface() const { return {square(0, 0, 20000, 20000)}; }
  void configure(TestKind &kind) { infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(20, 20, 10)); }
};

} // namespace cellular_test
