// Whole-tree operations without recursion: the iterative visitor, and on top
// of it the box of a tree, the copy of a tree one node at a time, the lists of
// the nodes below a root (with or without their accumulated transforms) and
// the one-line text of a tree. The native stack they use does not depend on
// the depth of the tree.
#pragma once

#include "CSGTree.h"

#include "Cadmo/Errors/Assert.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Visits every node reachable from a root, depth first (mode 0: pre-order,
// children in index order) or breadth first (mode 1: level order). The
// callback gets (holder of the node, the node's index among its parent's
// children, the datum its parent handed down) and returns the datum for the
// node's children. Empty child holders are skipped.
template <class Datum, class Callback>
class CSGTreeIterativeVisitor
{
public:
  CSGTreeIterativeVisitor(int mode, Callback &callback) : m_Mode(mode), m_Callback(callback) {}

  void visit(const CSGTree::Holder &root, int index, const Datum &datum)
  {
    CADMO_ASSERT(!root.isNull());
    m_Queue.push_front(Item{datum, index, root});
    while (!m_Queue.empty()) {
      Item item = m_Queue.front();
      const CSGTree::Holder &node = item.node;
      CADMO_ASSERT(!node.isNull() && "CSGTreeIterativeVisitor::visit() encountered an empty node");
      Datum childDatum = m_Callback(item.node, item.index, item.datum);
      m_Queue.pop_front();
      CSGTree *n = item.node.raw();
      if (m_Mode == 1) {
        const int count = n->getNumChildren();
        for (int i = 0; i < count; ++i) {
          const CSGTree::Holder &child = n->getChild(i);
          if (!child.isNull()) {
            m_Queue.push_back(Item{childDatum, i, child});
          }
        }
      } else if (m_Mode == 0) {
        const int count = n->getNumChildren();
        for (int i = count - 1; i >= 0; --i) {
          const CSGTree::Holder &child = n->getChild(i);
          if (!child.isNull()) {
            m_Queue.push_front(Item{childDatum, i, child});
          }
        }
      } else {
        CADMO_ASSERT(false);
      }
    }
  }

private:
  struct Item
  {
    Datum datum;
    int index;
    CSGTree::Holder node;
  };

  int m_Mode;
  Callback &m_Callback;
  std::deque<Item> m_Queue;
};

// The box of the tree in the frame of the root's parent; the empty box for an
// empty holder. Leaves are asked for their own box once, inner nodes never.
CSGTree::Box computeBBox(const CSGTree::Holder &root);

// A copy of the tree, one node at a time: same shape, new identifiers, no node
// shared with the source (leaves share what their clone shares: a mesh node
// its mesh, a volume its grids). A subtree used twice is copied twice. Owned
// by the caller.
CSGTree *cloneTree(const CSGTree::Holder &root);

// Appends a holder of every node below the root (not the root itself), in
// depth-first pre-order. Nothing for an empty root.
void collectNodes(const CSGTree::Holder &root, std::vector<CSGTree::Holder> &nodes);

// As collectNodes, each node with P x T(root) x ... x T(node).
void collectNodesWithTransforms(const CSGTree::Holder &root, const Cadmo::Math::m4x4f &p,
                                std::vector<std::pair<CSGTree::Holder, Cadmo::Math::m4x4f>> &nodes);

// The one-line text of the tree: leaves print their own toString, inner nodes
// "(a || b)", "<brush>(x)", "<handle:name>(x)", "<merge>(a,b)",
// "<script:path>(x)". Unlike the nodes' own toString, operations have no
// blanks inside their parentheses and merges no comma after the last child.
std::string treeToString(const CSGTree::Holder &root);

// Inner node kinds defined outside this library (the script node) tell the
// visitors how to copy them and how to open their text.
struct CSGTreeForeignKind
{
  // A copy of the node whose child holders are empty (they are filled through
  // getChild), or null when the node is not of this kind.
  std::function<CSGTree *(CSGTree &node)> shallowCopy;
  // True, with the opening text (for example "<script:file.lua>("), when the
  // node is of this kind.
  std::function<bool(CSGTree &node, std::string &opening)> openingText;
};
void registerForeignKind(const CSGTreeForeignKind &kind);
