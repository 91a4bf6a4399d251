// Passes over the lines of the three axes: which voxels are solid, the
// distance of each voxel to the faces along its lines, and, across every face
// between a solid and an empty voxel, the two bytes that put the interpolated
// surface on the face.
#include "SolidVoxelBytes.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace SolidVoxelBytes {

namespace {

// How deep the nearest centre lies in an interval grown to hold it (voxels),
// when its faces may move that far.
constexpr double kGrownDepth = 0.05;
// Intervals this close (voxels) touch.
constexpr double kTouching = 1e-3;

struct Interval
{
  double s, e;
};

// A line's intervals in voxels along it (voxel k's centre at k), grown and
// merged: each holds a voxel centre strictly inside, and each gap between
// two voxel centres holds at most one face.
struct Line
{
  std::vector<uint32_t> first;
  std::vector<Interval> intervals;
};

double onCentre(double x)
{
  const double k = std::round(x);
  return std::fabs(x - k) < kTouching ? k : x;
}

// Appends the line's intervals 'in' to 'out', grown and merged.
void snap(std::vector<Interval> &in, std::vector<Interval> &out)
{
  for (Interval &iv : in) {
    if (std::floor(iv.s) + 1.0 < iv.e) {
      continue;
    }
    const double m = 0.5 * (iv.s + iv.e), h = 0.5 * (iv.e - iv.s);
    const double g = std::fabs(m - std::round(m));
    const double w = g + std::min(0.5 * (h + 0.5 - g), kGrownDepth);
    iv = {m - w, m + w};
  }
  std::sort(in.begin(), in.end(), [](const Interval &a, const Interval &b) { return a.s < b.s; });
  const size_t begin = out.size();
  for (const Interval &iv : in) {
    // Overlapping or touching (the resolve leaves a depth unit between
    // intervals that meet), or a gap without a voxel centre: one interval.
    if (out.size() > begin && (iv.s - out.back().e < kTouching || std::ceil(out.back().e) > iv.s)) {
      out.back().e = std::max(out.back().e, iv.e);
    } else {
      out.push_back(iv);
    }
  }
}

// The lines' intervals in voxels along a line of 'n' voxels. What lies
// beyond the grid is cut two voxels past its ends (nothing there is drawn and
// every later step converts positions to voxel indices); an end that is not a
// number bounds nothing, and a box without extent along the axis (pitch not
// above 0) holds no voxel centre an interval could hold.
Line snappedLine(const SolidLines &lines, double lo, double pitch, long n)
{
  Line line;
  const size_t count = size_t(lines.count[0]) * size_t(lines.count[1]);
  line.first.reserve(count + 1);
  line.first.push_back(0);
  std::vector<Interval> in;
  const bool measurable = pitch > 0.0 && std::isfinite(pitch) && std::isfinite(lo);
  const double before = -2.0, after = double(n) + 1.0;
  for (size_t l = 0; l < count; ++l) {
    in.clear();
    for (uint32_t k = lines.first[l]; measurable && k < lines.first[l + 1]; ++k) {
      const double s = std::clamp((double(lines.ends[2 * k]) - lo) / pitch - 0.5, before, after);
      const double e = std::clamp((double(lines.ends[2 * k + 1]) - lo) / pitch - 0.5, before, after);
      if (s < e) {
        // A face on a voxel centre (within rounding) is on it: the lines
        // across it draw it there too.
        const double rs = onCentre(s), re = onCentre(e);
        in.push_back(rs < re ? Interval{rs, re} : Interval{s, e});
      }
    }
    snap(in, line.intervals);
    line.first.push_back(uint32_t(line.intervals.size()));
  }
  return line;
}

// Bytes: solid 127 - q, empty 128 + q, q (0 to 127) the distance to the
// nearest face in 1/255 voxel, less one half: a voxel half a voxel or more
// from every face is wholly solid (0) or empty (255), as a cell its solid
// fills or misses.
constexpr int kMostDistance = 127;
bool solid(unsigned char b) { return b <= 127; }
int distanceOf(unsigned char b) { return solid(b) ? 127 - b : b - 128; }
unsigned char withDistance(bool inside, int q)
{
  q = std::clamp(q, 0, kMostDistance);
  return (unsigned char)(inside ? 127 - q : 128 + q);
}
int distanceBytes(double d) { return int(std::lround(255.0 * std::min(d, 0.5) - 0.5)); }

} // namespace

void fill(VoxelGrid &grid, const SolidLines lines[3], const Cadmo::Geometry::AAB<3, float> &box)
{
  const long dims[3] = {long(grid.width), long(grid.height), long(grid.depth)};
  const long stride[3] = {1, dims[0], dims[0] * dims[1]};
  std::fill_n(grid.data, grid.size, (unsigned char)255);
  Line snapped[3];
  for (int a = 0; a < 3; ++a) {
    const SolidLines &l = lines[a];
    CADMO_ASSERT(l.axis == a && l.count[0] == dims[l.across[0]] && l.count[1] == dims[l.across[1]]);
    const double pitch = (double(box.maxs[a]) - double(box.mins[a])) / double(std::max<long>(dims[a], 1));
    snapped[a] = snappedLine(l, double(box.mins[a]), pitch, dims[a]);
  }
  // Calls f(line's intervals, index of its voxel 0, stride along it, voxels
  // along it) for every line of axis a.
  const auto forEachLine = [&](int a, auto f) {
    const SolidLines &l = lines[a];
    const Line &line = snapped[a];
    for (long j = 0; j < l.count[1]; ++j) {
      for (long i = 0; i < l.count[0]; ++i) {
        const size_t index = size_t(i + l.count[0] * j);
        const long base = i * stride[l.across[0]] + j * stride[l.across[1]];
        f(line.intervals.data() + line.first[index], line.intervals.data() + line.first[index + 1], base,
          stride[a], dims[a]);
      }
    }
  };

  // Solid voxels: centres strictly inside an interval along some axis.
  for (int a = 0; a < 3; ++a) {
    forEachLine(a, [&](const Interval *begin, const Interval *end, long base, long step, long n) {
      for (const Interval *iv = begin; iv != end; ++iv) {
        const long k0 = std::max<long>(long(std::floor(iv->s)) + 1, 0);
        const long k1 = std::min<long>(long(std::ceil(iv->e)) - 1, n - 1);
        for (long k = k0; k <= k1; ++k) {
          grid.data[base + k * step] = 0;
        }
      }
    });
  }
  // The distance to the nearest face along the voxel's lines. (A line on a
  // face of another axis may see the solid where the lines along that axis
  // do not: such a voxel is solid, at the distance its own lines give.)
  for (int a = 0; a < 3; ++a) {
    forEachLine(a, [&](const Interval *begin, const Interval *end, long base, long step, long n) {
      const auto nearer = [&](double x, long k) {
        if (k >= 0 && k < n) {
          unsigned char &b = grid.data[base + k * step];
          b = withDistance(solid(b), std::min(distanceOf(b), distanceBytes(std::fabs(x - double(k)))));
        }
      };
      for (const Interval *iv = begin; iv != end; ++iv) {
        for (const double x : {iv->s, iv->e}) {
          nearer(x, long(std::floor(x)));
          nearer(x, long(std::ceil(x)));
        }
      }
    });
  }
  // Between every solid and empty neighbour along a line: the voxels and how
  // far the face between them lies from the solid one (where the line
  // crosses it, or half-way where it does not).
  const auto forEachFace = [&](auto f) {
    for (int a = 0; a < 3; ++a) {
      forEachLine(a, [&](const Interval *begin, const Interval *end, long base, long step, long n) {
        const Interval *iv = begin;
        bool atEnd = false;
        // The line's faces in order: iv->s, iv->e, the next interval's s, ...
        const auto face = [&] { return atEnd ? iv->e : iv->s; };
        for (long k = 0; k + 1 < n; ++k) {
          while (iv != end && face() < double(k)) {
            if (atEnd) {
              ++iv;
            }
            atEnd = !atEnd;
          }
          unsigned char &b0 = grid.data[base + k * step];
          unsigned char &b1 = grid.data[base + (k + 1) * step];
          if (solid(b0) != solid(b1)) {
            const long in = solid(b0) ? k : k + 1;
            const double d = iv != end && face() <= double(k + 1) ? std::fabs(face() - double(in)) : 0.5;
            f(solid(b0) ? b0 : b1, solid(b0) ? b1 : b0, d);
          }
        }
      });
    }
  };
  // The interpolation crosses the threshold d from the solid voxel when the
  // distances of the two voxels are as d to 1 - d: the solid one no farther
  // than an empty one can be, then the empty one to match.
  forEachFace([](unsigned char &inside, unsigned char &, double d) {
    // (A face a whole voxel away bounds nothing: the most there is.)
    const double most = d < 1.0 ? std::min((kMostDistance + 0.5) * d / (1.0 - d), 200.0) : 200.0;
    inside = withDistance(true, std::min(distanceOf(inside), int(std::lround(most - 0.5))));
  });
  forEachFace([](unsigned char &inside, unsigned char &outside, double d) {
    if (d > 0.0) {
      const double wanted = (double(distanceOf(inside)) + 0.5) * (1.0 - d) / d;
      outside = withDistance(false, std::min(distanceOf(outside), int(std::lround(std::min(wanted, 200.0) - 0.5))));
    }
  });
}

} // namespace SolidVoxelBytes
