// Cadmo::Math::Tuple<T,N>: a fixed-size vector of N numbers (points, vectors,
// colours, texels), stored contiguously and nothing else; units are the caller's.
#pragma once

#include "Cadmo/Errors/Fatal.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <type_traits>

namespace Cadmo {
namespace Math {

// A plain value type whose length is part of the type, so tuples of different lengths do not mix
// in arithmetic. Operators work component by component in T, with the rounding and wrap-around of
// T. Indexing with [] is tested, while data() and raw() give direct access for loops that keep
// their own bounds.
template <typename T, int N>
class Tuple
{
  static_assert(N >= 1, "a tuple holds at least one component");

public:
  using value_type = T;
  static constexpr int e_Size = N;

  // Not initialised.
  Tuple() = default;
  Tuple(const Tuple &) = default;
  Tuple &operator=(const Tuple &) = default;

  // Every component set to v.
  explicit Tuple(T v) { fill(v); }

  // The first 2, 3 or 4 components given, all others 0.
  Tuple(T a, T b) requires(N >= 2)
  {
    // Zeroing comes first so that components past the given ones are defined: a 16-value tuple
    // built from two values ends in 14 zeros.
    fill(T(0));
    m_Values[0] = a;
    m_Values[1] = b;
  }
  Tuple(T a, T b, T c) requires(N >= 3)
  {
    fill(T(0));
    m_Values[0] = a;
    m_Values[1] = b;
    m_Values[2] = c;
  }
  Tuple(T a, T b, T c, T d) requires(N >= 4)
  {
    fill(T(0));
    m_Values[0] = a;
    m_Values[1] = b;
    m_Values[2] = c;
    m_Values[3] = d;
  }

  // v becomes component 0, t components 1 to N-1.
  Tuple(T v, const Tuple<T, N - 1> &t) requires(N >= 2)
  {
    m_Values[0] = v;
    for (int i = 1; i < N; ++i) {
      // Goes through data() because a tuple of N-1 values is a different class, whose private
      // array is out of reach here.
      m_Values[i] = t.data()[i - 1];
    }
  }
  // t becomes components 0 to N-2, v component N-1.
  Tuple(const Tuple<T, N - 1> &t, T v) requires(N >= 2)
  {
    for (int i = 0; i < N - 1; ++i) {
      m_Values[i] = t.data()[i];
    }
    m_Values[N - 1] = v;
  }

  // Component-wise conversion from another number type.
  template <typename U>
  requires(!std::is_same_v<U, T>) explicit Tuple(const Tuple<U, N> &o)
  {
    for (int i = 0; i < N; ++i) {
      // The explicit cast follows the language's number conversion: 2.9f becomes 2 in an int
      // tuple.
      m_Values[i] = T(o.data()[i]);
    }
  }

  Tuple &operator=(T v)
  {
    fill(v);
    return *this;
  }

  void fill(T v)
  {
    for (int i = 0; i < N; ++i) {
      m_Values[i] = v;
    }
  }

  T &operator[](int i)
  {
    // The test runs in every build and costs two comparisons per access.
    checkIndex(i);
    return m_Values[i];
  }
  const T &operator[](int i) const
  {
    checkIndex(i);
    return m_Values[i];
  }

  // The pointer addresses N consecutive values, is not bounds-checked and is valid only as long as
  // the tuple lives.
  T *data() { return m_Values; }
  const T *data() const { return m_Values; }
  T *raw() { return m_Values; }
  const T *raw() const { return m_Values; }
  static constexpr int size() { return N; }

  // Named access to the first four components.
  T &x() { return m_Values[0]; }
  const T &x() const { return m_Values[0]; }
  // The constraint removes the accessor from shorter tuples, so a wrong use fails at compile time
  // instead of reading past the array.
  T &y() requires(N >= 2) { return m_Values[1]; }
  const T &y() const requires(N >= 2) { return m_Values[1]; }
  T &z() requires(N >= 3) { return m_Values[2]; }
  const T &z() const requires(N >= 3) { return m_Values[2]; }
  T &w() requires(N >= 4) { return m_Values[3]; }
  const T &w() const requires(N >= 4) { return m_Values[3]; }

  Tuple<T, 2> xy() const requires(N >= 2) { return Tuple<T, 2>(m_Values[0], m_Values[1]); }
  Tuple<T, 3> xyz() const requires(N >= 3) { return Tuple<T, 3>(m_Values[0], m_Values[1], m_Values[2]); }

  // ---- arithmetic, component-wise -------------------------------------------

  Tuple &operator+=(const Tuple &o)
  {
    for (int i = 0; i < N; ++i) {
      m_Values[i] += o.m_Values[i];
    }
    return *this;
  }
  Tuple &operator-=(const Tuple &o)
  {
    for (int i = 0; i < N; ++i) {
      m_Values[i] -= o.m_Values[i];
    }
    return *this;
  }
  // The factor is taken by value, so t *= t[0] scales every component by the old first value even
  // though that value changes in the first step.
  Tuple &operator*=(T s)
  {
    for (int i = 0; i < N; ++i) {
      m_Values[i] *= s;
    }
    return *this;
  }
  // With an integer T the quotient is truncated and s must not be 0; with floating-point T a zero
  // divisor gives infinities or NaN.
  Tuple &operator/=(T s)
  {
    for (int i = 0; i < N; ++i) {
      m_Values[i] /= s;
    }
    return *this;
  }

  Tuple operator+(const Tuple &o) const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      r.m_Values[i] = m_Values[i] + o.m_Values[i];
    }
    return r;
  }
  Tuple operator-(const Tuple &o) const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      r.m_Values[i] = m_Values[i] - o.m_Values[i];
    }
    return r;
  }
  Tuple operator-() const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      r.m_Values[i] = -m_Values[i];
    }
    return r;
  }
  Tuple operator*(T s) const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      // Narrow types are computed as int and then cut back to T: 200 * 2 in an unsigned char tuple
      // is stored as 144.
      r.m_Values[i] = m_Values[i] * s;
    }
    return r;
  }
  Tuple operator/(T s) const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      r.m_Values[i] = m_Values[i] / s;
    }
    return r;
  }
  // This is the component-wise product, not the dot product: (1,2,3) * (4,5,6) is (4,10,18).
  Tuple operator*(const Tuple &o) const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      r.m_Values[i] = m_Values[i] * o.m_Values[i];
    }
    return r;
  }
  Tuple operator/(const Tuple &o) const
  {
    Tuple r;
    for (int i = 0; i < N; ++i) {
      r.m_Values[i] = m_Values[i] / o.m_Values[i];
    }
    return r;
  }
  // Being a friend defined in the class, it takes part in no template deduction, so the scalar may
  // convert: 2 * v3f compiles with an int.
  friend Tuple operator*(T s, const Tuple &t) { return t * s; }

  // ---- comparisons ------------------------------------------------------------

  // True when every component compares equal (NaN never does).
  bool operator==(const Tuple &o) const
  {
    for (int i = 0; i < N; ++i) {
      // Written as a negated equality so that NaN counts as different; a tuple holding NaN is not
      // even equal to itself.
      if (!(m_Values[i] == o.m_Values[i])) {
        return false;
      }
    }
    return true;
  }
  bool operator!=(const Tuple &o) const { return !(*this == o); }

  // Lexicographic; components neither smaller nor larger (equal, NaN) are skipped.
  bool operator<(const Tuple &o) const
  {
    for (int i = 0; i < N; ++i) {
      // The first differing component decides: (1,5) < (2,0) is true, and (1,5) < (1,3) is false
      // because 5 > 3.
      if (m_Values[i] < o.m_Values[i]) {
        return true;
      }
      if (m_Values[i] > o.m_Values[i]) {
        return false;
      }
    }
    return false;
  }

  // The "one" forms: some component decides; a NaN component never does.
  bool oneLt(const Tuple &b) const
  {
    for (int i = 0; i < N; ++i) {
      // Same test as "this component < b's component", with the operands swapped.
      if (b.m_Values[i] > m_Values[i]) {
        return true;
      }
    }
    return false;
  }
  bool oneLteq(const Tuple &b) const
  {
    for (int i = 0; i < N; ++i) {
      if (b.m_Values[i] >= m_Values[i]) {
        return true;
      }
    }
    return false;
  }
  bool oneGt(const Tuple &b) const
  {
    for (int i = 0; i < N; ++i) {
      if (m_Values[i] > b.m_Values[i]) {
        return true;
      }
    }
    return false;
  }
  bool oneGteq(const Tuple &b) const
  {
    for (int i = 0; i < N; ++i) {
      if (m_Values[i] >= b.m_Values[i]) {
        return true;
      }
    }
    return false;
  }
  // The "all" forms are the negations of the opposite "one" forms.
  bool allLt(const Tuple &b) const { return !oneGteq(b); }
  // Suits box tests: p lies in [lo,hi] when p.allGteq(lo) and p.allLteq(hi). As negations, the
  // "all" forms let a NaN component pass: (NaN,1).allLteq((0,2)) is true.
  bool allLteq(const Tuple &b) const { return !oneGt(b); }
  bool allGt(const Tuple &b) const { return !oneLteq(b); }
  bool allGteq(const Tuple &b) const { return !oneLt(b); }

private:
  // Valid indices are 0 to N-1; N itself already throws.
  static void checkIndex(int i)
  {
    if (!((i >= 0) && (i < N))) {
      throw Cadmo::Errors::Fatal("**ASSERT FAILED** (i>=0) && (i<T_N), file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
    }
  }

  // The only data member, so the object is exactly this array. Default construction leaves it
  // unset for numeric types, and each component must be written before it is read.
  T m_Values[N];
};

// ---- free operations ----------------------------------------------------------

template <typename T, int N>
T dot(const Tuple<T, N> &a, const Tuple<T, N> &b)
{
  // The sum is kept in T, so narrow types wrap: for unsigned char, (20,20) with itself gives 800
  // mod 256 = 32.
  T s = T(0);
  for (int i = 0; i < N; ++i) {
    s += a.data()[i] * b.data()[i];
  }
  return s;
}

template <typename T>
Tuple<T, 3> cross(const Tuple<T, 3> &a, const Tuple<T, 3> &b)
{
  const T *p = a.data();
  const T *q = b.data();
  // Right-handed: (1,0,0) x (0,1,0) is (0,0,1). Swapping the operands flips the sign, and parallel
  // inputs give zero.
  return Tuple<T, 3>(p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]);
}

template <typename T, int N>
T sqLength(const Tuple<T, N> &a)
{
  // Avoids the square root, which is enough when lengths are only compared with each other.
  return dot(a, a);
}

template <typename T, int N>
T length(const Tuple<T, N> &a)
{
  // For an integer T the root is truncated: (3,4) gives 5, but (1,1) gives 1.
  return T(std::sqrt(dot(a, a)));
}

template <typename T, int N>
T distance(const Tuple<T, N> &a, const Tuple<T, N> &b)
{
  return length(a - b);
}

// a / |a| when |a| > 1e-9, otherwise the zero tuple.
template <typename T, int N>
Tuple<T, N> normalize(const Tuple<T, N> &a)
{
  T l = length(a);
  // Keeps a zero vector from being divided by zero. The limit is absolute, not relative, and a NaN
  // length fails the test as well and yields zero. For an integer T the limit becomes 0.
  if (l > T(1e-9)) {
    return a / l;
  }
  return Tuple<T, N>(T(0));
}

// Component-wise minimum and maximum.
template <typename T, int N>
Tuple<T, N> min(const Tuple<T, N> &a, const Tuple<T, N> &b)
{
  Tuple<T, N> r;
  for (int i = 0; i < N; ++i) {
    // The value of a is kept unless b is strictly smaller, so ties and comparisons with NaN on
    // either side return a.
    r.data()[i] = b.data()[i] < a.data()[i] ? b.data()[i] : a.data()[i];
  }
  return r;
}

template <typename T, int N>
Tuple<T, N> max(const Tuple<T, N> &a, const Tuple<T, N> &b)
{
  Tuple<T, N> r;
  for (int i = 0; i < N; ++i) {
    // As in min, a wins ties and any comparison with NaN, so swapping the arguments can change the
    // result when NaN is present.
    r.data()[i] = a.data()[i] < b.data()[i] ? b.data()[i] : a.data()[i];
  }
  return r;
}

// "(a,b,c)"
template <typename T, int N>
std::ostream &operator<<(std::ostream &s, const Tuple<T, N> &t)
{
  s << '(';
  for (int i = 0; i < N; ++i) {
    if (i > 0) {
      s << ',';
    }
    // One-byte types would print as characters; the cast writes 65 instead of A.
    if constexpr (sizeof(T) == 1) {
      s << int(t.data()[i]);
    } else {
      s << t.data()[i];
    }
  }
  s << ')';
  return s;
}

// ---- short names ----------------------------------------------------------------

using v2f = Tuple<float, 2>;
using v3f = Tuple<float, 3>;
using v4f = Tuple<float, 4>;
using v2d = Tuple<double, 2>;
using v3d = Tuple<double, 3>;
using v4d = Tuple<double, 4>;
using v2i = Tuple<int, 2>;
using v3i = Tuple<int, 3>;
using v4i = Tuple<int, 4>;
using v2u = Tuple<unsigned int, 2>;
using v3u = Tuple<unsigned int, 3>;
using v4u = Tuple<unsigned int, 4>;
using v2b = Tuple<unsigned char, 2>;
using v3b = Tuple<unsigned char, 3>;
using v4b = Tuple<unsigned char, 4>;

} // namespace Math
} // namespace Cadmo

// The short names are used everywhere without qualification.
using Cadmo::Math::v2b;
using Cadmo::Math::v2d;
using Cadmo::Math::v2f;
using Cadmo::Math::v2i;
using Cadmo::Math::v2u;
using Cadmo::Math::v3b;
using Cadmo::Math::v3d;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Cadmo::Math::v3u;
using Cadmo::Math::v4b;
using Cadmo::Math::v4d;
using Cadmo::Math::v4f;
using Cadmo::Math::v4i;
using Cadmo::Math::v4u;
