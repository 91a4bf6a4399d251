// The stage "solve_ordering" of MaterialMixing: the order in which the
// micro-layers of each layer are stacked (micro-layer 0 lowest), chosen so
// that unlike colours meet across the boundary to the layer below, where the
// material between them is thin.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "Cadmo/Errors/Assert.h"

#include "MaterialMixing/MaterialMixing.h"

// Adds up the micro-layer's share over the samples of the coloured paths, so the unit is samples,
// not length or volume: shares 0.25 and 0.75 give 1. A layer without coloured paths gives 0.
double MaterialMixing::microLayerAmount(int layer, int mixture) const
{
  const MixingLayer &record = m_Layers[size_t(layer)];
  CADMO_ASSERT(record.num_micro_layers > 0);
  CADMO_ASSERT(mixture < record.num_micro_layers);
  double amount = 0.0;
  for (const MixingPath &path : record.paths) {
    if (!path.uses_mixing) {
      continue;
    }
    for (const t_Ratios &shares : path.mix_ratios) {
      amount += double(shares[mixture]);
    }
  }
  return amount;
}

// Sums, over each pair of a lower and an upper micro-layer, their colour distance divided by one
// plus the material between them. The layer index must be at least 1, as the layer beneath it is
// read.
double MaterialMixing::orderingScore(int layer, const std::vector<int> &ordering, const std::vector<double> &below,
                                     const std::vector<double> &amounts) const
{
  const MixingLayer &upper = m_Layers[size_t(layer)];
  const MixingLayer &lower = m_Layers[size_t(layer) - 1];
  CADMO_ASSERT(m_Layers[layer].num_micro_layers == (int)ordering.size());
  const double total = std::accumulate(below.begin(), below.end(), 0.0);
  double score = 0.0;
  double underI = 0.0;
  for (size_t i = 0; i < below.size(); ++i) {
    underI += below[i];
    double underP = 0.0;
    for (size_t p = 0; p < ordering.size(); ++p) {
      // This is what lies above micro-layer i in the lower layer plus what lies under position p
      // in the upper one. With below = {2, 3}, i = 0 and p = 0 it is 5 + 0 - 2 = 3, a weight of
      // 1/4; i = 1 gives 0 and weight 1.
      const double distance = total + underP - underI;
      CADMO_ASSERT(distance >= 0.0);
      const t_Ratios &a = lower.mixtures[i];
      const t_Ratios &b = upper.mixtures[size_t(ordering[p])];
      float d2 = 0.0f;
      for (int c = 0; c < t_Ratios::e_Size; ++c) {
        d2 += (a[c] - b[c]) * (a[c] - b[c]);
      }
      score += double(std::sqrt(d2)) / (distance + 1.0);
      // Added only after use, so that underP holds just the material beneath the current position.
      underP += amounts[size_t(ordering[p])];
    }
  }
  return score;
}

// Works upwards, because each layer is scored against the one below in its final order. Layer 0
// keeps its order. The m! orders are tried in full, 24 for four micro-layers.
void MaterialMixing::solveOrdering()
{
  for (size_t L = 1; L < m_Layers.size(); ++L) {
    MixingLayer &layer = m_Layers[L];
    const int k = m_Layers[L - 1].num_micro_layers;
    const int m = layer.num_micro_layers;
    std::vector<double> below(static_cast<size_t>(k)), amounts(static_cast<size_t>(m));
    for (int i = 0; i < k; ++i) {
      below[size_t(i)] = microLayerAmount(int(L) - 1, i);
    }
    for (int i = 0; i < m; ++i) {
      amounts[size_t(i)] = microLayerAmount(int(L), i);
    }

    std::vector<int> ordering(static_cast<size_t>(m));
    // next_permutation reaches every order only when it starts from the sorted one.
    std::iota(ordering.begin(), ordering.end(), 0);
    std::vector<int> best;
    double bestScore = 0.0;
    do {
      const double score = orderingScore(int(L), ordering, below, amounts);
      if (score > bestScore) {
        bestScore = score;
        best = ordering;
      }
    } while (std::next_permutation(ordering.begin(), ordering.end()));
    // A score of 0 throughout means that the mixtures do not differ across the boundary, so the
    // order stays.
    if (best.empty()) {
      continue;
    }

    const std::vector<t_Ratios> mixtures = layer.mixtures;
    for (int p = 0; p < m; ++p) {
      layer.mixtures[size_t(p)] = mixtures[size_t(best[size_t(p)])];
    }
    for (MixingPath &path : layer.paths) {
      if (!path.uses_mixing) {
        continue;
      }
      for (t_Ratios &shares : path.mix_ratios) {
        const t_Ratios old = shares;
        for (int p = 0; p < m; ++p) {
          // The shares move exactly as the mixtures did, which keeps each sample's colour: with
          // best = {2, 0, 1}, position 0 takes mixture 2 and share 2.
          shares[p] = old[best[size_t(p)]];
        }
      }
    }
  }
}
