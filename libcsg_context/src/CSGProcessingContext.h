// CSGProcessingContext: compiles a CSG scene tree into what the GPU engines
// evaluate per pixel: the primitive records (one per distinct placement of a
// rasterisable leaf), the CSG identifiers (per-pixel counters; primitives
// joined only by an unbroken union chain share one), the table from primitive
// to CSG identifiers (GPU buffer texture of R32I and host copy), the brush
// numbers of the tree, one GLSL boolean expression per brush and every
// primitive's region of interest. Scene units are millimetres. Every pass
// walks the tree without recursion. Runs on the thread of the OpenGL context.
#pragma once

#include "PrimitiveFactoryTable.h"
#include "PrimitiveRecord.h"

#include "CSGTree.h"
#include "CSGTreeLeafKey.h"

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Memory/Array.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CSGProcessingContext
{
public:
  // Records can carry at most this many primitive identifiers (16 bits).
  static constexpr size_t MaxPrimitives = 65536;

  using Key = CSGTreeLeafKey;
  using KeySet = std::unordered_set<Key, CSGTreeLeafKeyHash>;
  template <class V>
  using KeyMap = std::unordered_map<Key, V, CSGTreeLeafKeyHash>;

  // The empty node as root, no records, no GL object.
  CSGProcessingContext();
  virtual ~CSGProcessingContext();
  CSGProcessingContext(const CSGProcessingContext &) = delete;
  CSGProcessingContext &operator=(const CSGProcessingContext &) = delete;

  // Rebuilds records, identifiers, regions of interest and both tables from
  // m_Root, making objects through the factories. Returns true. More than
  // MaxPrimitives records throw "[CSGProcessingContext] too many primitives
  // (at most 65536)"; after any failure the context holds no records.
  bool uploadPrimitiveTables(PrimitiveFactoryTable &factories);
  // The GLSL expression of one brush over the counters Id[0..N-1]; never
  // empty. Valid after an upload.
  std::string buildCSGExpression(int brush) const;
  // The box of every record's primitive under M . record transform.
  Cadmo::Geometry::AAB<3, float> boundingBox(const Cadmo::Math::Matrix4x4<float> &M) const;
  // True when a primitive's object failed; a root that is a NodeErrorSink (a
  // script root) is marked as failed and, with report, told which line made
  // the failed shape and why.
  bool reportImplicitError(bool report);
  // The report of a failed implicit made at a script line:
  // "[implicit] GLSL error from implicit referenced in line <line>:\n<log>";
  // "[implicit] GLSL error from implicit:\n<log>" for a line below 0 (no
  // script made the shape).
  static std::string implicitErrorMessage(int32_t line, const std::string &log);
  // Throws Fatal with the report of the first failed primitive, its line from
  // the source that made the shape (the root's NodeErrorSink, else the live
  // sources' NodeErrorSink::lineInLiveSources; none without one); nothing when
  // no primitive failed.
  // For measures and runs that a shape drawing nothing would falsify.
  void throwImplicitError() const;
  // True when there is nothing to box: no root, a failed primitive, or no node
  // without children.
  bool updateBoxes();
  // Clears every record's done flag.
  void resetPrimitiveStates();
  // Record i's node, or a null holder when i is not a record index.
  CSGTree::Holder primitiveNode(int i) const;

  // The record of a leaf placed with the accumulated transform, or -1.
  int primitiveOf(const CSGTree &node, const Cadmo::Math::m4x4f &world) const;
  bool isShared(const CSGTree &node, const Cadmo::Math::m4x4f &world) const;

  std::vector<PrimitiveRecord> m_Primitives;
  // Entry i: the CSG identifier of primitive i (GL_R32I).
  Cadmo::GLHelpers::GLTexBuffer m_PrimIds2CSGIds;
  CSGTree::Holder m_Root;
  uint32_t m_NumCSGIds = 0;
  std::set<int> m_Brushes;
  // Host copy of the table, m_NumPrimIds entries.
  Cadmo::Memory::Array::Array<int> m_PrimIds2CSGIdsHost;
  uint32_t m_NumPrimIds = 0;
  uint32_t m_PrimIds2CSGIdsCapacity = 0;
  // Leaf placements whose record serves more than one place of the tree.
  KeySet m_SharedNodes;
  // Topmost union of a chain (placement) -> (CSG identifier, primitives).
  KeyMap<std::pair<int, int>> m_UnionGroups;
  // Leaf placement -> primitive identifier.
  KeyMap<int> m_NodeToPrimitive;
  // Content key -> primitives made for it, in creation order.
  std::map<std::string, std::vector<int>> m_PrimitivesByHash;

protected:
  // The passes of an upload, in order (open to subclasses and benchmarks).
  void clearTables();
  void collectPrimitives(PrimitiveFactoryTable &factories);
  void collectLeaf(PrimitiveFactoryTable &factories, const CSGTree::Holder &leaf, const Cadmo::Math::m4x4f &M);
  uint32_t assignCSGIds();
  void computeRegionsOfInterest();
  void uploadTables();
};
