// Helpers the built-in renderers share over a processing context (world
// coordinates): the screen-region frustum of every primitive, each in its
// entry of the fixed random colour table (perspective camera), and the
// scene's box.
#pragma once

#include "SceneRenderer.h"

class CSGProcessingContext;

void drawPrimitiveBoxes(SceneRenderer &renderer, const CSGProcessingContext &context, const SceneRenderer::Matrix &proj,
                        const SceneRenderer::Matrix &view);

// The empty box: minimum FLT_MAX, maximum -FLT_MAX on every axis.
void setEmptyBox(SceneRenderer::Box &box);

// Updates the primitives' boxes and puts their union into sceneBox. False,
// with all three boxes empty, when a primitive failed (an implicit that did
// not compile) or the scene has no extent: nothing to measure.
bool sceneBoxOrNothing(CSGProcessingContext &context, SceneRenderer::Box &viewBox, SceneRenderer::Box &tightBox,
                       SceneRenderer::Box &sceneBox);
