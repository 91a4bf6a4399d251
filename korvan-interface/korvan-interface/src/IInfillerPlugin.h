// KorvanInterface::IInfillerPlugin: the plugin kind that adds an infill pattern.
// The host lists its name among the choices of every brush's infill type and
// asks it for a new infiller for each brush that selects it. Its operations
// follow those of IPlugin in the plugin binary interface: never reorder,
// insert or remove one.
#pragma once

#include <memory>

#include "IInfiller.h"
#include "IPlugin.h"

namespace KorvanInterface {

class IInfillerPlugin : public IPlugin
{
public:
  // 10: a new infiller, owned by the caller.
  virtual std::unique_ptr<IInfiller> createInfiller() = 0;
};

} // namespace KorvanInterface
