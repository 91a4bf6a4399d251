/*
 * Computes convex hulls with qhull and turns its linked lists into indexed arrays. Both public
 * functions pass their points as a flat run of doubles to one template, which rejects bad input,
 * runs qhull under a lock, numbers the hull vertices and writes each facet with those numbers.
 * Elements are then turned to one orientation around the centroid. The work goes into a local
 * result that is moved out last, so a throw leaves the caller's hull untouched.
 */
#include "Cadmo/Geometry/ConvexHull.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace Cadmo {
namespace Geometry {
namespace ConvexHull {

namespace {

// One mutex for both dimensions: inside the template, each instantiation would get its own.
std::mutex &qhullLock()
{
  static std::mutex lock;
  return lock;
}

const char *qhullErrorText(int code)
{
  switch (code) {
  case qh_ERRinput:
    return "bad input";
  case qh_ERRsingular:
    return "degenerate input (the points do not span the space)";
  case qh_ERRprec:
    return "precision error";
  case qh_ERRmem:
    return "out of memory";
  default:
    return "internal error";
  }
}

// Owns one qhull run's state: freed however the run ends.
class QhullRun
{
public:
  QhullRun() : m_Qh(new qhT) { qh_zero(m_Qh.get(), stderr); }
  // The body runs before m_Qh is released, so both calls still have a live qhT; long blocks go
  // first, then the short-memory pool.
  ~QhullRun()
  {
    qhT *qh = m_Qh.get();
    int curlong = 0, totlong = 0;
    qh_freeqhull(qh, !qh_ALL);
    qh_memfreeshort(qh, &curlong, &totlong);
  }
  qhT *get() { return m_Qh.get(); }

private:
  std::unique_ptr<qhT> m_Qh;
};

template <int D>
void compute(HullGeometry<D> &hull, const double *coords, int numPoints)
{
  using Vertex = Cadmo::Math::Tuple<double, D>;
  using Element = Cadmo::Math::Tuple<int, D>;

  // qhull accepts an empty set silently; a hull needs D + 1 points.
  if (numPoints < D + 1) {
    std::cerr << "[ConvexHull] " << numPoints << " points are too few for a hull in " << D << "D" << std::endl;
    throw Cadmo::Errors::Fatal("Qhull error: %d points are too few (code %d)", numPoints, qh_ERRinput);
  }
  // qhull may keep pointers into the array while it runs.
  std::vector<coordT> array(coords, coords + size_t(numPoints) * D);
  // qhull takes a point that is not a number as any other and returns a hull
  // through it.
  for (size_t k = 0; k < array.size(); ++k) {
    // Infinities are refused too. k / D recovers the point: in 3D, k = 7 belongs to point 2.
    if (!std::isfinite(array[k])) {
      std::cerr << "[ConvexHull] point " << int(k / D) << " has a coordinate that is not a finite number" << std::endl;
      throw Cadmo::Errors::Fatal("Qhull error: point %d is not finite (code %d)", int(k / D), qh_ERRinput);
    }
  }
  HullGeometry<D> result;
  {
    // Taken before run is built, so qhull's state is freed while the lock is still held, also on a
    // throw.
    std::lock_guard<std::mutex> guard(qhullLock());
    QhullRun run;
    qhT *qh = run.get();
    // Qt triangulates the facets, so in 3D each has three vertices and fits an Element.
    char options[] = "qhull Qt";
    const int code = qh_new_qhull(qh, D, numPoints, array.data(), False, options, nullptr, stderr);
    if (code != 0) {
      throw Cadmo::Errors::Fatal("Qhull error: %s (code %d)", qhullErrorText(code), code);
    }

    result.m_Vertices.resize(size_t(qh->num_vertices));
    result.m_InputIndices.resize(size_t(qh->num_vertices));
    result.m_Elements.resize(size_t(qh->num_facets));

    // Maps an input point to its place in m_Vertices; -1 stays for points that are not hull
    // vertices.
    std::vector<int> inverse_map(size_t(numPoints), -1);
    vertexT *vertex;
    int i = 0;
    FORALLvertices
    {
      const int id = qh_pointid(qh, vertex->point);
      Vertex v;
      for (int k = 0; k < D; ++k) {
        v.data()[k] = vertex->point[k];
      }
      result.m_Vertices[i] = v;
      result.m_InputIndices[i] = id;
      inverse_map[id] = i;
      ++i;
    }

    facetT *facet;
    int f = 0;
    FORALLfacets
    {
      Element e(0);
      int k = 0;
      vertexT **vertexp;
      FOREACHvertex_(facet->vertices)
      {
        const int index = inverse_map[qh_pointid(qh, vertex->point)];
        CADMO_ASSERT(index != -1);
        e[k++] = index; // checked: throws past D
      }
      result.m_Elements[f++] = e;
    }
  }

  // Orient the elements around the centroid of the hull vertices.
  if (!result.m_Vertices.empty()) {
    // The centroid lies inside the hull, so the sign of the products below tells which way an
    // element runs. In 2D, a = (1, 0) and b = (0, 1) give 1 and stay; the reverse gives -1 and is
    // swapped.
    Vertex c(0.0);
    for (const Vertex &v : result.m_Vertices) {
      c += v;
    }
    c = c / double(result.m_Vertices.size());
    for (Element &e : result.m_Elements) {
      int *idx = e.data();
      const Vertex a = result.m_Vertices[idx[0]] - c;
      const Vertex b = result.m_Vertices[idx[1]] - c;
      if constexpr (D == 2) {
        if (!(a.x() * b.y() - a.y() * b.x() > 0)) {
          std::swap(idx[0], idx[1]);
        }
      } else {
        const Vertex d = result.m_Vertices[idx[2]] - c;
        if (!(Cadmo::Math::dot(Cadmo::Math::cross(a, b), d) > 0)) {
          std::swap(idx[0], idx[1]);
        }
      }
    }
  }
  hull = std::move(result);
}

} // namespace

void compute2D(Hull2D &hull, const std::vector<v2d> &points)
{
  // An empty vector has no points[0]; compute rejects the count before reading the null pointer.
  compute<2>(hull, points.empty() ? nullptr : points[0].data(), int(points.size()));
}

void compute3D(Hull3D &hull, const std::vector<v3d> &points)
{
  compute<3>(hull, points.empty() ? nullptr : points[0].data(), int(points.size()));
}

} // namespace ConvexHull
} // namespace Geometry
} // namespace Cadmo
