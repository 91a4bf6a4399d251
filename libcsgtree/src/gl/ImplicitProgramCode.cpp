/*
 * Supplies the GLSL text around an implicit node's code by plain string work: stored pieces are
 * handed out raw or decoded, and the node's code is searched, renamed or extended. Nothing is
 * compiled here. For a solid, the resolution worked out from domain and step is the n that the
 * volume code is given.
 */
#include "ImplicitProgramCode.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

#include <cmath>
#include <regex>

namespace {
#include "gl/implicit_shapes_pieces.inc"
} // namespace

const char *distanceFunctionLibraryPiece()
{
  return implicit_shapes_distance_library;
}

const char *dexelDataWordPiece()
{
  return implicit_shapes_data_word;
}

std::string distanceFunctionLibraryCode()
{
  return Cadmo::GLHelpers::loadShaderSource(implicit_shapes_distance_library);
}

std::string dexelDataWordCode()
{
  return Cadmo::GLHelpers::loadShaderSource(implicit_shapes_data_word);
}

std::string implicitDistanceCode(const std::string &code)
{
  std::string out = code;
  const std::string word = "distanceEstimator";
  const size_t at = out.find(word);
  if (at != std::string::npos) {
    out.replace(at, word.size(), "distance");
  }
  return out;
}

bool codeDefinesNormal(const std::string &code)
{
  // Matches text without parsing GLSL. [[:blank:]] covers spaces and tabs but no line breaks, so
  // the signature is recognised only when it stands on one line. Being static, the pattern is
  // compiled once.
  static const std::regex pattern("vec3[[:blank:]]*normal[[:blank:]]*\\([[:blank:]]*vec3[[:blank:]]*\\w+[[:blank:]]*\\)",
                                  std::regex::ECMAScript);
  return !code.empty() && std::regex_search(code, pattern);
}

Cadmo::Math::v3i implicitSolidResolution(const CSGTree_implicit_solid &solid)
{
  Cadmo::Math::v3i n(0, 0, 0);
  // An extent of 10 with a step of 4 gives 2.5, rounded to 3 cells, each then 10/3 wide: the
  // domain is kept exactly and the step gives way.
  for (int a = 0; a < 3; ++a) {
    // std::round rounds halves away from zero.
    n[a] = int(std::round((solid.domain().maxs[a] - solid.domain().mins[a]) / solid.step()[a]));
  }
  return n;
}

std::string implicitSolidVolumeCode(const std::string &code, const Cadmo::Math::v3i &n, const std::string &minDomain,
                                    const std::string &maxDomain)
{
  // The half-voxel shift turns a cell centre (i + 0.5)/n into i/n. With n = 4, 0.125 becomes 0 and
  // 0.875 becomes 0.75, so samples start on the minimum corner and end one cell short of the
  // maximum.
  return code + "\nfloat volume(vec3 uvw) { vec3 n = vec3(" + std::to_string(n[0]) + "," + std::to_string(n[1]) + "," +
         std::to_string(n[2]) + ");" + "uvw = (uvw - vec3(0.5)/n);" + "return solid(" + minDomain + " + (" +
         maxDomain + " - " + minDomain + ") * uvw); }\n";
}
