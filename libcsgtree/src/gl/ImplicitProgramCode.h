// The GLSL texts that the GPU engines assemble around an implicit node's
// code: the library of distance functions offered to user code, the packing
// of a surface point's data word, the renaming of a distance code's
// "distanceEstimator", the search for a user normal, and the volume function
// of an implicit solid sampled on its voxel grid (lengths in millimetres of
// the node's own frame).
#pragma once

#include "CSGTree_implicit.h"

#include "Cadmo/Math/Tuple.h"

#include <string>

// The stored (base64) pieces, for program tables built from stored pieces.
const char *distanceFunctionLibraryPiece();
const char *dexelDataWordPiece();
// The same texts decoded. The library (sphere, box, mandelbulb, noise,
// inDiamond, ...) calls distance(vec3) only in no function; the data word
// defines dexelDataWord(n, id) and dexelEyeNormal(n), which read u_View and
// u_Model.
std::string distanceFunctionLibraryCode();
std::string dexelDataWordCode();

// The distance code of an implicit's code: the first "distanceEstimator",
// wherever it stands, becomes "distance"; later ones stay.
std::string implicitDistanceCode(const std::string &code);
// True when the code defines a function normal of a vec3 (any blanks, any
// parameter name).
bool codeDefinesNormal(const std::string &code);
// round(extent / step) per axis, halves away from zero.
Cadmo::Math::v3i implicitSolidResolution(const CSGTree_implicit_solid &solid);
// The volume code of an implicit solid: its code, then volume(uvw) mapping the
// voxel grid (resolution n) back onto the domain [minDomain, maxDomain] (the
// GLSL expressions naming the program's domain corners) and calling solid().
std::string implicitSolidVolumeCode(const std::string &code, const Cadmo::Math::v3i &n, const std::string &minDomain,
                                    const std::string &maxDomain);
