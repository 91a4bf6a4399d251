/*
 * Collects samples, then derives their mean, covariance and eigenvectors in one go. The samples
 * are read twice, first for the mean and then for the deviations from it, which is why they are
 * stored. After finish the list is empty, while the result stays in the base class for project and
 * unproject.
 */
#include "Cadmo/Math/PCABatch.h"

#include "Cadmo/Errors/Fatal.h"

#include <newmat/newmatap.h>

namespace Cadmo {
namespace Math {

BatchPCA::BatchPCA(int dim, int numKept) { reset(dim, numKept); }

BatchPCA::~BatchPCA() = default;

void BatchPCA::addSample(const NEWMAT::ColumnVector &x)
{
  if (x.Nrows() != m_Dim) {
    throw Errors::Fatal("[PCA] sample of dimension %d, expected %d", x.Nrows(), m_Dim);
  }
  m_Samples.push_back(x);
}

void BatchPCA::compute()
{
  const int n = int(m_Samples.size());
  if (n < 2) {
    // The previous mean and directions stay as they were; finish still clears the samples.
    return;
  }
  NEWMAT::ColumnVector mean(m_Dim);
  mean = 0.0;
  for (const NEWMAT::ColumnVector &x : m_Samples) {
    mean += x;
  }
  mean *= 1.0 / double(n);

  NEWMAT::Matrix c(m_Dim, m_Dim);
  c = 0.0;
  for (const NEWMAT::ColumnVector &x : m_Samples) {
    NEWMAT::ColumnVector d = x - mean;
    c += d * d.t();
  }
  NEWMAT::SymmetricMatrix s(m_Dim);
  s << c / double(n);

  // Householder tridiagonalisation then QL: eigenvalues in increasing order.
  NEWMAT::DiagonalMatrix values;
  NEWMAT::Matrix vectors;
  NEWMAT::EigenValues(s, values, vectors);

  m_Mean = mean;
  m_EigenVectors.ReSize(m_Dim, m_Dim);
  m_EigenValues.ReSize(m_Dim);
  for (int i = 1; i <= m_Dim; ++i) {
    // Reverses the solver's order so that the largest variance comes first: with D = 3, column 1
    // is taken from column 3.
    const int from = m_Dim + 1 - i;
    m_EigenVectors.Column(i) = vectors.Column(from);
    m_EigenValues(i) = values(from);
  }
}

void BatchPCA::finish()
{
  compute();
  selectDims();
  m_Samples.clear();
}

NEWMAT::Matrix BatchPCA::eigenvectors() const { return m_EigenVectors; }

NEWMAT::RowVector BatchPCA::eigenvalues() const { return m_EigenValues; }

} // namespace Math
} // namespace Cadmo
