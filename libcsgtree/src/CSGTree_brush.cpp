/*
 * Holds one child and a brush number. Cloning, text, box and reloading are handed to the
 * CSGTreeStructural functions with this node as argument, while the child accessors answer
 * directly from m_Child.
 */
#include "CSGTree_brush.h"

#include "CSGTreeStructural.h"

CSGTree_brush::CSGTree_brush(const Holder &child, int brushNumber) : m_Child(child), m_BrushNumber(brushNumber) {}

CSGTree_brush::~CSGTree_brush() = default;

CSGTree *CSGTree_brush::clone() const
{
  return CSGTreeStructural::clone(*this);
}

void CSGTree_brush::collectChildren(std::vector<Holder> &children) const
{
  if (!m_Child.isNull()) {
    children.push_back(m_Child);
  }
}

std::string CSGTree_brush::typeTag() const
{
  return "<brush>";
}

std::string CSGTree_brush::toString() const
{
  return CSGTreeStructural::toString(*this);
}

CSGTree::Box CSGTree_brush::bbox() const
{
  return CSGTreeStructural::bbox(*this);
}

bool CSGTree_brush::isPrimitive() const
{
  return false;
}

int CSGTree_brush::getNumChildren() const
{
  // Stays 1 even when the child holder is empty, so callers must test the holder; collectChildren
  // leaves an empty one out.
  return 1;
}

CSGTree::Holder &CSGTree_brush::getChild(int i)
{
  return i == 0 ? m_Child : emptyHolder();
}

void CSGTree_brush::forEachChild(ChildFunction f)
{
  f(m_Child);
}

bool CSGTree_brush::needsReload()
{
  return CSGTreeStructural::needsReload(*this);
}

void CSGTree_brush::reload()
{
  CSGTreeStructural::reload(*this);
}
