// ToolpathProcessor: the infill of each part of a scene of several parts laid
// in the part's own frame (grid units). A pattern that starts at the frame's
// origin would otherwise start at the corner of the whole scene's box, which
// moves under a part as soon as another part joins the scene; laid from the
// corner a run of the part alone has, the part is filled as it is alone.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Cadmo/Errors/Assert.h"
#include "FDMInfiller.h"
#include "MetricsFDM.h"

namespace {

// A part's region counts as the part's within its box grown by this much
// (grid units), beyond any outward contour offset: the contours of a slice
// are rounded to the grid and infill regions lie inside the walls.
constexpr int64_t s_PartBoxMargin = 10;

struct Bounds
{
  int64_t lo[2] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
  int64_t hi[2] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};

  void add(const ClipperLib::Path &path)
  {
    for (const ClipperLib::IntPoint &p : path) {
      lo[0] = std::min<int64_t>(lo[0], p.X);
      lo[1] = std::min<int64_t>(lo[1], p.Y);
      hi[0] = std::max<int64_t>(hi[0], p.X);
      hi[1] = std::max<int64_t>(hi[1], p.Y);
    }
  }
  bool within(const int64_t box[4]) const
  {
    return lo[0] >= box[0] && lo[1] >= box[1] && hi[0] <= box[2] && hi[1] <= box[3];
  }
  bool meets(const int64_t box[4]) const
  {
    return lo[0] <= box[2] && lo[1] <= box[3] && hi[0] >= box[0] && hi[1] >= box[1];
  }
};

double boxArea(const int64_t box[4])
{
  return double(box[2] - box[0]) * double(box[3] - box[1]);
}

// The smallest part box that holds what 'bounds' bounds (a part may lie
// within another's box), or frames.size() when none holds it.
size_t smallestHolding(const Bounds &bounds, const std::vector<ToolpathProcessor::PartFrame> &frames)
{
  size_t best = frames.size();
  for (size_t f = 0; f < frames.size(); ++f) {
    if (bounds.within(frames[f].box) && (best == frames.size() || boxArea(frames[f].box) < boxArea(frames[best].box))) {
      best = f;
    }
  }
  return best;
}

// The frame of a piece bounded by 'bounds': the smallest part box that holds
// it; none holding it, the first part whose box it meets (parts of one brush
// that overlap are one region); none, frames.size() (the run's frame).
size_t frameOf(const Bounds &bounds, const std::vector<ToolpathProcessor::PartFrame> &frames)
{
  if (const size_t best = smallestHolding(bounds, frames); best != frames.size()) {
    return best;
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    if (bounds.meets(frames[f].box)) {
      return f;
    }
  }
  return frames.size();
}

// Splits 'surfaces' (even-odd) into the pieces of each frame; entry
// frames.size() gets what lies in no part's box. Each contour goes with its
// frame as it is when every contour lies within a part's box; otherwise the
// region is split into outer contours with their holes, each piece whole.
std::vector<ClipperLib::Paths> splitByFrame(const ClipperLib::Paths &surfaces,
                                            const std::vector<ToolpathProcessor::PartFrame> &frames)
{
  std::vector<ClipperLib::Paths> pieces(frames.size() + 1);
  std::vector<size_t> chosen;
  chosen.reserve(surfaces.size());
  bool eachWithin = true;
  for (const ClipperLib::Path &contour : surfaces) {
    Bounds bounds;
    bounds.add(contour);
    const size_t f = smallestHolding(bounds, frames);
    eachWithin = eachWithin && f != frames.size();
    chosen.push_back(f);
  }
  if (eachWithin) {
    for (size_t k = 0; k < surfaces.size(); ++k) {
      pieces[chosen[k]].push_back(surfaces[k]);
    }
    return pieces;
  }
  ClipperLib::Clipper clipper;
  clipper.AddPaths(surfaces, ClipperLib::ptSubject, true);
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  for (ClipperLib::PolyNode *node = tree.GetFirst(); node != nullptr; node = node->GetNext()) {
    if (node->IsHole()) {
      continue;
    }
    Bounds bounds;
    bounds.add(node->Contour);
    ClipperLib::Paths &piece = pieces[frameOf(bounds, frames)];
    piece.push_back(node->Contour);
    for (const ClipperLib::PolyNode *hole : node->Childs) {
      piece.push_back(hole->Contour);
    }
  }
  return pieces;
}

void movePaths(ClipperLib::Paths &paths, int64_t dx, int64_t dy)
{
  for (ClipperLib::Path &path : paths) {
    for (ClipperLib::IntPoint &p : path) {
      p.X += dx;
      p.Y += dy;
    }
  }
}

void movePath(Path &path, int64_t dx, int64_t dy)
{
  for (v2i &v : path.outline()) {
    v[0] = int32_t(int64_t(v[0]) + dx);
    v[1] = int32_t(int64_t(v[1]) + dy);
  }
}

// Moves a node's region, its fallback region, its paths and its children's.
void moveTree(ToolpathNode &root, int64_t dx, int64_t dy)
{
  std::vector<ToolpathNode *> pending{&root};
  while (!pending.empty()) {
    ToolpathNode *node = pending.back();
    pending.pop_back();
    movePaths(node->surface, dx, dy);
    movePaths(node->fallback_surface, dx, dy);
    for (const Path::Ptr &path : node->paths) {
      movePath(*path, dx, dy);
    }
    for (const ToolpathNode::Ptr &child : node->children) {
      pending.push_back(child.get());
    }
  }
}

} // namespace

void ToolpathProcessor::setupPartFrames(const Box3 &processingBox)
{
  m_PartFrames.clear();
  // One part alone is laid in the run's frame, which is its own.
  if (m_SceneParts.size() < 2) {
    return;
  }
  const double unit = double(m_Metrics->xy_mm_per_int);
  auto grid = [&](float mm, int axis) { return (double(mm) - double(processingBox.mins[axis])) / unit; };
  for (const ScenePart &part : m_SceneParts) {
    if (part.brush < 0 || part.brush >= MetricsFDM::e_NumBrushes) {
      continue;
    }
    PartFrame frame;
    bool finite = true;
    for (int a = 0; a < 2; ++a) {
      const double corner = grid(part.processing.mins[a], a);
      const double lo = std::floor(grid(part.tight.mins[a], a));
      const double hi = std::ceil(grid(part.tight.maxs[a], a));
      finite = finite && std::isfinite(corner) && std::isfinite(lo) && std::isfinite(hi) && lo <= hi &&
               std::fabs(corner) < 4e15 && std::fabs(lo) < 4e15 && std::fabs(hi) < 4e15;
      if (!finite) {
        break;
      }
      frame.anchor[a] = std::llround(corner);
      frame.box[a] = int64_t(lo);
      frame.box[a + 2] = int64_t(hi);
    }
    if (!finite) {
      // A part without a box lays nothing: it has no region to fill.
      continue;
    }
    const float offset = m_Metrics->brushes[size_t(part.brush)].contour_offset_mm;
    const int64_t margin = s_PartBoxMargin + (offset > 0.0f ? int64_t(std::ceil(double(offset) / unit)) : 0);
    frame.box[0] -= margin;
    frame.box[1] -= margin;
    frame.box[2] += margin;
    frame.box[3] += margin;
    m_PartFrames[part.brush].push_back(frame);
  }
}

bool ToolpathProcessor::fillInPartFrames(FDMInfiller *infiller, int layer, const ToolpathNode::Ptr &node,
                                         int32_t brush, ClipperLib::Paths *surfaces)
{
  CADMO_ASSERT(infiller != nullptr && surfaces != nullptr);
  const auto found = m_PartFrames.find(brush);
  if (found == m_PartFrames.end() || !infiller->laysPatternFromFrameOrigin()) {
    return infiller->fillLayer(unsigned(layer), float(m_ZBottom), m_Thickness, brush, node, surfaces);
  }
  const std::vector<PartFrame> &frames = found->second;
  std::vector<ClipperLib::Paths> pieces;
  if (frames.size() == 1) {
    pieces.assign(2, ClipperLib::Paths());
    pieces[0] = *surfaces;
  } else {
    pieces = splitByFrame(*surfaces, frames);
  }
  const size_t paths0 = node->paths.size(), children0 = node->children.size();
  const size_t dependencies0 = node->dependencies.size();
  ClipperLib::Paths fallback;
  for (size_t f = 0; f < pieces.size(); ++f) {
    ClipperLib::Paths &piece = pieces[f];
    if (piece.empty()) {
      continue;
    }
    const int64_t dx = f < frames.size() ? frames[f].anchor[0] : 0;
    const int64_t dy = f < frames.size() ? frames[f].anchor[1] : 0;
    movePaths(piece, -dx, -dy);
    const size_t paths = node->paths.size(), children = node->children.size();
    node->fallback_surface.clear();
    if (!infiller->fillLayer(unsigned(layer), float(m_ZBottom), m_Thickness, brush, node, &piece)) {
      // The layer is filled densely as a whole.
      node->paths.resize(paths0);
      node->children.resize(children0);
      node->dependencies.resize(std::min(node->dependencies.size(), dependencies0));
      node->fallback_surface.clear();
      return false;
    }
    for (size_t k = paths; k < node->paths.size(); ++k) {
      movePath(*node->paths[k], dx, dy);
    }
    for (size_t k = children; k < node->children.size(); ++k) {
      moveTree(*node->children[k], dx, dy);
    }
    movePaths(node->fallback_surface, dx, dy);
    fallback.insert(fallback.end(), node->fallback_surface.begin(), node->fallback_surface.end());
  }
  node->fallback_surface.swap(fallback);
  return true;
}
