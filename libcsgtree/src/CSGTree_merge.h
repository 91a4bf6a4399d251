// CSGTree_merge: joins any number of shapes (at least one) into one solid.
#pragma once

#include "CSGTree.h"

class CSGTree_merge : public CSGTree
{
public:
  // Children in the given order; an entry that is itself a merge is replaced
  // by a clone of it, every other entry is shared.
  explicit CSGTree_merge(const std::vector<Holder> &tomerge);
  // Takes the holders as they are (the copies made by clone).
  struct AdoptChildren
  {
  };
  CSGTree_merge(std::vector<Holder> &&children, AdoptChildren);
  ~CSGTree_merge() override;

  // Deep copy of every child, in order.
  CSGTree *clone() const override;
  // Replaces the vector's contents with copies of the children.
  void collectChildren(std::vector<Holder> &children) const override;
  std::string typeTag() const override;
  // "<merge>(" + every child followed by "," + ")"
  std::string toString() const override;
  Box bbox() const override;
  // Pass the calls down to the children, without recursion.
  bool needsReload() override;
  void reload() override;
  bool isPrimitive() const override;
  int getNumChildren() const override;
  Holder &getChild(int i) override;
  void forEachChild(ChildFunction f) override;

  const std::vector<Holder> &children() const { return m_Children; }

private:
  std::vector<Holder> m_Children;
};
