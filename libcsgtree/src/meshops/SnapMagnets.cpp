#include "meshops/CSGTreeMeshOps.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_magnet.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Quaternion.h"

#include <cmath>
#include <utility>

using Cadmo::Math::m4x4f;

namespace {

// The placement of the first magnet named 'name' below the root; false when
// there is none.
bool findMagnet(const CSGTree::Holder &root, const std::string &name, m4x4f &placement)
{
  std::vector<std::pair<CSGTree::Holder, m4x4f>> nodes;
  collectNodesWithTransforms(root, m4x4f::identity(), nodes);
  for (const auto &entry : nodes) {
    const CSGTree_magnet *magnet = dynamic_cast<const CSGTree_magnet *>(entry.first.raw());
    if (magnet != nullptr && magnet->name() == name) {
      placement = entry.second;
      return true;
    }
  }
  return false;
}

} // namespace

m4x4f snapMagnets(const CSGTree::Holder &a, const std::string &nameA, const CSGTree::Holder &b,
                  const std::string &nameB)
{
  m4x4f pa, pb;
  if (!findMagnet(a, nameA, pa)) {
    throw Cadmo::Errors::Fatal("[snap] no magnet '%s' in first shape", nameA.c_str());
  }
  if (!findMagnet(b, nameB, pb)) {
    throw Cadmo::Errors::Fatal("[snap] no magnet '%s' in second shape", nameB.c_str());
  }
  // Half a turn about x: the quaternion (sin(pi/2) (1, 0, 0), cos(pi/2)).
  const float half = 1.5707964f;
  const m4x4f R = Cadmo::Math::Quaternion(std::sin(half), 0.0f, 0.0f, std::cos(half)).toMatrix();
  return pa * R * pb.inverse();
}
