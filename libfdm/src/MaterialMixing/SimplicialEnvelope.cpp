/*
 * Searches for a small simplex that encloses a set of colours and whose corners are valid
 * mixtures. The colours' hull planes are shuffled, then subsets of d + 1 planes are tried in turn,
 * each plane being a candidate side. Every d planes of a subset meet in one corner, which must
 * pass the mixture facets and lie on the inner side of the remaining plane. The smallest accepted
 * volume wins. One dimension needs no search, as the lowest and highest values are the answer.
 */
#include "MaterialMixing/SimplicialEnvelope.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <utility>

#include "Cadmo/Math/PCA.h"

namespace {

// The value of a hull plane at x, summed in single precision.
float planeValue(const Eigen::VectorXd &plane, const Eigen::VectorXd &x, unsigned d)
{
  // Each product is formed in double and then narrowed, so a result close to zero may change sign
  // if the summation is altered, and the envelope search decides on that sign.
  float value = float(plane[d]);
  for (unsigned i = 0; i < d; ++i) {
    value += float(plane[i] * x[i]);
  }
  return value;
}

// Shuffles the planes with the twister: the same order from every standard
// library (std::shuffle's draws are the library's own).
void shufflePlanes(std::vector<Eigen::VectorXd> &planes, std::mt19937 &twister)
{
  const uint32_t max = 4294967295u;
  for (size_t i = 1; i < planes.size(); ++i) {
    const uint32_t m = uint32_t(i) + 1u;
    uint32_t w = 0;
    // Draws beyond the last whole block of m values are repeated, as the remainder would otherwise
    // favour small indices. For m = 3 only 4294967295 is redrawn; for m = 2 every draw is
    // accepted.
    do {
      w = uint32_t(twister());
    } while (!(w / m < max / m || max % m == uint32_t(i)));
    const uint32_t r = w % m;
    if (r != uint32_t(i)) {
      std::swap(planes[i], planes[r]);
    }
  }
}

} // namespace

void nextCombination(int n, int k, std::vector<int> &values, bool &flag)
{
  // The first subset is written without comparing k with n, so the caller must make sure that k <=
  // n.
  if (flag) {
    values.resize(size_t(k < 0 ? 0 : k));
    for (int i = 0; i < k; ++i) {
      values[size_t(i)] = i + 1;
    }
    flag = false;
    return;
  }
  // Values that are no k-subset have no successor.
  if (int(values.size()) != k) {
    flag = true;
    return;
  }
  for (int i = k - 1; i >= 0; --i) {
    // Position i can hold at most n - k + i + 1. With n = 4 and k = 2, {1, 4} cannot raise its
    // last value, so the first becomes 2 and the rest restarts right after it: {2, 3}.
    if (values[size_t(i)] < n - k + i + 1) {
      ++values[size_t(i)];
      for (int j = i + 1; j < k; ++j) {
        values[size_t(j)] = values[size_t(j - 1)] + 1;
      }
      return;
    }
  }
  flag = true;
}

std::vector<Eigen::VectorXd> barycentricConstraints(const Cadmo::Math::PCA &pca, bool print)
{
  const int n = pca.dim();
  std::vector<Eigen::VectorXd> projected;
  // The extra round, m = n, leaves the vector at zero and so projects the origin of ratio space.
  for (int m = 0; m <= n; ++m) {
    NEWMAT::ColumnVector unit(n);
    unit = 0.0;
    if (m < n) {
      unit(m + 1) = 1.0;
    }
    if (print) {
      std::cerr << "unit vec: ";
      for (int i = 1; i <= n; ++i) {
        std::cerr << unit(i) << ",";
      }
      std::cerr << std::endl;
    }
    const NEWMAT::ColumnVector p = pca.project(unit);
    Eigen::VectorXd v(p.Nrows());
    for (int i = 0; i < p.Nrows(); ++i) {
      v[i] = p(i + 1);
    }
    projected.push_back(v);
  }
  const Eigen::Index kept = projected.front().size();
  std::vector<Eigen::VectorXd> constraints;
  auto facet = [&](const Eigen::VectorXd &normal, const Eigen::VectorXd &through) {
    Eigen::VectorXd c(kept + 1);
    c.head(kept) = normal;
    // A point x is on the inner side when normal.dot(x) is at least this threshold.
    c[kept] = normal.dot(through);
    constraints.push_back(c);
  };
  const Eigen::VectorXd &origin = projected[size_t(n)];
  // Each of these facets passes through the projected origin and faces one projected unit vector.
  for (int m = 0; m < n; ++m) {
    facet((projected[size_t(m)] - origin).normalized(), origin);
  }
  Eigen::VectorXd centre = Eigen::VectorXd::Zero(kept);
  for (int m = 0; m < n; ++m) {
    centre += projected[size_t(m)];
  }
  if (n > 0) {
    centre /= double(n);
  }
  // The last facet passes through the mean of the unit vectors and faces the origin. Before
  // projection, n = 2 gives the centre (0.5, 0.5) and a normal of about (-0.71, -0.71).
  facet((origin - centre).normalized(), centre);
  return constraints;
}

bool insideBarycentricConstraints(const std::vector<Eigen::VectorXd> &constraints, const Eigen::VectorXd &x, int dims)
{
  for (const Eigen::VectorXd &c : constraints) {
    const Eigen::Index kept = c.size() - 1;
    double dot = 0.0;
    for (Eigen::Index i = 0; i < dims && i < kept && i < x.size(); ++i) {
      dot += c[i] * x[i];
    }
    if (dot < c[kept] - 0.01) {
      return false;
    }
  }
  return true;
}

void computeSimplicialEnvelope(unsigned d, const std::vector<Eigen::VectorXd> &colours,
                               std::vector<Eigen::VectorXd> &envelope, unsigned limit,
                               const Cadmo::Math::PCA &pca)
{
  if (d == 0) {
    return;
  }
  // The two ends are appended here, while the search below replaces the contents of 'envelope'.
  if (d == 1) {
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (const Eigen::VectorXd &c : colours) {
      const float v = float(c[0]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    envelope.push_back(Eigen::VectorXd::Constant(1, double(lo)));
    envelope.push_back(Eigen::VectorXd::Constant(1, double(hi)));
    return;
  }

  std::vector<Eigen::VectorXd> planes;
  float hullVolume = FLT_MAX;
  {
    // The inner scope destroys the qhull state before the long search starts.
    QhullState qhull;
    hullVolume = computeHullPlanes(qhull, colours, d, planes);
  }
  const std::vector<Eigen::VectorXd> constraints = barycentricConstraints(pca, true);

  srand(24049);
  std::mt19937 twister(24049);
  // Subsets are visited in lexicographic order and may be cut off by 'limit', so without shuffling
  // a short search would keep to the first planes of the hull. The fixed seed makes runs
  // repeatable.
  shufflePlanes(planes, twister);
  const int N = int(planes.size());
  std::cout << "* Tight lower bound volume = " << hullVolume << std::endl;
  std::cout << "* Number planes = " << N << std::endl;

  const int k = int(d) + 1;
  // d! turns a determinant of edge vectors into a simplex volume, for example 6 for d = 3.
  const float factorial = float(std::tgamma(double(d) + 1.0));
  float best = FLT_MAX;
  // A failed hull leaves no planes, so the search is skipped and 'envelope' stays as it was.
  if (N >= k) {
    std::vector<int> S, T;
    std::vector<Eigen::VectorXd> vertices;
    Eigen::MatrixXd A(d, d);
    Eigen::VectorXd b(d);
    Eigen::MatrixXf homogeneous(k, k);
    Eigen::MatrixXf edges(d, d);
    unsigned counter = 0;
    bool done = true;
    nextCombination(N, k, S, done);
    while (!done) {
      vertices.clear();
      bool valid = true;
      bool exhausted = true;
      // T picks d positions within S. For d = 2 these are {1, 2}, {1, 3} and {2, 3}, one corner
      // each.
      nextCombination(k, int(d), T, exhausted);
      while (!exhausted && valid) {
        for (unsigned r = 0; r < d; ++r) {
          // Both T and S count from 1, hence the two subtractions.
          const Eigen::VectorXd &plane = planes[size_t(S[size_t(T[r] - 1)] - 1)];
          A.row(r) = plane.head(d).transpose();
          b[r] = -plane[d];
        }
        const Eigen::VectorXd x = A.fullPivLu().solve(b);
        if (!insideBarycentricConstraints(constraints, x, int(d))) {
          valid = false;
          break;
        }
        // The position of S that T leaves out.
        int left = k;
        // For d = 2 and T = {1, 3}, position 1 matches, position 2 does not, so 2 is left out.
        for (int p = 1, t = 0; p <= k; ++p) {
          if (t < int(d) && T[size_t(t)] == p) {
            ++t;
          } else {
            left = p;
            break;
          }
        }
        // The hull is on the non-negative side of every plane. A corner on the negative side of
        // its opposite plane means these half-spaces do not close into a simplex around the hull.
        if (planeValue(planes[size_t(S[size_t(left - 1)] - 1)], x, d) < 0.0f) {
          valid = false;
          break;
        }
        vertices.push_back(x);
        nextCombination(k, int(d), T, exhausted);
      }
      if (valid && int(vertices.size()) == k) {
        for (int r = 0; r < k; ++r) {
          for (unsigned c = 0; c < d; ++c) {
            homogeneous(r, c) = float(vertices[size_t(r)][c]);
          }
          homogeneous(r, d) = 1.0f;
        }
        const float det = homogeneous.partialPivLu().determinant();
        // The determinant with a column of ones vanishes when the corners share a hyperplane, so
        // flat candidates are dropped.
        if (std::fabs(det) > 1e-9f) {
          for (unsigned r = 0; r < d; ++r) {
            for (unsigned c = 0; c < d; ++c) {
              edges(r, c) = float(vertices[r + 1][c]) - float(vertices[0][c]);
            }
          }
          const float volume = std::fabs(edges.partialPivLu().determinant()) / factorial;
          // A simplex around the hull cannot be smaller than it, so lower volumes are refused. On
          // a tie the earlier subset stays.
          if (volume < best && volume >= hullVolume) {
            envelope = vertices;
            best = volume;
          }
        }
      }
      // Tested before counting, so a limit of 10 stops at the twelfth subset.
      if (counter > limit) {
        std::cout << "* Max iterations reached" << std::endl;
        break;
      }
      ++counter;
      nextCombination(N, k, S, done);
    }
  }
  std::cout << "* Min volume = " << best << std::endl;
}
