/*
 * Holds plain shading values that the renderer reads directly from the public members; the setters
 * only store, so a change shows when a later frame passes the values on.
 */
#include "ShadingParameters.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/Random.h"

// The table gets its full 256 entries here, which lets setBrushColor index it without resizing and
// lets DexelCSGRenderer upload it whole.
ShadingParameters::ShadingParameters() : m_BrushColours(MAX_NUMBER_OF_BRUSHES)
{
  for (int l = 0; l < NUMBER_OF_LIGHTS; ++l) {
    m_LightPositions[l] = Colour(0.0f, 0.0f, 0.0f);
    m_LightColours[l] = Colour(0.0f, 0.0f, 0.0f);
  }
  for (int i = 0; i < MAX_NUMBER_OF_BRUSHES; ++i) {
    m_BrushColours[size_t(i)] = Cadmo::Math::randomPointTable(i);
  }
}

void ShadingParameters::setBrushColor(int brush, float r, float g, float b)
{
  CADMO_ASSERT(brush >= 0 && brush < MAX_NUMBER_OF_BRUSHES);
  m_BrushColours[size_t(brush)] = Colour(r, g, b);
}

void ShadingParameters::setLight(int light, const Colour &position, const Colour &colour, float specExp)
{
  CADMO_ASSERT(light >= 0 && light < 3);
  m_LightPositions[light] = position;
  m_LightColours[light] = colour;
  m_LightSpecExps[light] = specExp;
}
