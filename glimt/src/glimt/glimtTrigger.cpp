// The routine behind every trigger stub. A stub hands over its own plugin slot
// and its constant texts; the forward through the entry point's pointer stays
// in the stub, so that it is the stub's last act.
#include "glimt/glimtCatalogue.h"
#include "glimt/glimtOutput.h"

extern "C" void glimt_trigger(void **slot, const glimtExtension *extension, const char *loadingLine,
                              glimtProc *pointer, glimtProc stub)
{
  using namespace glimt;
  detail::writeLine(loadingLine);
  if (!*slot) {
    glimtPlugin *created = static_cast<glimtPlugin *>(extension->make());
    created->setName(extension->name);
    try {
      registerPlugin(created);
    } catch (...) {
      // Not recorded by the registry: nothing else knows the plugin.
      delete created;
      throw;
    }
    *slot = created;
    created->mark(0);
  }
  // With flags 0 an available extension has every pointer at the driver. One
  // still at its stub (a root accepted in developer mode without all its entry
  // points) would bring the forward back here: it counts as unusable.
  bool available = static_cast<glimtPlugin *>(*slot)->isAvailable() && *pointer != stub;
  detail::reportTriggerResult(extension->okLine, extension->failLine, available);
}
