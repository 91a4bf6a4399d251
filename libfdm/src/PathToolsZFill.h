// The z-fill rules of Clipper operations whose z carries a tag (region ids,
// flags): a point made where two edges cross gets the smallest, or the
// largest, z of the four edge end points; nothing else changes.
#pragma once

#include <clipper.hpp>

void zFillMinimum(ClipperLib::IntPoint &e1bot, ClipperLib::IntPoint &e1top, ClipperLib::IntPoint &e2bot,
                  ClipperLib::IntPoint &e2top, ClipperLib::IntPoint &pt);
void zFillMaximum(ClipperLib::IntPoint &e1bot, ClipperLib::IntPoint &e1top, ClipperLib::IntPoint &e2bot,
                  ClipperLib::IntPoint &e2top, ClipperLib::IntPoint &pt);
