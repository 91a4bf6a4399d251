// Cadmo::Math::BatchPCA: principal component analysis that keeps every sample
// and computes the analysis in one batch (population covariance, symmetric
// eigen decomposition).
#pragma once

#include "Cadmo/Math/PCA.h"

#include <vector>

namespace Cadmo {
namespace Math {

class BatchPCA : public PCA
{
public:
  // Dimension 'dim', 'numKept' components kept (at most dim).
  BatchPCA(int dim, int numKept);
  ~BatchPCA() override;

  // Throws Fatal when the sample does not have D values.
  void addSample(const NEWMAT::ColumnVector &x) override;
  // Nothing happens with fewer than 2 samples.
  void compute() override;
  void finish() override;
  NEWMAT::Matrix eigenvectors() const override;
  NEWMAT::RowVector eigenvalues() const override;

  int numSamples() const { return int(m_Samples.size()); }

private:
  std::vector<NEWMAT::ColumnVector> m_Samples;
};

} // namespace Math
} // namespace Cadmo
