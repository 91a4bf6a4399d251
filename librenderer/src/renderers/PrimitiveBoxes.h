// drawPrimitiveBoxes: the screen-region frustum of every primitive of a
// processing context, each in its entry of the fixed random colour table
// (world coordinates, perspective camera).
#pragma once

#include "SceneRenderer.h"

class CSGProcessingContext;

void drawPrimitiveBoxes(SceneRenderer &renderer, const CSGProcessingContext &context, const SceneRenderer::Matrix &proj,
                        const SceneRenderer::Matrix &view);
