/*
 * Charges each image from its header before its pixels are loaded, as one sum of pixels, decoder
 * memory and the optional extra.
 */
#include "SceneImageCharge.h"

#include <cstdio>

SceneImageCharge::SceneImageCharge(const char *function, Extra extra) : m_Function(function), m_Extra(std::move(extra))
{
}

void SceneImageCharge::admit(const Request &request)
{
  const uint64_t pixels = request.pixelBytes();
  const uint64_t extra = m_Extra ? m_Extra(request) : 0;
  char what[512];
  std::snprintf(what, sizeof(what), "%s of the %u x %u image '%s'", m_Function, unsigned(request.width),
                unsigned(request.height), request.path != nullptr ? request.path : "");
  // If the resize throws, m_ImageBytes still holds the size of the image admitted before.
  m_Charge.resize(size_t(pixels + request.decoderBytes + extra), what);
  m_ImageBytes = pixels;
}

void SceneImageCharge::keep(uint64_t bytes)
{
  m_Charge.resize(size_t(bytes), m_Function);
}
