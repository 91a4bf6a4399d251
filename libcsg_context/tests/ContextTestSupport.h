// Fixtures of the CSG processing context tests: a headless OpenGL context per
// process (the primitives' shared quad and the GPU table need one), a test
// leaf with a box, a content key and an error flag, the fake primitive made
// for it, and small tree builders.
#pragma once

#include "CSGProcessingContext.h"
#include "PrimitiveFactoryTable.h"
#include "RasterizablePrimitives.h"

#include "CSGTree.h"
#include "CSGTree_brush.h"
#include "CSGTree_magnet.h"
#include "CSGTree_merge.h"
#include "CSGTree_op.h"

#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csgContextTest {

using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

inline Box box(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Box b;
  b.mins = v3f(x0, y0, z0);
  b.maxs = v3f(x1, y1, z1);
  return b;
}

// A primitive leaf of the tests: its box (own coordinates), its content key,
// and what its primitive reports.
struct TestLeaf : public CSGTree
{
  TestLeaf(const Box &b, const std::string &key) : m_Box(b), m_Key(key) {}
  CSGTree *clone() const override { return new TestLeaf(m_Box, m_Key); }
  std::string typeTag() const override { return "<test>"; }
  Box bbox() const override { return m_Box.transformed(m_Transform); }
  std::string hash() const override { return m_Key; }

  Box m_Box;
  std::string m_Key;
  bool m_Fails = false;        // the primitive sets its error flag
  std::string m_ErrorText;     // and reports this text
  bool m_NoObject = false;     // the creator returns null
};

struct FakePrimitive : public RasterizablePrimitives
{
  void load(CSGTree::Holder node) override
  {
    const TestLeaf &leaf = dynamic_cast<const TestLeaf &>(*node);
    m_Box = leaf.m_Box;
    m_Error = leaf.m_Fails;
    m_Text = leaf.m_ErrorText;
    node.release();
  }
  Box &box() override { return m_Box; }
  std::string errorText() override { return m_Text; }

  Box m_Box;
  std::string m_Text;
};

// A factory table serving TestLeaf, counting the objects its creator made.
struct TestFactories
{
  TestFactories()
  {
    table.registerFactory<TestLeaf>([this](CSGTree::Holder node) -> RasterizablePrimitives * {
      if (node.isNull() || dynamic_cast<TestLeaf &>(*node).m_NoObject) {
        return nullptr;
      }
      ++created;
      FakePrimitive *p = new FakePrimitive();
      p->load(node);
      return p;
    });
  }
  PrimitiveFactoryTable table;
  int created = 0;
};

inline void ensureContext()
{
  static bool started = false;
  if (!started) {
    SimpleUI::init(16, 16, "test", 0, 0, false, false, false);
    started = true;
  }
}

class ContextTest : public ::testing::Test
{
protected:
  void SetUp() override { ensureContext(); }
};

inline Holder leaf(const Box &b, const std::string &key = std::string())
{
  return Holder(new TestLeaf(b, key));
}
inline Holder unitLeaf(const std::string &key = std::string())
{
  return leaf(box(0, 0, 0, 1, 1, 1), key);
}
// A unit leaf whose drawing fails with 'text'.
inline Holder failingLeaf(const std::string &text)
{
  Holder h = unitLeaf();
  TestLeaf &leaf = dynamic_cast<TestLeaf &>(*h);
  leaf.m_Fails = true;
  leaf.m_ErrorText = text;
  return h;
}
inline Holder op(int kind, const Holder &a, const Holder &b)
{
  return Holder(new CSGTree_op(kind, a, b));
}
inline Holder unite(const Holder &a, const Holder &b)
{
  return op(CSGTree_op::e_Union, a, b);
}
inline Holder subtract(const Holder &a, const Holder &b)
{
  return op(CSGTree_op::e_Difference, a, b);
}
inline Holder intersect(const Holder &a, const Holder &b)
{
  return op(CSGTree_op::e_Intersection, a, b);
}
inline Holder brush(const Holder &child, int number)
{
  return Holder(new CSGTree_brush(child, number));
}
inline Holder merge(const std::vector<Holder> &children)
{
  return Holder(new CSGTree_merge(children));
}
inline Holder translated(const Holder &h, float x, float y, float z)
{
  h->setTransform(Cadmo::Math::translationMatrix(v3f(x, y, z)));
  return h;
}

// The root's placement key of a node reached through the given transforms.
inline CSGTreeLeafKey keyOf(const Holder &node, const m4x4f &world)
{
  return CSGTreeLeafKey::of(*node, world);
}

inline std::vector<int> hostTable(const CSGProcessingContext &c)
{
  std::vector<int> v;
  for (uint32_t i = 0; i < c.m_NumPrimIds; ++i) {
    v.push_back(c.m_PrimIds2CSGIdsHost[i]);
  }
  return v;
}

} // namespace csgContextTest
