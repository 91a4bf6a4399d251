// ScalarNode: one node of a scalar linear expression of the scene language: a
// variable, a constant or an operation (+, -, constant * expression). Nodes are
// shared between expressions and equations and never copied; a variable carries
// its own name, so it stays readable whatever became of the expression that made
// it. Values are plain numbers in the script's units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

struct ScalarNode
{
  using Ptr = std::shared_ptr<ScalarNode>;

  enum Kind : int32_t { e_Nil = 0, e_Variable = 1, e_Constant = 2, e_Operation = 3 };
  enum Op : int32_t { e_NoOp = 0, e_Add = 1, e_Subtract = 2, e_Multiply = 3 };

  // A constant: its value. A variable: the value the last solve gave it (0 until
  // then). An operation: always 0.
  float value = 0.0f;
  Ptr left;
  Ptr right;
  int32_t op = e_NoOp;
  int32_t kind = e_Nil;
  // Creation order, increasing over the process: the order of variables and
  // equations in the solver (stable from run to run).
  uint64_t serial = 0;

  ScalarNode();
  // Releases a long chain of operands without recursion.
  ~ScalarNode();
  ScalarNode(const ScalarNode &) = delete;
  ScalarNode &operator=(const ScalarNode &) = delete;

  static Ptr makeConstant(float value);
  // The variable of component 'component' of an expression named 'owner' with
  // 'components' components.
  static Ptr makeVariable(const std::string &owner, int component, int components);
  static Ptr makeOperation(int32_t op, const Ptr &left, const Ptr &right);

  bool isConstant() const { return kind == e_Constant; }
  bool isVariable() const { return kind == e_Variable; }

  // A variable's component name ("p" alone, "p.x", "p.y", "p.z" in a vector);
  // "<nil>", "<cst>", "<op>" or "<unknown>" for the other kinds.
  std::string name() const;
  // The expression as text: names, constants with "%f", operations in
  // parentheses; empty for a nil node. Iterative.
  std::string toString() const;

private:
  std::string m_VariableName;
};

// (coefficient, leaf) with the leaf a variable or a constant node.
using Monomial = std::pair<float, const ScalarNode *>;

// Appends the monomials of the node to 'out' (iterative, post order): a leaf
// gives (1, leaf); a sum the monomials of both sides; a difference those of the
// right side negated; a product the right side's monomials times the left
// constant; a nil node or an unknown operation nothing.
void appendMonomials(const ScalarNode &node, std::vector<Monomial> &out);

// Appends the variable nodes under 'node' that are not in 'seen' yet to 'out',
// and every node visited to 'seen' (a shared operand is walked once).
void appendVariables(ScalarNode &node, std::unordered_set<const ScalarNode *> &seen,
                     std::vector<ScalarNode *> &out);

// A float as "%f" writes it.
std::string formatFixed(float value);
