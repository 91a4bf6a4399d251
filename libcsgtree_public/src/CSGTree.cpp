/*
 * Gives tree nodes their childless defaults. The reload walks recurse through the virtual
 * getNumChildren and getChild, so a kind that overrides those two inherits both walks. A single
 * true answer makes reloadIfNeeded reload every child, not just the changed one.
 */
#include "CSGTree.h"

using Cadmo::Math::m4x4f;

CSGTree::CSGTree() : m_Transform(m4x4f::identity())
{
  m_UniqueID.generate();
  ++s_NumLiveNodes;
}

CSGTree::~CSGTree()
{
  --s_NumLiveNodes;
}

CSGTree *CSGTree::clone() const
{
  return new CSGTree();
}

void CSGTree::collectChildren(std::vector<Holder> &) const {}

std::string CSGTree::typeTag() const
{
  return "<empty>";
}

std::string CSGTree::toString() const
{
  return "empty";
}

CSGTree::Box CSGTree::bbox() const
{
  return Box();
}

bool CSGTree::needsReload()
{
  bool result = false;
  for (int i = 0; i < getNumChildren(); ++i) {
    // Every child is asked, so each one notices its own changes.
    const bool child = getChild(i)->needsReload();
    // Calling needsReload inside the || would skip the remaining children after the first true.
    result = result || child;
  }
  return result;
}

void CSGTree::reload()
{
  for (int i = 0; i < getNumChildren(); ++i) {
    getChild(i)->reload();
  }
}

void CSGTree::reloadIfNeeded()
{
  if (needsReload()) {
    reload();
  }
}

bool CSGTree::hasErrors() const
{
  return false;
}

bool CSGTree::equivalentTransforms(const m4x4f &a, const m4x4f &b) const
{
  return a == b;
}

bool CSGTree::isPrimitive() const
{
  return true;
}

int CSGTree::getNumChildren() const
{
  return 0;
}

CSGTree::Holder &CSGTree::getChild(int)
{
  return emptyHolder();
}

void CSGTree::forEachChild(ChildFunction) {}

std::string CSGTree::hash() const
{
  return "";
}

CSGTree::Holder &CSGTree::emptyHolder()
{
  // Built on first use and shared by all callers, so a node stored here would appear in every
  // empty slot.
  static Holder s_Empty;
  return s_Empty;
}
