// PolyFoamInfiller_fdm: the foam infill as the toolpath pipeline uses it, one
// child infill node per pass (there is one) of the brush's layer node.
#pragma once

#include "CellularInfillerBase_fdm.h"
#include "gl/PolyFoamInfiller.h"

using PolyFoamInfiller_fdm = CellularInfillerBase_fdm<PolyFoamInfiller>;
