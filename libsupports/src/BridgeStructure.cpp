/*
 * Stores points, bridges and the connections between them, then turns that graph into output
 * segments, tips and feet. Elements must be registered before a connection names them, because the
 * connection takes their kinds from the serial table and links itself into the source and target.
 * Those kinds and the two end heights decide how each connection is split into tip, diagonal and
 * pillar. Nothing is computed while the graph is built; emitGeometry derives all shapes from the
 * state at the time of the call and adds the origin last.
 */
#include "BridgeStructure.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

using Cadmo::Math::v3f;

namespace {

// A point whose drop is no more than this counts as level with its target and is treated like a
// bridge end, without a tip.
const float kEps = FLT_EPSILON;

// Unlike operator[], this never inserts an entry for an unknown serial.
template <typename Map>
typename Map::mapped_type &lookup(Map &map, int32_t key)
{
  auto it = map.find(key);
  if (it == map.end()) {
    throw std::out_of_range("invalid map<K, T> key");
  }
  return it->second;
}

template <typename Map>
const typename Map::mapped_type &lookup(const Map &map, int32_t key)
{
  auto it = map.find(key);
  if (it == map.end()) {
    throw std::out_of_range("invalid map<K, T> key");
  }
  return it->second;
}

// The segment (or tip) points with the origin added.
v3f offset(const v3f &p, const v3f &origin)
{
  return p + origin;
}

} // namespace

// ---- StructureConnection ----

float StructureConnection::horizontalOffset() const
{
  const float dx = top.x() - bottom.x();
  const float dy = top.y() - bottom.y();
  return std::sqrt(dx * dx + dy * dy);
}

// A point with a drop gives up to one tip length below it to the tip, so the pillar starts there.
// Above raised ground a second tip stands at the foot, and the midpoint caps both: with a tip
// length of 3, a top at 10 and a bottom at 2 the pillar runs from 7 to 5, but with the top at 6
// both heights are 4 and no pillar remains.
float StructureConnection::topHeight() const
{
  const float t = parameters->tipLength;
  const float m = parameters->minSegmentLength;
  const float drop = top.z() - bottom.z();
  if (sourceKind == StructureKindPoint && drop > kEps) {
    if (targetKind == StructureKindGround && bottom.z() > 0.0f) {
      return std::max((top.z() + bottom.z()) / 2.0f, top.z() - t);
    }
    return std::max(bottom.z(), top.z() - t);
  }
  // A sideways offset is covered by a 45 degree diagonal, which drops as far as it runs, so the
  // pillar begins that much lower: top 10 and offset 4 give 6.
  const float h = horizontalOffset();
  if (h > m) {
    return std::max(bottom.z(), top.z() - h);
  }
  return top.z();
}

float StructureConnection::bottomHeight() const
{
  const float t = parameters->tipLength;
  const float drop = top.z() - bottom.z();
  const bool toGround = targetKind == StructureKindGround;
  if (sourceKind == StructureKindPoint && drop > kEps) {
    if (!toGround) {
      return bottom.z();
    }
    if (bottom.z() > 0.0f) {
      return std::min((top.z() + bottom.z()) / 2.0f, bottom.z() + t);
    }
  }
  // The minimum with topHeight() keeps the pillar from ending above its own start when the space
  // is shorter than a tip.
  if (toGround && bottom.z() > 0.0f) {
    return std::min(topHeight(), bottom.z() + t);
  }
  return bottom.z();
}

// ---- BridgeStructure ----

BridgeStructure::BridgeStructure(const BridgeParameters::Ptr &parameters) : m_Parameters(parameters) {}

void BridgeStructure::addPoint(int32_t serial, const v3f &position, const float tangent[2])
{
  m_Kinds.emplace(serial, StructureKindPoint);
  if (m_Points.find(serial) == m_Points.end()) {
    auto point = std::make_unique<StructurePoint>();
    point->position = position;
    point->tangent[0] = tangent[0];
    point->tangent[1] = tangent[1];
    m_Points.emplace(serial, std::move(point));
  }
}

void BridgeStructure::addBridge(int32_t serial, const v3f &left, const v3f &right, bool fromCradle)
{
  m_Kinds.emplace(serial, StructureKindBridge);
  if (m_Bridges.find(serial) == m_Bridges.end()) {
    auto bridge = std::make_unique<StructureBridge>();
    bridge->fromCradle = fromCradle;
    // Both pairs of ends start equal; placeBridge later moves only the current pair, and
    // emitGeometry chooses between them for each end.
    bridge->registeredLeft = bridge->currentLeft = left;
    bridge->registeredRight = bridge->currentRight = right;
    m_Bridges.emplace(serial, std::move(bridge));
  }
}

void BridgeStructure::addConnection(int32_t source, int32_t target, const v3f &top, const v3f &bottom,
                                    const float extras[2], int32_t end)
{
  // Every lookup first, so that an unknown serial changes nothing.
  const int32_t sourceKind = lookup(m_Kinds, source);
  // The ground has no entry in the kinds table, so -1 must not be looked up.
  const int32_t targetKind = target == -1 ? int32_t(StructureKindGround) : lookup(m_Kinds, target);

  auto connection = std::make_unique<StructureConnection>();
  connection->source = source;
  connection->target = target;
  connection->sourceKind = sourceKind;
  connection->targetKind = targetKind;
  connection->extras[0] = extras[0];
  connection->extras[1] = extras[1];
  connection->top = top;
  connection->bottom = bottom;
  connection->parameters = m_Parameters;
  // The raw pointer stays valid when the vector grows, since only the owning pointers move and not
  // the connection itself.
  StructureConnection *made = connection.get();
  m_Connections.push_back(std::move(connection));

  if (sourceKind == StructureKindPoint) {
    lookup(m_Points, source)->connection = made;
  } else if (sourceKind == StructureKindBridge) {
    if (end < 0 || end > 1) {
      throw std::out_of_range("invalid array<T, N> subscript");
    }
    lookup(m_Bridges, source)->endSupports[size_t(end)] = made;
  }
  if (targetKind == StructureKindBridge) {
    lookup(m_Bridges, target)->hanging.push_back(made);
  }
}

void BridgeStructure::connectElements(int32_t source, int32_t target, const v3f &top, const v3f &bottom, int32_t end)
{
  const float none[2] = {0.0f, 0.0f};
  addConnection(source, target, top, bottom, none, end);
}

void BridgeStructure::connectToGround(int32_t source, const v3f &top, const v3f &bottom, int32_t end)
{
  const float none[2] = {0.0f, 0.0f};
  addConnection(source, -1, top, bottom, none, end);
}

void BridgeStructure::placeBridge(int32_t serial, const v3f &left, const v3f &right)
{
  StructureBridge &bridge = *lookup(m_Bridges, serial);
  bridge.currentLeft = left;
  bridge.currentRight = right;
}

StructureBridge *BridgeStructure::findBridge(const StructureConnection *connection) const
{
  // Accepting null lets callers pass the support of an open bridge end directly.
  if (connection == nullptr || connection->targetKind != StructureKindBridge) {
    return nullptr;
  }
  auto it = m_Bridges.find(connection->target);
  return it == m_Bridges.end() ? nullptr : it->second.get();
}

void BridgeStructure::emitGeometry(std::vector<StructureSegment> &bridgesOut, std::vector<StructureSegment> &pillarsOut,
                                   std::vector<StructureTip> &tipsOut, std::vector<StructureSegment> &diagonalsOut,
                                   std::vector<v3f> &feetOut) const
{
  const v3f o = m_Parameters->origin;
  const float e = m_Parameters->bridgeEndExtension;
  const float m = m_Parameters->minSegmentLength;

  for (const auto &[serial, bridge] : m_Bridges) {
    (void)serial;
    // An end resting on another bridge uses its placed position; an open or grounded end keeps its
    // registered one.
    const bool leftRests = bridge->endSupports[0] != nullptr && findBridge(bridge->endSupports[0]) != nullptr;
    const bool rightRests = bridge->endSupports[1] != nullptr && findBridge(bridge->endSupports[1]) != nullptr;
    const v3f left = offset(leftRests ? bridge->currentLeft : bridge->registeredLeft, o);
    const v3f right = offset(rightRests ? bridge->currentRight : bridge->registeredRight, o);
    const double dx = double(right.x()) - double(left.x());
    const double dy = double(right.y()) - double(left.y());
    const double length = std::sqrt(dx * dx + dy * dy);
    v3f u(0.0f, 0.0f, 0.0f);
    // A bridge without horizontal length has no direction, so u stays zero and its ends are not
    // extended.
    if (length > 1e-9) {
      u = v3f(float(dx / length), float(dy / length), 0.0f);
    }
    bridgesOut.push_back({left - u * e, right + u * e});
  }

  for (const auto &c : m_Connections) {
    const float T = c->topHeight();
    const float B = c->bottomHeight();
    const float drop = c->top.z() - c->bottom.z();
    const float h = c->horizontalOffset();
    const bool fromPoint = c->sourceKind == StructureKindPoint;
    const bool toGround = c->targetKind == StructureKindGround;
    const float bx = c->bottom.x();
    const float by = c->bottom.y();

    // A point with a drop needs no diagonal, because its tip slants from the point to the pillar's
    // top and covers the offset.
    if (h > m && (!fromPoint || drop <= kEps)) {
      diagonalsOut.push_back({offset(c->top, o), offset(v3f(bx, by, c->top.z() - h), o)});
    }
    // T and B may coincide when tips or a diagonal fill the whole height; such a pillar is left
    // out.
    if (T - B > m) {
      pillarsOut.push_back({offset(v3f(bx, by, T), o), offset(v3f(bx, by, B), o)});
    }
    auto tip = [&](const v3f &a, const v3f &b) {
      // Ends at equal height have no higher one to put first, so no tip is output.
      if (a.z() == b.z()) {
        return;
      }
      StructureTip t;
      t.high = offset(a.z() > b.z() ? a : b, o);
      t.low = offset(a.z() > b.z() ? b : a, o);
      t.extras[0] = c->extras[0];
      t.extras[1] = c->extras[1];
      tipsOut.push_back(t);
    };
    if (fromPoint && drop > kEps) {
      tip(c->top, v3f(bx, by, T));
    }
    if (toGround && c->bottom.z() > 0.0f) {
      tip(v3f(bx, by, B), c->bottom);
    }
    // Ground at exactly zero gets a foot, while raised ground gets the tip above instead.
    if (toGround && c->bottom.z() == 0.0f) {
      feetOut.push_back(offset(c->bottom, o));
    }
  }
}
