// KorvanInterface::IRasterizablePlugin: a plugin kind that adds primitive
// kinds to a GPU CSG processor: it names the processor class it serves and
// gives, for each CSG node class it draws, the factory that makes the node's
// rasterisable object. The host compares the processor class by type identity
// and registers the factories with its processors (a later plugin, in name
// order, replaces an earlier one's factory for the same node class).
#pragma once

#include "IPlugin.h"

#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

class CSGTree;
class RasterizablePrimitives;
namespace Cadmo {
namespace Memory {
namespace Pointer {
template <class T>
class DHAutoPtr;
} // namespace Pointer
} // namespace Memory
} // namespace Cadmo

namespace KorvanInterface {

class IRasterizablePlugin : public IPlugin
{
public:
  // A new object owned by the caller, or null, for one node of the class.
  typedef std::function<RasterizablePrimitives *(Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> node)> Factory;
  // (node class, factory) pairs.
  typedef std::vector<std::pair<const std::type_info *, Factory>> FactoryList;

  // 10: the processor class the factories are for.
  virtual const std::type_info &processorType() const = 0;
  // 11: the factories, in the order they are to be registered.
  virtual FactoryList primitiveFactories() = 0;
};

} // namespace KorvanInterface
