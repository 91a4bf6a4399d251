// ShadingParameters: what the deferred shading pass lights a picture with:
// the colour of every brush (rgb floats), three point lights (world position,
// colour, specular exponent), the background colour and the view-all switch.
#pragma once

#include "Cadmo/Math/Tuple.h"

#include <vector>

class ShadingParameters
{
public:
  static constexpr int MAX_NUMBER_OF_BRUSHES = 256;
  static constexpr int NUMBER_OF_LIGHTS = 3;
  typedef Cadmo::Math::Tuple<float, 3> Colour;

  // Brush i gets entry i of the fixed random colour table; grey background,
  // lights at the origin.
  ShadingParameters();

  // Brush 0 to 255 (asserted); stored without clamping.
  void setBrushColor(int brush, float r, float g, float b);
  // Light 0 to 2 (asserted).
  void setLight(int light, const Colour &position, const Colour &colour, float specExp);

  bool m_ViewAll = false;
  Colour m_BackgroundColour = Colour(0.5f, 0.5f, 0.5f);
  std::vector<Colour> m_BrushColours;
  Colour m_LightPositions[NUMBER_OF_LIGHTS];
  Colour m_LightColours[NUMBER_OF_LIGHTS];
  float m_LightSpecExps[NUMBER_OF_LIGHTS] = {0.0f, 0.0f, 0.0f};
};
