/*
 * Ends the process on a broken invariant: checkAssert and the CADMO_ASSERT macro both go through
 * assertFailed.
 */
#include "Cadmo/Errors/Assert.h"

#include "Cadmo/Errors/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace Cadmo {
namespace Errors {

void assertFailed(const char *expr, const char *file, int line)
{
  fprintf(stderr, "**ASSERT FAILED** %s, file %s, line %d\n", expr, sourceFile(file), line);
  fflush(stderr);
  // Unlike abort(), exit still runs atexit handlers and static destructors.
  exit(-1);
}

void checkAssert(bool condition, const char *expr, const char *file, int line)
{
  if (!condition) {
    assertFailed(expr, file, line);
  }
}

} // namespace Errors
} // namespace Cadmo
