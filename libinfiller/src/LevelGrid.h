// LevelGrid: the cells of one level of the hierarchical infill. Three families
// of parallel planes, inclined to the layers, cut space into rhombohedral
// cells of size m (mm); a cell is named by its three plane indices.
#pragma once

#include "Cadmo/Math/Tuple.h"

struct LevelGrid
{
  // Plane k: unit normal N_k and offset d_k as (N.x, N.y, N.z, d).
  Cadmo::Math::v4f planes[3];
  float m = 0.0f; // cell size (mm)

  // Cell size 'cellSize' and the three planes through the origin with slope
  // 'a': normals (1, 0, a), (1, -1, -a) and (1, 1, -a), normalised.
  void init(float cellSize, float a = 1.0f);

  // The plane coordinate of p for family k: N_k.p - d_k.
  float planeCoordinate(int k, const Cadmo::Math::v3f &p) const
  {
    const Cadmo::Math::v4f &P = planes[k];
    return P[0] * p[0] + P[1] * p[1] + P[2] * p[2] - P[3];
  }

  // The cell holding p: floor((N0.p - d0) / (N0.x m)), and for the two other
  // families floor((Nk.p - dk) / (1.41 m Nk.x)). With a = 1: floor((x + z)/m),
  // floor((x - y - z)/(1.41 m)), floor((x + y - z)/(1.41 m)).
  Cadmo::Math::v3i cellOf(const Cadmo::Math::v3f &p) const;
};
