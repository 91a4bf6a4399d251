// The least-squares solution of a sparse linear system A x = b, through a sparse
// QR factorisation with COLAMD column ordering (Eigen). Plain numbers.
#pragma once

#include <cstddef>
#include <vector>

struct SparseEntry
{
  int row;
  int column;
  double value;
};

// A is rows x columns, given by its entries (entries at one place are summed);
// b has 'rows' values. Returns x (of 'columns' values) minimising |A x - b|;
// when A's numerical rank r is below 'columns', the unknowns past r in the
// factorisation's pivot order are 0. The pivot threshold is the factorisation's
// default: 20 (rows + columns) (largest column norm, or 1) epsilon.
std::vector<double> solveSparseLeastSquares(int rows, int columns, const std::vector<SparseEntry> &entries,
                                            const std::vector<double> &b);
