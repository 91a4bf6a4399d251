/*
 * Registers the scene language's mesher and its three field functions as plain function pointers
 * in two separate calls, and withdraws them by registering default-constructed values in their
 * place.
 */
#include "SceneLanguageEngine.h"

#include "DensityFields.h"
#include "DistanceFieldContext.h"
#include "SceneFieldEngine.h"
#include "SurfacePointSampling.h"
#include "luabindings.h"

void installSceneLanguageEngine()
{
  setSceneMesher(&meshScene);
  SceneFieldEngine engine;
  engine.cover = &coverDensityField;
  engine.distance = &distanceDensityField;
  engine.surfacePoints = &sampleSurfacePoints;
  setSceneFieldEngine(engine);
}

void removeSceneLanguageEngine()
{
  setSceneMesher(SceneMesherFunction());
  setSceneFieldEngine(SceneFieldEngine());
}
