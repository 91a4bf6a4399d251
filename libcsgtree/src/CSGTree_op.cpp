/*
 * Implements a two-operand boolean node. An integer kind selects the operator text and the name,
 * which also forms the type tag. The operand order matters because a difference subtracts the
 * second from the first, so collecting, indexing and visiting all go first operand, then second.
 */
#include "CSGTree_op.h"

#include "CSGTreeStructural.h"

#include "Cadmo/Errors/Assert.h"

CSGTree_op::CSGTree_op(int kind, const Holder &a, const Holder &b) : m_Kind(kind), m_A(a), m_B(b) {}

CSGTree_op::~CSGTree_op() = default;

std::string CSGTree_op::glslOperator(int kind)
{
  switch (kind) {
  case e_Union:
    return " || ";
  case e_Difference:
    // Placed between operands A and B this reads "A && ! B", true for points inside A and outside
    // B.
    return " && ! ";
  case e_Intersection:
    return " && ";
  default:
    CADMO_ASSERT(false);
  }
  // Reached only by an unknown kind, if the assertion lets execution go on.
  return "";
}

std::string CSGTree_op::operationName(int kind)
{
  switch (kind) {
  case e_Union:
    return "union";
  case e_Difference:
    return "difference";
  case e_Intersection:
    return "intersection";
  default:
    CADMO_ASSERT(false);
  }
  return "";
}

CSGTree *CSGTree_op::clone() const
{
  return CSGTreeStructural::clone(*this);
}

void CSGTree_op::collectChildren(std::vector<Holder> &children) const
{
  children.push_back(m_A);
  children.push_back(m_B);
}

std::string CSGTree_op::typeTag() const
{
  return "<" + operationName() + ">";
}

std::string CSGTree_op::toString() const
{
  return CSGTreeStructural::toString(*this);
}

CSGTree::Box CSGTree_op::bbox() const
{
  return CSGTreeStructural::bbox(*this);
}

bool CSGTree_op::isPrimitive() const
{
  return false;
}

int CSGTree_op::getNumChildren() const
{
  return 2;
}

CSGTree::Holder &CSGTree_op::getChild(int i)
{
  if (i == 0) {
    return m_A;
  }
  if (i == 1) {
    return m_B;
  }
  // Indices other than 0 and 1 get the empty holder.
  return emptyHolder();
}

void CSGTree_op::forEachChild(ChildFunction f)
{
  f(m_A);
  f(m_B);
}

bool CSGTree_op::needsReload()
{
  return CSGTreeStructural::needsReload(*this);
}

void CSGTree_op::reload()
{
  CSGTreeStructural::reload(*this);
}
