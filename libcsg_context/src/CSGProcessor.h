// CSGProcessor: the base of the GPU CSG engines that evaluate a scene through
// per-pixel dexel lists. It owns a CSG processing context, keeps the camera
// (projection and view matrices) and tells its subclass when they changed, so
// that the next pass starts from cleared lists. Runs on the thread of the
// OpenGL context.
#pragma once

#include "CSGProcessingContext.h"

#include "geometry/Frustum.h"

#include "CSGTree.h"

#include <memory>

class CSGProcessor
{
public:
  // Takes the context (the argument is left empty).
  explicit CSGProcessor(std::unique_ptr<CSGProcessingContext> &context);
  virtual ~CSGProcessor();
  CSGProcessor(const CSGProcessor &) = delete;
  CSGProcessor &operator=(const CSGProcessor &) = delete;

  // Brings the context up to date for the current root and rebuilds what
  // depends on the counters or the expressions.
  virtual void prepare() = 0;
  // Draws the primitives under the frustum at the given resolution (pixels a
  // side) and evaluates the expressions; returns the box of the result.
  virtual Cadmo::Geometry::AAB<3, float> process(int resolution) = 0;

  // A counted copy of root becomes the context's root; nothing is recomputed.
  void setScene(CSGTree::Holder root);
  // Stores the matrices and the projection kind, and marks the view changed,
  // unless both matrices equal the stored ones.
  void setViewMatrices(const Frustum &frustum);
  // The node of primitive record i, null for an index that is not a record.
  CSGTree::Holder primitivePath(int i) const;

  const Frustum &frustum() const { return m_Frustum; }
  bool viewChanged() const { return m_ViewChanged; }
  CSGProcessingContext &context() { return *m_Context; }
  const CSGProcessingContext &context() const { return *m_Context; }

protected:
  Frustum m_Frustum;
  // True at construction: the first pass starts from cleared lists.
  bool m_ViewChanged = true;
  std::unique_ptr<CSGProcessingContext> m_Context;
};
