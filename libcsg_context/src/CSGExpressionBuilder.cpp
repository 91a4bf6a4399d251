// The GLSL expression of one brush: a fully parenthesised boolean text over the
// per-pixel counters Id[0..N-1] and the literal false. Tokens are inserted into
// a list relative to the token of the parent node (before it for a first
// child, after it for the others), then the text is simplified: placeholders
// go, empty operations vanish, doubled and dangling operators are dropped.
// Primitives of a union chain with unshared members need no text of their own:
// the chain's counter stands for all of them.
#include "CSGProcessingContext.h"

#include "CSGTreePasses.h"

#include "CSGTree_brush.h"
#include "CSGTree_handle.h"
#include "CSGTree_merge.h"
#include "CSGTree_op.h"

#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

using Cadmo::Math::m4x4f;
using Holder = CSGTree::Holder;

namespace {

using Tokens = std::list<std::string>;
using Position = Tokens::iterator;

const char *const k_Union = " || ";
const char *const k_Difference = " && ! ";
const char *const k_Intersection = " && ";

bool isOperator(const std::string &t)
{
  return t == k_Union || t == k_Difference || t == k_Intersection;
}

std::string counterText(int id)
{
  return "(Id[" + std::to_string(id) + "]>0)";
}

struct State
{
  int group = -1;
  int filter = -1;
  Position position;
  // A merge's operator tokens: child 0 goes before the first, child i after
  // the i-th. Null for every other parent.
  std::shared_ptr<std::vector<Position>> gaps;
};

// Removes tokens by rebuilding the list in one pass.
template <class Pass>
bool rewrite(std::vector<std::string> &tokens, Pass pass)
{
  std::vector<std::string> out;
  out.reserve(tokens.size());
  pass(tokens, out);
  const bool changed = out.size() != tokens.size();
  tokens.swap(out);
  return changed;
}

std::string simplify(const Tokens &list)
{
  std::vector<std::string> tokens;
  tokens.reserve(list.size());
  for (const std::string &t : list) {
    if (!t.empty()) {
      tokens.push_back(t);
    }
  }
  using V = std::vector<std::string>;
  // "(" operator ")" goes, until none is left. Removals never overlap, so
  // removing each as soon as its ")" arrives gives the same text as repeated
  // passes, in one.
  rewrite(tokens, [](const V &in, V &out) {
    for (const std::string &t : in) {
      out.push_back(t);
      const size_t n = out.size();
      if (n >= 3 && out[n - 1] == ")" && isOperator(out[n - 2]) && out[n - 3] == "(") {
        out.resize(n - 3);
      }
    }
  });
  // Of two equal operators in a row, the first goes.
  rewrite(tokens, [](const V &in, V &out) {
    for (size_t i = 0; i < in.size(); ++i) {
      if (!(isOperator(in[i]) && i + 1 < in.size() && in[i + 1] == in[i])) {
        out.push_back(in[i]);
      }
    }
  });
  // An operator right after "(" or right before ")" goes.
  rewrite(tokens, [](const V &in, V &out) {
    for (size_t i = 0; i < in.size();) {
      if (in[i] == "(" && i + 1 < in.size() && isOperator(in[i + 1])) {
        out.push_back(in[i]);
        i += 2;
      } else if (isOperator(in[i]) && i + 1 < in.size() && in[i + 1] == ")") {
        ++i;
      } else {
        out.push_back(in[i++]);
      }
    }
  });
  // Empty parentheses go, until none are left (in one pass, as above).
  rewrite(tokens, [](const V &in, V &out) {
    for (const std::string &t : in) {
      if (t == ")" && !out.empty() && out.back() == "(") {
        out.pop_back();
      } else {
        out.push_back(t);
      }
    }
  });
  size_t length = 0;
  for (const std::string &t : tokens) {
    length += t.size();
  }
  std::string text;
  text.reserve(length);
  for (const std::string &t : tokens) {
    text += t;
  }
  return text;
}

} // namespace

std::string CSGProcessingContext::buildCSGExpression(int brush) const
{
  Tokens tokens;
  // Inserts the token of a node with the given child index of its parent.
  auto insertAt = [&](const State &at, int index, const std::string &token) -> Position {
    if (at.gaps) {
      const std::vector<Position> &gaps = *at.gaps;
      if (index <= 0) {
        return tokens.insert(gaps.front(), token);
      }
      const size_t gap = std::min(size_t(index - 1), gaps.size() - 1);
      return tokens.insert(std::next(gaps[gap]), token);
    }
    if (index == 0) {
      return tokens.insert(at.position, token);
    }
    return tokens.insert(std::next(at.position), token);
  };

  State first;
  first.filter = brush;
  first.position = tokens.end();
  csgContextPasses::walk<State>(m_Root, first, [&](const Holder &node, int index, const m4x4f &M, const State &in) {
    if (in.filter == -1) {
      return in;
    }
    CSGTree &n = *node.raw();
    State out;
    out.group = in.group;
    out.filter = in.filter;
    if (n.getNumChildren() == 0) {
      std::string text = "false";
      if (n.isPrimitive()) {
        const Key key = Key::of(n, M);
        const bool shared = m_SharedNodes.count(key) != 0;
        auto found = m_NodeToPrimitive.find(key);
        if (in.group != -1 && !shared) {
          text.clear();
        } else if (found != m_NodeToPrimitive.end()) {
          text = counterText(m_Primitives[size_t(found->second)].csgId);
        }
      }
      out.position = insertAt(in, index, text);
      return out;
    }
    if (const CSGTree_op *op = dynamic_cast<const CSGTree_op *>(&n)) {
      CADMO_ASSERT(op->a().raw() != node.raw() && op->b().raw() != node.raw());
      std::string chain;
      auto group = m_UnionGroups.find(Key::of(n, M));
      if (group != m_UnionGroups.end()) {
        CADMO_ASSERT(group->second.second > 0);
        chain = counterText(group->second.first);
        out.group = group->second.first;
      } else if (op->kind() != CSGTree_op::e_Union) {
        out.group = -1;
      }
      const std::string oper = op->glslOperator();
      Position t = insertAt(in, index, oper);
      tokens.insert(t, "(");
      tokens.insert(std::next(t), ")");
      if (op->kind() != CSGTree_op::e_Difference && !chain.empty()) {
        tokens.insert(std::next(t), chain);
        t = tokens.insert(t, oper);
      }
      out.position = t;
      return out;
    }
    if (const CSGTree_brush *b = dynamic_cast<const CSGTree_brush *>(&n)) {
      if (b->brushNumber() == in.filter) {
        out.position = insertAt(in, index, std::string());
      } else {
        insertAt(in, index, "false");
        out.filter = -1;
      }
      return out;
    }
    const int count = n.getNumChildren();
    if (dynamic_cast<const CSGTree_handle *>(&n) != nullptr || count == 1) {
      out.position = insertAt(in, index, std::string());
      return out;
    }
    if (dynamic_cast<const CSGTree_merge *>(&n) != nullptr) {
      // A merge is an n-ary union: "(" c0 " || " c1 " || " ... ")".
      auto gaps = std::make_shared<std::vector<Position>>();
      Position t = insertAt(in, index, k_Union);
      tokens.insert(t, "(");
      gaps->push_back(t);
      for (int k = 2; k < count; ++k) {
        t = tokens.insert(std::next(t), k_Union);
        gaps->push_back(t);
      }
      tokens.insert(std::next(t), ")");
      out.position = gaps->front();
      out.gaps = gaps;
      return out;
    }
    insertAt(in, index, "false");
    out.filter = -1;
    return out;
  });
  // A tree whose only inner nodes lead to empty child holders (a script not
  // run yet) leaves no token: the brush is empty.
  std::string text = simplify(tokens);
  return text.empty() ? std::string("false") : text;
}
