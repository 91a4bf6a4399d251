// SceneImageCharge: the memory of the images a scene function loads, and of
// what it makes from their pixels, charged to the running script's budget
// from each file's header, before the loader allocates a pixel. Bytes.
#pragma once

#include "LuaLimits.h"

#include "Cadmo/Image/ImageAdmission.h"

#include <cstdint>
#include <functional>
#include <string>

class SceneImageCharge : public Cadmo::Image::ImageAdmission
{
public:
  // What the function makes of the image a loader is about to read besides
  // its pixels and what the decoder keeps.
  using Extra = std::function<uint64_t(const Request &image)>;

  // 'function' names the scene function in a refusal ("not enough memory:
  // load_image of the 640 x 480 image 'x.png' needs ...").
  explicit SceneImageCharge(const char *function, Extra extra = Extra());

  // Charges the image, its decoder's memory and the extra; LuaMemoryRefused
  // past the limit. One image at a time: a later image's charge replaces the
  // earlier one's (the function frees each image before it loads the next).
  void admit(const Request &request) override;

  // The pixel bytes of the image admitted last.
  uint64_t imageBytes() const { return m_ImageBytes; }
  // Makes the charge count 'bytes' from now on, once the decoder is done or
  // what the extra stood for is counted elsewhere (Lua values, which the
  // state counts as it makes them); more is charged before, like resize.
  void keep(uint64_t bytes);
  // The charge, for a result that keeps the memory it counts.
  LuaMemoryBudget::Charge take() { return std::move(m_Charge); }

private:
  const char *m_Function;
  Extra m_Extra;
  uint64_t m_ImageBytes = 0;
  LuaMemoryBudget::Charge m_Charge;
};
