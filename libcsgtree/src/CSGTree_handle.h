// CSGTree_handle: names its one child (the application wraps every mesh file it
// loads in a handle named after the file). The child is shared, not copied.
#pragma once

#include "CSGTree.h"

class CSGTree_handle : public CSGTree
{
public:
  CSGTree_handle(const std::string &name, const Holder &child);
  ~CSGTree_handle() override;

  // Deep copy: a new handle with the same name over a clone of the child.
  CSGTree *clone() const override;
  void collectChildren(std::vector<Holder> &children) const override;
  std::string typeTag() const override;
  // "<handle:" + name + ">(" + child + ")"
  std::string toString() const override;
  Box bbox() const override;
  // Pass the calls down to the children, without recursion.
  bool needsReload() override;
  void reload() override;
  bool isPrimitive() const override;
  int getNumChildren() const override;
  Holder &getChild(int i) override;
  void forEachChild(ChildFunction f) override;

  const std::string &name() const { return m_Name; }
  const Holder &child() const { return m_Child; }

private:
  std::string m_Name;
  Holder m_Child;
};
