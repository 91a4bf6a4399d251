// Node kinds for the tests: a leaf that counts its destructions and its box.
#pragma once

#include "CSGTree.h"

// A unit cube leaf that counts its instances in statics shared by all tests; call reset() while
// none is alive, or later destructions take s_Alive below zero.
struct CountedLeaf : public CSGTree
{
  explicit CountedLeaf(int tag = 0) : m_Tag(tag) { ++s_Alive; }
  ~CountedLeaf() override
  {
    --s_Alive;
    ++s_Destroyed;
  }
  CSGTree *clone() const override
  {
    // The implicit copy constructor would not raise s_Alive, though the destructor would still
    // lower it.
    CountedLeaf *c = new CountedLeaf(m_Tag);
    c->setTransform(m_Transform);
    return c;
  }
  std::string typeTag() const override { return "<leaf>"; }
  std::string toString() const override { return "leaf" + std::to_string(m_Tag); }
  Box bbox() const override
  {
    Box unit(Cadmo::Math::v3f(0.0f, 0.0f, 0.0f), Cadmo::Math::v3f(1.0f, 1.0f, 1.0f));
    return unit.transformed(m_Transform);
  }

  int m_Tag;
  static inline int s_Alive = 0;
  static inline int s_Destroyed = 0;
  static void reset()
  {
    s_Alive = 0;
    s_Destroyed = 0;
  }
};
