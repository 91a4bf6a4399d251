/*
 * Builds a closed unit box with a grid on each face, then bends it into a sphere or a cone by
 * moving vertices only. Points are created in a fixed order, corners, edges, then face interiors,
 * and each face keeps a table of their indices. Neighbouring faces share the indices along their
 * common edge, so the mesh is welded from the start. The sphere and cone rely on this connectivity
 * and on the outward winding, and hand ownership of the mesh to the caller.
 */
#include "shapes/GridMeshes.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using Cadmo::Math::v3f;

namespace CSGTreeShapes {

namespace {

// One face of the grid box: a table of vertex indices [row][column] and the
// four corners at [0][0], [0][last], [last][last], [last][0].
struct Face
{
  int rows = 0;
  int cols = 0;
  int corner[4] = {0, 0, 0, 0};
  std::vector<int> v;

  // Row-major: a row holds cols entries.
  int &at(int r, int c) { return v[(size_t)r * cols + c]; }
  // Grid position of corner slot k.
  void slot(int k, int &r, int &c) const
  {
    r = (k == 0 || k == 1) ? 0 : rows - 1;
    c = (k == 0 || k == 3) ? 0 : cols - 1;
  }
};

// An odd count puts a grid point at exactly the middle of a side, so 4 becomes 5 with points at 0,
// 0.25, 0.5, 0.75 and 1.
int roundUpOdd(int n) { return (n % 2 == 0) ? n + 1 : n; }

} // namespace

t_SceneMesh *makeGridBoxMesh(int Nx, int Ny)
{
  CADMO_ASSERT(Nx >= 3);
  CADMO_ASSERT(Ny >= 3);

  const v3f corners[8] = {v3f(0, 0, 0), v3f(1, 0, 0), v3f(1, 0, 1), v3f(0, 0, 1),
                          v3f(0, 1, 0), v3f(1, 1, 0), v3f(1, 1, 1), v3f(0, 1, 1)};
  // The corner order of a face fixes its winding: with the triangle pattern used below, these
  // orders make all six faces point outwards. The first four are the sides, with rows running
  // along y; the last two are the caps at y = 1 and y = 0.
  static const int faceCorners[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6},
                                        {3, 0, 4, 7}, {5, 6, 7, 4}, {0, 3, 2, 1}};
  static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                   {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

  Face faces[6];
  for (int f = 0; f < 6; ++f) {
    faces[f].rows = (f < 4) ? Ny : Nx;
    faces[f].cols = Nx;
    // -1 marks a cell without a vertex yet; corners, edges and interiors fill the table in turn.
    faces[f].v.assign((size_t)faces[f].rows * faces[f].cols, -1);
    for (int k = 0; k < 4; ++k) {
      faces[f].corner[k] = faceCorners[f][k];
      int r, c;
      faces[f].slot(k, r, c);
      faces[f].at(r, c) = faceCorners[f][k];
    }
  }

  std::vector<v3f> pts(corners, corners + 8);

  // Inner points of the edges, each edge once, entered into both faces.
  for (const auto &e : edges) {
    const int p = e[0], q = e[1];
    const int N = (p < 4 && q >= 4) || (p >= 4 && q < 4) ? Ny : Nx; // edges along y have Ny points
    const int first = (int)pts.size();
    // The ends are skipped because they are corners already in pts. N = 5 adds points at 0.25, 0.5
    // and 0.75.
    for (int i = 1; i <= N - 2; ++i) {
      const float t = (float)i / (float)(N - 1);
      pts.push_back(corners[p] + (corners[q] - corners[p]) * t);
    }
    for (Face &face : faces) {
      for (int a = 0; a < 4; ++a) {
        // Looks at both the next and the previous corner, since a face may run the edge from q to
        // p. The walk still goes from p to q, so both faces give a point the same index.
        for (int d : {1, 3}) {
          const int b = (a + d) % 4;
          if (face.corner[a] != p || face.corner[b] != q) {
            continue;
          }
          int ra, ca, rb, cb;
          face.slot(a, ra, ca);
          face.slot(b, rb, cb);
          // Neighbouring corner slots differ in either row or column, so one of dr and dc is 0 and
          // the other is 1 or -1.
          const int steps = std::max(std::abs(rb - ra), std::abs(cb - ca));
          CADMO_ASSERT(steps == N - 1);
          const int dr = (rb - ra) / steps, dc = (cb - ca) / steps;
          for (int i = 1; i <= N - 2; ++i) {
            face.at(ra + dr * i, ca + dc * i) = first + i - 1;
          }
        }
      }
    }
  }

  // Inner points of the faces, row by row, bilinear between the corners.
  for (Face &face : faces) {
    const v3f c00 = corners[face.corner[0]], c0L = corners[face.corner[1]];
    const v3f cLL = corners[face.corner[2]], cL0 = corners[face.corner[3]];
    for (int r = 1; r < face.rows - 1; ++r) {
      const float w = (float)r / (float)(face.rows - 1);
      for (int c = 1; c < face.cols - 1; ++c) {
        const float u = (float)c / (float)(face.cols - 1);
        const v3f top = c00 * (1.0f - u) + c0L * u;
        const v3f bottom = cL0 * (1.0f - u) + cLL * u;
        // The index is taken before the push, when the size equals the position of the new point.
        face.at(r, c) = (int)pts.size();
        pts.push_back(top * (1.0f - w) + bottom * w);
      }
    }
  }

  // Two triangles per grid cell over four sides and two caps. For Nx = Ny = 3 that is 8 * 6 = 48,
  // from 6 faces of 4 cells, and the vertex formula below gives 12 + 2 * 7 = 26.
  const size_t numTris = (size_t)(4 * Nx - 4) * (size_t)(Nx + 2 * Ny - 3);
  std::unique_ptr<t_SceneMesh> mesh(newSceneMesh((unsigned)pts.size(), (unsigned)numTris));
  CADMO_ASSERT(pts.size() == mesh->numVertices());
  CADMO_ASSERT(pts.size() == (size_t)(4 * Ny + (2 * Nx - 4) * (Nx + 2 * Ny - 2)));
  for (size_t i = 0; i < pts.size(); ++i) {
    mesh->vertex((unsigned)i).pos = pts[i];
  }

  unsigned t = 0;
  for (Face &face : faces) {
    for (int r = 0; r + 1 < face.rows; ++r) {
      for (int c = 0; c + 1 < face.cols; ++c) {
        CADMO_ASSERT(face.at(r, c) >= 0 && face.at(r + 1, c + 1) >= 0);
        uint *a = mesh->triangleAt(t++);
        // Both triangles share the diagonal from (r, c) to (r + 1, c + 1) and run it in opposite
        // directions, as a consistently oriented mesh needs.
        a[0] = face.at(r, c);
        a[1] = face.at(r + 1, c + 1);
        a[2] = face.at(r, c + 1);
        uint *b = mesh->triangleAt(t++);
        b[0] = face.at(r, c);
        b[1] = face.at(r + 1, c);
        b[2] = face.at(r + 1, c + 1);
      }
    }
  }
  CADMO_ASSERT(t == mesh->numTriangles());
  return mesh.release();
}

t_SceneMesh *makeSphereMesh(float radius, int n)
{
  t_SceneMesh *mesh = makeGridBoxMesh(roundUpOdd(n), roundUpOdd(n));
  const v3f centre(0.5f, 0.5f, 0.5f);
  for (unsigned i = 0; i < mesh->numVertices(); ++i) {
    v3f &p = mesh->vertex(i).pos;
    // Each point is pushed along its ray from the box centre to the given radius, giving a sphere
    // about the origin. Box points lie at least 0.5 from the centre, so len is not zero. With
    // radius 2, (1, 0.5, 0.5) goes to (2, 0, 0).
    const v3f d = p - centre;
    const float len = Cadmo::Math::length(d);
    p = v3f(d[0] / len * radius, d[1] / len * radius, d[2] / len * radius);
  }
  return mesh;
}

t_SceneMesh *makeConeMesh(float rb, float rt, float h, int n)
{
  t_SceneMesh *mesh = makeGridBoxMesh(roundUpOdd(n), 3);
  for (unsigned i = 0; i < mesh->numVertices(); ++i) {
    v3f &p = mesh->vertex(i).pos;
    // The box's y becomes the cone's z. That exchange of axes alone would turn the mesh inside
    // out; mirroring x here restores the outward winding.
    const float g = 0.5f - p[0];
    const float k = p[2] - 0.5f;
    const float o = std::sqrt(g * g + k * k);
    // m is 0 at the cap centre and 1 on the box sides, so square rings become circles. With a
    // radius of 4, x = 0.25 and z = 0.5 give m = 0.5 and a point 2 from the axis.
    const float m = 2.0f * std::max(std::fabs(g), std::fabs(k));
    // The three rows stand at y = 0, 0.5 and 1. The middle row counts as top too, so it takes the
    // top rim's radius and height.
    const bool top = p[1] > 0.25f;
    const float r = (top ? rt : rb) * m;
    const float z = top ? h : 0.0f;
    // At the centre of a cap g and k are both 0 and there is no direction to divide out, so the
    // point is put on the axis.
    if (o > 1e-9f) {
      p = v3f(r * g / o, r * k / o, z);
    } else {
      p = v3f(0.0f, 0.0f, z);
    }
  }
  return mesh;
}

} // namespace CSGTreeShapes
