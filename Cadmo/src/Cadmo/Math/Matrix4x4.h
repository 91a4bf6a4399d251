// Cadmo::Math::Matrix4x4<T>: the 4x4 transform of shapes, views and GPU programs,
// row-major (value 4*r + c is row r, column c; translation in column 3).
// Handed to GLSL transposed.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Tuple.h"

#include <cmath>
#include <ostream>

namespace Cadmo {
namespace Math {

template <typename T>
class Matrix4x4
{
public:
  using value_type = T;

  // Not initialised.
  Matrix4x4() = default;
  Matrix4x4(const Matrix4x4 &) = default;
  Matrix4x4 &operator=(const Matrix4x4 &) = default;

  // The 16 values in row-major order.
  explicit Matrix4x4(const Tuple<T, 16> &values) : m_Mat(values) {}

  // Row by row, first row first.
  Matrix4x4(T m00, T m01, T m02, T m03,
            T m10, T m11, T m12, T m13,
            T m20, T m21, T m22, T m23,
            T m30, T m31, T m32, T m33)
  {
    T *m = m_Mat.data();
    m[0] = m00;  m[1] = m01;  m[2] = m02;  m[3] = m03;
    m[4] = m10;  m[5] = m11;  m[6] = m12;  m[7] = m13;
    m[8] = m20;  m[9] = m21;  m[10] = m22; m[11] = m23;
    m[12] = m30; m[13] = m31; m[14] = m32; m[15] = m33;
  }

  // Element of column i and row j (value i + 4*j). The column comes first.
  T &at(int i, int j) { return m_Mat[i + 4 * j]; }
  const T &at(int i, int j) const { return m_Mat[i + 4 * j]; }

  // Row-major values.
  T *data() { return m_Mat.data(); }
  const T *data() const { return m_Mat.data(); }
  T *raw() { return m_Mat.data(); }
  const T *raw() const { return m_Mat.data(); }
  const Tuple<T, 16> &values() const { return m_Mat; }
  T &operator[](int k) { return m_Mat[k]; }
  const T &operator[](int k) const { return m_Mat[k]; }

  // A*B.
  Matrix4x4 operator*(const Matrix4x4 &b) const
  {
    Matrix4x4 r;
    const T *p = data();
    const T *q = b.data();
    T *o = r.data();
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 4; ++col) {
        T s = T(0);
        for (int k = 0; k < 4; ++k) {
          s += p[row * 4 + k] * q[k * 4 + col];
        }
        o[row * 4 + col] = s;
      }
    }
    return r;
  }

  // A*v with all four rows, no division.
  Tuple<T, 4> operator*(const Tuple<T, 4> &v) const { return mul(v); }
  Tuple<T, 4> mul(const Tuple<T, 4> &v) const
  {
    Tuple<T, 4> r;
    const T *p = data();
    const T *x = v.data();
    for (int row = 0; row < 4; ++row) {
      r.data()[row] = p[row * 4 + 0] * x[0] + p[row * 4 + 1] * x[1] + p[row * 4 + 2] * x[2] + p[row * 4 + 3] * x[3];
    }
    return r;
  }

  // Affine image of a point: rows 0 to 2 with the translation; the last row
  // and w are ignored (never use it with a projection).
  Tuple<T, 3> mulPoint(const Tuple<T, 3> &v) const
  {
    Tuple<T, 3> r;
    const T *p = data();
    const T *x = v.data();
    for (int row = 0; row < 3; ++row) {
      r.data()[row] = p[row * 4 + 0] * x[0] + p[row * 4 + 1] * x[1] + p[row * 4 + 2] * x[2] + p[row * 4 + 3];
    }
    return r;
  }

  // Image of a direction: rows 0 to 2 without the translation.
  Tuple<T, 3> mulVector(const Tuple<T, 3> &v) const
  {
    Tuple<T, 3> r;
    const T *p = data();
    const T *x = v.data();
    for (int row = 0; row < 3; ++row) {
      r.data()[row] = p[row * 4 + 0] * x[0] + p[row * 4 + 1] * x[1] + p[row * 4 + 2] * x[2];
    }
    return r;
  }

  T det() const;
  // Adjugate divided by the determinant; throws Fatal when |det| < 1e-18.
  Matrix4x4 inverse() const;
  Matrix4x4 transpose() const;

  void eqIdentity()
  {
    m_Mat.fill(T(0));
    T *m = data();
    m[0] = m[5] = m[10] = m[15] = T(1);
  }
  static Matrix4x4 identity()
  {
    Matrix4x4 m;
    m.eqIdentity();
    return m;
  }

  bool operator==(const Matrix4x4 &o) const { return m_Mat == o.m_Mat; }
  bool operator!=(const Matrix4x4 &o) const { return m_Mat != o.m_Mat; }

private:
  // 2x2 minors of rows (0,1) and (2,3), shared by det and inverse.
  struct Minors
  {
    T s[6];
    T c[6];
  };
  Minors minors() const
  {
    const T *m = data();
    Minors r;
    r.s[0] = m[0] * m[5] - m[1] * m[4];
    r.s[1] = m[0] * m[6] - m[2] * m[4];
    r.s[2] = m[0] * m[7] - m[3] * m[4];
    r.s[3] = m[1] * m[6] - m[2] * m[5];
    r.s[4] = m[1] * m[7] - m[3] * m[5];
    r.s[5] = m[2] * m[7] - m[3] * m[6];
    r.c[5] = m[10] * m[15] - m[11] * m[14];
    r.c[4] = m[9] * m[15] - m[11] * m[13];
    r.c[3] = m[9] * m[14] - m[10] * m[13];
    r.c[2] = m[8] * m[15] - m[11] * m[12];
    r.c[1] = m[8] * m[14] - m[10] * m[12];
    r.c[0] = m[8] * m[13] - m[9] * m[12];
    return r;
  }

  Tuple<T, 16> m_Mat;
};

template <typename T>
T Matrix4x4<T>::det() const
{
  Minors n = minors();
  return n.s[0] * n.c[5] - n.s[1] * n.c[4] + n.s[2] * n.c[3] + n.s[3] * n.c[2] - n.s[4] * n.c[1] + n.s[5] * n.c[0];
}

template <typename T>
Matrix4x4<T> Matrix4x4<T>::inverse() const
{
  T d = det();
  if (std::abs(d) < T(1e-18)) {
    throw Cadmo::Errors::Fatal("Matrix4x4::inverse - nul determinant");
  }
  Minors n = minors();
  const T *m = data();
  const T *s = n.s;
  const T *c = n.c;
  Matrix4x4 r;
  T *o = r.data();
  o[0] = (m[5] * c[5] - m[6] * c[4] + m[7] * c[3]);
  o[1] = (-m[1] * c[5] + m[2] * c[4] - m[3] * c[3]);
  o[2] = (m[13] * s[5] - m[14] * s[4] + m[15] * s[3]);
  o[3] = (-m[9] * s[5] + m[10] * s[4] - m[11] * s[3]);
  o[4] = (-m[4] * c[5] + m[6] * c[2] - m[7] * c[1]);
  o[5] = (m[0] * c[5] - m[2] * c[2] + m[3] * c[1]);
  o[6] = (-m[12] * s[5] + m[14] * s[2] - m[15] * s[1]);
  o[7] = (m[8] * s[5] - m[10] * s[2] + m[11] * s[1]);
  o[8] = (m[4] * c[4] - m[5] * c[2] + m[7] * c[0]);
  o[9] = (-m[0] * c[4] + m[1] * c[2] - m[3] * c[0]);
  o[10] = (m[12] * s[4] - m[13] * s[2] + m[15] * s[0]);
  o[11] = (-m[8] * s[4] + m[9] * s[2] - m[11] * s[0]);
  o[12] = (-m[4] * c[3] + m[5] * c[1] - m[6] * c[0]);
  o[13] = (m[0] * c[3] - m[1] * c[1] + m[2] * c[0]);
  o[14] = (-m[12] * s[3] + m[13] * s[1] - m[14] * s[0]);
  o[15] = (m[8] * s[3] - m[9] * s[1] + m[10] * s[0]);
  for (int k = 0; k < 16; ++k) {
    o[k] /= d;
  }
  return r;
}

template <typename T>
Matrix4x4<T> Matrix4x4<T>::transpose() const
{
  Matrix4x4 r;
  const T *m = data();
  T *o = r.data();
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      o[col * 4 + row] = m[row * 4 + col];
    }
  }
  return r;
}

// Rows on separate lines: "(a,b,c,d)".
template <typename T>
std::ostream &operator<<(std::ostream &s, const Matrix4x4<T> &m)
{
  for (int row = 0; row < 4; ++row) {
    s << '(' << m.data()[row * 4] << ',' << m.data()[row * 4 + 1] << ',' << m.data()[row * 4 + 2] << ','
      << m.data()[row * 4 + 3] << ')';
    if (row < 3) {
      s << '\n';
    }
  }
  return s;
}

// ---- builders -------------------------------------------------------------------

// Identity with t in column 3.
template <typename T>
Matrix4x4<T> translationMatrix(const Tuple<T, 3> &t)
{
  return Matrix4x4<T>(T(1), T(0), T(0), t.data()[0],
                      T(0), T(1), T(0), t.data()[1],
                      T(0), T(0), T(1), t.data()[2],
                      T(0), T(0), T(0), T(1));
}

// Diagonal (s.x, s.y, s.z, 1).
template <typename T>
Matrix4x4<T> scaleMatrix(const Tuple<T, 3> &s)
{
  return Matrix4x4<T>(s.data()[0], T(0), T(0), T(0),
                      T(0), s.data()[1], T(0), T(0),
                      T(0), T(0), s.data()[2], T(0),
                      T(0), T(0), T(0), T(1));
}

template <typename T>
Matrix4x4<T> scaleMatrix(T s)
{
  return scaleMatrix(Tuple<T, 3>(s));
}

// Orthographic projection of the box [l,r] x [b,t] x [-n,-f] onto [-1,1]^3.
template <typename T>
Matrix4x4<T> orthoMatrix(T l, T r, T b, T t, T n, T f)
{
  return Matrix4x4<T>(T(2) / (r - l), T(0), T(0), -(l + r) / (r - l),
                      T(0), T(2) / (t - b), T(0), -(b + t) / (t - b),
                      T(0), T(0), T(-2) / (f - n), -(n + f) / (f - n),
                      T(0), T(0), T(0), T(1));
}

using m4x4f = Matrix4x4<float>;
using m4x4d = Matrix4x4<double>;

} // namespace Math
} // namespace Cadmo

using Cadmo::Math::m4x4d;
using Cadmo::Math::m4x4f;
