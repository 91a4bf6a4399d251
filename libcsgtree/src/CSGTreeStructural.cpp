#include "CSGTreeStructural.h"

#include "CSGTree_brush.h"
#include "CSGTree_handle.h"
#include "CSGTree_merge.h"
#include "CSGTree_op.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <typeinfo>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;
using Box = CSGTree::Box;

namespace {

enum class Kind
{
  Other,
  Brush,
  Handle,
  Op,
  Merge
};

// Exact kinds only: a class derived from one of these is reached through its
// own (virtual) operations.
Kind kindOf(const CSGTree &n)
{
  const std::type_info &t = typeid(n);
  if (t == typeid(CSGTree_op)) {
    return Kind::Op;
  }
  if (t == typeid(CSGTree_brush)) {
    return Kind::Brush;
  }
  if (t == typeid(CSGTree_merge)) {
    return Kind::Merge;
  }
  if (t == typeid(CSGTree_handle)) {
    return Kind::Handle;
  }
  return Kind::Other;
}

// The kind of the node whose own operation was called (it may be of a class
// derived from a structural kind).
Kind rootKindOf(const CSGTree &n)
{
  if (dynamic_cast<const CSGTree_op *>(&n) != nullptr) {
    return Kind::Op;
  }
  if (dynamic_cast<const CSGTree_brush *>(&n) != nullptr) {
    return Kind::Brush;
  }
  if (dynamic_cast<const CSGTree_merge *>(&n) != nullptr) {
    return Kind::Merge;
  }
  if (dynamic_cast<const CSGTree_handle *>(&n) != nullptr) {
    return Kind::Handle;
  }
  return Kind::Other;
}

int numOperands(const CSGTree &n, Kind k)
{
  if (k == Kind::Op) {
    return 2;
  }
  if (k == Kind::Merge) {
    return int(static_cast<const CSGTree_merge &>(n).children().size());
  }
  return 1;
}

// Operand i in evaluation order; an operation gives its second child first
// when 'secondFirst' is set.
const Holder &operand(const CSGTree &n, Kind k, int i, bool secondFirst)
{
  switch (k) {
  case Kind::Op: {
    const CSGTree_op &op = static_cast<const CSGTree_op &>(n);
    const bool first = secondFirst ? i == 1 : i == 0;
    return first ? op.a() : op.b();
  }
  case Kind::Merge:
    return static_cast<const CSGTree_merge &>(n).children()[unsigned(i)];
  case Kind::Brush:
    return static_cast<const CSGTree_brush &>(n).child();
  case Kind::Handle:
    return static_cast<const CSGTree_handle &>(n).child();
  default:
    break;
  }
  return CSGTree::emptyHolder();
}

// Post-order evaluation: 'leaf' gives the result of a node of another kind,
// 'combine' the result of a structural node from its operands' results (in
// evaluation order). Results wait on one shared stack.
template <class R, class Leaf, class Combine>
R fold(const CSGTree &root, bool secondFirst, Leaf leaf, Combine combine)
{
  struct Frame
  {
    const CSGTree *node;
    Kind kind;
    int next;
    int count;
    size_t base;
  };
  std::vector<Frame> frames;
  std::vector<R> results;
  const Kind rootKind = rootKindOf(root);
  frames.push_back(Frame{&root, rootKind, 0, numOperands(root, rootKind), 0});

  for (;;) {
    Frame &f = frames.back();
    if (f.next < f.count) {
      const Holder &h = operand(*f.node, f.kind, f.next, secondFirst);
      f.next += 1;
      const CSGTree &child = *h; // an empty operand throws "Invalid pointer !"
      const Kind k = kindOf(child);
      if (k == Kind::Other) {
        results.push_back(leaf(child));
      } else {
        frames.push_back(Frame{&child, k, 0, numOperands(child, k), results.size()});
      }
      continue;
    }
    R r = combine(*f.node, f.kind, results.data() + f.base, f.count);
    results.resize(f.base);
    frames.pop_back();
    if (frames.empty()) {
      return r;
    }
    results.push_back(std::move(r));
  }
}

} // namespace

namespace CSGTreeStructural {

std::string toString(const CSGTree &root)
{
  // Pieces are produced in text order: each task is either a node to expand
  // or literal text.
  struct Task
  {
    const CSGTree *node;
    std::string text;
  };
  std::string out;
  std::vector<Task> tasks;
  tasks.push_back(Task{&root, std::string()});

  while (!tasks.empty()) {
    Task t = std::move(tasks.back());
    tasks.pop_back();
    if (t.node == nullptr) {
      out += t.text;
      continue;
    }
    const CSGTree &n = *t.node;
    const Kind k = t.node == &root ? rootKindOf(n) : kindOf(n);
    if (k == Kind::Other) {
      out += n.toString();
      continue;
    }
    // Pushed in reverse: the last piece first.
    switch (k) {
    case Kind::Op: {
      const CSGTree_op &op = static_cast<const CSGTree_op &>(n);
      const std::string glsl = op.glslOperator();
      tasks.push_back(Task{nullptr, " )"});
      tasks.push_back(Task{op.b().operator->(), std::string()});
      tasks.push_back(Task{nullptr, glsl});
      tasks.push_back(Task{op.a().operator->(), std::string()});
      out += "( ";
      break;
    }
    case Kind::Merge: {
      const std::vector<Holder> &children = static_cast<const CSGTree_merge &>(n).children();
      tasks.push_back(Task{nullptr, ")"});
      for (size_t i = children.size(); i-- > 0;) {
        tasks.push_back(Task{nullptr, ","});
        tasks.push_back(Task{children[i].operator->(), std::string()});
      }
      out += "<merge>(";
      break;
    }
    case Kind::Brush: {
      const CSGTree_brush &brush = static_cast<const CSGTree_brush &>(n);
      tasks.push_back(Task{nullptr, ")"});
      tasks.push_back(Task{brush.child().operator->(), std::string()});
      out += "<brush>(";
      break;
    }
    case Kind::Handle: {
      const CSGTree_handle &handle = static_cast<const CSGTree_handle &>(n);
      tasks.push_back(Task{nullptr, ")"});
      tasks.push_back(Task{handle.child().operator->(), std::string()});
      out += "<handle:" + handle.name() + ">(";
      break;
    }
    default:
      break;
    }
  }
  return out;
}

CSGTree *clone(const CSGTree &root)
{
  Holder top = fold<Holder>(
      root, true, [](const CSGTree &leaf) { return Holder(leaf.clone()); },
      [&](const CSGTree &n, Kind k, Holder *copies, int count) {
        CSGTree *c = nullptr;
        switch (k) {
        case Kind::Op: {
          const CSGTree_op &op = static_cast<const CSGTree_op &>(n);
          // copies[0] is the second operand's clone, copies[1] the first's.
          c = new CSGTree_op(op.kind(), copies[1], copies[0]);
          break;
        }
        case Kind::Merge: {
          std::vector<Holder> children(copies, copies + count);
          c = new CSGTree_merge(std::move(children), CSGTree_merge::AdoptChildren{});
          break;
        }
        case Kind::Brush:
          c = new CSGTree_brush(copies[0], static_cast<const CSGTree_brush &>(n).brushNumber());
          break;
        case Kind::Handle:
          c = new CSGTree_handle(static_cast<const CSGTree_handle &>(n).name(), copies[0]);
          break;
        default:
          break;
        }
        c->setTransform(n.transform());
        return Holder(c);
      });
  return top.detach();
}

Box operationBox(const m4x4f &m, const Box &a, const Box &c)
{
  Box r;
  for (const Box *b : {&a, &c}) {
    int axis = -1;
    for (int i = 0; i < 3; ++i) {
      if (b->mins[i] != b->maxs[i]) {
        axis = i;
        break;
      }
    }
    if (axis < 0 || b->mins[axis] > b->maxs[axis]) {
      continue;
    }
    for (int corner = 0; corner < 8; ++corner) {
      v3f p((corner & 1) ? b->maxs[0] : b->mins[0], (corner & 2) ? b->maxs[1] : b->mins[1],
            (corner & 4) ? b->maxs[2] : b->mins[2]);
      r.addPoint(m.mulPoint(p));
    }
  }
  return r;
}

Box bbox(const CSGTree &root)
{
  return fold<Box>(
      root, false, [](const CSGTree &leaf) { return leaf.bbox(); },
      [](const CSGTree &n, Kind k, Box *boxes, int count) {
        if (k == Kind::Op) {
          return operationBox(n.transform(), boxes[0], boxes[1]);
        }
        Box content;
        for (int i = 0; i < count; ++i) {
          content.addBox(boxes[i]);
        }
        return transformBox(n.transform(), content);
      });
}

namespace {

// Calls f on every node below root in pre-order, descending through the
// structural kinds (whose reload operations only pass the call down) and
// handing every other node to f, which asks it through its own operation.
template <class F>
void passDown(CSGTree &root, F f)
{
  struct Frame
  {
    CSGTree *node;
    int next;
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{&root, 0});
  while (!frames.empty()) {
    Frame &top = frames.back();
    if (top.next >= top.node->getNumChildren()) {
      frames.pop_back();
      continue;
    }
    CSGTree &child = *top.node->getChild(top.next); // empty: "Invalid pointer !"
    top.next += 1;
    if (kindOf(child) == Kind::Other) {
      f(child);
    } else {
      frames.push_back(Frame{&child, 0});
    }
  }
}

} // namespace

bool needsReload(CSGTree &root)
{
  bool result = false;
  passDown(root, [&](CSGTree &n) {
    const bool child = n.needsReload();
    result = result || child;
  });
  return result;
}

void reload(CSGTree &root)
{
  passDown(root, [](CSGTree &n) { n.reload(); });
}

} // namespace CSGTreeStructural
