/*
 * Implements a node that joins a list of children, kept in the order given. Whole-tree work goes
 * to CSGTreeStructural, and the code here builds the list and gives access to it.
 */
#include "CSGTree_merge.h"

#include "CSGTreeStructural.h"

#include "Cadmo/Errors/Assert.h"

#include <typeinfo>

CSGTree_merge::CSGTree_merge(const std::vector<Holder> &tomerge)
{
  CADMO_ASSERT(!tomerge.empty());
  m_Children.reserve(tomerge.size());
  for (const Holder &h : tomerge) {
    // Null entries fail the first test and are stored as they are; the test also keeps the cast
    // from looking at a null node.
    if (!h.isNull() && dynamic_cast<const CSGTree_merge *>(h.raw()) != nullptr) {
      m_Children.emplace_back(h->clone());
    } else {
      m_Children.push_back(h);
    }
  }
}

CSGTree_merge::CSGTree_merge(std::vector<Holder> &&children, AdoptChildren) : m_Children(std::move(children))
{
  // Checks the member because the parameter has already been moved from.
  CADMO_ASSERT(!m_Children.empty());
}

CSGTree_merge::~CSGTree_merge() = default;

CSGTree *CSGTree_merge::clone() const
{
  return CSGTreeStructural::clone(*this);
}

void CSGTree_merge::collectChildren(std::vector<Holder> &children) const
{
  children = m_Children;
}

std::string CSGTree_merge::typeTag() const
{
  return "<merge>";
}

std::string CSGTree_merge::toString() const
{
  return CSGTreeStructural::toString(*this);
}

CSGTree::Box CSGTree_merge::bbox() const
{
  return CSGTreeStructural::bbox(*this);
}

bool CSGTree_merge::isPrimitive() const
{
  return false;
}

int CSGTree_merge::getNumChildren() const
{
  return int(m_Children.size());
}

CSGTree::Holder &CSGTree_merge::getChild(int i)
{
  // The cast folds both bounds into one test: -1 becomes 4294967295, which is past the end.
  if (unsigned(i) < m_Children.size()) {
    return m_Children[unsigned(i)];
  }
  return emptyHolder();
}

void CSGTree_merge::forEachChild(ChildFunction f)
{
  for (Holder &h : m_Children) {
    f(h);
  }
}

bool CSGTree_merge::needsReload()
{
  return CSGTreeStructural::needsReload(*this);
}

void CSGTree_merge::reload()
{
  CSGTreeStructural::reload(*this);
}
