// CSGTree_magnet: a named point with no children and no geometry, placed by its
// transform; used to snap shapes together.
#pragma once

#include "CSGTree.h"

class CSGTree_magnet : public CSGTree
{
public:
  explicit CSGTree_magnet(const std::string &name);
  ~CSGTree_magnet() override;

  CSGTree *clone() const override;
  std::string typeTag() const override;
  // "<magnet:" + name + ">"
  std::string toString() const override;
  // The point where the transform puts the origin, as a box of that one point.
  Box bbox() const override;
  bool isPrimitive() const override;

  const std::string &name() const { return m_Name; }

private:
  std::string m_Name;
};
