// MaterialMixing: the micro-layer path planning. Each part layer is printed
// micro-layer by micro-layer, bottom to top: a piece of the shield with the
// micro-layer's mixture (or extruder), then its pieces of the coloured paths,
// ordered and grouped into clusters. Paths that take no part in mixing print
// once, with the last micro-layer; travels are made anew, partly along the
// shield. Z offsets are in mm relative to the top of the layer they belong to.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_map>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include "CurrentPos.h"
#include "MaterialMixing/MaterialMixing.h"
#include "MetricsFDM.h"
#include "PathOrdering.h"
#include "PathTools.h"

namespace {

using t_Ratios = MaterialMixing::t_Ratios;

// What a layer's shield paths give the planning: the chain of their outlines
// (each later one starting at its vertex nearest the chain's end), their
// union as closed outlines, and the tool of the last one.
struct LayerShield
{
  // The chain is what gets cut up and printed; the contours serve for finding near vertices and
  // for travelling along the shield.
  std::vector<v2i> chain;
  std::vector<std::vector<v2i>> contours;
  int32_t tool = 0;
};

double distanceMm(const v2i &a, const v2i &b, double mmPerInt)
{
  // Widening to double before subtracting keeps the difference of two far apart coordinates from
  // overflowing.
  const double dx = double(a[0]) - double(b[0]);
  const double dy = double(a[1]) - double(b[1]);
  return std::sqrt(dx * dx + dy * dy) * mmPerInt;
}

// The index of the largest component, the first on ties.
int32_t largestComponent(const t_Ratios &r)
{
  // microLayerPieces picks its tool by the same rule, ties included. The two must agree, or the
  // shield piece and the coloured pieces of one micro-layer would use different extruders.
  int32_t best = 0;
  for (int i = 1; i < t_Ratios::e_Size; ++i) {
    if (r[i] > r[best]) {
      best = i;
    }
  }
  return best;
}

Path::Ptr newPath(const std::vector<v2i> &outline, int32_t type, int32_t tool)
{
  return Path::Ptr(new Path(outline, type, tool, -1, false));
}

// The shield of the first 'count' paths of layer L; throws on what cannot be
// planned.
LayerShield gatherShield(const Layer &layer, size_t count, int L)
{
  // Only the first 'count' paths are looked at, those that have a mixing record. The chain keeps
  // the printing order, while the outlines are collected separately for the union.
  LayerShield shield;
  ClipperLib::Paths outlines;
  bool first = true;
  for (size_t j = 0; j < count; ++j) {
    const Path &path = *layer.getPaths()[j];
    if ((path.getType() & PathType::e_Shield) == 0) {
      continue;
    }
    shield.tool = path.getTool();
    std::vector<v2i> outline = path.outline();
    if (path.m_Reversed) {
      std::reverse(outline.begin(), outline.end());
    }
    PathTools::appendContour(outline, outlines);
    if (first) {
      shield.chain = path.outline();
      first = false;
      continue;
    }
    // Only a closed path can start anywhere.
    if (!path.isCyclic()) {
      throw Cadmo::Errors::Fatal("isCyclic()");
    }
    // The start is moved on a copy, so the layer's own path stays as it was.
    Path rotated(path);
    const int n = int(rotated.outline().size());
    if (n >= 2 && !shield.chain.empty()) {
      int k = PathTools::closestVertex(rotated.outline(), shield.chain.back());
      // The closing vertex repeats vertex 0.
      rotated.rotateStart(k < n - 1 ? k : 0);
    }
    shield.chain.insert(shield.chain.end(), rotated.outline().begin(), rotated.outline().end());
  }
  if (shield.chain.empty()) {
    throw Cadmo::Errors::Fatal("no shield contours at layer %d (empty slicing result?)", L);
  }
  ClipperLib::Paths merged;
  PathTools::unionContours(outlines, ClipperLib::Paths(), merged);
  PathTools::convertContours(merged, shield.contours);
  // The planning later indexes the contours with the result of this search and does not check it
  // again, so a shield without a usable vertex has to stop here.
  if (PathTools::closestVertexInContours(shield.contours, shield.chain.back()) == v2i(-1, -1)) {
    throw Cadmo::Errors::Fatal("closest != v2i(-1)");
  }
  return shield;
}

} // namespace

// Cuts the chain into 'count' pieces of equal length. A piece added by the padding holds a single
// point; planMicroLayerPaths prints no path for it but still takes its position.
void MaterialMixing::cutShieldChain(const std::vector<v2i> &chain, int count, std::vector<std::vector<v2i>> &pieces)
{
  CADMO_ASSERT(!chain.empty() && count > 0);
  PathTools::splitEqualLength(chain, count, pieces);
  // Rounding may leave the last cut undone at the chain's very end.
  while (int(pieces.size()) < count) {
    pieces.push_back({pieces.back().back()});
  }
}

// Spreads the climb from za to zb over the travel by the length covered, replacing offsets it had
// before. With za = -0.2, zb = 0, zc = 0 and vertices at 0, 1 and 4 along the path, the offsets
// are -0.2, -0.15 and 0.
void MaterialMixing::rampTravelZ(Path &travel, double za, double zb, double zc)
{
  const std::vector<v2i> &outline = travel.outline();
  CADMO_ASSERT(outline.size() > 0);
  const double length = PathTools::polylineLength(outline);
  std::vector<double> &z = travel.zOffset();
  z.assign(outline.size(), 0.0);
  z[0] = za;
  double along = 0.0;
  for (size_t i = 1; i < outline.size(); ++i) {
    const double dx = double(outline[i][0]) - double(outline[i - 1][0]);
    const double dy = double(outline[i][1]) - double(outline[i - 1][1]);
    along += std::sqrt(dx * dx + dy * dy);
    // A travel without length is at its end at once.
    const double share = length > 0.0 ? along / length : 1.0;
    z[i] = (zb - za) * share + za - zc;
  }
}

v2f MaterialMixing::directionAtVertex(const Path &path, int k, bool flag)
{
  return CurrentPos::atVertex(-1, path, k, flag).dir;
}

// Gives the point beside vertex k of a perimeter piece from which the nozzle comes in, or to which
// it leaves. A point at twice the distance is tried first, pulled back inside the parent's outline
// if needed, and the middle between it and the vertex is returned.
v2i MaterialMixing::perimeterApproachPoint(const Path &parent, const Path &piece, int k, double distanceMm,
                                           double xyMmPerInt)
{
  const v2i V = piece.outline()[size_t(k)];
  const v2f u = directionAtVertex(piece, k, piece.m_Reversed);
  // Twice the distance, in integer units, because halfway() halves it again: 0.5 mm at 0.001 mm
  // per unit gives 1000, and the returned point lies 500 units off in each of the two directions.
  const float s = float(2.0 * distanceMm / xyMmPerInt);
  const float a = parent.m_Reversed ? 1.0f : -1.0f;
  const float b = k != 0 ? 1.0f : -1.0f;
  const float c = piece.m_Reversed ? -1.0f : 1.0f;
  const v2f Vf{float(V[0]), float(V[1])};
  // One step goes sideways, the other along the path. For an unreversed parent and piece, the
  // start (k = 0) gives a point behind the vertex and the end one beyond it, both on the same
  // side.
  v2f C = Vf + v2f(-u[1], u[0]) * (s * a) - u * (s * a * b * c);

  ClipperLib::Paths outline;
  PathTools::appendContour(parent.outline(), outline);
  auto inside = [&](const v2f &p) {
    return PathTools::isInside(ClipperLib::IntPoint(ClipperLib::cInt(int32_t(p[0])), ClipperLib::cInt(int32_t(p[1]))),
                               outline, parent.m_Reversed);
  };
  // The sums are formed in 64 bits, since two 32-bit coordinates can overflow when added.
  auto halfway = [&V](const v2f &p) {
    return v2i(int32_t((int64_t(V[0]) + int64_t(int32_t(p[0]))) / 2),
               int32_t((int64_t(V[1]) + int64_t(int32_t(p[1]))) / 2));
  };
  if (inside(C)) {
    return halfway(C);
  }
  // Bisection between the vertex W and the outside point C: W moves only to points found inside, C
  // only to points found outside. The gap halves with each pass until it is no more than 0.001 mm.
  // A distance of 0 ends at once.
  v2f W = Vf;
  const float limit = float(0.001 / xyMmPerInt);
  for (;;) {
    const v2f d = C - W;
    if (!(std::sqrt(d[0] * d[0] + d[1] * d[1]) > limit)) {
      break;
    }
    const v2f M = (W + C) * 0.5f;
    if (inside(M)) {
      W = M;
    } else {
      C = M;
    }
  }
  return halfway(W);
}

// Rewrites the path list of each part layer, micro-layer by micro-layer, while previousEnd,
// lastOffset and onShield carry the nozzle's state from path to path and across layers. Needs the
// mixtures and shares solved and, if they are to be stacked by colour, already ordered. layers and
// m_Layers must match one to one; layers with a negative index are left alone.
void MaterialMixing::planMicroLayerPaths(const MetricsFDM &metrics, std::vector<Layer::Ptr> &layers)
{
  if (layers.size() != m_Layers.size()) {
    throw Cadmo::Errors::Fatal("[MaterialMixing] %d layers for %d mixing records", int(layers.size()),
                               int(m_Layers.size()));
  }
  const int n = m_NumBaseFilaments;
  const double mmPerInt = double(metrics.xy_mm_per_int);
  const bool zLift = metrics.enable_z_lift;
  const int32_t travelType = zLift ? (PathType::e_Travel | PathType::e_TravelAbove) : PathType::e_Travel;
  const int32_t alongType = PathType::e_Travel | PathType::e_NoRetract;
  const bool separate = metrics.extruder_count >= 2 && metrics.m_MultiMaterial;
  const float approach =
      metrics.retract_inwards_perimeter_end ? metrics.retract_perimeter_safety_distance_mm : 0.0f;
  // Pieces whose ends are at most two nozzle diameters apart belong to one cluster, 0.8 mm for a
  // 0.4 mm nozzle.
  const double clusterLimit = 2.0 * double(metrics.nozzle_diameter_mm[0]);
  float widest = 0.0f;
  // The clamp keeps e within the array of diameters and looks at one extruder at least.
  for (int e = 0; e < std::clamp(int(metrics.extruder_count), 1, int(MetricsFDM::e_NumExtruders)); ++e) {
    widest = std::max(widest, metrics.nozzle_diameter_mm[e] / metrics.xy_mm_per_int);
  }
  const uint64_t nearLimit = nearDistanceLimit(widest);

  // Every part layer is checked before any is rewritten.
  std::vector<LayerShield> shields(layers.size());
  for (size_t L = 0; L < layers.size(); ++L) {
    const Layer &layer = *layers[L];
    if (layer.index() < 0) {
      continue;
    }
    const MixingLayer &record = m_Layers[L];
    CADMO_ASSERT(record.num_micro_layers >= 1 && record.num_micro_layers <= int(record.mixtures.size()));
    // Records and paths are matched by index, so a layer may have gained paths at its end but must
    // not have fewer than its record.
    if (record.paths.size() > layer.getPaths().size()) {
      throw Cadmo::Errors::Fatal("[MaterialMixing] layer %d lost paths after the set-up", int(L));
    }
    for (size_t j = 0; j < record.paths.size(); ++j) {
      if (record.paths[j].uses_mixing && (layer.getPaths()[j]->getType() & PathType::e_Travel) != 0) {
        throw Cadmo::Errors::Fatal("!old->isTravel()");
      }
    }
    shields[L] = gatherShield(layer, record.paths.size(), int(L));
  }

  // The position means nothing until hasPrevious is set.
  v2i previousEnd(2147483647, 2147483647);
  bool hasPrevious = false;
  // The z offset the nozzle was left at, relative to the top of the layer
  // of the last path emitted.
  double lastOffset = 0.0;
  // Tells whether previousEnd lies on the shield, in which case the next travel first follows the
  // shield.
  bool onShield = false;
  // The last part layer rewritten; it receives the travel that leads up to the next one.
  Layer *below = nullptr;

  for (size_t L = 0; L < layers.size(); ++L) {
    Layer &layer = *layers[L];
    if (layer.index() < 0) {
      continue;
    }
    const int index = int(L);
    const MixingLayer &record = m_Layers[L];
    const LayerShield &shield = shields[L];
    // Just the paths that have a record are carried over; paths behind them do not reach the new
    // list.
    const std::vector<Path::Ptr> old(layer.getPaths().begin(),
                                     layer.getPaths().begin() + std::ptrdiff_t(record.paths.size()));
    const int m = record.num_micro_layers;
    std::vector<std::vector<v2i>> shieldPieces;
    // One piece per micro-layer and one for the equal mix. With m = 3 and one mixing extruder,
    // micro-layer 0 prints pieces 0 and 1, then 1 prints piece 2 and 2 prints piece 3. With
    // separate extruders piece 0 is not printed.
    cutShieldChain(shield.chain, m + 1, shieldPieces);
    std::vector<Path::Ptr> list;
    int32_t T = shield.tool;

    // The shortest way along the shield from the vertex nearest 'from' to
    // the vertex nearest 'to', ending at 'to'.
    auto alongShield = [&](const v2i &from, const v2i &to, int32_t tool) {
      const v2i c = PathTools::closestVertexInContours(shield.contours, from);
      std::vector<v2i> along;
      PathTools::extractSubContour(shield.contours[size_t(c[0])], c[1], to, along);
      return newPath(along, alongType, tool);
    };

    for (int f = 0; f < m; ++f) {
      const t_Ratios &mixture = record.mixtures[size_t(f)];
      if (separate) {
        T = largestComponent(mixture);
      }
      // With one mixing extruder the first micro-layer primes it on an
      // equal mix first.
      const bool equalMix = f == 0 && !separate;
      const std::vector<v2i> &firstShieldPiece = shieldPieces[size_t(equalMix ? 0 : f + 1)];

      if (hasPrevious) {
        const v2i c = PathTools::closestVertexInContours(shield.contours, previousEnd);
        const v2i entry = shield.contours[size_t(c[0])][size_t(c[1])];
        Path::Ptr travel = newPath({previousEnd, entry}, travelType, T);
        // Without z lift the nozzle may still be below the top of the layer, at the height of a
        // lower micro-layer's piece, so the travel has to climb to 0 on its way to the shield.
        if (!zLift && lastOffset < 0.0) {
          rampTravelZ(*travel, lastOffset, 0.0, 0.0);
        }
        Path::Ptr along = alongShield(entry, firstShieldPiece.front(), T);
        // The way to a new layer's shield goes to the end of the layer below. lastOffset is
        // relative to that layer's top, so the ramp is right only there. Later micro-layers travel
        // within their own layer.
        std::vector<Path::Ptr> &target = f == 0 && below != nullptr ? below->getPaths() : list;
        target.push_back(travel);
        target.push_back(along);
      }

      auto pushShieldPiece = [&](const std::vector<v2i> &piece, const t_Ratios &ratios) {
        // A single point makes no line; such pieces come from the padding in cutShieldChain.
        if (piece.size() >= 2) {
          Path::Ptr path = newPath(piece, PathType::e_Shield, T);
          path->m_Ratios = ratios;
          list.push_back(path);
        }
      };
      if (equalMix) {
        t_Ratios equal(0.0f);
        for (int i = 0; i < n; ++i) {
          equal[i] = 1.0f / float(n);
        }
        pushShieldPiece(shieldPieces[0], equal);
      }
      const std::vector<v2i> &piece = shieldPieces[size_t(f + 1)];
      // No travel is made after the equal mix, because this piece is the next cut of the same
      // chain.
      pushShieldPiece(piece, mixture);
      previousEnd = piece.back();
      hasPrevious = true;
      lastOffset = 0.0;
      onShield = true;

      // Paths without mixing get the last micro-layer's mixture. Old shield and travel paths are
      // skipped, as both are made anew.
      if (f == m - 1) {
        for (size_t j = 0; j < old.size(); ++j) {
          const Path::Ptr &path = old[j];
          if (record.paths[j].uses_mixing || (path->getType() & (PathType::e_Shield | PathType::e_Travel)) != 0) {
            continue;
          }
          path->m_Ratios = mixture;
          list.push_back(path);
          if (!path->outline().empty()) {
            previousEnd = path->outline().back();
          }
          lastOffset = 0.0;
          onShield = false;
        }
      }

      // The micro-layer's pieces of every coloured path.
      std::vector<Path::Ptr> pieces;
      // Ordering shuffles the pieces, so each one's parent is looked up by the piece's address.
      // The parent tells whether the piece is a perimeter and supplies the outline for the
      // approach point.
      std::unordered_map<const Path *, const Path *> parents;
      for (size_t j = 0; j < old.size(); ++j) {
        if (!record.paths[j].uses_mixing) {
          continue;
        }
        const size_t before = pieces.size();
        microLayerPieces(metrics, separate, layer, index, f, *old[j], record.paths[j], pieces);
        for (size_t k = before; k < pieces.size(); ++k) {
          parents[pieces[k].raw()] = old[j].raw();
        }
      }
      if (pieces.empty()) {
        continue;
      }

      // All pieces nearest first, then clusters of pieces close to each other,
      // each printed infill first, then shells, then perimeters.
      const CurrentPos start(index, PathType::e_Perimeter, previousEnd, v2f(0.0f, 0.0f), 0, true);
      orderPathList(metrics, true, index, pieces, start, nearLimit);
      std::vector<Path::Ptr> ordered;
      ordered.reserve(pieces.size());
      CurrentPos current = start;
      size_t clusterStart = 0;
      // Runs one step past the last piece so that the final cluster is closed too. With four
      // pieces and a wide gap before index 2, the clusters are 0 to 1 and 2 to 3.
      for (size_t i = 1; i <= pieces.size(); ++i) {
        if (i < pieces.size() &&
            distanceMm(pieces[i - 1]->outline().back(), pieces[i]->outline().front(), mmPerInt) <= clusterLimit) {
          continue;
        }
        std::vector<Path::Ptr> groups[3];
        for (size_t k = clusterStart; k < i; ++k) {
          const int32_t type = pieces[k]->getType();
          // The perimeter bit is tested first and wins over the shell bit; a type with neither
          // counts as infill.
          const int g = (type & PathType::e_Perimeter) != 0 ? 2 : (type & PathType::e_Shell) != 0 ? 1 : 0;
          groups[g].push_back(pieces[k]);
        }
        for (std::vector<Path::Ptr> &group : groups) {
          if (!group.empty()) {
            // The end position goes from group to group and on into the next cluster, so each
            // group is ordered from where the one before stopped.
            current = orderPathList(metrics, true, index, group, current, nearLimit);
            ordered.insert(ordered.end(), group.begin(), group.end());
          }
        }
        clusterStart = i;
      }

      for (const Path::Ptr &ptr : ordered) {
        Path &P = *ptr;
        const Path &O = *parents.at(ptr.raw());
        const int32_t tool = P.getTool();
        // The back end is nearer, so the piece is to be entered from there. Equal distances, as on
        // a closed piece, keep the direction. This must come before the entry point is taken from
        // the outline.
        if (hasPrevious && distanceMm(previousEnd, P.outline().front(), mmPerInt) >
                               distanceMm(previousEnd, P.outline().back(), mmPerInt)) {
          applyEntry(P, PathEntry{-1, true, 0.0});
        }
        v2i entry = P.outline().front();
        if (O.isPerimeter()) {
          entry = perimeterApproachPoint(O, P, 0, approach, metrics.xy_mm_per_int);
        }
        if (hasPrevious) {
          // From the shield, the nozzle first follows it to the vertex nearest the entry, which
          // keeps the free travel short. Later pieces are reached directly.
          if (onShield) {
            const v2i s = PathTools::closestVertexInContours(shield.contours, entry);
            Path::Ptr along = alongShield(previousEnd, shield.contours[size_t(s[0])][size_t(s[1])], tool);
            list.push_back(along);
            previousEnd = along->outline().back();
          }
          list.push_back(newPath({previousEnd, entry}, travelType, tool));
          onShield = false;
        } else {
          std::cerr << "WARNING: no previous_end_point" << std::endl;
        }
        // A perimeter is reached through its approach point, and this short move without
        // retraction leads from there to its first vertex.
        if (O.isPerimeter()) {
          list.push_back(newPath({entry, P.outline().front()}, alongType, tool));
        }
        list.push_back(ptr);
        // Kept for the next travel to the shield, which has to climb from this height.
        lastOffset = P.zOffset().empty() ? 0.0 : P.zOffset().back();
        if (O.isPerimeter()) {
          const int last = int(P.outline().size()) - 1;
          list.push_back(newPath({P.outline().back(), perimeterApproachPoint(O, P, last, approach,
                                                                             metrics.xy_mm_per_int)},
                                 alongType, tool));
        }
        // For a perimeter this is the point the nozzle withdrew to, otherwise the end of the piece
        // itself.
        previousEnd = list.back()->outline().back();
        hasPrevious = true;
      }
    }
    // The old list is replaced only now; the next part layer will still append its first travel to
    // this one through 'below'.
    layer.setPaths(list);
    below = &layer;
  }
}
