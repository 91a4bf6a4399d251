// Helpers of the dexel buffer tests: scenes of boxes, the orthographic
// projections of the measuring callers, the error stream captured as lines,
// and the lists read back with heights in scene units.
#pragma once

#include "ABufferTestSupport.h"

#include "DexelBuffer.h"

#include "CSGTree.h"
#include "engine.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace csgDexelTest {

using Holder = CSGTree::Holder;
using Mat = Cadmo::Math::Matrix4x4<float>;
using Cadmo::Math::v3f;

const double e_MaxDepth = double((1u << 24) - 1);

// ortho(x0, x1, y0, y1, z0, z1): the box onto [-1,1]^3, z0 on the near plane.
inline Mat ortho(float x0, float x1, float y0, float y1, float z0, float z1)
{
  return Mat(2 / (x1 - x0), 0, 0, -(x1 + x0) / (x1 - x0), 0, 2 / (y1 - y0), 0, -(y1 + y0) / (y1 - y0), 0, 0,
             2 / (z1 - z0), -(z1 + z0) / (z1 - z0), 0, 0, 0, 1);
}

// The box [x0,x1] x [y0,y1] x [z0,z1] as a mesh leaf.
inline Holder box(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Holder b = makeBox(x1 - x0, y1 - y0, z1 - z0, false);
  b->setTransform(Cadmo::Math::translationMatrix(v3f(x0, y0, z0)) * b->transform());
  return b;
}

// The error stream of the current process, captured while alive.
class CerrCapture
{
public:
  CerrCapture() : m_Old(std::cerr.rdbuf(m_Text.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(m_Old); }
  std::string text() const { return m_Text.str(); }
  std::vector<std::string> lines() const
  {
    std::vector<std::string> out;
    std::istringstream in(m_Text.str());
    for (std::string line; std::getline(in, line);) {
      // The loader reports extensions it loads on first use.
      if (line.rfind("glimt - loading", 0) == 0 || line.rfind("[ OK ] GL_", 0) == 0 ||
          line.rfind("[FAIL] GL_", 0) == 0) {
        continue;
      }
      out.push_back(line);
    }
    return out;
  }

private:
  std::ostringstream m_Text;
  std::streambuf *m_Old;
};

// True when 'expected' appears as consecutive lines of 'lines'.
inline bool hasLines(const std::vector<std::string> &lines, const std::vector<std::string> &expected)
{
  for (size_t i = 0; i + expected.size() <= lines.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < expected.size() && all; ++k) {
      all = lines[i + k] == expected[k];
    }
    if (all) {
      return true;
    }
  }
  return false;
}

// Sets the root and prepares it.
inline void setScene(DexelBuffer &b, const Holder &root)
{
  b.context().m_Root = root;
  b.prepareScene();
}

// A resolved or raw record with its height along z (scene units).
struct Event
{
  double z;
  uint32_t facing;
  uint32_t region;
};

// The lists of every pixel, heights from the depth range [z0, z1].
inline std::vector<std::vector<Event>> events(Staxelizer &s, float z0, float z1)
{
  std::vector<std::vector<Event>> out;
  for (const auto &list : abufferTest::walk(s)) {
    std::vector<Event> e;
    for (const auto &f : list) {
      e.push_back(Event{z0 + (1.0 - double(f.depth) / e_MaxDepth) * double(z1 - z0), f.facing, f.data & 0xFFFFu});
    }
    out.push_back(e);
  }
  return out;
}

} // namespace csgDexelTest
