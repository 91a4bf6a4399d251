// Box expectations shared by the tests.
#pragma once

#include "CSGTree.h"

#include <gtest/gtest.h>

#include <limits>

// Compares boxes axis by axis, within a tolerance or exactly against the inverted box that stands
// for empty; a failed axis does not stop the others.
inline void expectBox(const CSGTree::Box &b, Cadmo::Math::v3f mins, Cadmo::Math::v3f maxs, float tol = 1e-5f)
{
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.mins[i], mins[i], tol) << "axis " << i;
    EXPECT_NEAR(b.maxs[i], maxs[i], tol) << "axis " << i;
  }
}

inline void expectEmptyBox(const CSGTree::Box &b)
{
  // -big is the lowest float; numeric_limits<float>::min() is the smallest positive one.
  const float big = std::numeric_limits<float>::max();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.mins[i], big);
    EXPECT_EQ(b.maxs[i], -big);
  }
}
