// PerLayerEditingContext: edits one setting's values (or mixing ratios) per
// height in the 3D view. The model is coloured by the value at each height
// through a 1024 x 1 colour strip the renderer samples by z; the strip is also
// a colour bar at the left of the 3D area with a small window per key where
// its height (mm above the scene's bottom) and value are edited. Heights in
// scene units (mm), screen positions in pixels.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Cadmo/CppHelpers/UniqueID.h"
#include "Cadmo/Math/Tuple.h"
#include "EditingContext.h"

// One key: a height with its value (numbers) or its five ratios (tuples).
struct LayerKey
{
  _UniqueID id;
  float z = 0.0f;
  float value = 0.0f;
  float ratios[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

class PerLayerEditingContext : public EditingContext
{
public:
  static constexpr int e_TextureSize = 1024;

  // Installs the per-layer shading; a setting without per-layer values gets
  // one key at the middle of the scene box with its current value.
  PerLayerEditingContext(SceneRenderer *renderer, ViewUI *view, const SettingPtr &setting);
  ~PerLayerEditingContext() override;

  void bindParameters() override;
  bool drawInterface() override;
  void drawHoverInfo() override;

  // The colour strip's texels, RGBA, for the current keys and scene box
  // (empty when the box is empty).
  std::vector<std::array<uint8_t, 4>> buildTexels() const;
  // Corrects every key by the setting's type and bounds and rewrites the
  // setting's key lists from them (nothing while the keys are display-only).
  void writeBack();
  // The hover text at height h.
  std::string hoverText(float h) const;
  // The colour of a value or of ratios over [lo, hi].
  std::array<uint8_t, 4> colorOf(float value, const float *ratios, float lo, float hi) const;

  std::vector<LayerKey> &keys() { return m_KeyValues; }
  unsigned colorTexture() const { return m_ColorMap ? m_ColorMap->name : 0u; }
  int margin() const { return m_Margin; }

private:
  struct Texture
  {
    unsigned name = 0;
    ~Texture();
  };

  bool sceneBox(float &zmin, float &zmax) const;
  void loadKeys();
  void sortKeys();
  float screenY(float z, float zmin, float zmax) const;
  float heightAt(float y, float zmin, float zmax) const;

  int m_Margin = 0;
  Cadmo::Math::v4i m_BarBox;
  std::unique_ptr<Texture> m_ColorMap;
  std::vector<LayerKey> m_KeyValues;
};
