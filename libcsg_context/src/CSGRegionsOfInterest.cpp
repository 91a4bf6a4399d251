// The regions of interest of the records: where a primitive's fragments can
// still change the scene. What a difference subtracts only matters inside what
// it subtracts from; each operand of an intersection only matters inside the
// other; unions (and merges, n-ary unions) restrict nothing.
//
// The pass works on a flat list of the tree's nodes in pre-order. Going
// backwards it computes every node's box as far as the result is concerned;
// going forwards it hands every node the clip box its ancestors impose (clips
// compose by intersection). A leaf's entry is its box clipped once by that
// box, and a record serving several places ends with the union of its
// clipped entries. No maps of boxes are copied or merged: linear in nodes.
#include "CSGProcessingContext.h"

#include "CSGTreePasses.h"

#include "CSGTree_op.h"

#include <cstdint>

using Cadmo::Math::m4x4f;
using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;

namespace {

// The box e clipped by c: empty when they are apart on some axis (boxes that
// only touch still overlap), else their common part.
Box clipBox(const Box &e, const Box &c)
{
  for (int i = 0; i < 3; ++i) {
    if (c.mins[i] > e.maxs[i] || e.mins[i] > c.maxs[i]) {
      return Box();
    }
  }
  Box r;
  for (int i = 0; i < 3; ++i) {
    r.mins[i] = std::max(e.mins[i], c.mins[i]);
    r.maxs[i] = std::min(e.maxs[i], c.maxs[i]);
  }
  return r;
}

struct Clip
{
  bool active = false;
  Box box;

  Clip by(const Box &c) const
  {
    Clip r;
    r.active = true;
    r.box = active ? clipBox(box, c) : c;
    return r;
  }
  Box apply(const Box &e) const { return active ? clipBox(e, box) : e; }
};

struct Item
{
  int32_t parent;
  int32_t childIndex;
  int32_t record; // -1: no record (or not a leaf)
  uint8_t kind;   // operation kind of a binary node
  bool binary;    // an operation with both operands present
  bool leaf;
  // Binary node: the boxes of its two operands. Leaf: its own box. Other
  // nodes: the union of their children's boxes.
  Box slot[2];
  Clip clip;
};

} // namespace

void CSGProcessingContext::computeRegionsOfInterest()
{
  std::vector<Item> items;
  csgContextPasses::walk<int32_t>(m_Root, -1, [&](const Holder &node, int index, const m4x4f &M, const int32_t &parent) {
    CSGTree &n = *node.raw();
    Item it;
    it.parent = parent;
    it.childIndex = index;
    it.record = -1;
    it.kind = 0;
    const int visited = csgContextPasses::numVisitedChildren(n);
    it.leaf = visited == 0;
    it.binary = false;
    if (it.leaf) {
      auto found = m_NodeToPrimitive.find(Key::of(n, M));
      if (found != m_NodeToPrimitive.end()) {
        const PrimitiveRecord &r = m_Primitives[size_t(found->second)];
        it.record = found->second;
        it.slot[0] = r.object->box().transformed(r.transform);
      }
    } else if (const CSGTree_op *op = dynamic_cast<const CSGTree_op *>(&n)) {
      if (visited == 2) {
        it.binary = true;
        it.kind = uint8_t(op->kind());
        CADMO_ASSERT(op->kind() >= CSGTree_op::e_Union && op->kind() <= CSGTree_op::e_Intersection);
      }
    }
    items.push_back(it);
    return int32_t(items.size()) - 1;
  });

  // Children before parents: every node's box, handed to its parent.
  for (size_t k = items.size(); k-- > 0;) {
    Item &x = items[k];
    Box box;
    if (x.leaf) {
      box = x.slot[0];
    } else if (x.binary) {
      switch (x.kind) {
      case CSGTree_op::e_Union:
        box = x.slot[0];
        box.addBox(x.slot[1]);
        break;
      case CSGTree_op::e_Difference:
        box = x.slot[0];
        break;
      default:
        box = clipBox(x.slot[0], x.slot[1]);
        break;
      }
    } else {
      box = x.slot[0];
    }
    if (x.parent >= 0) {
      Item &p = items[size_t(x.parent)];
      if (p.binary) {
        p.slot[x.childIndex == 0 ? 0 : 1] = box;
      } else {
        p.slot[0].addBox(box);
      }
    }
  }

  for (PrimitiveRecord &r : m_Primitives) {
    r.roi = Box();
    r.done = false;
  }
  // Parents before children: the clip of every node, and the leaves' entries.
  for (Item &x : items) {
    if (x.parent >= 0) {
      const Item &p = items[size_t(x.parent)];
      x.clip = p.clip;
      if (p.binary) {
        const bool second = x.childIndex != 0;
        if (p.kind == CSGTree_op::e_Difference && second) {
          x.clip = p.clip.by(p.slot[0]);
        } else if (p.kind == CSGTree_op::e_Intersection) {
          x.clip = p.clip.by(p.slot[second ? 0 : 1]);
        }
      }
    }
    if (x.record >= 0) {
      m_Primitives[size_t(x.record)].roi.addBox(x.clip.apply(x.slot[0]));
    }
  }
}
