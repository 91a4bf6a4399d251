/*
 * Maps a renderer's name to its support test and its constructor. makeSceneRenderer does not check
 * support itself, so callers should ask isSceneRendererSupported first.
 */
#include "SceneRendererFactory.h"

#include "ArrayCSGRenderer.h"
#include "DexelBufferRenderer.h"

std::vector<std::string> builtInSceneRendererNames()
{
  // A further renderer needs an entry here and a branch in both functions below, or it would be
  // listed but reported as unsupported and made as null.
  return {ArrayCSGRenderer::Name, DexelBufferRenderer::Name};
}

bool isSceneRendererSupported(const std::string &name)
{
  if (name == ArrayCSGRenderer::Name) {
    return ArrayCSGRenderer::supported();
  }
  if (name == DexelBufferRenderer::Name) {
    return DexelBufferRenderer::supported();
  }
  return false;
}

std::unique_ptr<SceneRenderer> makeSceneRenderer(const std::string &name, const KorvanInterface::PluginMap *plugins,
                                                 CSGTree::Holder scene)
{
  if (name == ArrayCSGRenderer::Name) {
    return std::make_unique<ArrayCSGRenderer>(plugins, scene);
  }
  if (name == DexelBufferRenderer::Name) {
    return std::make_unique<DexelBufferRenderer>(plugins, scene);
  }
  return nullptr;
}
