// The z-fill rule of the unions that must keep region ids (z of Clipper
// points): a point made where two edges cross gets the smallest z of the four
// edge end points; nothing else changes.
#pragma once

#include <clipper.hpp>

void zFillMinimum(ClipperLib::IntPoint &e1bot, ClipperLib::IntPoint &e1top, ClipperLib::IntPoint &e2bot,
                  ClipperLib::IntPoint &e2top, ClipperLib::IntPoint &pt);
