/*
 * Implements a tree node that puts a name on a single child. Copying, printing, bounds and
 * reloading are handed to CSGTreeStructural, while the node itself only gives access to the child.
 */
#include "CSGTree_handle.h"

#include "CSGTreeStructural.h"

CSGTree_handle::CSGTree_handle(const std::string &name, const Holder &child) : m_Name(name), m_Child(child) {}

CSGTree_handle::~CSGTree_handle() = default;

CSGTree *CSGTree_handle::clone() const
{
  return CSGTreeStructural::clone(*this);
}

void CSGTree_handle::collectChildren(std::vector<Holder> &children) const
{
  // Appends, so holders already in the vector stay; CSGTree_merge overwrites the vector instead.
  children.push_back(m_Child);
}

std::string CSGTree_handle::typeTag() const
{
  return "<handle>";
}

std::string CSGTree_handle::toString() const
{
  return CSGTreeStructural::toString(*this);
}

CSGTree::Box CSGTree_handle::bbox() const
{
  return CSGTreeStructural::bbox(*this);
}

bool CSGTree_handle::isPrimitive() const
{
  return false;
}

int CSGTree_handle::getNumChildren() const
{
  return 1;
}

CSGTree::Holder &CSGTree_handle::getChild(int i)
{
  // Any other index, negative ones included, yields emptyHolder() rather than an error.
  return i == 0 ? m_Child : emptyHolder();
}

void CSGTree_handle::forEachChild(ChildFunction f)
{
  f(m_Child);
}

bool CSGTree_handle::needsReload()
{
  return CSGTreeStructural::needsReload(*this);
}

void CSGTree_handle::reload()
{
  CSGTreeStructural::reload(*this);
}
