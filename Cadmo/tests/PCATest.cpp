/*
 * Checks principal component analysis on small point sets whose mean, eigenvalues and axes can be
 * worked out by hand. Samples go in through addSample, then compute or finish derives the results
 * that the tests read back, project and unproject. A stub with preset eigenvalues tests the choice
 * of the component count apart from any decomposition.
 */
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/PCABatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using Cadmo::Math::BatchPCA;
using Cadmo::Math::PCA;

namespace {

NEWMAT::ColumnVector vec(std::initializer_list<double> values)
{
  // NEWMAT indices start at 1, hence the counter beside the range loop.
  NEWMAT::ColumnVector v(int(values.size()));
  int i = 1;
  for (double x : values) {
    v(i++) = x;
  }
  return v;
}

// A PCA whose eigenvalues are given directly.
class FixedPCA : public PCA
{
public:
  explicit FixedPCA(std::initializer_list<double> values)
  {
    // Sizes the eigenvalue row before the loop writes into it; the count serves as both dimension
    // and number kept.
    reset(int(values.size()), int(values.size()));
    int i = 1;
    for (double x : values) {
      m_EigenValues(i++) = x;
    }
  }
  void addSample(const NEWMAT::ColumnVector &) override {}
  void compute() override {}
  void finish() override {}
  NEWMAT::Matrix eigenvectors() const override { return m_EigenVectors; }
  NEWMAT::RowVector eigenvalues() const override { return m_EigenValues; }
};

} // namespace

TEST(PCA, TwoOppositeSamples)
{
  BatchPCA pca(2, 2);
  pca.addSample(vec({1, 0}));
  pca.addSample(vec({-1, 0}));
  pca.compute();
  EXPECT_DOUBLE_EQ(pca.mean()(1), 0.0);
  EXPECT_DOUBLE_EQ(pca.mean()(2), 0.0);
  NEWMAT::RowVector ev = pca.eigenvalues();
  // The variance divides by the number of samples, not by one less: (1 + 1) / 2 = 1.
  EXPECT_NEAR(ev(1), 1.0, 1e-12);
  EXPECT_NEAR(ev(2), 0.0, 1e-12);
  NEWMAT::Matrix v = pca.eigenvectors();
  // An eigenvector's sign is arbitrary, so only the magnitude is compared.
  EXPECT_NEAR(std::fabs(v(1, 1)), 1.0, 1e-12);
  EXPECT_NEAR(v(2, 1), 0.0, 1e-12);
  EXPECT_NEAR(pca.variances()(1), 1.0, 1e-12);
}

TEST(PCA, DecreasingOrderAndProjection)
{
  // Spread mostly along (1,1), a little along (1,-1), around (10,20,30).
  BatchPCA pca(3, 1);
  const double pts[][2] = {{3, 0}, {-3, 0}, {0, 0.5}, {0, -0.5}};
  for (const auto &p : pts) {
    double a = p[0], b = p[1];
    pca.addSample(vec({10 + a + b, 20 + a - b, 30}));
  }
  pca.finish();
  // After finish the sample count is back at zero, yet the results stay readable.
  EXPECT_EQ(pca.numSamples(), 0);
  NEWMAT::RowVector ev = pca.eigenvalues();
  EXPECT_GT(ev(1), ev(2));
  EXPECT_GE(ev(2), ev(3));
  EXPECT_NEAR(ev(3), 0.0, 1e-9);
  // The samples at a = ±3 lie 3·sqrt(2) from the mean along (1,1), so the variance is 2·18 / 4 =
  // 9; b = ±0.5 gives 2·0.5 / 4 = 0.25.
  EXPECT_NEAR(ev(1), 9.0, 1e-9);
  EXPECT_NEAR(ev(2), 0.25, 1e-9);
  NEWMAT::Matrix v = pca.eigenvectors();
  EXPECT_NEAR(std::fabs(v(1, 1)), std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(std::fabs(v(2, 1)), std::sqrt(0.5), 1e-9);

  ASSERT_EQ(pca.projection().Nrows(), 1);
  NEWMAT::ColumnVector c = pca.project(vec({13, 23, 30}));
  ASSERT_EQ(c.Nrows(), 1);
  EXPECT_NEAR(std::fabs(c(1)), 3.0 * std::sqrt(2.0), 1e-9);

  // Back from all D coordinates gives the point again.
  pca.setNumKept(3);
  NEWMAT::ColumnVector x = vec({12, 17, 31});
  NEWMAT::ColumnVector back = pca.unproject(pca.project(x));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(back(i), x(i), 1e-9);
  }
  NEWMAT::ColumnVector zero(3);
  zero = 0.0;
  NEWMAT::ColumnVector m = pca.unproject(zero);
  EXPECT_NEAR(m(1), 10.0, 1e-12);
  EXPECT_NEAR(m(2), 20.0, 1e-12);
  EXPECT_NEAR(m(3), 30.0, 1e-12);
}

TEST(PCA, SingleSampleLeavesResetState)
{
  BatchPCA pca(3, 2);
  pca.addSample(vec({4, 5, 6}));
  // One sample has no spread: compute keeps the zero mean and identity axes instead of taking over
  // (4,5,6).
  pca.compute();
  NEWMAT::Matrix v = pca.eigenvectors();
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(pca.mean()(r), 0.0);
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(v(r, c), r == c ? 1.0 : 0.0);
    }
  }
}

TEST(PCA, NumKeptIsBoundedByDimension)
{
  BatchPCA pca(3, 2);
  EXPECT_EQ(pca.numKept(), 2);
  pca.setNumKept(5);
  EXPECT_EQ(pca.numKept(), 3);
  EXPECT_EQ(pca.project(vec({1, 2, 3})).Nrows(), 3);
}

TEST(PCA, NumComponents)
{
  FixedPCA pca({5, 3, 2});
  // The shares of the total 10 add up as 0.5, 0.8, 1.0. Reaching the fraction exactly is enough,
  // so 0.5 needs one component, while 0.6 needs two.
  EXPECT_EQ(pca.numComponents(0.5), 1);
  EXPECT_EQ(pca.numComponents(0.6), 2);
  EXPECT_EQ(pca.numComponents(0.9), 3);
  EXPECT_EQ(pca.numComponents(1.0), 3);
  EXPECT_EQ(pca.numComponents(0.0), 0);
}

TEST(PCA, WrongSampleDimensionIsFatal)
{
  BatchPCA pca(3, 3);
  EXPECT_THROW(pca.addSample(vec({1, 2})), Cadmo::Errors::Fatal);
}
