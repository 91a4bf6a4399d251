// PathTools: the region tools of the toolpath stages, on contour sets of
// Clipper paths (integer x and y in grid units of "xy_mm_per_int" mm, z a
// region id) and on v2i outlines. Pure functions; the circle cache of the disc
// offsets is the only state.
#pragma once

#include "PathToolsAreaIndex.h"
#include "PathToolsBoolean.h"
#include "PathToolsConvert.h"
#include "PathToolsDisc.h"
#include "PathToolsMeasure.h"
#include "PathToolsOffset.h"
#include "PathToolsQuery.h"
#include "PathToolsSlopes.h"
#include "PathToolsSplit.h"
#include "PathToolsTree.h"
#include "PathToolsVariableOffset.h"
#include "PathToolsZFill.h"
