// CSGTree_brush: puts its one child into one of the numbered brushes (0 to 255,
// enforced by the callers) of the print. The child is shared, not copied.
#pragma once

#include "CSGTree.h"

class CSGTree_brush : public CSGTree
{
public:
  CSGTree_brush(const Holder &child, int brushNumber);
  ~CSGTree_brush() override;

  // Deep copy: a new brush with the same number over a clone of the child.
  CSGTree *clone() const override;
  // Appends a copy of the child holder unless it is empty.
  void collectChildren(std::vector<Holder> &children) const override;
  std::string typeTag() const override;
  // "<brush>(" + child + ")"
  std::string toString() const override;
  Box bbox() const override;
  // Pass the calls down to the children, without recursion.
  bool needsReload() override;
  void reload() override;
  bool isPrimitive() const override;
  int getNumChildren() const override;
  Holder &getChild(int i) override;
  void forEachChild(ChildFunction f) override;

  const Holder &child() const { return m_Child; }
  int brushNumber() const { return m_BrushNumber; }
  void setBrushNumber(int brushNumber) { m_BrushNumber = brushNumber; }

private:
  Holder m_Child;
  int m_BrushNumber;
};
