// The headless OpenGL context of the GPU benchmarks: made by the first call
// (the window layer starts once per process), 'side' x 'side' pixels.
#pragma once

#include "Cadmo/GLHelpers/SimpleUI.h"

namespace bench {

inline void ensureContext(unsigned side = 64)
{
  static bool started = false;
  if (!started) {
    SimpleUI::init(side, side, "bench", 0, 0, false, false, false);
    started = true;
  }
}

} // namespace bench
