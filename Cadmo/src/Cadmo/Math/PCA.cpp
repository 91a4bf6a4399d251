/*
 * Holds the working state of a principal component analysis and uses it to turn samples into
 * coordinates and back. Derived classes supply the directions and variances through virtual calls.
 * The projection is built from the kept count and the eigenvectors, so a change to either needs
 * selectDims before project uses it.
 */
#include "Cadmo/Math/PCA.h"

#include <algorithm>

namespace Cadmo {
namespace Math {

PCA::PCA() = default;
PCA::~PCA() = default;

NEWMAT::RowVector PCA::variances() const { return eigenvalues(); }

int PCA::numComponents(double fraction) const
{
  NEWMAT::RowVector ev = eigenvalues();
  const int n = ev.Ncols();
  double total = 0.0;
  for (int i = 1; i <= n; ++i) {
    total += ev(i);
  }
  const double target = fraction * total;
  int count = 0;
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    // Variances 4, 3, 2, 1 with fraction 0.5 give target 5: the sum is 0, then 4, then 7, so the
    // count is 2. A zero total gives 0.
    if (target - sum > 0.0) {
      ++count;
    }
    sum += ev(i);
  }
  return count;
}

void PCA::setNumKept(int n)
{
  m_NumKept = std::min(n, m_Dim);
  selectDims();
}

void PCA::reset(int dim, int numKept)
{
  m_Dim = dim;
  m_NumKept = std::min(dim, numKept);
  m_Mean.ReSize(dim);
  m_Mean = 0.0;
  m_EigenVectors.ReSize(dim, dim);
  m_EigenVectors = 0.0;
  for (int i = 1; i <= dim; ++i) {
    m_EigenVectors(i, i) = 1.0;
  }
  // The projection stays D x D, whatever the kept count, until selectDims cuts it.
  m_Projection = m_EigenVectors;
  m_EigenValues.ReSize(dim);
  m_EigenValues = 0.0;
}

void PCA::selectDims()
{
  NEWMAT::Matrix ev = eigenvectors();
  if (m_NumKept <= 0) {
    m_Projection.ReSize(0, m_Dim);
    return;
  }
  m_Projection = ev.Columns(1, m_NumKept).t();
}

NEWMAT::ColumnVector PCA::project(const NEWMAT::ColumnVector &x) const
{
  NEWMAT::ColumnVector centred = x - m_Mean;
  NEWMAT::ColumnVector r = m_Projection * centred;
  return r;
}

NEWMAT::ColumnVector PCA::unproject(const NEWMAT::ColumnVector &c) const
{
  NEWMAT::ColumnVector r = m_Mean;
  for (int i = 1; i <= m_Dim; ++i) {
    r += m_EigenVectors.Column(i) * c(i);
  }
  return r;
}

} // namespace Math
} // namespace Cadmo
