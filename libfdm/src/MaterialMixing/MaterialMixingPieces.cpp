// MaterialMixing: the pieces one micro-layer deposits along a coloured path.
// Micro-layer b of a layer of thickness t sits on the micro-layers below it
// in the stack: at a sample with shares s, its top lies at
// (s_0 + ... + s_b) t - t below the layer's top.
#include <cmath>

#include "Cadmo/Errors/Assert.h"

#include "MaterialMixing/MaterialMixing.h"
#include "MetricsFDM.h"

namespace {

// The piece under construction.
struct Piece
{
  std::vector<v2i> points;
  std::vector<double> zOffsets;
  std::vector<float> flows;

  void clear()
  {
    points.clear();
    zOffsets.clear();
    flows.clear();
  }
};

} // namespace

void MaterialMixing::microLayerPieces(const MetricsFDM &metrics, bool separateExtruders, const Layer &layer,
                                      int layerIndex, int b, const Path &parent, const MixingPath &record,
                                      std::vector<Path::Ptr> &out) const
{
  const MixingPath &path = record;
  CADMO_ASSERT(path.uses_mixing);
  const MixingLayer &mixing = m_Layers[size_t(layerIndex)];
  CADMO_ASSERT(b >= 0 && b < mixing.num_micro_layers);
  CADMO_ASSERT(path.mix_ratios.size() == path.samples.size());
  const std::vector<v2i> &outline = parent.outline();
  const size_t vertices = outline.size();
  if (vertices == 0 || path.samples.empty()) {
    return;
  }

  const double t = layer.thickness();
  const float threshold = metrics.mixing_ratio_min_threshold;
  const float wipeLength = metrics.mixing_wipe_length_mm;
  const double mmPerInt = double(metrics.xy_mm_per_int);
  const t_Ratios &mixture = mixing.mixtures[size_t(b)];
  int tool = parent.getTool();
  if (separateExtruders) {
    tool = 0;
    for (int i = 1; i < t_Ratios::e_Size; ++i) {
      if (mixture[i] > mixture[tool]) {
        tool = i;
      }
    }
  }

  const size_t first = out.size();
  Piece piece;
  bool inGap = false, wiping = false, split = false;
  double wiped = 0.0;
  t_Ratios lastKept(0.0f);
  v2i previous(0, 0);

  auto emit = [&](bool closed) {
    Path::Ptr p(new Path(piece.points, parent.getType(), tool, parent.m_RegionId, closed));
    p->m_FlowMultiplier = parent.m_FlowMultiplier;
    p->m_Flow = piece.flows;
    p->m_ZOffset = piece.zOffsets;
    p->m_Ratios = mixture;
    p->m_HasRatios = true;
    out.push_back(p);
    piece.clear();
  };

  const size_t count = path.samples.size();
  for (size_t j = 0; j < count; ++j) {
    const Sample &sample = path.samples[j];
    const float tau = sample.t;
    const v2i &A = outline[size_t(sample.segment) % vertices];
    const v2i &B = outline[(size_t(sample.segment) + 1) % vertices];
    const v2i p(int32_t(std::lround(float(A[0]) + tau * (float(B[0]) - float(A[0])))),
                int32_t(std::lround(float(A[1]) + tau * (float(B[1]) - float(A[1])))));
    const t_Ratios &shares = path.mix_ratios[j];
    double below = 0.0;
    for (int k = 0; k < b; ++k) {
      below += double(shares[k]);
    }
    const float fl = shares[b];
    // The path's own flow on the segment that ends at the sample (a vertex
    // of the path's own flow ends the segment before it).
    const size_t own = tau > 0.0f ? (size_t(sample.segment) + 1) % vertices : size_t(sample.segment) % vertices;
    const float ownFlow = parent.m_Flow.size() == vertices ? parent.m_Flow[own] : 1.0f;
    CADMO_ASSERT(b < mixing.num_micro_layers - 1 || std::abs((below + shares[b]) - 1.0f) < 1e-6f);
    CADMO_ASSERT(fl >= 0.0f);
    const double z = (below + double(fl)) * t - t;

    auto append = [&]() {
      piece.points.push_back(p);
      piece.zOffsets.push_back(z);
      // The share of the micro-layer times the path's own flow there (a
      // line widened over a strip, a wall's width).
      piece.flows.push_back(fl * ownFlow);
      lastKept = shares;
    };
    auto cut = [&]() {
      inGap = true;
      split = true;
      wiping = false;
      lastKept = t_Ratios(0.0f);
      if (!piece.points.empty()) {
        append();
        emit(false);
      }
    };

    if (inGap) {
      if (fl > 0.0f) {
        CADMO_ASSERT(fl >= metrics.mixing_ratio_min_threshold);
        inGap = false;
        wiping = false;
        append();
      }
    } else if (fl < threshold) {
      CADMO_ASSERT(fl == 0.0f);
      if (wiping) {
        if (wiped < double(wipeLength)) {
          const double dx = double(p[0]) - double(previous[0]);
          const double dy = double(p[1]) - double(previous[1]);
          wiped += std::sqrt(dx * dx + dy * dy) * mmPerInt;
          append();
        } else {
          cut();
        }
      } else if (j > 0 && !parent.isPerimeter()) {
        wiping = true;
        wiped = 0.0;
        append();
      } else {
        cut();
      }
    } else {
      wiping = false;
      bool similar = j + 1 < count && tau != 0.0f && tau != 1.0f;
      for (int k = 0; similar && k < t_Ratios::e_Size; ++k) {
        similar = std::abs(path.mix_ratios[j + 1][k] - lastKept[k]) < 1.5f / 255.0f;
      }
      if (!similar) {
        append();
      }
    }
    previous = p;
  }
  if (!inGap && piece.points.size() >= 2) {
    emit(parent.isCyclic() && !split);
  }

  // A closed parent cut somewhere: the pieces through vertex 0 become one.
  if (parent.isCyclic() && out.size() - first >= 2) {
    Path &head = *out[first];
    Path &tail = *out.back();
    if (tail.outline().back() == head.outline().front()) {
      tail.append(head);
      out.erase(out.begin() + std::ptrdiff_t(first));
    }
  }
}
