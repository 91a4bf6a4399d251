/*
 * Builds arithmetic expressions as graphs of shared nodes, with constants and variables as leaves
 * and sums, differences and products above them, and turns them into text, a flat list of
 * monomials or a list of variables. Nodes are held by shared pointers, so one node may be an
 * operand of several others. The walks and the destructor keep their own stacks instead of
 * recursing, so a very deep expression cannot exhaust the call stack. Monomials and collected
 * variables point into the graph without owning it, so the expression must outlive them.
 */
#include "ScalarNode.h"

#include "Cadmo/Errors/Assert.h"

#include <atomic>
#include <cstdio>

namespace {

// The only state nodes share outside their operands. Relaxed order is enough, as serials need only
// be distinct, not order other memory accesses.
std::atomic<uint64_t> g_NextSerial{1};

} // namespace

ScalarNode::ScalarNode() : serial(g_NextSerial.fetch_add(1, std::memory_order_relaxed)) {}

ScalarNode::~ScalarNode()
{
  if (!left && !right) {
    return;
  }
  // Operands only this node holds are taken apart here, one level at a time,
  // so that no destructor recurses.
  std::vector<Ptr> pending;
  if (left) {
    pending.push_back(std::move(left));
  }
  if (right) {
    pending.push_back(std::move(right));
  }
  while (!pending.empty()) {
    Ptr node = std::move(pending.back());
    pending.pop_back();
    // Here 'node' is the last owner, so its operands can be moved out and it dies with none, its
    // destructor returning at once. A node that others still hold only loses this reference. If
    // both operands are the same node, the first pop sees two owners and the second takes it
    // apart.
    if (node.use_count() == 1) {
      if (node->left) {
        pending.push_back(std::move(node->left));
      }
      if (node->right) {
        pending.push_back(std::move(node->right));
      }
    }
  }
}

ScalarNode::Ptr ScalarNode::makeConstant(float value)
{
  Ptr node = std::make_shared<ScalarNode>();
  node->kind = e_Constant;
  node->value = value;
  return node;
}

// A single component keeps the bare name; otherwise an axis is added, so component 1 of 3 of "p"
// is "p.y".
ScalarNode::Ptr ScalarNode::makeVariable(const std::string &owner, int component, int components)
{
  Ptr node = std::make_shared<ScalarNode>();
  node->kind = e_Variable;
  if (components == 1) {
    node->m_VariableName = owner;
  } else {
    static const char s_Axes[] = {'x', 'y', 'z', 'w'};
    CADMO_ASSERT(component >= 0 && component < 4);
    node->m_VariableName = owner + "." + s_Axes[component];
  }
  return node;
}

// Nothing is checked here. For a product, appendMonomials relies on the left operand being a
// constant leaf.
ScalarNode::Ptr ScalarNode::makeOperation(int32_t op, const Ptr &left, const Ptr &right)
{
  Ptr node = std::make_shared<ScalarNode>();
  node->kind = e_Operation;
  node->op = op;
  node->left = left;
  node->right = right;
  return node;
}

std::string ScalarNode::name() const
{
  switch (kind) {
  case e_Variable:
    return m_VariableName;
  case e_Nil:
    return "<nil>";
  case e_Constant:
    return "<cst>";
  case e_Operation:
    return "<op>";
  default:
    return "<unknown>";
  }
}

// Fixed notation with six decimals and no exponent: 2 gives "2.000000", and magnitudes below half
// a millionth come out as zero.
std::string formatFixed(float value)
{
  char buffer[64];
  int n = std::snprintf(buffer, sizeof(buffer), "%f", double(value));
  if (n >= 0 && size_t(n) < sizeof(buffer)) {
    return buffer;
  }
  // Very large magnitudes need more room.
  std::string text(size_t(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%f", double(value));
  text.resize(size_t(n));
  return text;
}

// Each operation gets its own parentheses, so no precedence is needed: x plus twice y reads "(x +
// (2.000000 * y))".
std::string ScalarNode::toString() const
{
  // A stack of nodes still to write and of fixed pieces of text (node null).
  struct Item
  {
    const ScalarNode *node;
    const char *text;
  };
  std::string out;
  std::vector<Item> stack{{this, nullptr}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.node == nullptr) {
      out += item.text;
      continue;
    }
    const ScalarNode &n = *item.node;
    switch (n.kind) {
    case e_Variable:
      out += n.m_VariableName;
      break;
    case e_Constant:
      out += formatFixed(n.value);
      break;
    case e_Operation: {
      const char *symbol = n.op == e_Add ? " + " : (n.op == e_Subtract ? " - " : " * ");
      out += "(";
      // The stack hands back the last piece first, so the pieces are pushed from the closing
      // parenthesis back to the left operand.
      stack.push_back({nullptr, ")"});
      if (n.right) {
        stack.push_back({n.right.get(), nullptr});
      }
      stack.push_back({nullptr, symbol});
      if (n.left) {
        stack.push_back({n.left.get(), nullptr});
      }
      break;
    }
    default:
      break;
    }
  }
  return out;
}

// Appends the expression as a sum of (coefficient, leaf) pairs, leaving earlier entries of 'out'
// alone. For x - 2 * y, the product turns (1, 2) and (1, y) into (2, y), and the difference makes
// it (-2, y) after (1, x). Equal variables are not merged, and a constant term keeps its value in
// its leaf.
void appendMonomials(const ScalarNode &node, std::vector<Monomial> &out)
{
  // Post order: an operation combines the monomials its two operands left at
  // the end of 'out' (the left operand's from 'start', the right one's from
  // 'middle').
  struct Frame
  {
    const ScalarNode *node;
    size_t start;
    size_t middle;
    int stage;
  };
  std::vector<Frame> stack{{&node, 0, 0, 0}};
  while (!stack.empty()) {
    Frame &frame = stack.back();
    const ScalarNode &n = *frame.node;
    if (n.kind == ScalarNode::e_Variable || n.kind == ScalarNode::e_Constant) {
      out.emplace_back(1.0f, &n);
      stack.pop_back();
      continue;
    }
    // A nil node or an unknown operation adds no monomials.
    if (n.kind != ScalarNode::e_Operation || n.op < ScalarNode::e_Add || n.op > ScalarNode::e_Multiply) {
      stack.pop_back();
      continue;
    }
    if (frame.stage == 0) {
      frame.stage = 1;
      frame.start = out.size();
      if (n.left) {
        stack.push_back({n.left.get(), 0, 0, 0}); // 'frame' is not used past this
      }
      continue;
    }
    if (frame.stage == 1) {
      frame.stage = 2;
      // Known only now: the left operand's monomials are complete, and the right one's start here.
      frame.middle = out.size();
      if (n.right) {
        stack.push_back({n.right.get(), 0, 0, 0});
      }
      continue;
    }
    const size_t start = frame.start;
    const size_t middle = frame.middle;
    stack.pop_back();
    if (n.op == ScalarNode::e_Subtract) {
      for (size_t i = middle; i < out.size(); ++i) {
        out[i].first = -out[i].first;
      }
    } else if (n.op == ScalarNode::e_Multiply) {
      // The operators put a constant leaf on the left of every product.
      CADMO_ASSERT(middle - start == 1);
      CADMO_ASSERT(out[start].second->isConstant());
      const float coefficient = out[start].first;
      const float constant = out[start].second->value;
      // The constant spreads over the whole right operand: 2 * (x + 3) gives (2, x) and (2, 3),
      // the latter worth 6.
      for (size_t i = middle; i < out.size(); ++i) {
        out[i].first = out[i].first * coefficient * constant;
      }
      // Erased last, since removing it shifts the monomials that the loop indexes from 'middle'.
      out.erase(out.begin() + std::ptrdiff_t(start));
    }
  }
}

// Lists variables in left-to-right order of first sight. 'seen' belongs to the caller, so passing
// the same set for several expressions lists a shared variable node once.
void appendVariables(ScalarNode &node, std::unordered_set<const ScalarNode *> &seen,
                     std::vector<ScalarNode *> &out)
{
  std::vector<ScalarNode *> stack{&node};
  while (!stack.empty()) {
    ScalarNode *n = stack.back();
    stack.pop_back();
    // Also stops a shared subexpression from being walked again, which could otherwise multiply
    // the work at every level.
    if (!seen.insert(n).second) {
      continue;
    }
    if (n->isVariable()) {
      out.push_back(n);
    }
    if (n->right) {
      stack.push_back(n->right.get());
    }
    if (n->left) {
      stack.push_back(n->left.get());
    }
  }
}
