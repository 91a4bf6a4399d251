// PhasorPlateInfiller_fdm: the phasor plate infill as the toolpath pipeline
// uses it (infill type "Phasor"): its one pass of plate borders becomes one
// infill child of the brush's layer node.
#pragma once

#include "CellularInfillerBase_fdm.h"
#include "gl/PhasorPlateInfiller.h"

using PhasorPlateInfiller_fdm = CellularInfillerBase_fdm<PhasorPlateInfiller>;
