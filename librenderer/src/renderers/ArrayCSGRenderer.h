// ArrayCSGRenderer: the "Default Renderer": the dexel-list renderer with an
// ArrayCSGProcessor, which evaluates the CSG expression pixel by pixel over
// the fragment lists. Offered when the context can clear buffer ranges.
#pragma once

#include "DexelCSGRenderer.h"

#include <string>

class ArrayCSGRenderer : public DexelCSGRenderer
{
public:
  static const char *const Name;

  // The loaded plugins may be null (no plugins).
  ArrayCSGRenderer(const KorvanInterface::PluginMap *plugins, CSGTree::Holder scene);

  std::string name() override { return Name; }
  bool isSupported() override { return supported(); }
  // Whether the current context advertises GL_ARB_clear_buffer_object.
  static bool supported();
};
