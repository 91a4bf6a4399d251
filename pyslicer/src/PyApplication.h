// PyApplication: the application inside a Python process, the native object
// behind the Python `Application`. One per process at a time (getOrCreate,
// disposeSingleton); its window is headless and carries the OpenGL context of
// every GPU call of both modules. Sizes in pixels.
#pragma once

#include "PyExport.h"

#include "Application.h"
#include "View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The modeler's 3D texture (its own module defines it): the list below holds
// shared references, released by the deleter each texture was made with.
class PyTex3D;

// Stands for the application's OpenGL context while the context exists: GL
// objects made in it keep a weak reference and delete their names only while
// it is alive and current on the calling thread (else the name is gone with
// the context, or belongs to another one).
struct ZZ_PY_EXPORT PyGLContext
{
  void *eglContext = nullptr;
  // The context is current on this thread.
  bool isCurrent() const;
};

// The view of the Python application: a type of its own, nothing overridden.
class ZZ_PY_EXPORT PyView : public View
{
public:
  explicit PyView(Application *application);
};

class ZZ_PY_EXPORT PyApplication : public Application
{
public:
  using TextureList = std::vector<std::shared_ptr<PyTex3D>>;

  // Runs the whole start-up (no command line, a 1,024 x 1,024 window) with the
  // native standard output on sys.stdout and the error stream on sys.stderr,
  // and switches to service mode when it succeeded. The interpreter lock must
  // be held.
  PyApplication(bool usePlugins, const std::string &assetsDir);
  // Releases the texture list (while the context still exists), then the
  // application.
  ~PyApplication() override;

  // The singleton, made first when there is none ('assetsDir' none: the
  // package's "data" folder). A start-up that fails throws Fatal with the
  // failure's message and leaves no singleton. Never null.
  static PyApplication *getOrCreate(bool usePlugins, const std::optional<std::string> &assetsDir);
  // Disposes of the singleton and forgets it; without one, does nothing. When
  // the disposal is refused (a slicer is still alive, or the caller still shares
  // the view, a service or the scene), throws Fatal with the refusal's message and keeps the application
  // whole. The Python objects of a disposed application refer to none after.
  static void disposeSingleton();
  // Slicers made for the application, counted while they live: a disposal
  // with one still alive is refused (Fatal "[Application] a slicer is still
  // alive"), since the slicer holds the application and its GPU objects.
  static void slicerMade();
  static void slicerGone();
  // Writes the release check's report to Python's sys.stderr, once, when the
  // check has finished (its thread never writes to a stream itself). Called
  // by the bound calls of the application and the slicer. Needs the
  // interpreter lock.
  static void showReleaseReport();
  // Warns (UserWarning) of each notice of the singleton's preferences file
  // since the last call (a file that is not read or not written, with the
  // cause); they are not printed. Needs the interpreter lock.
  static void warnPreferenceFailures();
  // The singleton's assets folder, "" without one. Takes no lock.
  static std::string currentAssetsDir();
  // True while a singleton exists.
  static bool exists();

  ViewPtr createView(int width, int height) override;
  // The headless window titled "ZiZadovi <version>", then the report of the
  // context on Python's sys.stdout.
  void createWindow(int &width, int &height) override;
  // The textures go first: the window takes the context with it.
  void destroyWindow() override;
  void registerServices() override;

  // The context of the window, from its creation until the window goes.
  std::shared_ptr<const PyGLContext> m_GLContext;
  // 3D textures of the modeler kept alive until emptied (a finished slicing
  // job, the disposal). Last member: the modeler appends to it.
  TextureList m_Textures;
};

namespace PyBindings {

// The application behind a Python `Application` argument (bound as a pointer,
// None refused): every binding that takes one goes through here, in either
// module. An object whose application was disposed of throws Fatal
// "[Application] application was disposed"; null throws the binding library's
// cast error (RuntimeError). Needs the interpreter lock.
ZZ_PY_EXPORT PyApplication &liveApplication(PyApplication *application);

} // namespace PyBindings
