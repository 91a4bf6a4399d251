// The stage "solve_base_mixtures" of MaterialMixing: the micro-layers of each
// layer (pure filaments, or with the optimizer the corners of the simplicial
// envelope of the layer's colours) and the least-squares shares of every
// colour sample.
#include "MaterialMixing/MaterialMixing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

#include <Eigen/Dense>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/PCABatch.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Time.h"

#include "MaterialMixing/SimplicialEnvelope.h"
#include "MetricsFDM.h"

namespace {

using t_Ratios = MaterialMixing::t_Ratios;
namespace Console = Cadmo::System::Console;

// NEWMAT vectors count from 1 and the ratios from 0, hence the shift by one. Callers pass d as one
// less than the number of filaments, since the ratio left out follows from the others.
NEWMAT::ColumnVector firstComponents(const t_Ratios &c, int d)
{
  NEWMAT::ColumnVector v(d);
  for (int i = 0; i < d; ++i) {
    v(i + 1) = double(c[i]);
  }
  return v;
}

// The mean of the colours sampled on the layer's coloured paths over its n
// filaments (the first filament alone when none is sampled).
t_Ratios meanColor(const MaterialMixing::MixingLayer &layer, int n)
{
  t_Ratios mean(0.0f);
  double sum[t_Ratios::e_Size] = {};
  double total = 0.0;
  for (const MaterialMixing::MixingPath &path : layer.paths) {
    if (!path.uses_mixing) {
      continue;
    }
    for (const t_Ratios &c : path.colors) {
      for (int i = 0; i < n; ++i) {
        // Components that are negative, infinite or not a number count as 0, so that a bad sample
        // cannot spoil the mean.
        const double v = std::isfinite(c[i]) ? std::max(double(c[i]), 0.0) : 0.0;
        sum[i] += v;
        total += v;
      }
    }
  }
  if (!(total > 0.0)) {
    mean[0] = 1.0f;
    return mean;
  }
  // Dividing by the total over all components makes the mean sum to 1: colours (0.25, 0.75) and
  // (0.75, 0.25) give sums (1, 1), total 2 and mean (0.5, 0.5).
  for (int i = 0; i < n; ++i) {
    mean[i] = float(sum[i] / total);
  }
  return mean;
}

// The layer's distinct colours, sorted (component 0 first).
std::vector<t_Ratios> uniqueColors(const MaterialMixing::MixingLayer &layer)
{
  std::vector<t_Ratios> all;
  for (const MaterialMixing::MixingPath &path : layer.paths) {
    if (path.uses_mixing) {
      all.insert(all.end(), path.colors.begin(), path.colors.end());
    }
  }
  // Lexicographic order puts equal colours side by side. The pass below needs that, as it compares
  // a colour only with the last one kept.
  std::sort(all.begin(), all.end(), [](const t_Ratios &a, const t_Ratios &b) {
    for (int i = 0; i < t_Ratios::e_Size; ++i) {
      if (a[i] < b[i]) {
        return true;
      }
      if (b[i] < a[i]) {
        return false;
      }
    }
    return false;
  });
  std::vector<t_Ratios> unique;
  // A colour of non-negative ratios cannot equal -1 throughout, so the first one is kept.
  t_Ratios previous(-1.0f);
  for (const t_Ratios &c : all) {
    bool differs = false;
    for (int i = 0; i < t_Ratios::e_Size; ++i) {
      differs = differs || c[i] != previous[i];
    }
    if (differs) {
      unique.push_back(c);
      previous = c;
    }
  }
  return unique;
}

void printMixture(std::ostream &os, const t_Ratios &m)
{
  os << "(";
  for (int i = 0; i < t_Ratios::e_Size; ++i) {
    os << (i > 0 ? "," : "") << m[i];
  }
  os << ")";
}

} // namespace

// Tells whether g principal axes are enough: each colour is projected, its coordinates past g stay
// 0, and the result must still satisfy the barycentric constraints. One colour outside gives
// false; an empty list gives true.
bool MaterialMixing::pointsInsideBarycentricSpace(int g, const std::vector<t_Ratios> &colors,
                                                  const Cadmo::Math::PCA &pca) const
{
  const std::vector<Eigen::VectorXd> constraints = barycentricConstraints(pca, false);
  const int d = pca.dim();
  for (const t_Ratios &c : colors) {
    const NEWMAT::ColumnVector p = pca.project(firstComponents(c, d));
    Eigen::VectorXd x = Eigen::VectorXd::Zero(p.Nrows());
    for (int i = 0; i < g && i < p.Nrows(); ++i) {
      x[i] = p(i + 1);
    }
    if (!insideBarycentricConstraints(constraints, x, g)) {
      return false;
    }
  }
  return true;
}

void MaterialMixing::solveBaseMixtures(const MetricsFDM &metrics)
{
  const int n = m_NumBaseFilaments;
  // The ratios of a colour sum to 1, so d of them fix it: with three filaments (0.2, 0.3) implies
  // 0.5 for the last. The PCA and the envelope work on these d components.
  const int d = n - 1;
  long total = 0;
  // The layer on the bed: the first with paths.
  size_t bed = 0;
  // When no layer has paths, bed ends at m_Layers.size() and matches no layer below.
  while (bed < m_Layers.size() && m_Layers[bed].paths.empty()) {
    ++bed;
  }
  for (size_t L = 0; L < m_Layers.size(); ++L) {
    MixingLayer &layer = m_Layers[L];
    CADMO_ASSERT(m_NumMicroLayers == m_NumBaseFilaments);
    layer.num_micro_layers = n;
    // The starting point is one micro-layer per filament, each pure. These mixtures stay unless a
    // branch below replaces them.
    layer.mixtures.assign(size_t(n), t_Ratios(0.0f));
    for (int i = 0; i < n; ++i) {
      layer.mixtures[size_t(i)][i] = 1.0f;
    }

    if (L == bed) {
      // The layer on the bed is printed unmixed: one micro-layer of the mean
      // of its colours, every path once at full flow and the layer's height.
      // Thinner micro-layers would be laid as films above the bare bed,
      // which they cannot bond to.
      layer.num_micro_layers = 1;
      layer.mixtures.assign(1, meanColor(layer, n));
    } else if (metrics.material_mixing_enable_optimizer && d > 0) {
      // (A single filament has nothing to optimise.)
      const std::vector<t_Ratios> unique = uniqueColors(layer);
      const int count = int(unique.size());
      std::cerr << "number of unique colors: " << count << std::endl;
      Cadmo::Math::BatchPCA pca(d, d);
      int g = d;
      // With d colours or fewer the PCA is skipped and g stays d. The test count > g further down
      // then fails too, and the layer keeps its pure filaments.
      if (count > d) {
        pca.reset(d, d);
        for (const t_Ratios &c : unique) {
          pca.addSample(firstComponents(c, d));
        }
        pca.compute();
        pca.selectDims();
        const NEWMAT::RowVector lambda = pca.eigenvalues();
        g = d;
        // g becomes the index of the first eigenvalue under 1e-4, so axes along which the colours
        // hardly vary are dropped: eigenvalues 0.02 and 0.00005 give g = 1.
        for (int k = 0; k < d; ++k) {
          if (float(lambda(k + 1)) < 1e-4f) {
            g = k;
            break;
          }
        }
        float sum = 0.0f;
        for (int k = 0; k < d; ++k) {
          sum += float(lambda(k + 1));
        }
        float running = 0.0f;
        for (int k = 0; k < d; ++k) {
          running += float(lambda(k + 1));
          std::cerr << "eigen value " << k << " = " << float(lambda(k + 1)) << " " << running / sum * 100.0f << "%"
                    << std::endl;
        }
        std::cerr << "selected dims: " << g << std::endl;
        // Dropping axes can push a colour out of the valid mixtures, so g grows until the colours
        // fit. At g = d nothing is dropped and no test is made, so the loop ends there at the
        // latest.
        while (g < d) {
          if (pointsInsideBarycentricSpace(g, unique, pca)) {
            std::cerr << Console::green << "points inside barycentric space" << Console::gray << std::endl;
            break;
          }
          std::cerr << Console::red << "points outside barycentric space!" << Console::gray << std::endl;
          ++g;
        }
        std::cerr << "selected dims (fixed up wrt. barycentric constraint): " << g << std::endl;
      }

      // The colours are practically one, so a single micro-layer of their mean is enough. This is
      // reached only after the PCA has run, because otherwise g is d, which is above 0 here. The
      // mean is that of the distinct colours, however often each was sampled.
      if (g == 0) {
        layer.num_micro_layers = 1;
        t_Ratios mean(0.0f);
        float s = 0.0f;
        for (int i = 0; i < d; ++i) {
          mean[i] = float(pca.mean()(i + 1));
          s += mean[i];
        }
        mean[d] = 1.0f - s;
        layer.mixtures.assign(1, mean);
      } else if (count > g) {
        std::vector<Eigen::VectorXd> points;
        for (const t_Ratios &c : unique) {
          const NEWMAT::ColumnVector p = pca.project(firstComponents(c, d));
          Eigen::VectorXd v(g);
          for (int i = 0; i < g; ++i) {
            v[i] = p(i + 1);
          }
          points.push_back(v);
        }
        std::vector<Eigen::VectorXd> points_envelope;
        std::vector<t_Ratios> vertices;
        {
          Cadmo::System::Timer timer("simplicial_envelope");
          computeSimplicialEnvelope(unsigned(g), points, points_envelope, 32768u, pca);
          CADMO_ASSERT((int)points_envelope.size() <= g + 1);
          for (const Eigen::VectorXd &v : points_envelope) {
            // The dropped axes get coordinate 0 before going back from principal axes to filament
            // ratios.
            NEWMAT::ColumnVector y(d);
            y = 0.0;
            for (int i = 0; i < g; ++i) {
              y(i + 1) = v[i];
            }
            const NEWMAT::ColumnVector back = pca.unproject(y);
            t_Ratios m(0.0f);
            for (int i = 0; i < d; ++i) {
              m[i] = float(back(i + 1));
            }
            vertices.push_back(m);
          }
        }
        // Only a full simplex of g + 1 corners is taken over; with fewer the layer keeps its pure
        // filaments. For three filaments and g = 1 this means two micro-layers in place of three.
        if (int(vertices.size()) == g + 1) {
          layer.num_micro_layers = g + 1;
          layer.mixtures.clear();
          for (t_Ratios m : vertices) {
            float s = 0.0f;
            for (int i = 0; i < d; ++i) {
              // A corner of the envelope may lie outside the range a filament ratio can have.
              m[i] = std::clamp(m[i], 0.0f, 1.0f);
              s += m[i];
            }
            // Either way the mixture ends non-negative with sum 1: (0.8, 0.4) has s = 1.2 and
            // becomes (0.667, 0.333, 0), while (0.5, 0.2) becomes (0.5, 0.2, 0.3).
            if (s > 1.0f) {
              for (int i = 0; i < d; ++i) {
                m[i] /= s;
              }
              m[d] = 0.0f;
            } else {
              m[d] = 1.0f - s;
            }
            layer.mixtures.push_back(m);
          }
        }
      }
      std::cerr << "layer " << L << " uses " << layer.num_micro_layers << " micro layer(s)" << std::endl;
      for (int i = 0; i < layer.num_micro_layers; ++i) {
        std::cerr << "   microlayer " << i << " mixture => ";
        printMixture(std::cerr, layer.mixtures[size_t(i)]);
        std::cerr << std::endl;
      }
    }
    total += layer.num_micro_layers;

    // The shares must be solved after the layer's mixtures are final, since sampleShares reads
    // them. mix_ratios runs parallel to colors, one entry per sample.
    for (MixingPath &path : layer.paths) {
      if (!path.uses_mixing) {
        continue;
      }
      path.mix_ratios.resize(path.colors.size());
      for (size_t s = 0; s < path.colors.size(); ++s) {
        path.mix_ratios[s] = sampleShares(metrics, layer, path.colors[s]);
      }
    }
  }
  std::cerr << Console::cyan << total << " microlayers." << Console::gray << std::endl;
}

// Finds how much of each micro-layer a sample needs so that the mixtures, weighted by the shares,
// add up to its colour c. With pure filaments the matrix is the identity and the solution is the
// colour itself.
MaterialMixing::t_Ratios MaterialMixing::sampleShares(const MetricsFDM &metrics, const MixingLayer &layer,
                                                      const t_Ratios &c) const
{
  const int n = m_NumBaseFilaments;
  const int m = layer.num_micro_layers;
  t_Ratios shares(0.0f);
  if (m <= 1) {
    shares[0] = 1.0f;
    return shares;
  }
  Eigen::MatrixXd A(n, m);
  Eigen::VectorXd b(n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < m; ++k) {
      A(i, k) = double(layer.mixtures[size_t(k)][i]);
    }
    b[i] = double(c[i]);
  }
  // With fewer micro-layers than filaments there are more equations than unknowns, and the QR
  // solution is the one of least squared error. It may hold negative shares.
  const Eigen::VectorXd x = A.colPivHouseholderQr().solve(b);
  bool positive = false;
  for (int k = 0; k < m; ++k) {
    shares[k] = float(x[k]);
    positive = positive || shares[k] > 0.0f;
  }
  if (!positive) {
    // No micro-layer takes a part: the one whose mixture lies nearest the
    // colour prints it all, so that the shares still sum to 1.
    int nearest = 0;
    double best = DBL_MAX;
    for (int k = 0; k < m; ++k) {
      const double distance = (A.col(k) - b).squaredNorm();
      if (distance < best) {
        best = distance;
        nearest = k;
      }
    }
    shares = t_Ratios(0.0f);
    shares[nearest] = 1.0f;
    return shares;
  }
  // The order of the steps matters to microLayerPieces, which asserts that the shares add up to 1
  // and that each one it prints is either 0 or at least mixing_ratio_min_threshold.
  normalizeRatios(metrics, shares, m, true);
  return shares;
}
