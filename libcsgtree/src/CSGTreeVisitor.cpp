/*
 * Walks a scene tree with explicit containers in place of recursion, to compute its box, copy it,
 * list its nodes or print it. The walks go through visitTree, whose callback returns a datum that
 * is handed to the node's children: a list position, the copied parent or an accumulated
 * transform. Box and text gather entries in a linked list and combine them once the walk is over.
 * Copying and printing consult the registry of foreign kinds, so those kinds need registering
 * beforehand.
 */
#include "CSGTreeVisitor.h"

#include "CSGTree_brush.h"
#include "CSGTree_handle.h"
#include "CSGTree_merge.h"
#include "CSGTree_op.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <list>

using Cadmo::Math::m4x4f;
using Holder = CSGTree::Holder;
using Box = CSGTree::Box;

namespace {

// Built on the first call, so a registration made while another file's static objects are being
// constructed still finds a live vector.
std::vector<CSGTreeForeignKind> &foreignKinds()
{
  static std::vector<CSGTreeForeignKind> s_Kinds;
  return s_Kinds;
}

bool foreignOpening(CSGTree &n, std::string &opening)
{
  for (const CSGTreeForeignKind &kind : foreignKinds()) {
    if (kind.openingText && kind.openingText(n, opening)) {
      return true;
    }
  }
  return false;
}

// Deduces the lambda's type, so callers name only the datum. The visitor keeps a reference to the
// callback, valid because the by-value parameter outlives the visit.
template <class Datum, class Callback>
void visitTree(int mode, const Holder &root, int index, const Datum &datum, Callback callback)
{
  CSGTreeIterativeVisitor<Datum, Callback> visitor(mode, callback);
  visitor.visit(root, index, datum);
}

} // namespace

void registerForeignKind(const CSGTreeForeignKind &kind)
{
  foreignKinds().push_back(kind);
}

// ---- box ------------------------------------------------------------------------

namespace {

struct BoxEntry
{
  int numChildren;
  m4x4f transform;
  Box box;
};

} // namespace

Box computeBBox(const Holder &root)
{
  if (root.isNull()) {
    return Box();
  }
  // A list, because the iterators handed down as datums must survive later insertions.
  std::list<BoxEntry> m_BBoxes;
  using Position = std::list<BoxEntry>::iterator;

  // Every entry goes before its parent's and after the entries of its earlier
  // siblings' subtrees: the list ends in post-order.
  visitTree<Position>(0, root, 0, m_BBoxes.end(), [&](const Holder &h, int, const Position &parent) {
    CSGTree &n = *h.raw();
    // Only the children the visit reaches are counted: an empty child holder
    // is skipped by the visit and must not be reduced either.
    int visited = 0;
    const int count = n.getNumChildren();
    for (int i = 0; i < count; ++i) {
      if (!n.getChild(i).isNull()) {
        ++visited;
      }
    }
    // A node with no reachable child supplies its own bbox(), which already includes its
    // transform, so the reduction below does not apply that transform again.
    BoxEntry e{visited, n.transform(), visited > 0 ? Box() : n.bbox()};
    return m_BBoxes.insert(parent, e);
  });

  // When the loop reaches an entry, its children's finished boxes stand directly before it. For A,
  // B, R, where R has two children, the first pass takes B and erases it, the second takes A, and
  // R is left with both boxes moved into its parent's frame.
  for (Position e = m_BBoxes.begin(); e != m_BBoxes.end(); ++e) {
    for (int k = 0; k < e->numChildren; ++k) {
      Position child = std::prev(e);
      e->box.addBox(transformBox(e->transform, child->box));
      m_BBoxes.erase(child);
    }
  }
  CADMO_ASSERT(m_BBoxes.size() == 1);
  return m_BBoxes.front().box;
}

// ---- copy -----------------------------------------------------------------------

namespace {

// Copies one node without its subtree: handles, brushes, merges and operations get empty child
// holders, which cloneTree fills by index as the visit reaches the children.
CSGTree *copyNode(CSGTree &n)
{
  if (CSGTree_handle *handle = dynamic_cast<CSGTree_handle *>(&n)) {
    return new CSGTree_handle(handle->name(), Holder());
  }
  if (CSGTree_brush *brush = dynamic_cast<CSGTree_brush *>(&n)) {
    return new CSGTree_brush(Holder(), brush->brushNumber());
  }
  if (CSGTree_merge *merge = dynamic_cast<CSGTree_merge *>(&n)) {
    std::vector<Holder> empty(merge->children().size());
    return new CSGTree_merge(std::move(empty), CSGTree_merge::AdoptChildren{});
  }
  if (CSGTree_op *op = dynamic_cast<CSGTree_op *>(&n)) {
    return new CSGTree_op(op->kind(), Holder(), Holder());
  }
  for (const CSGTreeForeignKind &kind : foreignKinds()) {
    if (kind.shallowCopy) {
      if (CSGTree *copy = kind.shallowCopy(n)) {
        return copy;
      }
    }
  }
  // Leaves share what their own clone shares.
  return n.clone();
}

} // namespace

CSGTree *cloneTree(const Holder &root)
{
  // The result is held while the copy is built, so that a failure frees it.
  Holder result;
  // Depth-first order copies a parent before its children, so the raw pointer handed down is
  // already owned through result.
  visitTree<CSGTree *>(0, root, 0, nullptr, [&](const Holder &h, int index, CSGTree *const &parent) {
    CSGTree &n = *h.raw();
    CSGTree *c = copyNode(n);
    c->setTransform(n.transform());
    if (parent == nullptr) {
      result = Holder(c);
    } else {
      Holder &slot = parent->getChild(index);
      // An index out of range can yield the one shared empty holder; a child stored there would
      // appear wherever that holder is returned.
      CADMO_ASSERT(&slot != &CSGTree::emptyHolder());
      slot = Holder(c);
    }
    return c;
  });
  // Hand the root over without its holder: the caller puts it into one.
  return result.detach();
}

// ---- node lists -----------------------------------------------------------------

void collectNodes(const Holder &root, std::vector<Holder> &nodes)
{
  if (root.isNull()) {
    return;
  }
  CSGTree *r = root.raw();
  for (int i = 0; i < r->getNumChildren(); ++i) {
    Holder child = r->getChild(i);
    visitTree<int>(0, child, i, 0, [&](const Holder &h, int, const int &) {
      nodes.push_back(h);
      return 0;
    });
  }
}

void collectNodesWithTransforms(const Holder &root, const m4x4f &p, std::vector<std::pair<Holder, m4x4f>> &nodes)
{
  if (root.isNull()) {
    return;
  }
  CSGTree *r = root.raw();
  for (int i = 0; i < r->getNumChildren(); ++i) {
    // The root is not listed, yet its transform counts: a node g under child c gets P x T(root) x
    // T(c) x T(g), built up through the returned datum.
    const m4x4f m0 = p * r->transform();
    Holder child = r->getChild(i);
    visitTree<m4x4f>(0, child, i, m0, [&](const Holder &h, int, const m4x4f &m) {
      const m4x4f a = m * h.raw()->transform();
      nodes.emplace_back(h, a);
      return a;
    });
  }
}

// ---- text -----------------------------------------------------------------------

std::string treeToString(const Holder &root)
{
  std::list<std::string> pieces;
  using Position = std::list<std::string>::iterator;
  struct Place
  {
    std::string separator;
    Position position;
  };

  // Every child goes between its parent's opening text and closing ")", after
  // its earlier siblings, whatever the order of the visit.
  visitTree<Place>(1, root, 0, Place{std::string(), pieces.end()}, [&](const Holder &h, int index, const Place &at) {
    CSGTree &n = *h.raw();
    if (index != 0) {
      pieces.insert(at.position, at.separator);
    }
    if (n.getNumChildren() == 0) {
      pieces.insert(at.position, n.toString());
      return Place{std::string(), at.position};
    }
    // The closing text goes in first because its position is where the children insert. For an
    // operation over a and b the list grows from ( ) to ( a ) to ( a operator b ).
    Position close = pieces.insert(at.position, ")");
    std::string opening;
    std::string separator;
    if (CSGTree_handle *handle = dynamic_cast<CSGTree_handle *>(&n)) {
      opening = "<handle:" + handle->name() + ">(";
    } else if (dynamic_cast<CSGTree_brush *>(&n) != nullptr) {
      opening = "<brush>(";
    } else if (dynamic_cast<CSGTree_merge *>(&n) != nullptr) {
      opening = "<merge>(";
      separator = ",";
    } else if (CSGTree_op *op = dynamic_cast<CSGTree_op *>(&n)) {
      opening = "(";
      separator = op->glslOperator();
    } else if (!foreignOpening(n, opening)) {
      opening = n.typeTag() + "(";
    }
    pieces.insert(close, opening);
    return Place{separator, close};
  });

  size_t length = 0;
  for (const std::string &s : pieces) {
    length += s.size();
  }
  std::string out;
  out.reserve(length);
  for (const std::string &s : pieces) {
    out += s;
  }
  return out;
}
