/*
 * Builds a pyramid around a round cone and turns it into a sorted, byte-packed list of integer
 * cell offsets. create fills a ConeCell in order: geometry, face planes, search box, reflected
 * bounds. cellOrdering reads those fields, so it needs a cell that has been through create; it
 * asks lowerBoundOverBox for a bound on each offset of the search box and sorts what it keeps.
 * orderingTexels then encodes that list, one texel per entry.
 */
#include "ConeCell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "Cadmo/Errors/Assert.h"

namespace {

constexpr float Pi = 3.1415927f;
constexpr double PiD = 3.14159265358979323846;

std::ostream &operator<<(std::ostream &out, const ConeCell::Vec3f &v)
{
  return out << "[" << v[0] << " " << v[1] << " " << v[2] << "]";
}

std::ostream &operator<<(std::ostream &out, const ConeCell::Vec3i &v)
{
  return out << "[" << v[0] << " " << v[1] << " " << v[2] << "]";
}

} // namespace

// The apex is at (0, 0, t) and the base in the plane z = -1, so the origin lies inside. The edge
// lists are appended to while vertices and triangles are cleared, so callers pass empty edge
// lists.
int ConeCell::buildGeometry(std::vector<Vec3f> &vertices, std::vector<Triangle> &triangles, float thetaRadians,
                            int sides, float alpha, double &lambda, std::vector<Edge> &baseEdges,
                            std::vector<Edge> &edgesYZ, std::vector<Edge> &edgesXZ, bool halfStep)
{
  vertices.clear();
  triangles.clear();
  const float s = std::sin(thetaRadians);
  const float S = s * s;
  const float c = std::sqrt((1.0f - S) / S); // cot theta: the round base's radius
  const double h = std::cos(PiD / double(sides));
  const float m = std::sqrt((alpha * alpha * (S - 1.0f) + 1.0f) * S);
  // m / alpha exceeds S exactly when alpha is below 1, which keeps the divisor positive and the
  // apex above the origin.
  const float t = 1.0f / (m / alpha - S); // apex height
  const float o = std::sqrt(2.0f) * c;
  const float v = o / (t + 1.0f);
  // Side counts of the form 4 + 8k, such as 4, 12 and 20, divide by v + h; others, such as 6 or 8,
  // divide by v + 1.
  lambda = ((sides - 4) & 7) != 0 ? double(o) / (double(v) + 1.0) : double(o) / (double(v) + h);

  // The polygon circumscribes the round base; its radius and the sine and
  // cosine of each vertex are taken in float, the angle in double.
  const float R = c / float(h);
  vertices.push_back({0.0f, 0.0f, t});
  int xmax = 0, xmin = 0, ymax = 0, ymin = 0;
  for (int A = 1; A <= sides; ++A) {
    const double phi = (double(A - 1) + (halfStep ? 0.5 : 0.0)) * 2.0 * PiD / double(sides);
    const Vec3f p{-R * float(std::sin(phi)), R * float(std::cos(phi)), -1.0f};
    vertices.push_back(p);
    if (p[0] > vertices[size_t(xmax)][0]) xmax = A;
    if (p[0] < vertices[size_t(xmin)][0]) xmin = A;
    if (p[1] > vertices[size_t(ymax)][1]) ymax = A;
    if (p[1] < vertices[size_t(ymin)][1]) ymin = A;
  }
  const auto next = [sides](int j) { return j == sides ? 1 : j + 1; };
  for (int i = 1; i <= sides; ++i) {
    baseEdges.push_back({i, next(i)});
  }
  // Edge direction matters: lowerBoundOverBox needs a positive divisor for each edge. That takes
  // apex, ymin, ymax here but apex, xmax, xmin in x-z. A reversed edge would yield a maximum over
  // the box instead of a minimum.
  edgesYZ.push_back({0, ymin});
  edgesYZ.push_back({ymin, ymax});
  edgesYZ.push_back({ymax, 0});
  edgesXZ.push_back({0, xmax});
  edgesXZ.push_back({xmax, xmin});
  edgesXZ.push_back({xmin, 0});
  // This winding makes e1 x e2 in computeFacePlanes point inward, so w is positive for the origin
  // inside.
  for (int j = 1; j <= sides; ++j) {
    triangles.push_back({0, next(j), j});
  }
  // The base fan is coplanar, so one plane serves it. Six sides give 6 side and 4 base triangles,
  // and the returned 7 takes in only the first base one.
  for (int i = 2; i <= sides - 1; ++i) {
    triangles.push_back({1, i, next(i)});
  }
  return sides + 1;
}

void ConeCell::computeFacePlanes(const std::vector<Triangle> &triangles, ConeCell &cell, int count)
{
  const auto &V = cell.m_Vertices;
  for (int f = 0; f < count && size_t(f) < triangles.size(); ++f) {
    const Vec3f &a = V[size_t(triangles[size_t(f)][0])];
    const Vec3f &b = V[size_t(triangles[size_t(f)][1])];
    const Vec3f &d = V[size_t(triangles[size_t(f)][2])];
    const Vec3f e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3f e2{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const Vec3f n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float w = -(n[0] * a[0] + n[1] * a[1] + n[2] * a[2]);
    // The normal is not normalized; its length cancels when lowerBoundOverBox divides by w.
    cell.m_Planes.push_back({n[0], n[1], n[2], w});
  }
}

void ConeCell::searchBox(const std::vector<Vec3f> &vertices, float scale, Vec3i &minimum, Vec3i &maximum)
{
  minimum = {2147483647, 2147483647, 2147483647};
  maximum = {-2147483647, -2147483647, -2147483647};
  for (const Vec3f &p : vertices) {
    for (size_t a = 0; a < 3; ++a) {
      const float u = scale * p[a];
      // Rounding outward before negating keeps the whole scaled reflection in the box: u = 2.3 is
      // stored as -3, and u = -1.2 as 2.
      const int32_t r = -int32_t(u > 0.0f ? std::ceil(u) : std::floor(u));
      minimum[a] = std::min(minimum[a], r);
      maximum[a] = std::max(maximum[a], r);
    }
  }
}

void ConeCell::reflectedBounds(const std::vector<Vec3f> &vertices, Vec3f &minimum, Vec3f &maximum)
{
  minimum = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  maximum = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  for (const Vec3f &p : vertices) {
    for (size_t a = 0; a < 3; ++a) {
      minimum[a] = std::min(minimum[a], -p[a]);
      maximum[a] = std::max(maximum[a], -p[a]);
    }
  }
}

void ConeCell::create(float thetaDegrees, int sides, float alpha, ConeCell &cell, std::ostream &log)
{
  // The reset is needed because edges and planes are appended; a reused cell would keep its old
  // ones.
  cell = ConeCell();
  std::vector<Triangle> triangles;
  const int faces = buildGeometry(cell.m_Vertices, triangles, thetaDegrees * Pi / 180.0f, sides, alpha,
                                  cell.m_Lambda, cell.m_BaseEdges, cell.m_EdgesYZ, cell.m_EdgesXZ, true);
  computeFacePlanes(triangles, cell, faces);
  const float limit = float(2.0 / cell.m_Lambda);
  searchBox(cell.m_Vertices, limit, cell.m_SearchMin, cell.m_SearchMax);
  reflectedBounds(cell.m_Vertices, cell.m_ReflectedMin, cell.m_ReflectedMax);

  const Vec3f &apex = cell.m_Vertices[0];
  const Vec3f &base = cell.m_Vertices[1];
  log << "CREATE_CONE\n";
  log << "APEX=" << apex[2] << "\n";
  log << "BASE=" << base[2] << "\n";
  log << "RADIUS=" << std::sqrt(base[0] * base[0] + base[1] * base[1]) << "\n";
  log << "Reflected BBOX= " << cell.m_ReflectedMin << " --> " << cell.m_ReflectedMax << "\n";
  log << "Reflected SEARCH INT BBOX= " << cell.m_SearchMin << " --> " << cell.m_SearchMax << "\n";
  log << "Lambda Max is " << limit << "\n";
}

// The reflected cone's gauge at q is the largest n.q / w over the faces. The minimum of one such
// term over the box never exceeds the gauge there, so the largest of these minima is a valid lower
// bound. The axis and edge terms apply the same argument to projections of the cone.
float ConeCell::lowerBoundOverBox(const ConeCell &cell, const Vec3i &corner, int side, float threshold)
{
  const Vec3f lo{float(corner[0]), float(corner[1]), float(corner[2])};
  const Vec3f hi{float(corner[0] + side), float(corner[1] + side), float(corner[2] + side)};
  if (lo[0] <= 0 && hi[0] >= 0 && lo[1] <= 0 && hi[1] >= 0 && lo[2] <= 0 && hi[2] >= 0) {
    return 0.0f;
  }
  float H = 0.0f;
  // Takes a candidate; true once the bound has reached the threshold.
  const auto take = [&H, threshold](float candidate) {
    H = std::max(H, candidate);
    return H >= threshold;
  };
  for (size_t a = 0; a < 3; ++a) {
    float candidate = 0.0f;
    if (lo[a] > 0) {
      candidate = lo[a] / cell.m_ReflectedMax[a];
    } else if (hi[a] < 0) {
      candidate = hi[a] / cell.m_ReflectedMin[a];
    }
    if (take(candidate)) return H;
  }
  for (const Plane &p : cell.m_Planes) {
    float sum = 0.0f;
    for (size_t a = 0; a < 3; ++a) {
      // A linear term is smallest at the low end where its coefficient is positive and at the high
      // end otherwise.
      sum += p[a] * (p[a] > 0 ? lo[a] : hi[a]);
    }
    if (take(sum / p[3])) return H;
  }
  const auto &V = cell.m_Vertices;
  for (const Edge &e : cell.m_BaseEdges) {
    const Vec3f &A = V[size_t(e[0])], &B = V[size_t(e[1])];
    const float dx = B[0] - A[0], dy = A[1] - B[1];
    const float num = dx * (dx > 0 ? lo[1] : hi[1]) + dy * (dy > 0 ? lo[0] : hi[0]);
    if (take(num / (-dx * A[1] - dy * A[0]))) return H;
  }
  for (const Edge &e : cell.m_EdgesYZ) {
    const Vec3f &A = V[size_t(e[0])], &B = V[size_t(e[1])];
    const float dy = B[1] - A[1], dz = A[2] - B[2];
    const float num = dy * (dy > 0 ? lo[2] : hi[2]) + dz * (dz > 0 ? lo[1] : hi[1]);
    if (take(num / (-dy * A[2] - dz * A[1]))) return H;
  }
  for (const Edge &e : cell.m_EdgesXZ) {
    const Vec3f &A = V[size_t(e[0])], &B = V[size_t(e[1])];
    const float dz = B[2] - A[2], dx = A[0] - B[0];
    const float num = dz * (dz > 0 ? lo[0] : hi[0]) + dx * (dx > 0 ? lo[2] : hi[2]);
    if (take(num / (-dz * A[0] - dx * A[2]))) return H;
  }
  return H;
}

void ConeCell::cellOrdering(const ConeCell &cell, std::vector<OrderingEntry> &ordering, float limit, bool keepAll)
{
  ordering.clear();
  // The margin over limit means that a bound cut short by the early exit still fails the test
  // below. With keepAll such partial bounds are kept, so the order beyond the threshold is
  // approximate.
  const float threshold = 1.1f * limit;
  for (int32_t i = cell.m_SearchMin[0]; i <= cell.m_SearchMax[0]; ++i) {
    for (int32_t j = cell.m_SearchMin[1]; j <= cell.m_SearchMax[1]; ++j) {
      for (int32_t k = cell.m_SearchMin[2]; k <= cell.m_SearchMax[2]; ++k) {
        // Two points, each in its own unit cell, differ by up to one more or less than the cell
        // offset, hence the box from i - 1 to i + 1. Offsets with components from -1 to 1 all get
        // bound 0, so (0, 0, 0) need not sort first.
        const float bound =
            (i == 0 && j == 0 && k == 0) ? 0.0f : lowerBoundOverBox(cell, {i - 1, j - 1, k - 1}, 2, threshold);
        if (keepAll || bound <= limit) {
          ordering.emplace_back(bound, Vec3i{i, j, k});
        }
      }
    }
  }
  std::sort(ordering.begin(), ordering.end());
}

int ConeCell::orderingTextureWidth(size_t entries)
{
  int width = 1;
  // The width ends strictly above the count: 4 entries give 8, none give 1. At least one texel
  // therefore stays zero, which no entry matches, as offsets within 126 encode to 2 through 254.
  while (size_t(width) <= entries) {
    width *= 2;
  }
  return width;
}

std::vector<uint8_t> ConeCell::orderingTexels(const std::vector<OrderingEntry> &ordering, int &width)
{
  width = orderingTextureWidth(ordering.size());
  std::vector<uint8_t> texels(size_t(width) * 4, 0);
  CADMO_ASSERT(ordering.size() < size_t(width));
  for (size_t c = 0; c < ordering.size(); ++c) {
    const Vec3i &o = ordering[c].second;
    CADMO_ASSERT(std::abs(o[0]) < 127);
    CADMO_ASSERT(std::abs(o[1]) < 127);
    CADMO_ASSERT(std::abs(o[2]) < 127);
    CADMO_ASSERT(std::abs(ordering[c].first) < 255);
    texels[4 * c + 0] = uint8_t((o[0] + 128) & 255);
    texels[4 * c + 1] = uint8_t((o[1] + 128) & 255);
    texels[4 * c + 2] = uint8_t((o[2] + 128) & 255);
    // Rounding down keeps the byte a lower bound: 3.7 becomes 3.
    texels[4 * c + 3] = uint8_t(std::floor(ordering[c].first));
  }
  return texels;
}
