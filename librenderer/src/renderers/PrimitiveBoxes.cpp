/*
 * Turns the primitives' boxes into coloured screen-region frusta and decides whether a scene has
 * anything to measure. The renderers call sceneBoxOrNothing first in computeBoxes and stop when it
 * returns false.
 */
#include "PrimitiveBoxes.h"

#include "CSGProcessingContext.h"
#include "ProjectBoxToScreen.h"

#include "Cadmo/Math/Random.h"

#include "geometry/Frustum.h"

#include <cfloat>

void drawPrimitiveBoxes(SceneRenderer &renderer, const CSGProcessingContext &context, const SceneRenderer::Matrix &proj,
                        const SceneRenderer::Matrix &view)
{
  const SceneRenderer::Matrix pv = proj * view;
  float zNear = 1.0f, zFar = 1.0f;
  Frustum::nearFar(proj, zNear, zFar);
  for (const PrimitiveRecord &record : context.m_Primitives) {
    // The colour table is used cyclically over 256 entries, so primitives 44 and 300 share a
    // colour.
    const Cadmo::Math::v3f &c = Cadmo::Math::randomPointTable(record.primId % 256);
    const Cadmo::Math::v4f rect = projectBoxToScreen(pv, record.roi);
    renderer.drawScreenRectFrustum(proj, view, zNear, zFar, pv, rect, Cadmo::Math::v4f(c[0], c[1], c[2], 1.0f));
  }
}

void setEmptyBox(SceneRenderer::Box &box)
{
  box.mins = Cadmo::Math::v3f(FLT_MAX, FLT_MAX, FLT_MAX);
  box.maxs = Cadmo::Math::v3f(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

bool sceneBoxOrNothing(CSGProcessingContext &context, SceneRenderer::Box &viewBox, SceneRenderer::Box &tightBox,
                       SceneRenderer::Box &sceneBox)
{
  // A true result from updateBoxes means that a primitive failed, which leads straight to the
  // empty boxes below.
  if (!context.updateBoxes()) {
    sceneBox = context.boundingBox(Cadmo::Math::m4x4f::identity());
    bool empty = false;
    for (int a = 0; a < 3; ++a) {
      // A box flat on one axis, such as z from 2 to 2, counts as empty. The negated comparison
      // also catches NaN, for which a plain >= test would be false.
      empty = empty || !(sceneBox.mins[a] < sceneBox.maxs[a]);
    }
    if (!empty) {
      return true;
    }
  }
  setEmptyBox(viewBox);
  setEmptyBox(tightBox);
  setEmptyBox(sceneBox);
  return false;
}
