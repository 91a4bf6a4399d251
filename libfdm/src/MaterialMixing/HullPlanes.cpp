/*
 * Runs the reentrant qhull library on a point set and collects the planes of its convex hull, each
 * as d normal components followed by the offset. QhullState holds the library's state, and
 * computeHullPlanes uses it for one run, then frees qhull's memory whether or not the run
 * succeeded.
 */
#include "MaterialMixing/SimplicialEnvelope.h"

#include <cfloat>
#include <cstdio>
#include <iostream>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

QhullState::QhullState() : m_Qh(new qhT) { qh_zero(m_Qh.get(), stderr); }

QhullState::~QhullState() = default;

float computeHullPlanes(QhullState &qhull, const std::vector<Eigen::VectorXd> &points, unsigned d,
                        std::vector<Eigen::VectorXd> &planes)
{
  qhT *qh = qhull.get();
  // qhull keeps pointers into the array while it runs.
  std::vector<coordT> array;
  array.reserve(points.size() * d);
  for (const Eigen::VectorXd &p : points) {
    for (unsigned i = 0; i < d; ++i) {
      // Points with fewer than d components are padded with zeros, and surplus components are
      // ignored.
      array.push_back(i < unsigned(p.size()) ? p[i] : 0.0);
    }
  }
  // A null array with no points asks qhull for its set-up alone: give it a
  // dummy so that too few points always fail.
  coordT dummy[1] = {0.0};
  char command[] = "qhull Qx n FA QJ";
  // Stays FLT_MAX when qhull fails, in which case 'planes' is left unchanged.
  float volume = FLT_MAX;
  const int code =
      qh_new_qhull(qh, int(d), int(points.size()), array.empty() ? dummy : array.data(), False, command,
                   nullptr, stderr);
  if (code != 0) {
    std::cerr << "Error QHull" << std::endl;
  } else {
    volume = float(qh->totvol);
    Eigen::VectorXd centroid = Eigen::VectorXd::Zero(d);
    int count = 0;
    vertexT *vertex;
    FORALLvertices
    {
      for (unsigned i = 0; i < d; ++i) {
        centroid[i] += vertex->point[i];
      }
      ++count;
    }
    if (count > 0) {
      centroid /= double(count);
    }
    facetT *facet;
    FORALLfacets
    {
      Eigen::VectorXd plane(d + 1);
      for (unsigned i = 0; i < d; ++i) {
        plane[i] = facet->normal[i];
      }
      plane[d] = facet->offset;
      float value = float(plane[d]);
      for (unsigned i = 0; i < d; ++i) {
        value += float(plane[i] * centroid[i]);
      }
      if (value < 0.0f) {
        plane = -plane;
      }
      planes.push_back(plane);
    }
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(qh, &curlong, &totlong);
  if (curlong != 0 || totlong != 0) {
    std::cerr << "qhull internal warning: did not free " << totlong << " bytes of long memory" << std::endl;
  }
  return volume;
}
