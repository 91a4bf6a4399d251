/*
 * Turns a placement matrix into a shared unit mesh and its hash text. The matrix's scale and the
 * process-wide factor give a resolution, which becomes the key, or part of it, into the sphere or
 * cone cache; the maker lambda runs only when that key is missing. The serial stored with the
 * cached mesh then forms the hash, so users of one cached mesh get equal texts. Both caches draw
 * serials from one counter.
 */
#include "tessellation/Tessellation.h"

#include "CSGTree_tessellated.h"
#include "TransformCompare.h"
#include "shapes/GridMeshes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

using Cadmo::Math::length;
using Cadmo::Math::m4x4f;

namespace CSGTreeTessellation {

namespace {

uint64_t g_LastSerial = 0;

// A resolution from its unrounded value: the ceiling, within [4, 256]; a NaN
// gives 4, anything beyond the range of an int the upper bound.
int clampResolution(float v)
{
  const float c = std::ceil(v);
  // The negated test also catches a NaN, for which a plain "less than" would be false. Both bounds
  // must be checked before the cast, which is undefined for values that do not fit an int.
  if (!(c >= (float)e_MinResolution)) {
    return e_MinResolution;
  }
  if (c > (float)e_MaxResolution) {
    return e_MaxResolution;
  }
  return (int)c;
}

} // namespace

uint64_t nextMeshSerial() { return ++g_LastSerial; }

uint64_t meshSerialTag() { return (uint64_t)reinterpret_cast<uintptr_t>(&g_LastSerial); }

int64_t cachedMeshBytes(const Cadmo::Mesh::TriangleMesh &mesh)
{
  return (int64_t)mesh.numVertices() * mesh.sizeOfVertexData() + (int64_t)12 * mesh.numTriangles();
}

TessellationCache<int32_t> &sphereCache()
{
  static TessellationCache<int32_t> cache;
  return cache;
}

TessellationCache<ConeKey> &coneCache()
{
  static TessellationCache<ConeKey> cache;
  return cache;
}

void clearCaches()
{
  coneCache().clear();
  sphereCache().clear();
}

int sphereResolution(const m4x4f &M, float factor)
{
  // Cube root of the volume scale, with the sign dropped so that mirroring changes nothing. A
  // uniform scale of 2 has determinant 8, so s = 2, and factor 1 gives ceil(8.38) = 9.
  const float s = std::pow(std::fabs(M.det()), 0.33333334f);
  return clampResolution(s * factor * 3.1415927f / 0.75f);
}

int coneResolution(float ratio, const m4x4f &M, float factor)
{
  const float s = std::max(length(TransformCompare::axis(M, 0)), length(TransformCompare::axis(M, 1)));
  const float c = (float)(2.0 * M_PI * std::max((double)ratio * 0.5, 0.5));
  return clampResolution(s * factor * c * 2.0f);
}

int32_t coneRatioKey(float ratio)
{
  // For example 0.5 gives 32767.5, stored as 32767.
  const float q = ratio * 65535.0f;
  if (!(q > 0.0f)) {
    return 0;
  }
  if (q >= 65535.0f) {
    return 65535;
  }
  return (int32_t)q;
}

std::string meshHash(uint64_t serial)
{
  return "tessellation#" + std::to_string(meshSerialTag()) + "#" + std::to_string(serial);
}

MeshPtr tessellateSphere(const m4x4f &M, std::string &hash)
{
  const int n = sphereResolution(M, CSGTree_tessellated::tessellationFactor());
  CachedMesh c = sphereCache().get(n, [n] { return CSGTreeShapes::makeSphereMesh(0.5f, n); });
  hash = meshHash(c.serial);
  return c.mesh;
}

MeshPtr tessellateCone(float ratio, const m4x4f &M, std::string &hash)
{
  const int n = coneResolution(ratio, M, CSGTree_tessellated::tessellationFactor());
  // The exact bits separate ratios that truncate to the same step.
  uint32_t bits = 0;
  std::memcpy(&bits, &ratio, sizeof bits);
  const ConeKey key(n, coneRatioKey(ratio), bits);
  CachedMesh c = coneCache().get(key, [n, ratio] { return CSGTreeShapes::makeConeMesh(0.5f, ratio * 0.5f, 1.0f, n); });
  hash = meshHash(c.serial);
  return c.mesh;
}

} // namespace CSGTreeTessellation
