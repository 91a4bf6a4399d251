// NodeErrorSink: the source of a scene tree (a scene script) as the GPU engines
// see it when a node fails only once drawn (an implicit whose GLSL program does
// not compile): it knows the source line each node was made at and reports
// the failure there. A root node that is such a source implements it beside
// CSGTree, and the engines find it by a cross-cast of the root.
#pragma once

#include "CSGTree.h"

#include <cstdint>
#include <string>

class NodeErrorSink
{
public:
  // The line of a node in whichever source of the process made it; -1 when
  // none knows it.
  using LineLookup = int32_t (*)(const CSGTree::Holder &node);

  virtual ~NodeErrorSink() = default;

  // The source line the node was made at; -1 for a node without a line.
  virtual int32_t nodeLine(const CSGTree::Holder &node) const = 0;
  // Marks the source as failed, without a message.
  virtual void markFailed() = 0;
  // Marks the source as failed at the node's line and shows the message.
  virtual void reportNodeError(const CSGTree::Holder &node, const std::string &message) = 0;

  // The lookup among the live sources (a scene built from a script's shapes
  // has no source at its root): installed by the script runtime, none before.
  static void setLineLookup(LineLookup lookup) { s_LineLookup = lookup; }
  // The installed lookup's answer; -1 without one.
  static int32_t lineInLiveSources(const CSGTree::Holder &node)
  {
    return s_LineLookup == nullptr ? -1 : s_LineLookup(node);
  }

private:
  static inline LineLookup s_LineLookup = nullptr;
};
