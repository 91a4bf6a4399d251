// KorvanInterface::ILayerSet: the layers of one print, as an output-format
// plugin receives them, with the conversions of integer points to model and
// machine millimetres. The order of the virtual operations is part of the
// plugin binary interface: never reorder, insert or remove one.
#pragma once

#include <cstdint>

#include "Cadmo/Math/Tuple.h"

#include "ILayer.h"

namespace KorvanInterface {

class ILayerSet
{
public:
  // An integer point: the x and y of an IPath vertex.
  using t_Point = Cadmo::Math::Tuple<int64_t, 2>;

  virtual ~ILayerSet() {} // 0: frees nothing of the layers

  virtual int layerCount() const = 0; // 1
  // 2, 3: layer i (0 ... count - 1), owned by the print. Two entries, one
  // behaviour: both slots belong to the binary interface.
  virtual ILayer *layer(int i) = 0;
  virtual const ILayer *layer(int i) const = 0;
  // 4: machine coordinates (mm): the print's centre on the bed centre, shifted
  // by the part offset.
  virtual Cadmo::Math::v2f toMachineMM(const t_Point &p) const = 0;
  // 5: model coordinates (mm).
  virtual Cadmo::Math::v2f toMM(const t_Point &p) const = 0;
};

} // namespace KorvanInterface
