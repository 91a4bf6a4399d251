// The marching-cubes triangle table (MarchingCubesTable.cpp): sixteen edge
// indices a case, triples ended by -1.
#pragma once

extern const signed char e_MarchingCubesTriangles[256][16];
