// CradleSlab: one slab of the cradle search (x, y in slice units, z in mm), keeping
// each band's best run across steps so that a step searches again only the bands that lost a point.
#pragma once

#include <cstdint>
#include <vector>

#include "Cradles.h"

class CradleSlab
{
public:
  // The search over 'points' (distinct keys) with bars at height z tested
  // against 'tree', which must outlive the slab.
  CradleSlab(const CradleParameters &parameters, float mmPerUnit, const SegmentTree &tree, float z,
             std::vector<OverhangPoint> points);

  // Every point the slab started with, in the order given.
  const std::vector<OverhangPoint> &points() const { return m_Points; }
  // True when the points still in the slab are 'points', in that order.
  bool holdsExactly(const std::vector<OverhangPoint> &points) const;

  // The best group: the run with the most points, then the least summed
  // distance to its bar, whose bar does not pass through the model; the first
  // in the order of orientation, band and run on ties. Indices into points(),
  // in order along the bar; empty when no point is left. The bands whose
  // search is out of date are searched on up to one thread per processor the
  // process may use; the result does not depend on the threads.
  std::vector<uint32_t> best(int &orientation);
  // The points at these indices leave the slab.
  void remove(const std::vector<uint32_t> &indices);

private:
  // The best run of one band: its size, summed distance and first point.
  struct Score
  {
    uint32_t size = 0;
    float sum = 0.0f;
    uint32_t first = 0;
    bool stale = true;
  };
  // One orientation: the points in order across the bar, the end of each
  // band (as a position in that order) and each band's score.
  struct Orientation
  {
    std::vector<float> across;
    std::vector<float> along;
    std::vector<uint32_t> order;
    std::vector<uint32_t> position;
    std::vector<uint32_t> alongRank;
    std::vector<uint32_t> bandEnd;
    std::vector<Score> scores;
  };
  struct Scratch;

  // The alive points of band 'start' of orientation o, in order along the bar,
  // in scratch.members, moving on from the band last searched in scratch when
  // that is cheaper.
  void moveBand(int o, uint32_t start, Scratch &scratch) const;
  Score evaluate(int o, uint32_t start, Scratch &scratch) const;
  void refresh();

  CradleParameters m_Parameters;
  float m_MmPerUnit;
  const SegmentTree &m_Tree;
  float m_Z;
  float m_BandWidth;
  float m_MaxLength;
  float m_MaxGap;
  std::vector<OverhangPoint> m_Points;
  std::vector<char> m_Alive;
  size_t m_Remaining = 0;
  std::vector<Orientation> m_Orientations;
};
