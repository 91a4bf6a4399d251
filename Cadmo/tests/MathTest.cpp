/*
 * Pins down the arithmetic and the edge cases of the tuple, matrix, quaternion and box types, with
 * inputs small enough to check by hand. Exact comparison is used where the float results are
 * exact, and expectNear where roots, trigonometry or division bring rounding. Errors come in two
 * kinds: those that throw are read back as text through fatalMessage, while a box with inverted
 * corners ends the process and needs a death test. Later tests build on earlier types: the box
 * tests use matrices, which in turn are made from tuples and quaternions.
 */
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Math.h"

#include "CadmoTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

using CadmoTest::fatalMessage;
using Cadmo::Errors::Fatal;
using Cadmo::Geometry::AAB;
using namespace Cadmo::Math;

namespace {

// NaN compares false with everything, itself included, so the cases that use it show which way a
// comparison is written inside: as "this holds" or as "the opposite does not hold".
const float NaN = std::numeric_limits<float>::quiet_NaN();

void expectNear(const v3f &a, const v3f &b, float eps = 1e-5f)
{
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i], b[i], eps) << "component " << i << " of " << a << " vs " << b;
  }
}

// Walks the 16 values in storage order, so a reported value k stands for row k / 4 and column k %
// 4.
template <typename T>
void expectNear(const Matrix4x4<T> &a, const Matrix4x4<T> &b, double eps)
{
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(a[k], b[k], eps) << "value " << k;
  }
}

// Rows (1,0,0,10), (0,1,0,20), (0,0,1,30), (0,0,0,2).
m4x4f affineWithW2()
{
  return m4x4f(1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 2);
}

} // namespace

// ---- Tuple ------------------------------------------------------------------------

TEST(Tuple, IsAPlainValueOfItsComponents)
{
  // The sizes leave no room for padding or hidden members, so an array of v3f is a tight run of
  // floats. Trivial default construction also means that a plain "v3f a;" leaves its components
  // unset.
  static_assert(sizeof(v3f) == 12);
  static_assert(sizeof(v4b) == 4);
  static_assert(sizeof(Tuple<double, 16>) == 128);
  static_assert(std::is_trivially_copyable_v<v3f>);
  static_assert(std::is_trivially_default_constructible_v<v3f>);
  static_assert(std::is_trivially_copyable_v<m4x4f>);
}

TEST(Tuple, Constructors)
{
  // One value fills the whole tuple, but two or more values set the leading components and leave
  // the rest at zero. Adding a second argument therefore changes what happens to the components
  // after it.
  Tuple<float, 16> all2(2.0f);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(all2[i], 2.0f);
  }
  Tuple<float, 16> first2(1.0f, 2.0f);
  EXPECT_EQ(first2[0], 1.0f);
  EXPECT_EQ(first2[1], 2.0f);
  for (int i = 2; i < 16; ++i) {
    EXPECT_EQ(first2[i], 0.0f);
  }
  EXPECT_EQ(v4f(1, 2, 3), v4f(1, 2, 3, 0));
  EXPECT_EQ((Tuple<int, 5>(1, 2, 3, 4)), (Tuple<int, 5>(v4i(1, 2, 3, 4), 0)));
  // A scalar can be joined to a tuple one component shorter on either side, and the argument order
  // decides whether it lands first or last.
  EXPECT_EQ(v4f(9.0f, v3f(1, 2, 3)), v4f(9, 1, 2, 3));
  EXPECT_EQ(v4f(v3f(1, 2, 3), 9.0f), v4f(1, 2, 3, 9));
  Tuple<double, 16> d(1.0, Tuple<double, 15>(5.0));
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[15], 5.0);
  EXPECT_EQ(v3f(v3i(1, -2, 3)), v3f(1, -2, 3));

  v3f a(1, 2, 3);
  a = 4.0f;
  EXPECT_EQ(a, v3f(4, 4, 4));
  a.fill(-1.0f);
  EXPECT_EQ(a, v3f(-1, -1, -1));
  v3f b = {7, 8, 9};
  EXPECT_EQ(b.x(), 7.0f);
  EXPECT_EQ(b.y(), 8.0f);
  EXPECT_EQ(b.z(), 9.0f);
  EXPECT_EQ(v4f(1, 2, 3, 4).xyz(), v3f(1, 2, 3));
}

// The const and non-const operators must give the same text, including the line in the header, so
// both have to go through one shared check. A result of 0 from rfind with position 0 means that
// the message starts with the given text.
TEST(Tuple, IndexOutOfRangeThrowsNamingTheHeader)
{
  v3f a(1, 2, 3);
  const v3f &c = a;
  for (int i : {-1, 3, 100}) {
    std::string m = fatalMessage([&] { (void)a[i]; });
    EXPECT_EQ(m.rfind("**ASSERT FAILED** (i>=0) && (i<T_N), file ", 0), 0u) << m;
    EXPECT_NE(m.find("Cadmo/Math/Tuple.h, line "), std::string::npos) << m;
    EXPECT_EQ(fatalMessage([&] { (void)c[i]; }), m);
  }
  EXPECT_EQ(fatalMessage([&] { (void)a[2]; }), "<no Fatal>");
}

TEST(Tuple, Arithmetic)
{
  v3f a(1, 2, 3);
  v3f b(4, 5, 6);
  EXPECT_EQ(a + b, v3f(5, 7, 9));
  EXPECT_EQ(b - a, v3f(3, 3, 3));
  EXPECT_EQ(a * 2.0f, v3f(2, 4, 6));
  EXPECT_EQ(2.0f * a, v3f(2, 4, 6));
  EXPECT_EQ(b / 2.0f, v3f(2, 2.5f, 3));
  EXPECT_EQ(b / a, v3f(4, 2.5f, 2));
  EXPECT_EQ(-a, v3f(-1, -2, -3));
  v3f c = a;
  c += b;
  EXPECT_EQ(c, v3f(5, 7, 9));
  c -= b;
  EXPECT_EQ(c, a);
  EXPECT_EQ(min(a, v3f(0, 5, 3)), v3f(0, 2, 3));
  EXPECT_EQ(max(a, v3f(0, 5, 3)), v3f(1, 5, 3));
}

// Inequality is the exact negation of equality, even with NaN: a tuple holding one is unequal to
// itself.
TEST(Tuple, EqualityAndNaN)
{
  EXPECT_TRUE(v3f(1, 2, 3) == v3f(1, 2, 3));
  EXPECT_FALSE(v3f(1, 2, 3) != v3f(1, 2, 3));
  EXPECT_TRUE(v3f(1, 2, 3) != v3f(1, 2, 4));
  v3f n(1, NaN, 3);
  EXPECT_FALSE(n == n);
  EXPECT_TRUE(n != n);
}

// The first component that is strictly less or strictly greater decides; one that is neither is
// passed over. In (1,NaN,0) < (1,5,1), x is equal and y is undecided, so z settles it with 0 < 1.
// If no component decides, the answer is false.
TEST(Tuple, LexicographicOrderSkipsEqualAndNaNComponents)
{
  struct Case
  {
    v3f a, b;
    bool less;
  };
  const Case cases[] = {
      {v3f(1, NaN, 0), v3f(1, 5, 1), true},
      {v3f(1, 2, 3), v3f(1, 2, 3), false},
      {v3f(0, 9, 9), v3f(1, 0, 0), true},
      {v3f(2, 0, 0), v3f(1, 9, 9), false},
      {v3f(1, 2, 3), v3f(1, 2, 4), true},
      {v3f(NaN, NaN, NaN), v3f(1, 2, 3), false},
      {v3f(1, 2, NaN), v3f(1, 2, 3), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.a < c.b, c.less) << c.a << " < " << c.b;
  }
}

// A "one" form holds as soon as one component satisfies the relation. An "all" form fails only
// when some component satisfies the opposite relation, which is why NaN makes it hold. For (0,1,2)
// against (1,1,1) the components are less, equal and greater, so the four "one" forms hold and the
// four "all" forms fail.
TEST(Tuple, AllAndOneComparisons)
{
  struct Case
  {
    v3f a, b;
    bool oneLt, oneLteq, oneGt, oneGteq, allLt, allLteq, allGt, allGteq;
  };
  const v3f s(1, 2, 3);
  const Case cases[] = {
      // against itself: only the "or equal" forms hold
      {s, s, false, true, false, true, false, true, false, true},
      {v3f(0, 0, 0), v3f(1, 1, 1), true, true, false, false, true, true, false, false},
      {v3f(2, 2, 2), v3f(1, 1, 1), false, false, true, true, false, false, true, true},
      {v3f(0, 1, 2), v3f(1, 1, 1), true, true, true, true, false, false, false, false},
      // a NaN component decides nothing: the "one" forms fail, the "all" forms hold
      {v3f(NaN, NaN, NaN), s, false, false, false, false, true, true, true, true},
      {v3f(NaN, 0, 0), v3f(0, 1, 1), true, true, false, false, true, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(c.a.oneLt(c.b), c.oneLt);
    EXPECT_EQ(c.a.oneLteq(c.b), c.oneLteq);
    EXPECT_EQ(c.a.oneGt(c.b), c.oneGt);
    EXPECT_EQ(c.a.oneGteq(c.b), c.oneGteq);
    EXPECT_EQ(c.a.allLt(c.b), c.allLt);
    EXPECT_EQ(c.a.allLteq(c.b), c.allLteq);
    EXPECT_EQ(c.a.allGt(c.b), c.allGt);
    EXPECT_EQ(c.a.allGteq(c.b), c.allGteq);
  }
}

TEST(Tuple, VectorOperations)
{
  EXPECT_EQ(dot(v3f(1, 2, 3), v3f(4, 5, 6)), 32.0f);
  EXPECT_EQ(dot(v2f(1, 2), v2f(3, 4)), 11.0f);
  EXPECT_EQ(cross(v3f(1, 0, 0), v3f(0, 1, 0)), v3f(0, 0, 1));
  EXPECT_EQ(cross(v3f(1, 2, 3), v3f(4, 5, 6)), v3f(-3, 6, -3));
  EXPECT_EQ(length(v3f(3, 4, 0)), 5.0f);
  EXPECT_EQ(length(v2f(3, 4)), 5.0f);
  expectNear(normalize(v3f(0, 3, 4)), v3f(0, 0.6f, 0.8f));
  EXPECT_EQ(normalize(v3f(0, 0, 0)), v3f(0, 0, 0));
  // Below some small length the result is the zero vector and not a unit vector, so a caller that
  // needs a direction has to check for zero. Vector::frame differs here: it throws.
  EXPECT_EQ(normalize(v3f(1e-10f, 0, 0)), v3f(0, 0, 0));
}

TEST(Tuple, PrintsInParentheses)
{
  std::ostringstream s;
  s << v3f(1, 2.5f, -3);
  EXPECT_EQ(s.str(), "(1,2.5,-3)");
  std::ostringstream t;
  t << v4b(255, 0, 7, 1);
  EXPECT_EQ(t.str(), "(255,0,7,1)");
}

// The input need not have unit length, but both results do. The order also matters: v is n x u, so
// u, v and n form a right-handed set, and swapping the pair would flip the orientation.
TEST(Vector, FrameIsOrthonormal)
{
  const v3f normals[] = {v3f(0, 0, 1), v3f(0, 0, -5), v3f(1, 0, 0), v3f(0, 2, 0), v3f(1, 2, 3), v3f(1e-3f, 0, 1)};
  for (const v3f &n : normals) {
    SCOPED_TRACE(::testing::Message() << n);
    auto [u, v] = Vector::frame(n);
    EXPECT_NEAR(length(u), 1.0f, 1e-5f);
    EXPECT_NEAR(length(v), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(u, n), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(v, n), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(u, v), 0.0f, 1e-5f);
    expectNear(v, normalize(cross(n, u)));
  }
  // n.x^2 + n.y^2 large enough: u starts as (-n.y, n.x, 0)
  expectNear(Vector::frame(v3f(0, 2, 0)).first, v3f(-1, 0, 0));
  // otherwise u starts as (n.z, 0, -n.x)
  expectNear(Vector::frame(v3f(0, 0, 3)).first, v3f(1, 0, 0));
}

TEST(Vector, FrameOfANearZeroVectorThrows)
{
  // The cutoff is well above zero: (1e-3, 1e-3, 1e-3), about 1.7e-3 long, is still refused.
  EXPECT_EQ(fatalMessage([] { Vector::frame(v3f(0, 0, 0)); }), "Cadmo::Math::Vector::frame - cannot create frame!");
  EXPECT_EQ(fatalMessage([] { Vector::frame(v3f(1e-3f, 1e-3f, 1e-3f)); }),
            "Cadmo::Math::Vector::frame - cannot create frame!");
}

// ---- Matrix4x4 -------------------------------------------------------------------

TEST(Matrix4x4, RowMajorLayoutAndAt)
{
  // The arguments of at() are column, then row, while storage runs row by row, so the index is row
  // * 4 + column. Thus at(3, 0) is value 3, and at(1, 2) is 2 * 4 + 1 = 9.
  m4x4f m = affineWithW2();
  EXPECT_EQ(m.at(3, 0), 10.0f); // column 3 of row 0
  EXPECT_EQ(m.at(3, 1), 20.0f);
  EXPECT_EQ(m.at(3, 3), 2.0f);
  EXPECT_EQ(m[3], 10.0f);
  m.at(1, 2) = 7.0f; // column 1, row 2 = value 9
  EXPECT_EQ(m[9], 7.0f);
  Tuple<float, 16> values;
  for (int k = 0; k < 16; ++k) {
    values[k] = float(k);
  }
  m4x4f n(values);
  EXPECT_EQ(n.at(2, 1), 6.0f);
}

// A point counts as having w = 1 and there is no division by the resulting w: x gives 1 + 10 = 11,
// not 5.5, although the full product has w = 2. A vector counts as having w = 0, so the
// translation column drops out.
TEST(Matrix4x4, MulPointIgnoresTheLastRow)
{
  m4x4f m = affineWithW2();
  EXPECT_EQ(m.mulPoint(v3f(1, 2, 3)), v3f(11, 22, 33));
  EXPECT_EQ(m.mulVector(v3f(1, 2, 3)), v3f(1, 2, 3));
  EXPECT_EQ(m.mul(v4f(1, 2, 3, 1)), v4f(11, 22, 33, 2));
  EXPECT_EQ(m * v4f(1, 2, 3, 0), v4f(1, 2, 3, 0));
  m4x4d md(1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 2);
  EXPECT_EQ(md.mulPoint(v3d(1, 2, 3)), v3d(11, 22, 33));
}

TEST(Matrix4x4, Product)
{
  m4x4f a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  m4x4f b(2, 0, 0, 1, 0, 3, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1);
  // The first row of the product is (1, 2, 3, 4) times the columns of b: 2 + 3 = 5, 2 * 3 = 6, 3,
  // and 1 + 4 = 5.
  m4x4f expected(5, 6, 3, 5, 17, 18, 7, 13, 29, 30, 11, 21, 41, 42, 15, 29);
  EXPECT_EQ(a * b, expected);
  EXPECT_EQ(a * m4x4f::identity(), a);
  EXPECT_EQ(m4x4f::identity() * a, a);
  // mulPoint of a product is the composition
  m4x4f t = translationMatrix(v3f(1, 2, 3));
  m4x4f s = scaleMatrix(v3f(2, 3, 4));
  // The right-hand factor acts first: (1, 1, 1) is scaled to (2, 3, 4) and then moved to (3, 5,
  // 7).
  EXPECT_EQ((t * s).mulPoint(v3f(1, 1, 1)), t.mulPoint(s.mulPoint(v3f(1, 1, 1))));
}

// Multiplying by the inverse on both sides catches an error that a single product could hide by
// rounding, and det(inverse) = 1 / det gives an independent check. The double version is held to
// 1e-12, which a float step on the way would miss.
TEST(Matrix4x4, DeterminantInverseTranspose)
{
  m4x4f a(2, 0, 1, 3, 1, 3, 0, -1, 0, 1, 4, 2, 1, 0, 2, 5);
  EXPECT_NEAR(a.det(), 62.0f, 1e-4f);
  m4x4f inv = a.inverse();
  expectNear(a * inv, m4x4f::identity(), 1e-5);
  expectNear(inv * a, m4x4f::identity(), 1e-5);
  EXPECT_NEAR(inv.det(), 1.0f / 62.0f, 1e-6f);
  EXPECT_EQ(a.transpose().at(0, 3), a.at(3, 0));
  EXPECT_EQ(a.transpose().transpose(), a);
  EXPECT_EQ(m4x4f::identity().det(), 1.0f);

  m4x4d ad(2, 0, 1, 3, 1, 3, 0, -1, 0, 1, 4, 2, 1, 0, 2, 5);
  expectNear(ad * ad.inverse(), m4x4d::identity(), 1e-12);

  m4x4f t = translationMatrix(v3f(1, 2, 3)) * Quaternion::fromAxisAngle(v3f(1, 1, 0), 0.7f).toMatrix();
  expectNear(t.inverse().mulPoint(t.mulPoint(v3f(4, 5, 6))), v3f(4, 5, 6), 1e-4f);
}

// The limit is on the determinant itself, not on its size relative to the entries, so a uniformly
// tiny matrix is refused although it could be inverted on paper. The cutoff lies between 1e-20,
// which throws, and 1e-16, which does not.
TEST(Matrix4x4, InverseOfANearSingularMatrixThrows)
{
  m4x4f tiny = scaleMatrix(v3f(1e-5f, 1e-5f, 1e-5f));
  // scaleMatrix leaves 1 in this corner, which would make the determinant 1e-15, larger than the
  // one that still inverts below.
  tiny.at(3, 3) = 1e-5f; // det = 1e-20
  EXPECT_EQ(fatalMessage([&] { tiny.inverse(); }), "Matrix4x4::inverse - nul determinant");
  m4x4f zero(Tuple<float, 16>(0.0f));
  EXPECT_EQ(fatalMessage([&] { zero.inverse(); }), "Matrix4x4::inverse - nul determinant");
  // just above the threshold still inverts
  m4x4f small = scaleMatrix(v3f(1e-4f, 1e-4f, 1e-4f));
  small.at(3, 3) = 1e-4f; // det = 1e-16
  EXPECT_NEAR(small.inverse().at(0, 0), 1e4f, 1.0f);
}

TEST(Matrix4x4, IdentityAndBuilders)
{
  m4x4f m = affineWithW2();
  m.eqIdentity();
  EXPECT_EQ(m, m4x4f(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(m4x4d::identity().mulPoint(v3d(1, 2, 3)), v3d(1, 2, 3));

  EXPECT_EQ(translationMatrix(v3f(1, 2, 3)), m4x4f(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1));
  EXPECT_EQ(scaleMatrix(v3f(2, 3, 4)), m4x4f(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
  m4x4f o = orthoMatrix(-1.0f, 3.0f, 0.0f, 2.0f, 1.0f, 5.0f);
  // The bounds are x from -1 to 3, y from 0 to 2, and distances 1 to 5 along -z. The x scale is 2
  // / 4 = 0.5 with offset -(3 - 1) / 4 = -0.5; for z they are -2 / 4 = -0.5 and -(5 + 1) / 4 =
  // -1.5.
  EXPECT_EQ(o, m4x4f(0.5f, 0, 0, -0.5f, 0, 1, 0, -1, 0, 0, -0.5f, -1.5f, 0, 0, 0, 1));
  // the near plane maps to -1, the far plane to +1
  EXPECT_NEAR(o.mulPoint(v3f(-1, 0, -1))[2], -1.0f, 1e-6f);
  EXPECT_NEAR(o.mulPoint(v3f(3, 2, -5))[2], 1.0f, 1e-6f);
}

TEST(Quaternion, RotationsAndProduct)
{
  const float halfPi = 1.57079632679f;
  // The axis has length 2 on purpose: z still comes out as the sine of half the angle, so the axis
  // is normalized first.
  Quaternion q = Quaternion::fromAxisAngle(v3f(0, 0, 2), halfPi);
  EXPECT_NEAR(q.w, std::cos(halfPi / 2), 1e-6f);
  EXPECT_NEAR(q.z, std::sin(halfPi / 2), 1e-6f);
  expectNear(q.toMatrix().mulPoint(v3f(1, 0, 0)), v3f(0, 1, 0));
  Quaternion h = Quaternion::fromAxisAngle(v3f(0, 0, 1), halfPi / 2);
  expectNear((h * h).toMatrix().mulPoint(v3f(1, 0, 0)), v3f(0, 1, 0));
  Quaternion x = Quaternion::fromAxisAngle(v3f(1, 0, 0), halfPi);
  // (x then z) applied to y: x turns y into z, z leaves it
  expectNear((q * x).toMatrix().mulPoint(v3f(0, 1, 0)), v3f(0, 0, 1));
  // The matrix of a product equals the product of the matrices in the same order, so code can
  // switch between the two forms without reversing anything.
  expectNear((q * x).toMatrix().mulPoint(v3f(1, 0, 0)), (q.toMatrix() * x.toMatrix()).mulPoint(v3f(1, 0, 0)));
  EXPECT_EQ(Quaternion().toMatrix(), m4x4f::identity());
}

// ---- AAB -------------------------------------------------------------------------

TEST(AAB, EmptyBoxIsTheNeutralElementOfTheUnion)
{
  // The limits start inverted, so the first point or box added replaces both of them through plain
  // min and max, with no special case for an empty box.
  AAB<3, float> e;
  EXPECT_EQ(e.mins, v3f(FLT_MAX));
  EXPECT_EQ(e.maxs, v3f(-FLT_MAX));
  EXPECT_TRUE(e.empty());

  AAB<3, float> b(v3f(0, 1, 2), v3f(3, 4, 5));
  EXPECT_FALSE(b.empty());
  AAB<3, float> u;
  u.addBox(b);
  EXPECT_EQ(u, b);
  AAB<3, float> v = b;
  v.addBox(AAB<3, float>());
  EXPECT_EQ(v, b);
}

// Being empty means having no volume: zero extent on one axis is enough. A box holding a single
// point is therefore empty although its corners are set, so empty() cannot tell whether anything
// was added.
TEST(AAB, EmptinessPerAxis)
{
  EXPECT_TRUE((AAB<3, float>(v3f(0, 0, 0), v3f(1, 0, 1)).empty())); // flat on y
  EXPECT_TRUE((AAB<3, float>(v3f(0, 0, 0), v3f(0, 0, 0)).empty()));
  EXPECT_FALSE((AAB<3, float>(v3f(0, 0, 0), v3f(1, 1, 1)).empty()));
  AAB<3, float> one;
  one.addPoint(v3f(1, 2, 3));
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(one.mins, v3f(1, 2, 3));
  EXPECT_EQ(one.maxs, v3f(1, 2, 3));
}

TEST(AAB, PointsCenterExtentEnlarge)
{
  AAB<3, float> b;
  b.addPoint(v3f(1, -2, 3));
  b.addPoint(v3f(-1, 4, 0));
  b.addPoint(v3f(0, 0, 1));
  EXPECT_EQ(b.mins, v3f(-1, -2, 0));
  EXPECT_EQ(b.maxs, v3f(1, 4, 3));
  EXPECT_EQ(b.center(), v3f(0, 1, 1.5f));
  EXPECT_EQ(b.extent(), v3f(2, 6, 3));
  // The margin goes on both sides of each axis, so every extent grows by twice the amount: x goes
  // from -1..1 to -2..2. The bounds themselves count as inside in contains().
  b.enlarge(1.0f);
  EXPECT_EQ(b.mins, v3f(-2, -3, -1));
  EXPECT_EQ(b.maxs, v3f(2, 5, 4));
  EXPECT_TRUE(b.contains(v3f(2, 5, 4)));
  EXPECT_FALSE(b.contains(v3f(2, 5, 4.5f)));

  AAB<2, int> ib;
  EXPECT_TRUE(ib.empty());
  ib.addPoint(v2i(1, 2));
  ib.addPoint(v2i(4, 7));
  // Integer centres drop the fraction: (1 + 4) / 2 is 2 and (2 + 7) / 2 is 4.
  EXPECT_EQ(ib.center(), v2i(2, 4));
  EXPECT_EQ(ib.extent(), v2i(3, 5));
  AAB<2, int> ib2;
  ib2.addBox(ib);
  EXPECT_EQ(ib2, ib);
}

TEST(AAB, TransformedBoundsTheEightCorners)
{
  // An empty box must come back unchanged. Bounding the eight corners made from its inverted
  // limits would instead give a box covering nearly the whole float range.
  EXPECT_EQ((AAB<3, float>().transformed(translationMatrix(v3f(1, 2, 3)))), (AAB<3, float>()));
  AAB<3, float> b(v3f(0, 0, 0), v3f(1, 2, 3));
  AAB<3, float> t = b.transformed(translationMatrix(v3f(1, 1, 1)));
  EXPECT_EQ(t.mins, v3f(1, 1, 1));
  EXPECT_EQ(t.maxs, v3f(2, 3, 4));
  // a quarter turn about z swaps the x and y extents
  AAB<3, float> r = b.transformed(Quaternion::fromAxisAngle(v3f(0, 0, 1), 1.57079632679f).toMatrix());
  // The turn sends (x, y) to (-y, x), so y in 0..2 becomes x in -2..0, and x in 0..1 becomes y in
  // 0..1.
  expectNear(r.mins, v3f(-2, 0, 0));
  expectNear(r.maxs, v3f(0, 1, 3));
  // mulPoint: the last row of the matrix plays no part
  AAB<3, float> w = b.transformed(affineWithW2());
  EXPECT_EQ(w.mins, v3f(10, 20, 30));
  EXPECT_EQ(w.maxs, v3f(11, 22, 33));
}

// Only x is inverted here, and that is enough to fail the check. The default constructor is the
// way to get a box with inverted limits.
TEST(AABDeathTest, InvertedCornersEndTheProcess)
{
  EXPECT_EXIT((AAB<3, float>(v3f(1, 0, 0), v3f(0, 1, 1))), ::testing::ExitedWithCode(255),
              "\\*\\*ASSERT FAILED\\*\\* mins\\.allLteq\\(maxs\\), file .*AAB\\.h, line [0-9]+");
}
