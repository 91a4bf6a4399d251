// Cadmo::Geometry::AAB<N,T>: an axis-aligned box given by its corners mins and
// maxs (bounding boxes of shapes, brushes, fields, the printer bed), in the
// units of its points.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

#include <limits>
#include <ostream>
#include <type_traits>

namespace Cadmo {
namespace Geometry {

template <int N, typename T>
class AAB
{
public:
  using t_Vec = Cadmo::Math::Tuple<T, N>;
  using value_type = T;

  t_Vec mins;
  t_Vec maxs;

  // The empty box: mins = +max, maxs = lowest on every axis; the neutral
  // element of the union.
  AAB() : mins(std::numeric_limits<T>::max()), maxs(std::numeric_limits<T>::lowest()) {}

  AAB(const t_Vec &mins_, const t_Vec &maxs_) : mins(mins_), maxs(maxs_) { CADMO_ASSERT(mins.allLteq(maxs)); }

  AAB(const AAB &) = default;
  AAB &operator=(const AAB &) = default;

  // Component-wise conversion from a box of another number type.
  template <typename U>
  requires(!std::is_same_v<U, T>) explicit AAB(const AAB<N, U> &o) : AAB()
  {
    if (!o.empty()) {
      mins = t_Vec(o.mins);
      maxs = t_Vec(o.maxs);
    }
  }

  // Grows the box to hold p.
  void addPoint(const t_Vec &p)
  {
    for (int i = 0; i < N; ++i) {
      if (p.data()[i] < mins.data()[i]) {
        mins.data()[i] = p.data()[i];
      }
      if (p.data()[i] > maxs.data()[i]) {
        maxs.data()[i] = p.data()[i];
      }
    }
  }

  // Union with b.
  void addBox(const AAB &b)
  {
    for (int i = 0; i < N; ++i) {
      if (b.mins.data()[i] < mins.data()[i]) {
        mins.data()[i] = b.mins.data()[i];
      }
      if (b.maxs.data()[i] > maxs.data()[i]) {
        maxs.data()[i] = b.maxs.data()[i];
      }
    }
  }

  AAB &operator+=(const AAB &b)
  {
    addBox(b);
    return *this;
  }
  AAB &operator+=(const t_Vec &p)
  {
    addPoint(p);
    return *this;
  }

  // True when mins >= maxs on some axis (a flat box is empty).
  bool empty() const { return mins.oneGteq(maxs); }

  t_Vec center() const
  {
    if constexpr (std::is_integral_v<T>) {
      return (mins + maxs) / T(2);
    } else {
      return (mins + maxs) * T(0.5);
    }
  }
  t_Vec extent() const { return maxs - mins; }

  // Moves mins by -d and maxs by +d on every axis.
  AAB &enlarge(T d)
  {
    mins -= t_Vec(d);
    maxs += t_Vec(d);
    return *this;
  }
  AAB &enlarge(const t_Vec &d)
  {
    mins -= d;
    maxs += d;
    return *this;
  }

  // True when p lies inside or on the border.
  bool contains(const t_Vec &p) const { return p.allGteq(mins) && p.allLteq(maxs); }

  // The intersection (may come out empty).
  AAB intersection(const AAB &b) const
  {
    AAB r;
    r.mins = Cadmo::Math::max(mins, b.mins);
    r.maxs = Cadmo::Math::min(maxs, b.maxs);
    return r;
  }

  // Bounding box of the mulPoint images of the 8 corners; empty stays empty.
  AAB transformed(const Cadmo::Math::Matrix4x4<T> &m) const requires(N == 3)
  {
    AAB r;
    if (empty()) {
      return r;
    }
    for (int c = 0; c < 8; ++c) {
      t_Vec p((c & 1) ? maxs.data()[0] : mins.data()[0], (c & 2) ? maxs.data()[1] : mins.data()[1],
              (c & 4) ? maxs.data()[2] : mins.data()[2]);
      r.addPoint(m.mulPoint(p));
    }
    return r;
  }

  bool operator==(const AAB &b) const { return mins == b.mins && maxs == b.maxs; }
  bool operator!=(const AAB &b) const { return !(*this == b); }
};

// "(mins)-(maxs)"
template <int N, typename T>
std::ostream &operator<<(std::ostream &s, const AAB<N, T> &b)
{
  return s << b.mins << '-' << b.maxs;
}

using AABox = AAB<3, float>;
using AAB2f = AAB<2, float>;
using AAB3f = AAB<3, float>;
using AAB2d = AAB<2, double>;
using AAB3d = AAB<3, double>;
using AAB2i = AAB<2, int>;
using AAB3i = AAB<3, int>;

} // namespace Geometry
} // namespace Cadmo
