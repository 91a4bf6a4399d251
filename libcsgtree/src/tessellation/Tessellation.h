// Tessellation of the unit sphere (radius 0.5 at the origin) and the unit cone
// (radius 0.5 at z = 0, ratio * 0.5 at z = 1): the resolution that a placement
// matrix calls for under the process-wide factor, and the cached unit meshes
// with their hash texts. A resolution is the number of grid vertices per side
// of the underlying grid box, 4 to 256.
#pragma once

#include "tessellation/TessellationCache.h"

#include "Cadmo/Math/Matrix4x4.h"

#include <string>

namespace CSGTreeTessellation {

constexpr int e_MinResolution = 4;
constexpr int e_MaxResolution = 256;

// ceil(|det M|^0.33333334 * factor * pi / 0.75) in single precision, within
// [4, 256] (a NaN gives 4).
int sphereResolution(const Cadmo::Math::m4x4f &M, float factor);
// ceil(max(|M x|, |M y|) * factor * 2pi * max(ratio / 2, 1 / 2) * 2) in
// single precision, within [4, 256]; the height does not enter.
int coneResolution(float ratio, const Cadmo::Math::m4x4f &M, float factor);
// The ratio part of a cone's cache key: ratio * 65535 truncated, in [0, 65535].
int32_t coneRatioKey(float ratio);

// The cached unit mesh for M under the process-wide factor; 'hash' receives
// the mesh's identity text: equal for every user of one cached mesh, and
// never given to another mesh, even after this one is evicted.
MeshPtr tessellateSphere(const Cadmo::Math::m4x4f &M, std::string &hash);
MeshPtr tessellateCone(float ratio, const Cadmo::Math::m4x4f &M, std::string &hash);

// The hash text of a cached mesh's serial number:
// "tessellation#<meshSerialTag()>#<serial>".
std::string meshHash(uint64_t serial);

} // namespace CSGTreeTessellation
