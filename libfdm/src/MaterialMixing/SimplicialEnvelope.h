// Base-colour fitting of material mixing: the simplicial envelope of a set of
// colours given in d principal coordinates of the mixing solver's PCA: d + 1
// valid mixtures spanning the smallest simplex the bounded search finds
// around the colours. The convex hull of the colours comes from qhull, the
// small dense systems from Eigen. Coordinates are unitless ratio-space values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

struct qhT;

namespace Cadmo {
namespace Math {
class PCA;
}
} // namespace Cadmo

// One qhull run's own state (reentrant qhull): created empty, freed with the
// object.
class QhullState
{
public:
  QhullState();
  ~QhullState();
  QhullState(const QhullState &) = delete;
  QhullState &operator=(const QhullState &) = delete;
  qhT *get() { return m_Qh.get(); }

private:
  std::unique_ptr<qhT> m_Qh;
};

// The convex hull of the first d coordinates of 'points' ("qhull Qx n FA QJ"):
// appends one plane per hull facet to 'planes' (a unit normal of d values and
// an offset, oriented so that the hull's inside has non-negative values) and
// returns the hull volume. When qhull fails, prints "Error QHull", appends
// nothing and returns the largest float. qhull's memory is released before it
// returns.
float computeHullPlanes(QhullState &qhull, const std::vector<Eigen::VectorXd> &points, unsigned d,
                        std::vector<Eigen::VectorXd> &planes);

// Advances 'values' (k ints) to the next k-subset of {1, ..., n} in
// lexicographic order. With 'flag' set on entry the values become 1, ..., k
// and the flag is cleared; when no subset follows, the flag is set and the
// values stay.
void nextCombination(int n, int k, std::vector<int> &values, bool &flag);

// The n + 1 facets of the valid mixtures (n = pca.dim(): the unit vectors
// and the origin of ratio space) in the principal frame of 'pca': per facet a
// unit normal (one value per kept dimension) followed by a threshold. With
// 'print', each ratio-space vertex is printed as "unit vec: v0,v1,...," on
// the error stream.
std::vector<Eigen::VectorXd> barycentricConstraints(const Cadmo::Math::PCA &pca, bool print);
// Whether x (its first 'dims' principal coordinates, the others 0) lies
// within 0.01 of every facet of 'constraints'.
bool insideBarycentricConstraints(const std::vector<Eigen::VectorXd> &constraints, const Eigen::VectorXd &x,
                                  int dims);

// The simplicial envelope of 'colours' (d coordinates each, d >= 1) into
// 'envelope': nothing, or d + 1 points. At most limit + 2 subsets of hull
// planes are visited. For d >= 2 it prints the lower bound, the plane count,
// "* Max iterations reached" when the limit stops it and the best volume on
// standard output; it seeds the process's rand() with 24049.
void computeSimplicialEnvelope(unsigned d, const std::vector<Eigen::VectorXd> &colours,
                               std::vector<Eigen::VectorXd> &envelope, unsigned limit,
                               const Cadmo::Math::PCA &pca);
