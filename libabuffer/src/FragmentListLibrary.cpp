/*
 * Returns the fragment table's GLSL as one text, the records piece ahead of the routines.
 */
#include "FragmentListLibrary.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

namespace {
#include "gl/fragment_list_pieces.inc"
} // namespace

std::string fragmentListLibrary()
{
  return Cadmo::GLHelpers::loadShaderSource(fragment_list_records) +
         Cadmo::GLHelpers::loadShaderSource(fragment_list_routines);
}
