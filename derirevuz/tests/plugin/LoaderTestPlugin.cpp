// A plugin library for the loader tests, built in several variants by
// definitions (name, version text, identifier, init result, missing exports).
// Every event is one line "<name>: <event>" on the standard output, so a test
// sees in what order the host created, initialised, released, destroyed and
// unloaded it.
#include "IPlugin.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#ifndef PLUGIN_VERSION
#define PLUGIN_VERSION KorvanInterface::PluginInterfaceVersion
#endif
#ifndef PLUGIN_ID
#define PLUGIN_ID "00000000-0000-0000-0000-000000000039"
#endif
#ifndef PLUGIN_INIT_RESULT
#define PLUGIN_INIT_RESULT true
#endif

namespace {

void event(const char *what)
{
#ifndef PLUGIN_QUIET
  std::printf("%s: %s\n", PLUGIN_NAME, what);
  std::fflush(stdout);
#endif
}

// The plugin's name: PLUGIN_NAME, or with PLUGIN_NAME_FROM_FILE the file name
// of the library (so copies of one library are distinct plugins).
std::string pluginName()
{
#ifdef PLUGIN_NAME_FROM_FILE
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&pluginName), &info) != 0 && info.dli_fname != nullptr) {
    const std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
  }
#endif
  return PLUGIN_NAME;
}

class LoaderTestPlugin : public KorvanInterface::IPlugin
{
public:
  LoaderTestPlugin() { m_InterfaceVersion = PLUGIN_VERSION; }
  bool init(KorvanInterface::IPluginEnvironment *environment) override
  {
    event(environment != nullptr ? "init" : "init without environment");
    return PLUGIN_INIT_RESULT;
  }
  void release() override { event("release"); }
  std::string name() const override { return pluginName(); }
  std::string identifier() const override { return PLUGIN_ID; }
};

__attribute__((destructor)) void unloaded()
{
  event("unloaded");
}

} // namespace

#ifndef PLUGIN_NO_FACTORY
extern "C" KorvanInterface::IPlugin *createPlugin()
{
#ifdef PLUGIN_NULL_FACTORY
  return nullptr;
#else
  event("created");
  return new LoaderTestPlugin();
#endif
}
#endif

#ifndef PLUGIN_NO_DESTROY
extern "C" void destroyPlugin(KorvanInterface::IPlugin *plugin)
{
  event("destroyed");
  delete plugin;
}
#endif
