// MaterialMixing: reproduces the colours painted into the "micro_mixing_field"
// setting on a printer that mixes up to five base filaments. Every layer is
// split into micro-layers, each printing one fixed mixture of the filaments
// (its base mixture); at every colour sample of a path each micro-layer lays
// down a share of the material, so that the stack has the painted colour.
// One object serves one print: construct, solve once, destroy.
//
// Units: path vertices in integer units of "xy_mm_per_int" mm relative to the
// processing origin, sample positions in mm, heights in mm above the bottom of
// the print's first slice; colours, mixtures and shares are Path::t_Ratios
// whose first n components sum to 1 (n base filaments), the others 0.
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

#include "Layer.h"
#include "MaterialMixing/MixingField.h"
#include "Path.h"
#include "SliceRegions.h"

class MetricsFDM;
class SegmentTree;
struct SettingFieldGrid;

namespace Cadmo {
namespace Math {
class PCA;
}
} // namespace Cadmo

class MaterialMixing
{
public:
  using t_Ratios = Path::t_Ratios;
  using Matrix = Cadmo::Math::Matrix4x4<float>;

  // The most base filaments one print mixes (the components of t_Ratios).
  static constexpr int e_MaxBaseFilaments = t_Ratios::e_Size;

  // A position along a path: segment i runs from vertex i to vertex i + 1 (the
  // last one of a closed path back to vertex 0); t is 0 at its start, 1 at
  // its end.
  struct Sample
  {
    int32_t segment = 0;
    float t = 0.0f;
  };

  struct MixingPath
  {
    // A perimeter, shell or infill path: it takes part in mixing.
    bool uses_mixing = false;
    std::vector<Sample> samples;
    // The painted colour at each sample.
    std::vector<t_Ratios> colors;
    // Per sample, component k is the share of micro-layer k.
    std::vector<t_Ratios> mix_ratios;
  };

  struct MixingLayer
  {
    // One per path of the layer, same index as its path list at set-up.
    std::vector<MixingPath> paths;
    // The base mixture of each micro-layer.
    std::vector<t_Ratios> mixtures;
    int num_micro_layers = 0;
  };

  // n base filaments (at most 5: Fatal "m_NumBaseFilaments <= 5" otherwise),
  // the field setting's voxel grid (kept by reference: it must outlive the
  // object) and the map of print positions into the field's unit cube.
  MaterialMixing(int numBaseFilaments, const SettingFieldGrid &field, const Matrix &fieldTransform);

  // Samples the colours of every layer, solves the base mixtures and shares,
  // orders the micro-layers and plans their paths. 'sliceContours' holds, per
  // layer, the closed contours of its slice by brush (null for a layer
  // without slice, such as a raft layer); it needs one entry per layer.
  void solve(const MetricsFDM &metrics, std::vector<Layer::Ptr> &layers,
             const std::vector<const SliceRegions *> &sliceContours);

  // ---- stages, public for the later stages and the tests ----
  // Builds m_Layers: per layer the default mixtures and the colour samples of
  // its perimeter, shell and infill paths.
  void setup(const MetricsFDM &metrics, const std::vector<Layer::Ptr> &layers,
             const std::vector<const SliceRegions *> &sliceContours);
  // The samples of one path, one nozzle diameter (extruder 0) apart, at
  // height z; 'perimeters' holds the segments of the layer's closed
  // perimeters and 'contours' its slice contours.
  void samplePath(const MetricsFDM &metrics, double z, const SegmentTree &perimeters,
                  const ClipperLib::Paths &contours, const Path &path, MixingPath &record) const;
  // The painted colour at 'position' (x, y in mm, z the print height). A point
  // strictly outside every contour takes the colour of the nearest point of
  // the layer's closed perimeters.
  t_Ratios mixtureAt(const MetricsFDM &metrics, const Cadmo::Math::v3d &position, const SegmentTree &perimeters,
                     const ClipperLib::Paths &contours) const;
  // Stage "solve_base_mixtures": the micro-layers of every layer and the
  // shares of every sample.
  void solveBaseMixtures(const MetricsFDM &metrics);
  // Whether every colour, reduced to its first g principal coordinates of
  // 'pca' (dimension n - 1, all dimensions kept), is a valid mixture within
  // 0.01.
  bool pointsInsideBarycentricSpace(int g, const std::vector<t_Ratios> &colors, const Cadmo::Math::PCA &pca) const;

  // Clamps the first 'count' values to [0, 1] and scales them to sum 1. With
  // the threshold, values above 0 and below "mixing_ratio_min_threshold" are
  // then zeroed and the rest scaled again, until nothing changes; a pass that
  // would zero every value keeps the largest (the first of equals) at 1. A
  // vector whose clamped values are all 0 stays all 0.
  static void normalizeRatios(const MetricsFDM &metrics, t_Ratios &ratios, int count, bool threshold);
  static void normalizeRatios(float threshold, t_Ratios &ratios, int count, bool applyThreshold);

  // The base filaments a print mixes: "extruder_mix_count_0" when above 1,
  // else "extruder_count".
  static int numBaseFilaments(const MetricsFDM &metrics);
  // Maps a print position (x, y relative to 'origin', z above 'firstSliceBottom',
  // all mm) into the unit cube of the field box 'box' (model mm).
  static Matrix fieldTransform(const Cadmo::Geometry::AAB<3, float> &box, const Cadmo::Math::v2f &origin,
                               double firstSliceBottom);

  int m_NumBaseFilaments;
  int m_NumMicroLayers = -1;
  MixingField m_Field;
  Matrix m_FieldTransform;
  std::vector<MixingLayer> m_Layers;

  // The shares of a sample of colour c over the layer's micro-layers: the
  // least-squares weights of their mixtures, thresholded and summing to 1 (a
  // colour no micro-layer takes a positive part of goes wholly to the one
  // whose mixture lies nearest).
  t_Ratios sampleShares(const MetricsFDM &metrics, const MixingLayer &layer, const t_Ratios &c) const;

  // ---- stage "solve_ordering" (MaterialMixingOrdering.cpp) ----
  // The stacking order of the micro-layers of every layer after the first,
  // each against the final order of the layer below: of all orderings (in
  // lexicographic order from the identity) the first with the highest
  // positive score is applied to the layer's mixtures and to the shares of
  // its samples.
  void solveOrdering();
  // The sum of micro-layer 'mixture''s shares over every sample of the
  // layer's coloured paths.
  double microLayerAmount(int layer, int mixture) const;
  // How well 'ordering' (position p holds old micro-layer ordering[p]) of the
  // layer's micro-layers stacks on the layer below: the colour distance of
  // every pair of a lower and an upper micro-layer, divided by 1 + the amount
  // of material between them. 'below' and 'amounts' hold the amounts of the
  // micro-layers of the layer below and of the layer.
  double orderingScore(int layer, const std::vector<int> &ordering, const std::vector<double> &below,
                       const std::vector<double> &amounts) const;

  // ---- micro-layer pieces of a coloured path (MaterialMixingPieces.cpp) ----
  // Appends to 'out' the pieces micro-layer b deposits along 'parent' (a
  // coloured path of layer 'layerIndex', 'record' its samples and shares):
  // the stretches where b's share is not zero, with the share as per-vertex
  // flow and the top of b in the stack as per-vertex z offset (mm, at most 0,
  // relative to the layer's top). Infill and shells wipe on at zero flow for
  // up to "mixing_wipe_length_mm" before they are cut; perimeters are cut at
  // once. The tool is the parent's, or with separate extruders the largest
  // component of b's mixture.
  void microLayerPieces(const MetricsFDM &metrics, bool separateExtruders, const Layer &layer, int layerIndex,
                        int b, const Path &parent, const MixingPath &record, std::vector<Path::Ptr> &out) const;

  // ---- micro-layer path planning (MaterialMixingPlanning.cpp) ----
  // Rewrites the path list of every part layer (raft layers, of negative
  // index, stay as they are) micro-layer by micro-layer: a piece of the
  // layer's shield with the micro-layer's mixture, then its pieces of the
  // coloured paths in clusters; the other paths, but travels, once with the
  // last micro-layer; new travels, partly along the shield. The first
  // micro-layer's travels to the shield go to the end of the layer below.
  // Every layer is checked before any is changed: a part layer without
  // shield throws "no shield contours at layer L (empty slicing result?)", an
  // open shield path after the first "isCyclic()", a coloured travel
  // "!old->isTravel()", a shield that unites to nothing "closest != v2i(-1)".
  void planMicroLayerPaths(const MetricsFDM &metrics, std::vector<Layer::Ptr> &layers);
  // A point near vertex k (0 or the last) of 'piece', 'distanceMm' across and
  // along it into the parent perimeter, halved towards the vertex; pulled
  // back inside by bisection (to 0.001 mm) when the full step leaves the
  // parent. Distance 0 gives the vertex.
  static v2i perimeterApproachPoint(const Path &parent, const Path &piece, int k, double distanceMm,
                                    double xyMmPerInt);
  // The unit tangent of the path at vertex k (through its neighbours; a
  // closed path wraps), negated unless 'flag' is set; (0, 0) when too short.
  static v2f directionAtVertex(const Path &path, int k, bool flag);
  // The travel's per-vertex z offsets: za at vertex 0, then along its length
  // linearly from za to zb, minus zc.
  static void rampTravelZ(Path &travel, double za, double zb, double zc);
  // The chain cut by length into exactly 'count' pieces (several cuts per
  // segment where needed), each cut point ending one piece and starting the
  // next; a chain too short to cut ends in pieces of its last point.
  static void cutShieldChain(const std::vector<v2i> &chain, int count, std::vector<std::vector<v2i>> &pieces);
};
