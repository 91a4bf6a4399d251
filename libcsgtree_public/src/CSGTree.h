// CSGTree: a node of the scene tree. A plain CSGTree is the empty node (no
// content, empty box); every other kind derives from it. A node carries its
// placement in its parent's frame (row-major float matrix, translation in
// elements 3, 7 and 11; scene units are millimetres) and a sequential unique
// identifier made at construction. Nodes are owned through DHAutoPtr only.
#pragma once

#include "DHAutoPtr.h"

#include "Cadmo/CppHelpers/UniqueID.h"
#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <functional>
#include <string>
#include <vector>

class CSGTree
{
public:
  // The node type at the top of the hierarchy (used by the flat destruction).
  using NodeBase = CSGTree;
  using Holder = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>;
  using ChildFunction = std::function<void(Holder &)>;
  using Box = Cadmo::Geometry::AAB<3, float>;

  // Identity transform, new identifier.
  CSGTree();
  virtual ~CSGTree();
  CSGTree(const CSGTree &) = delete;
  CSGTree &operator=(const CSGTree &) = delete;

  // A new node of the same kind, owned by the caller (put it into a holder).
  // The empty node returns a new empty node (its transform is not copied).
  virtual CSGTree *clone() const;
  // Appends copies of the child holders.
  virtual void collectChildren(std::vector<Holder> &children) const;
  // Short kind text, "<empty>" for the empty node.
  virtual std::string typeTag() const;
  // One-line text of the node and its subtree, "empty" for the empty node.
  virtual std::string toString() const;
  // Box of the subtree in the frame of the node's parent (own transform
  // applied); the empty box for the empty node.
  virtual Box bbox() const;
  // True when a child needs a reload (every child is asked).
  virtual bool needsReload();
  // Reloads every child.
  virtual void reload();
  virtual void reloadIfNeeded();
  // True when a script run below failed.
  virtual bool hasErrors() const;
  // True when the node looks the same under both transforms (exact here).
  virtual bool equivalentTransforms(const Cadmo::Math::m4x4f &a, const Cadmo::Math::m4x4f &b) const;
  // True for leaves drawn or sliced as primitives.
  virtual bool isPrimitive() const;
  virtual int getNumChildren() const;
  // The holder storing child i (assignable), or the shared empty holder when
  // i is out of range. Never assign to the shared empty holder.
  virtual Holder &getChild(int i);
  // Calls f once per child holder, in child order, with the holder itself.
  virtual void forEachChild(ChildFunction f);
  // Text key of the node's content; empty means "never matched".
  virtual std::string hash() const;

  const Cadmo::Math::m4x4f &transform() const { return m_Transform; }
  Cadmo::Math::m4x4f &transform() { return m_Transform; }
  void setTransform(const Cadmo::Math::m4x4f &m) { m_Transform = m; }
  const _UniqueID &uniqueId() const { return m_UniqueID; }

  // The process-wide holder that holds nothing.
  static Holder &emptyHolder();
  // Live nodes of the process. Diagnostic.
  static long numLiveNodes() { return s_NumLiveNodes; }

protected:
  Cadmo::Math::m4x4f m_Transform;
  _UniqueID m_UniqueID;

private:
  static inline long s_NumLiveNodes = 0;
};
