// ConeCell: the convex polyhedral cone around the round cone gauge of the
// foam infill, and the ordered list of neighbour coarse cells that a pixel
// walks to find its nearest seed. Lengths are in units of one coarse cell.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

struct ConeCell
{
  using Vec3f = std::array<float, 3>;
  using Vec3i = std::array<int32_t, 3>;
  using Plane = std::array<float, 4>; // (nx, ny, nz, w): inside when n.p + w >= 0
  using Edge = std::array<int32_t, 2>;
  using Triangle = std::array<int32_t, 3>;
  // One neighbour cell: lower bound of the gauge, integer offset.
  using OrderingEntry = std::pair<float, Vec3i>;

  std::vector<Plane> m_Planes;        // the n side faces, then the base face
  std::vector<Vec3f> m_Vertices;      // 0 the apex, 1..n the base polygon
  std::vector<Edge> m_BaseEdges;      // (i, i mod n + 1)
  std::vector<Edge> m_EdgesYZ;        // silhouette in the y-z plane
  std::vector<Edge> m_EdgesXZ;        // silhouette in the x-z plane
  Vec3f m_ReflectedMin{}, m_ReflectedMax{};
  Vec3i m_SearchMin{}, m_SearchMax{};
  double m_Lambda = 0;                // 2 / m_Lambda is the ordering limit

  // Builds the cone of angle theta (degrees, 0 to 90 exclusive), n sides and
  // shape alpha (0 to 1 exclusive) with the half-step base polygon, and writes
  // its trace to 'log'.
  static void create(float thetaDegrees, int sides, float alpha, ConeCell &cell, std::ostream &log);

  // Vertices, triangles, m_Lambda and the three edge lists (appended to);
  // returns the number of faces whose planes are used (n + 1).
  static int buildGeometry(std::vector<Vec3f> &vertices, std::vector<Triangle> &triangles,
                           float thetaRadians, int sides, float alpha, double &lambda,
                           std::vector<Edge> &baseEdges, std::vector<Edge> &edgesYZ,
                           std::vector<Edge> &edgesXZ, bool halfStep);
  // Appends the planes of the first 'count' triangles to cell.m_Planes.
  static void computeFacePlanes(const std::vector<Triangle> &triangles, ConeCell &cell, int count);
  // Integer box of the reflected cone scaled by 'scale', rounded away from zero.
  static void searchBox(const std::vector<Vec3f> &vertices, float scale, Vec3i &minimum, Vec3i &maximum);
  // Bounds of the reflected (negated) vertices.
  static void reflectedBounds(const std::vector<Vec3f> &vertices, Vec3f &minimum, Vec3f &maximum);
  // A lower bound of the reflected cone's gauge over the box [corner, corner + side]^3;
  // stops as soon as the bound reaches 'threshold'.
  static float lowerBoundOverBox(const ConeCell &cell, const Vec3i &corner, int side, float threshold);
  // The offsets of the search box whose bound is at most 'limit' (all of them
  // with keepAll), sorted by bound, then by x, y, z.
  static void cellOrdering(const ConeCell &cell, std::vector<OrderingEntry> &ordering, float limit, bool keepAll);

  // The ordering as an RGBA8 row: the width is the smallest power of two above
  // the number of entries; texel c holds x + 128, y + 128, z + 128, floor(bound).
  static int orderingTextureWidth(size_t entries);
  static std::vector<uint8_t> orderingTexels(const std::vector<OrderingEntry> &ordering, int &width);
};
