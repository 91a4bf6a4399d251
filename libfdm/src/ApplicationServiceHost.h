// ApplicationServiceHost: what an application service uses of the application
// that owns it, so that the services know no class of the application shell:
// the preferences and assets, the environment, the scene and the file it came
// from, the mode, the view (its width in pixels, its pictures, its scene
// errors, the interactive view), the script host's io and os permission and
// the loaded plugins. The application implements it; tests use hosts of their
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Cadmo/Image/Image.h"
#include "Cadmo/Memory/Pointer.h"
#include "DHAutoPtr.h"
#include "PluginMap.h"

class CSGTree;
class Environment;
class InteractiveView;

class ApplicationServiceHost
{
public:
  using EnvironmentPtr = Cadmo::Memory::Pointer::AutoPtr<Environment>;
  using TreePtr = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>;
  using ImagePtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Image::Image_generic<uint8_t, 3>>;

  virtual ~ApplicationServiceHost() = default;

  // The name of the preferences file in the per-user folder, and the folder
  // of the package's data (the printers).
  virtual std::string getPreferencesFileName() const = 0;
  virtual std::string getAssetsDir() const = 0;
  // The preferences and the script or file loaded; may be empty.
  virtual EnvironmentPtr getEnvironment() const = 0;
  // The scene root; empty without a scene.
  virtual TreePtr sceneRoot() const = 0;
  // The file the host names its output after (empty: the script's name).
  virtual std::string sceneFileName() const = 0;
  // Run without an interface (a script run from the command line).
  virtual bool serviceMode() const = 0;
  // Whether the host's scripts may use Lua's io and os libraries.
  virtual bool scriptIoAndOsAllowed() const = 0;
  // The view's picture of 'scene' (its own scene when 'scene' is empty),
  // RGB, rows top first; empty without a view or when it cannot draw. Needs
  // the host's OpenGL context.
  virtual ImagePtr viewScreenshot(unsigned width, unsigned height, const TreePtr &scene) const = 0;
  // The width of the view in pixels; 0 without a view.
  virtual int viewWidth() const = 0;
  // The view's scene failed to compile an implicit shape.
  virtual bool sceneHasErrors() const = 0;
  // The view as an interactive view; null when it is none.
  virtual std::unique_ptr<InteractiveView> interactiveView() const = 0;
  // The loaded plugins; null without a plugin loader.
  virtual const KorvanInterface::PluginMap *plugins() const = 0;
};
