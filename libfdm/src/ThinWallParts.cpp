// The thin parts of a region: the opening that finds them, the networks that
// print them and the rest for the rings.
#include "ThinWallParts.h"

#include <algorithm>
#include <cmath>

#include "PathTools.h"
#include "ThinWallChains.h"

namespace ThinWallNetwork {

size_t Parts::points() const
{
  size_t count = 0;
  for (const Piece &piece : pieces) {
    for (const ClipperLib::Path &contour : piece.surface) {
      count += contour.size();
    }
    for (const Stroke &stroke : piece.strokes) {
      count += stroke.points.size();
    }
  }
  for (const ClipperLib::Path &contour : rest) {
    count += contour.size();
  }
  return count;
}

Parts findParts(const ClipperLib::Paths &region, const Settings &settings)
{
  Parts out;
  const float W = float(settings.lineWidth);
  const double speck = 0.25 * double(W) * double(W);
  ClipperLib::Paths sharp = region;
  sharpenCorners(sharp, 0.05 * double(W));
  ClipperLib::Paths shrunk, thick;
  PathTools::offsetContours(sharp, -0.95f * W, shrunk, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::offsetContours(shrunk, 1.05f * W, thick, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ClipperLib::PolyTree tree;
  PathTools::differenceToTree(region, thick, tree, true, true);
  std::vector<ClipperLib::Paths> pieces;
  PathTools::groupPolygons(tree, pieces);

  ClipperLib::Paths unprinted;
  std::vector<const ClipperLib::Paths *> big;
  ClipperLib::Paths bigContours;
  for (const ClipperLib::Paths &piece : pieces) {
    if (std::abs(double(PathTools::totalArea(piece))) < speck) {
      unprinted.insert(unprinted.end(), piece.begin(), piece.end());
    } else {
      big.push_back(&piece);
      bigContours.insert(bigContours.end(), piece.begin(), piece.end());
    }
  }
  if (big.empty()) {
    return out;
  }
  // What lies around the pieces: their middle lines are those of the whole
  // region there, and where they meet the thick part shows.
  ClipperLib::Paths around, local, reach, thickNear;
  PathTools::offsetContours(bigContours, 1.5f * W, around, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::intersectContours(region, around, local);
  PathTools::offsetContours(bigContours, 2.5f * W, reach, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::intersectContours(thick, reach, thickNear);
  std::vector<ClipperLib::Paths> parts;
  PathTools::unionContoursEvenOdd(local, parts);
  std::vector<Stroke> strokes;
  std::vector<LeftOut> leftOut;
  std::vector<char> taken(big.size(), 0);
  for (const ClipperLib::Paths &part : parts) {
    const v4i box = PathTools::boundingBox(part);
    Parts::Piece piece;
    for (size_t k = 0; k < big.size(); ++k) {
      const ClipperLib::Paths *p = big[k];
      // A piece's corners where the region's slanting edges meet 'thick' are
      // rounded to the grid and may lie just outside the region; those on
      // 'thick' lie well inside it.
      const auto inPart = [&](const ClipperLib::IntPoint &q) {
        return q.X >= box[0] && q.X <= box[2] && q.Y >= box[1] && q.Y <= box[3] && PathTools::isInside(q, part, false);
      };
      if (taken[k] == 0 && std::any_of(p->front().begin(), p->front().end(), inPart)) {
        taken[k] = 1;
        piece.surface.insert(piece.surface.end(), p->begin(), p->end());
      }
    }
    if (piece.surface.empty()) {
      continue;
    }
    // The thick part near it: a line that meets it runs on to the centre
    // line of its perimeter, 0.6 W past 'thick', which reaches 0.1 W beyond
    // the contours the rings go round.
    const double margin = 2.5 * double(W);
    ClipperLib::Paths thickHere;
    for (const ClipperLib::Path &contour : thickNear) {
      const v4i b = PathTools::boundingBox(ClipperLib::Paths{contour});
      if (double(b[0]) <= double(box[2]) + margin && double(b[2]) >= double(box[0]) - margin &&
          double(b[1]) <= double(box[3]) + margin && double(b[3]) >= double(box[1]) - margin) {
        thickHere.push_back(contour);
      }
    }
    build(part, thickHere, 0.6 * double(W), settings, strokes, leftOut);
    for (const LeftOut &stretch : leftOut) {
      // Sharp tips are printed down to the narrowest width without a word.
      if (!stretch.tip && stretch.length >= 2.0 * double(W)) {
        out.leftOut.push_back(stretch);
      }
    }
    if (strokes.empty()) {
      unprinted.insert(unprinted.end(), piece.surface.begin(), piece.surface.end());
      continue;
    }
    piece.strokes = chainStrokes(std::move(strokes), settings.connect);
    out.pieces.push_back(std::move(piece));
  }
  if (out.pieces.empty()) {
    return out;
  }
  // The rings go round the region opened by 0.95 W without the growth that
  // reaches into the thin parts' roots, and round the parts not printed.
  ClipperLib::Paths core;
  PathTools::offsetContours(shrunk, 0.95f * W, core, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  PathTools::intersectContours(region, core, out.rest);
  if (!unprinted.empty()) {
    ClipperLib::Paths kept;
    PathTools::unionContours(out.rest, unprinted, kept);
    out.rest.swap(kept);
  }
  return out;
}

void sharpenCorners(ClipperLib::Paths &contours, double d)
{
  for (ClipperLib::Path &c : contours) {
    const size_t n = c.size();
    auto length = [&](size_t i) {
      const ClipperLib::IntPoint &a = c[i % n], &b = c[(i + 1) % n];
      return std::hypot(double(b.X - a.X), double(b.Y - a.Y));
    };
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
      if (length(i) >= d) {
        first = i;
        break;
      }
    }
    if (n < 4 || first == n) {
      continue;
    }
    // Walk from the end of a long edge: runs of short edges start there.
    ClipperLib::Path out;
    size_t i = first + 1;
    const size_t end = first + 1 + n;
    while (i < end) {
      size_t j = i;
      while (j < end && length(j) < d) {
        ++j;
      }
      if (j == i) {
        out.push_back(c[i % n]);
        ++i;
        continue;
      }
      // Edges i .. j - 1 are short; edge i - 1 and edge j are long.
      const ClipperLib::IntPoint &p0 = c[(i - 1) % n], &p1 = c[i % n];
      const ClipperLib::IntPoint &q0 = c[j % n], &q1 = c[(j + 1) % n];
      const double ux = double(p1.X - p0.X), uy = double(p1.Y - p0.Y);
      const double vx = double(q1.X - q0.X), vy = double(q1.Y - q0.Y);
      const double det = ux * vy - uy * vx;
      bool replaced = false;
      if (std::abs(det) > 1e-9 * std::hypot(ux, uy) * std::hypot(vx, vy)) {
        const double t = (double(q0.X - p1.X) * vy - double(q0.Y - p1.Y) * vx) / det;
        const double x = double(p1.X) + t * ux, y = double(p1.Y) + t * uy;
        if (std::hypot(x - double(p1.X), y - double(p1.Y)) <= 2.0 * d &&
            std::hypot(x - double(q0.X), y - double(q0.Y)) <= 2.0 * d) {
          out.emplace_back(ClipperLib::cInt(std::llround(x)), ClipperLib::cInt(std::llround(y)));
          replaced = true;
        }
      }
      if (!replaced) {
        for (size_t k = i; k <= j && k < end; ++k) {
          out.push_back(c[k % n]);
        }
      }
      i = j + 1;
    }
    c.swap(out);
  }
}


} // namespace ThinWallNetwork
