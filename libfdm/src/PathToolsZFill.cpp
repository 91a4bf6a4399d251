/*
 * Gives a crossing point its z from all four end points, because an edge's two ends may differ: 3,
 * 3, 5 and 7 yield 3 or 7.
 */
#include "PathToolsZFill.h"

#include <algorithm>

void zFillMinimum(ClipperLib::IntPoint &e1bot, ClipperLib::IntPoint &e1top, ClipperLib::IntPoint &e2bot,
                  ClipperLib::IntPoint &e2top, ClipperLib::IntPoint &pt)
{
  pt.Z = std::min({e1bot.Z, e1top.Z, e2bot.Z, e2top.Z});
}

void zFillMaximum(ClipperLib::IntPoint &e1bot, ClipperLib::IntPoint &e1top, ClipperLib::IntPoint &e2bot,
                  ClipperLib::IntPoint &e2top, ClipperLib::IntPoint &pt)
{
  pt.Z = std::max({e1bot.Z, e1top.Z, e2bot.Z, e2top.Z});
}
