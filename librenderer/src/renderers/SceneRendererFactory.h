// The built-in scene renderers made by name, for the view's renderer
// factories: "Default Renderer" (ArrayCSGRenderer) and "Legacy Renderer"
// (DexelBufferRenderer). Needs a current OpenGL context.
#pragma once

#include "PluginMap.h"
#include "SceneRenderer.h"

#include <memory>
#include <string>
#include <vector>

// The names makeSceneRenderer knows, the default one first.
std::vector<std::string> builtInSceneRendererNames();
// Whether the current context offers what the named renderer needs (false for
// an unknown name).
bool isSceneRendererSupported(const std::string &name);
// A new renderer of that name over the scene, with the loaded plugins (null:
// no plugins); null for an unknown name. The caller owns it.
std::unique_ptr<SceneRenderer> makeSceneRenderer(const std::string &name, const KorvanInterface::PluginMap *plugins,
                                                 CSGTree::Holder scene);
