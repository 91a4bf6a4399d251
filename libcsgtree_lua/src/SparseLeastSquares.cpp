/*
 * Builds a sparse matrix from the entries, factorises it with Eigen's SparseQR and solves for one
 * right-hand side; a failed factorisation throws Fatal.
 */
#include "SparseLeastSquares.h"

#include "Cadmo/Errors/Fatal.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseQR>

std::vector<double> solveSparseLeastSquares(int rows, int columns, const std::vector<SparseEntry> &entries,
                                            const std::vector<double> &b)
{
  std::vector<double> x(size_t(columns > 0 ? columns : 0), 0.0);
  // Without rows nothing constrains the unknowns, so they stay 0; without columns the result is
  // empty.
  if (rows <= 0 || columns <= 0) {
    return x;
  }
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(entries.size());
  for (const SparseEntry &e : entries) {
    triplets.emplace_back(e.row, e.column, e.value);
  }
  Eigen::SparseMatrix<double> A(rows, columns);
  A.setFromTriplets(triplets.begin(), triplets.end());
  // SparseQR requires its input in compressed column storage.
  A.makeCompressed();

  Eigen::SparseQR<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> qr;
  qr.compute(A);
  if (qr.info() != Eigen::Success) {
    throw Cadmo::Errors::Fatal("[solve] the sparse QR factorisation failed");
  }
  Eigen::VectorXd rhs(rows);
  // 'b' must hold at least 'rows' values; the index is not checked.
  for (int i = 0; i < rows; ++i) {
    rhs[i] = b[size_t(i)];
  }
  Eigen::VectorXd solution = qr.solve(rhs);
  for (int j = 0; j < columns; ++j) {
    x[size_t(j)] = solution[j];
  }
  return x;
}
