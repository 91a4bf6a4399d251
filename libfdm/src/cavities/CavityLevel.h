// CavityLevel: one nesting level of the cavity computation, slice after slice
// from the top down: cuts its input along crosses or its medial axis, grows the cavity of the
// slice above into it, and keeps the walls to print, the candidate local
// minima (islands over a cavity) and the remainder for the next level. All
// geometry in whole micrometres (Clipper points, z = 0).
#pragma once

#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

// A cavity piece over which an island starts: its outer contour and the holes
// holding islands (contours), and its empty holes (leaf holes).
struct LocalMinima
{
  ClipperLib::Paths contours;
  ClipperLib::Paths leafHoles;
};

// A cross of the slice last processed: its centre, its first axis (a unit
// vector; the second is (-y, x)) and the island it was made for.
struct CrossRecord
{
  v2d centre;
  v2d axis;
  ClipperLib::Paths island;
};

// The whole-micrometre radii of a level, truncated toward zero.
struct CavityRadii
{
  int64_t twoW = 0;
  int64_t w = 0;
  int64_t w19 = 0; // 1.9 w
  int64_t w09 = 0; // 0.9 w
  int64_t g = 0;   // growth per slice
  int64_t w05 = 0; // trunc(0.5 w), the closing radius
  int64_t w14 = 0; // trunc(1.4 w), the erosion of the input for the walls

  // From the nozzle radius w and the growth g (micrometres).
  static CavityRadii fromNozzle(double w, double g);
};

class CavityLevel
{
public:
  CavityLevel(const CavityRadii &radii, double tubularityBound, double erosionBound, bool stickyWalls, bool crossMode);
  // The polygon trees own their nodes: a level is never copied.
  CavityLevel(const CavityLevel &) = delete;
  CavityLevel &operator=(const CavityLevel &) = delete;

  // Processes one slice's input (the slice region on level 0, the level above's
  // remainder below it).
  void processSlice(const ClipperLib::Paths &input);

  // The level's cross cut shapes of one input (cross mode).
  void computeCrossCutShapes(const ClipperLib::Paths &input, bool firstLevel);

  // ---- fields, in order ----
  ClipperLib::PolyTree m_CavityTree;
  ClipperLib::PolyTree m_WallLineTree;
  int m_CrossMode;
  std::vector<CrossRecord> m_CrossRecords;
  ClipperLib::Paths m_CavityRegion;
  ClipperLib::Paths m_Walls;
  ClipperLib::Paths m_WallCores;
  ClipperLib::Paths m_Remainder;
  ClipperLib::Paths m_PreviousOuterContours;
  ClipperLib::Paths m_GrownCavity;
  ClipperLib::Paths m_Union;
  ClipperLib::Paths m_CutShapes;
  ClipperLib::Paths m_DilatedCutShapes;
  ClipperLib::Paths m_ClippedCavity;
  CavityRadii m_Radii;
  double m_TubularityBound;
  double m_ErosionBound;
  bool m_StickyWalls;
  std::vector<LocalMinima> m_CandidateLocalMinima;
  // Level 0 skips islands below 25 mm^2 when laying crosses.
  bool m_FirstLevel = false;
};

// The cavity pieces of a tree that have empty holes: for every outer node with
// a contour, its holes with islands then its own contour, and its leaf holes.
// Nodes are visited depth first, a node before its children, with an explicit
// stack (trees may nest deeply).
void extractCandidateLocalMinima(const ClipperLib::PolyTree &tree, std::vector<LocalMinima> &out);

// Half-length of the cross bars: at least 163,840 micrometres, and the
// island's bounding-box diagonal when that is longer.
double crossHalfLength(const ClipperLib::Paths &island);
