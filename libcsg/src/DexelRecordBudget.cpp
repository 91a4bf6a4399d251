/*
 * Decides how many records a pass gets on its next try, or reports that the need cannot be met.
 */
#include "DexelRecordBudget.h"

#include "Cadmo/System/Console.h"

#include <algorithm>

using namespace Cadmo::System;

std::optional<unsigned> dexelRecordBudget(unsigned required, unsigned max, unsigned res, std::ostream &err)
{
  if (required > max) {
    err << Console::red << "[DexelBuffer] *** out of memory ***" << Console::gray << std::endl;
    err << Console::red << "[DexelBuffer] selected resolution:                     " << res << Console::gray
        << std::endl;
    err << Console::red << "[DexelBuffer] max records possible at this resolution: " << max << Console::gray
        << std::endl;
    return std::nullopt;
  }
  const float grown = 1.2f * float(required);
  // Float rounding may carry a need just below max past it.
  const double n = std::min(double(max), double(grown));
  // Truncates the result: 1000 required gives 1200 when max is 5000, but 1100 when max is 1100.
  return unsigned(n);
}
