/*
 * Turns the scene tree into flat primitive records and the lookup tables that go with them.
 * uploadPrimitiveTables runs the passes in a fixed order: collectPrimitives makes the records and
 * notes shared placements, assignCSGIds walks the tree again to number them,
 * computeRegionsOfInterest clips them, and uploadTables copies the numbers to the host array and
 * the GL buffer. The passes meet through m_NodeToPrimitive, keyed by node and accumulated
 * transform, so each must see the same tree. The remaining methods query the records or the tree.
 */
#include "CSGProcessingContext.h"

#include "CSGTreePasses.h"

#include "CSGTree_brush.h"
#include "CSGTree_op.h"
#include "NodeErrorSink.h"
#include "CSGTree_tessellated.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <optional>

using Cadmo::Math::m4x4f;
using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;

CSGProcessingContext::CSGProcessingContext() : m_Root(new CSGTree()) {}

CSGProcessingContext::~CSGProcessingContext() = default;

void CSGProcessingContext::clearTables()
{
  m_Primitives.clear();
  m_UnionGroups.clear();
  m_PrimitivesByHash.clear();
  m_NodeToPrimitive.clear();
  m_SharedNodes.clear();
}

bool CSGProcessingContext::uploadPrimitiveTables(PrimitiveFactoryTable &factories)
{
  try {
    clearTables();
    collectPrimitives(factories);
    // Numbering waits until collection is complete, because a leaf met early may turn out to be
    // shared only when a later instance is found.
    m_NumCSGIds = assignCSGIds();
    computeRegionsOfInterest();
    uploadTables();
  } catch (...) {
    // Nothing half-built stays behind: no records, no counters, empty tables.
    clearTables();
    m_Brushes.clear();
    m_NumCSGIds = 0;
    m_PrimIds2CSGIdsHost.erase();
    m_NumPrimIds = 0;
    m_PrimIds2CSGIdsCapacity = 0;
    try {
      m_PrimIds2CSGIds.terminate();
    } catch (const Cadmo::GLHelpers::GLException &) {
      // the first error is the one reported
    }
    throw;
  }
  return true;
}

// ---- collection -------------------------------------------------------------------

void CSGProcessingContext::collectPrimitives(PrimitiveFactoryTable &factories)
{
  std::set<int> brushes;
  csgContextPasses::walk<int>(m_Root, 0, [&](const Holder &node, int, const m4x4f &M, const int &) {
    CSGTree &n = *node.raw();
    if (const CSGTree_brush *brush = dynamic_cast<const CSGTree_brush *>(&n)) {
      brushes.insert(brush->brushNumber());
    } else if (n.getNumChildren() == 0) {
      collectLeaf(factories, node, M);
    }
    return 0;
  });
  m_Brushes = std::move(brushes);
}

// Gives a leaf placement a record, either an existing one or a new one. Placements with equal
// non-empty content keys and equivalent transforms share a record; an empty key skips that search,
// so such a leaf is matched by placement alone.
void CSGProcessingContext::collectLeaf(PrimitiveFactoryTable &factories, const Holder &leaf, const m4x4f &M)
{
  CSGTree &n = *leaf.raw();
  if (const CSGTree_tessellated *t = dynamic_cast<const CSGTree_tessellated *>(&n)) {
    t->updateTessellation(M);
  }
  const std::string key = n.hash();
  const Key placement = Key::of(n, M);

  // An instance: the same content under an equivalent transform.
  if (!key.empty()) {
    auto found = m_PrimitivesByHash.find(key);
    if (found != m_PrimitivesByHash.end()) {
      for (int i : found->second) {
        const PrimitiveRecord &r = m_Primitives[size_t(i)];
        if (n.equivalentTransforms(M, r.transform)) {
          m_NodeToPrimitive.emplace(placement, i);
          m_SharedNodes.insert(placement);
          // The first placement was recorded before it had a second use, so it is marked now;
          // assignCSGIds looks up sharing by placement and would otherwise treat the two places
          // differently.
          m_SharedNodes.insert(Key::of(*r.node.raw(), r.transform));
          return;
        }
      }
    }
  }
  // The same placement reached again through another parent.
  if (m_NodeToPrimitive.find(placement) != m_NodeToPrimitive.end()) {
    m_SharedNodes.insert(placement);
    return;
  }
  PrimitiveFactoryTable::ObjectRef object = factories.create(key, leaf);
  // Without a creator for the class, or with one that returned null, the leaf gets no record;
  // later passes find no entry for its placement and skip it.
  if (object.isNull()) {
    return;
  }
  if (m_Primitives.size() >= MaxPrimitives) {
    throw Cadmo::Errors::Fatal("[CSGProcessingContext] too many primitives (at most %d)", int(MaxPrimitives));
  }
  PrimitiveRecord r;
  r.primId = int(m_Primitives.size());
  r.csgId = -1;
  r.hash = key;
  r.node = leaf;
  r.transform = M;
  r.object = object;
  r.done = false;
  m_Primitives.push_back(std::move(r));
  const int primId = int(m_Primitives.size()) - 1;
  m_NodeToPrimitive.emplace(placement, primId);
  if (!key.empty()) {
    m_PrimitivesByHash[key].push_back(primId);
  }
}

// ---- identifiers ------------------------------------------------------------------

uint32_t CSGProcessingContext::assignCSGIds()
{
  struct State
  {
    // Starting as a difference with no chain gives a primitive with no operation above it a
    // counter of its own.
    int kind = CSGTree_op::e_Difference;
    std::optional<Key> chain;
  };
  int counter = 0;
  csgContextPasses::walk<State>(m_Root, State(), [&](const Holder &node, int, const m4x4f &M, const State &in) {
    CSGTree &n = *node.raw();
    if (dynamic_cast<const CSGTree_brush *>(&n) != nullptr) {
      // Below a brush the state starts afresh, so a union above it does not join primitives across
      // brushes.
      return State();
    }
    if (n.isPrimitive() && n.getNumChildren() == 0) {
      auto found = m_NodeToPrimitive.find(Key::of(n, M));
      if (found == m_NodeToPrimitive.end()) {
        return in;
      }
      PrimitiveRecord &r = m_Primitives[size_t(found->second)];
      if (m_SharedNodes.count(found->first) != 0) {
        // A shared record is visited once per place but numbered only on the first visit. It stays
        // out of union groups, since its other places may lie outside that union.
        if (r.csgId == -1) {
          r.csgId = counter++;
        }
      } else if (in.kind != CSGTree_op::e_Union || !in.chain) {
        r.csgId = counter++;
      } else {
        auto group = m_UnionGroups.find(*in.chain);
        if (group != m_UnionGroups.end()) {
          r.csgId = group->second.first;
          ++group->second.second;
        } else {
          m_UnionGroups.emplace(*in.chain, std::make_pair(counter, 1));
          r.csgId = counter++;
        }
      }
      return in;
    }
    if (const CSGTree_op *op = dynamic_cast<const CSGTree_op *>(&n)) {
      if (in.kind == CSGTree_op::e_Union && op->kind() == CSGTree_op::e_Union) {
        // A nested union keeps the outer chain key: in union(A, union(B, C)) without instances all
        // three land in one group, whose pair ends as (id, 3).
        return in;
      }
      State out;
      out.kind = op->kind();
      out.chain = Key::of(n, M);
      return out;
    }
    return in;
  });
  return uint32_t(counter);
}

// ---- tables -----------------------------------------------------------------------

void CSGProcessingContext::uploadTables()
{
  const uint32_t n = uint32_t(m_Primitives.size());
  m_PrimIds2CSGIdsHost.erase();
  m_PrimIds2CSGIdsHost.allocate(n);
  m_PrimIds2CSGIdsHost.fill(-1);
  for (const PrimitiveRecord &r : m_Primitives) {
    m_PrimIds2CSGIdsHost[r.primId] = r.csgId;
  }
  m_NumPrimIds = n;
  m_PrimIds2CSGIdsCapacity = n;

  m_PrimIds2CSGIds.terminate();
  // The size is in bytes, four per GL_R32I entry: 3 records need 12.
  m_PrimIds2CSGIds.init(n * 4u, GL_R32I);
  m_PrimIds2CSGIds.upload(m_PrimIds2CSGIdsHost);
}

// ---- queries ----------------------------------------------------------------------

Box CSGProcessingContext::boundingBox(const m4x4f &M) const
{
  Box result;
  for (const PrimitiveRecord &r : m_Primitives) {
    const Box local = r.object->box();
    // The record transform acts first, then M; the box is the whole primitive's, not its region of
    // interest.
    result.addBox(local.transformed(M * r.transform));
  }
  return result;
}

bool CSGProcessingContext::reportImplicitError(bool report)
{
  // The root's source (a scene script) hears of its failed nodes.
  NodeErrorSink *sink = dynamic_cast<NodeErrorSink *>(m_Root.raw());
  bool any = false;
  for (const PrimitiveRecord &r : m_Primitives) {
    if (!r.object->hasError()) {
      continue;
    }
    any = true;
    if (sink == nullptr) {
      continue;
    }
    sink->markFailed();
    if (report) {
      sink->reportNodeError(r.node, implicitErrorMessage(sink->nodeLine(r.node), r.object->errorText()));
    }
  }
  return any;
}

std::string CSGProcessingContext::implicitErrorMessage(int32_t line, const std::string &log)
{
  // A shape no script made has no line to name.
  if (line < 0) {
    return "[implicit] GLSL error from implicit:\n" + log;
  }
  return "[implicit] GLSL error from implicit referenced in line " + std::to_string(line) + ":\n" + log;
}

void CSGProcessingContext::throwImplicitError() const
{
  for (const PrimitiveRecord &r : m_Primitives) {
    if (!r.object->hasError()) {
      continue;
    }
    int32_t line = -1;
    if (const auto *sink = dynamic_cast<const NodeErrorSink *>(m_Root.raw())) {
      line = sink->nodeLine(r.node);
    }
    // A scene built from a script's shapes (a service run, a measure inside
    // the script): the script that recorded the node knows its line.
    if (line < 0) {
      line = NodeErrorSink::lineInLiveSources(r.node);
    }
    throw Cadmo::Errors::Fatal(implicitErrorMessage(line, r.object->errorText()));
  }
}

bool CSGProcessingContext::updateBoxes()
{
  if (m_Root.isNull()) {
    return true;
  }
  // This call also marks a root sink as failed, though it sends no message.
  if (reportImplicitError(false)) {
    return true;
  }
  bool leafFound = false;
  csgContextPasses::walk<int>(m_Root, 0, [&](const Holder &node, int, const m4x4f &, const int &) {
    // The count includes empty child holders, so a node holding only empty ones is no leaf here.
    if (node.raw()->getNumChildren() == 0) {
      leafFound = true;
    }
    return 0;
  });
  return !leafFound;
}

void CSGProcessingContext::resetPrimitiveStates()
{
  for (PrimitiveRecord &r : m_Primitives) {
    r.done = false;
  }
}

Holder CSGProcessingContext::primitiveNode(int i) const
{
  if (i < 0 || size_t(i) >= m_Primitives.size()) {
    return Holder();
  }
  return m_Primitives[size_t(i)].node;
}

int CSGProcessingContext::primitiveOf(const CSGTree &node, const m4x4f &world) const
{
  // The key includes the transform, so world must be the one accumulated from the root down to the
  // node, as the walk computes it.
  auto found = m_NodeToPrimitive.find(Key::of(node, world));
  return found == m_NodeToPrimitive.end() ? -1 : found->second;
}

bool CSGProcessingContext::isShared(const CSGTree &node, const m4x4f &world) const
{
  return m_SharedNodes.count(Key::of(node, world)) != 0;
}
