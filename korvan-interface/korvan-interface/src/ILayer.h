// KorvanInterface::ILayer: one printed layer as host and plugins exchange it:
// its heights (mm), a spiral flag published as the attribute "is_spiral", and
// its ordered paths. Paths a plugin adds are copied; the plugin's object is
// released, never kept. The order of the virtual operations is part of the
// plugin binary interface: never reorder, insert or remove one.
#pragma once

#include <string>
#include <vector>

#include "Cadmo/Memory/Pointer.h"

#include "IPath.h"

namespace KorvanInterface {

class ILayer
{
public:
  using t_PathPtr = Cadmo::Memory::Pointer::AutoPtr<IPath>;

  virtual ~ILayer() {} // 0

  virtual double height() const = 0;    // 1: top of the layer above the print's bottom (mm)
  virtual double topZ() const = 0;      // 2: top of the layer (mm)
  virtual double thickness() const = 0; // 3: top minus bottom (mm)
  virtual int pathCount() const = 0;    // 4
  // 5: path i, still owned by the layer.
  virtual IPath *path(int i) = 0;
  virtual bool &spiralFlag() = 0;       // 6: writable spiral flag
  virtual bool isSpiral() const = 0;    // 7
  // 8 to 10: layer attributes ("is_spiral" only).
  virtual void attributeNames(std::vector<std::string> &names) const = 0;
  virtual int attributeIndex(const std::string &name) const = 0;
  virtual void attributeValue(int index, double &value) const = 0;
  // 11 to 14: edit the path list. The layer stores its own copy of a given
  // path; a path without vertices is refused (std::invalid_argument).
  virtual void addPath(t_PathPtr path) = 0;
  virtual void insertPath(int i, t_PathPtr path) = 0;
  virtual void replacePath(int i, t_PathPtr path) = 0;
  virtual void removePath(int i) = 0;
};

} // namespace KorvanInterface
