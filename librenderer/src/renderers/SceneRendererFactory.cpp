#include "SceneRendererFactory.h"

#include "ArrayCSGRenderer.h"

std::vector<std::string> builtInSceneRendererNames()
{
  return {ArrayCSGRenderer::Name};
}

bool isSceneRendererSupported(const std::string &name)
{
  if (name == ArrayCSGRenderer::Name) {
    return ArrayCSGRenderer::supported();
  }
  return false;
}

std::shared_ptr<SceneRenderer> makeSceneRenderer(const std::string &name, DynamicLinker *registry,
                                                 CSGTree::Holder scene)
{
  if (name == ArrayCSGRenderer::Name) {
    return std::make_shared<ArrayCSGRenderer>(registry, scene);
  }
  return nullptr;
}
