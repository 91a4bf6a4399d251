// Cadmo::Math::PCA: principal component analysis over samples of a fixed
// dimension D (NEWMAT column vectors). PCA holds the result (mean, principal
// directions by decreasing variance, the kept-components projection);
// derived classes gather the samples and compute it. Units are the samples'.
#pragma once

#include <newmat/newmat.h>

namespace Cadmo {
namespace Math {

class PCA
{
public:
  PCA();
  virtual ~PCA();

  // Adds one sample of D values.
  virtual void addSample(const NEWMAT::ColumnVector &x) = 0;
  // Computes mean, eigenvectors and eigenvalues from the samples.
  virtual void compute() = 0;
  // compute(), selectDims(), then forgets the samples.
  virtual void finish() = 0;
  // D x D, the principal directions as columns, by decreasing eigenvalue.
  virtual NEWMAT::Matrix eigenvectors() const = 0;
  // The D eigenvalues (variances along the directions), decreasing.
  virtual NEWMAT::RowVector eigenvalues() const = 0;
  // The eigenvalues again (through eigenvalues()).
  virtual NEWMAT::RowVector variances() const;
  // Number of leading components whose variance reaches 'fraction' of the total.
  virtual int numComponents(double fraction) const;
  // Keeps min(n, D) components and rebuilds the projection.
  virtual void setNumKept(int n);

  // Dimension D, min(D, n) kept components; zero mean, identity directions
  // and projection, zero eigenvalues.
  void reset(int dim, int numKept);
  // The projection becomes the transpose of the first k eigenvector columns.
  void selectDims();
  // The k coordinates of x along the kept directions: projection * (x - mean).
  NEWMAT::ColumnVector project(const NEWMAT::ColumnVector &x) const;
  // mean + sum over all D columns i of c(i) * direction i (c has D values;
  // components past the kept ones are usually 0).
  NEWMAT::ColumnVector unproject(const NEWMAT::ColumnVector &c) const;

  int dim() const { return m_Dim; }
  int numKept() const { return m_NumKept; }
  const NEWMAT::ColumnVector &mean() const { return m_Mean; }
  const NEWMAT::Matrix &projection() const { return m_Projection; }

protected:
  int m_Dim = 0;
  int m_NumKept = 0;
  NEWMAT::ColumnVector m_Mean;
  NEWMAT::Matrix m_EigenVectors;
  NEWMAT::RowVector m_EigenValues;
  NEWMAT::Matrix m_Projection;
};

} // namespace Math
} // namespace Cadmo
