// CSGTree_op: a boolean operation over two shapes: 0 union, 1 difference (first
// minus second), 2 intersection. The children are shared, not copied.
#pragma once

#include "CSGTree.h"

class CSGTree_op : public CSGTree
{
public:
  enum Kind
  {
    e_Union = 0,
    e_Difference = 1,
    e_Intersection = 2
  };

  CSGTree_op(int kind, const Holder &a, const Holder &b);
  ~CSGTree_op() override;

  // Deep copy (the second child is cloned first).
  CSGTree *clone() const override;
  void collectChildren(std::vector<Holder> &children) const override;
  // "<union>", "<difference>" or "<intersection>"
  std::string typeTag() const override;
  // "( " + first + operator + second + " )"
  std::string toString() const override;
  // The children's boxes under the operation's transform (never narrowed).
  Box bbox() const override;
  // Pass the calls down to the children, without recursion.
  bool needsReload() override;
  void reload() override;
  bool isPrimitive() const override;
  int getNumChildren() const override;
  Holder &getChild(int i) override;
  void forEachChild(ChildFunction f) override;

  int kind() const { return m_Kind; }
  const Holder &a() const { return m_A; }
  const Holder &b() const { return m_B; }

  // " || ", " && ! " or " && ": the operator between the operands of a boolean
  // expression whose operands are true inside their shapes.
  std::string glslOperator() const { return glslOperator(m_Kind); }
  // "union", "difference" or "intersection".
  std::string operationName() const { return operationName(m_Kind); }
  static std::string glslOperator(int kind);
  static std::string operationName(int kind);

private:
  int m_Kind;
  Holder m_A;
  Holder m_B;
};
