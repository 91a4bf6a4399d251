// BridgeStructure: the support structure the bridge optimiser builds, as a
// graph of points to support, horizontal bridges and the connections running
// down from a point or a bridge end to a bridge or to the ground; and the
// output geometry made from it. Every length in mm. Elements are keyed by
// their serial; the serial -1 stands for the ground.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "BridgeParameters.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

// Kinds of the elements a connection joins.
enum StructureKind : int32_t
{
  StructureKindPoint = 0,
  StructureKindGround = 1,
  StructureKindBridge = 2,
};

// A connection from a point or a bridge end down to a bridge or the ground.
struct StructureConnection
{
  int32_t source = 0;
  int32_t target = -1;
  int32_t sourceKind = StructureKindPoint;
  int32_t targetKind = StructureKindGround;
  // A point source's tangent, otherwise (0, 0).
  float extras[2] = {0.0f, 0.0f};
  // Where the connection leaves its source and where it reaches its target.
  Cadmo::Math::v3f top = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  Cadmo::Math::v3f bottom = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  // The structure's parameters (tip and shortest segment lengths).
  BridgeParameters::Ptr parameters;

  // The heights at which the connection's vertical pillar starts and stops.
  float topHeight() const;
  float bottomHeight() const;
  // The horizontal distance between top and bottom.
  float horizontalOffset() const;
};

struct StructurePoint
{
  Cadmo::Math::v3f position = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  float tangent[2] = {0.0f, 0.0f};
  // The connection made from this point; none at first.
  StructureConnection *connection = nullptr;
};

struct StructureBridge
{
  // Made from a cradle (true) or by the search (false).
  bool fromCradle = false;
  // The ends given when the bridge was added.
  Cadmo::Math::v3f registeredLeft = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  Cadmo::Math::v3f registeredRight = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  // The ends once placed; the registered ends until then.
  Cadmo::Math::v3f currentLeft = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  Cadmo::Math::v3f currentRight = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  // The connections whose target is this bridge.
  std::vector<StructureConnection *> hanging;
  // The connection made from the left (0) and the right (1) end.
  std::array<StructureConnection *, 2> endSupports = {nullptr, nullptr};
};

// Output records.
struct StructureSegment
{
  Cadmo::Math::v3f from;
  Cadmo::Math::v3f to;
};

struct StructureTip
{
  // The higher point first.
  Cadmo::Math::v3f high;
  Cadmo::Math::v3f low;
  float extras[2] = {0.0f, 0.0f};
};

class BridgeStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<BridgeStructure>;

  explicit BridgeStructure(const BridgeParameters::Ptr &parameters);
  BridgeStructure(const BridgeStructure &) = delete;
  BridgeStructure &operator=(const BridgeStructure &) = delete;

  // Each registers the serial unless it is present.
  void addPoint(int32_t serial, const Cadmo::Math::v3f &position, const float tangent[2]);
  void addBridge(int32_t serial, const Cadmo::Math::v3f &left, const Cadmo::Math::v3f &right, bool fromCradle);

  // A connection from source down to target (-1: the ground). A bridge
  // source records it as its end support number end (0 left, 1 right; else
  // std::out_of_range); end is ignored for a point source. An unregistered
  // serial throws std::out_of_range and leaves the structure unchanged.
  void addConnection(int32_t source, int32_t target, const Cadmo::Math::v3f &top, const Cadmo::Math::v3f &bottom,
                     const float extras[2], int32_t end);
  void connectElements(int32_t source, int32_t target, const Cadmo::Math::v3f &top, const Cadmo::Math::v3f &bottom,
                       int32_t end);
  void connectToGround(int32_t source, const Cadmo::Math::v3f &top, const Cadmo::Math::v3f &bottom, int32_t end);
  // The bridge's current ends; std::out_of_range for an unknown serial.
  void placeBridge(int32_t serial, const Cadmo::Math::v3f &left, const Cadmo::Math::v3f &right);
  // The bridge the connection reaches; null when it does not reach a bridge.
  StructureBridge *findBridge(const StructureConnection *connection) const;

  // Appends the output geometry, every point offset by the origin.
  void emitGeometry(std::vector<StructureSegment> &bridges, std::vector<StructureSegment> &pillars,
                    std::vector<StructureTip> &tips, std::vector<StructureSegment> &diagonals,
                    std::vector<Cadmo::Math::v3f> &feet) const;

  // ---- inspection ----
  const std::map<int32_t, std::unique_ptr<StructurePoint>> &points() const { return m_Points; }
  const std::map<int32_t, std::unique_ptr<StructureBridge>> &bridges() const { return m_Bridges; }
  const std::vector<std::unique_ptr<StructureConnection>> &connections() const { return m_Connections; }
  const std::map<int32_t, int32_t> &kinds() const { return m_Kinds; }

private:
  BridgeParameters::Ptr m_Parameters;
  std::map<int32_t, std::unique_ptr<StructurePoint>> m_Points;
  std::map<int32_t, std::unique_ptr<StructureBridge>> m_Bridges;
  std::vector<std::unique_ptr<StructureConnection>> m_Connections;
  std::map<int32_t, int32_t> m_Kinds;
};
