/*
 * Edits how one setting varies with height, through keys that pair a height with a value or with
 * five ratios. The constructor copies the setting's lists into m_KeyValues, the working copy;
 * drawInterface shows one small window per key beside a vertical colour bar, then sorts the keys
 * and writes them back in the same frame. bindParameters turns the working keys into a texture
 * strip, used both by the shading program and by the bar. When something else changes the
 * setting's lists, as the optimizer does, loadKeys must run before the next write-back, or the old
 * keys replace the change.
 */
#include "PerLayerEditingContext.h"

#include "Application.h"
#include "ColorMaps.h"
#include "EnumerableSettings.h"
#include "GLSLSnippets.h"
#include "SceneRenderer.h"
#include "ViewUI.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GLHelpers/StyleColors.h"
#include "glimt/glimt.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

using Styles = Cadmo::GLHelpers::StyleColors;
using Types = KorvanInterface::EnumerableSettingsInterface;

namespace {

// The interface's text line height with spacing (before the first frame: the
// view's font size).
float lineHeight(const ViewUI *view)
{
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetFontSize() > 0.0f) {
    return ImGui::GetTextLineHeightWithSpacing();
  }
  // GetStyle needs a context, so a fixed 4 pixels stands in when there is none.
  const float spacing = ImGui::GetCurrentContext() != nullptr ? ImGui::GetStyle().ItemSpacing.y : 4.0f;
  return view->m_FontSize + spacing;
}

std::string fixed(double v, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, v);
  return text;
}

} // namespace

// Deleting the texture needs the GL context to be current; name 0 means that none was generated.
PerLayerEditingContext::Texture::~Texture()
{
  if (name != 0) {
    glDeleteTextures(1, &name);
  }
}

// A setting without keys gets one at mid-height of the scene box, holding its present plain value:
// a box from 0 to 40 mm gives a key at 20. The bar rectangle starts inside out, so drawHoverInfo
// finds no mouse position in it until drawInterface has stored the real one.
PerLayerEditingContext::PerLayerEditingContext(SceneRenderer *renderer, ViewUI *view, const SettingPtr &setting)
    : EditingContext(renderer, view, setting), m_BarBox(INT_MAX, INT_MAX, -INT_MAX, -INT_MAX)
{
  ParameterNfo &nfo = *m_ParameterNfo;
  if (m_Renderer != nullptr) {
    m_Renderer->setShadingCode(GLSLSnippets::perLayerShadingCode);
  }
  if (nfo.key_values.empty() && nfo.key_ratios.empty()) {
    const float z = (m_View->m_BoundingBox.mins[2] + m_View->m_BoundingBox.maxs[2]) / 2.0f;
    switch (nfo.type) {
    case Types::e_Int:
      nfo.key_values.emplace_back(z, static_cast<float>(*static_cast<int32_t *>(nfo.rawptr)));
      break;
    case Types::e_Float:
      nfo.key_values.emplace_back(z, *static_cast<float *>(nfo.rawptr));
      break;
    case Types::e_Bool:
      nfo.key_values.emplace_back(z, static_cast<float>(*static_cast<uint8_t *>(nfo.rawptr)));
      break;
    case Types::e_Tuple: {
      Cadmo::Math::Tuple<float, 5> ratios(0.0f);
      const float *values = static_cast<const float *>(nfo.rawptr);
      for (int i = 0; i < 5; ++i) {
        ratios[i] = values[i];
      }
      nfo.key_ratios.emplace_back(z, ratios);
      break;
    }
    default:
      CADMO_ASSERT(false);
    }
    // While this flag is set, drawInterface shows no key windows and writeBack does nothing, so
    // the key just made could not be edited.
    nfo.key_values_display_only = false;
  }
  loadKeys();
  // Taken once, here: text lines of 20 pixels give a margin of 100 with the toolbar and 80
  // without.
  m_Margin = static_cast<int>(lineHeight(m_View) * (m_View->m_ToolbarVisible ? 5.0f : 4.0f));
}

PerLayerEditingContext::~PerLayerEditingContext()
{
  m_KeyValues.clear();
  m_ColorMap.reset();
}

// Each key gets a new id, and the ids are part of the window titles, so after a reload ImGui opens
// new windows at the keys' heights instead of reusing the old positions.
void PerLayerEditingContext::loadKeys()
{
  m_KeyValues.clear();
  for (const ParameterNfo::KeyValue &kv : m_ParameterNfo->key_values) {
    LayerKey key;
    key.id.generate();
    key.z = static_cast<float>(kv.first);
    key.value = static_cast<float>(kv.second);
    m_KeyValues.push_back(key);
  }
  for (const ParameterNfo::KeyRatio &kr : m_ParameterNfo->key_ratios) {
    LayerKey key;
    key.id.generate();
    key.z = kr.first;
    for (int i = 0; i < 5; ++i) {
      key.ratios[i] = kr.second[i];
    }
    m_KeyValues.push_back(key);
  }
  sortKeys();
}

// buildTexels walks the keys upwards once and depends on this order. The sort is stable, so keys
// at the same height do not swap places from frame to frame.
void PerLayerEditingContext::sortKeys()
{
  std::stable_sort(m_KeyValues.begin(), m_KeyValues.end(),
                   [](const LayerKey &a, const LayerKey &b) { return a.z < b.z; });
}

// Fills in both heights even when it returns false. True means that the box has a positive size on
// all three axes, so only then may a caller divide by zmax - zmin.
bool PerLayerEditingContext::sceneBox(float &zmin, float &zmax) const
{
  const View::Box &box = m_View->m_BoundingBox;
  zmin = box.mins[2];
  zmax = box.maxs[2];
  for (int i = 0; i < 3; ++i) {
    if (!(box.mins[i] < box.maxs[i])) {
      return false;
    }
  }
  return true;
}

// A tuple mixes the view's base colours weighted by its ratios and ignores value, lo and hi. Other
// types place the value between lo and hi, which must differ: 3 between 1 and 5 looks up the map
// at 0.5.
std::array<uint8_t, 4> PerLayerEditingContext::colorOf(float value, const float *ratios, float lo, float hi) const
{
  const ParameterNfo &nfo = *m_ParameterNfo;
  if (nfo.type == Types::e_Tuple) {
    std::array<uint8_t, 4> rgba{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      for (int i = 0; i < 5; ++i) {
        sum += ratios[i] * m_View->m_BaseColors[i][c];
      }
      rgba[c] = static_cast<uint8_t>(static_cast<int>(255.0f * sum));
    }
    return rgba;
  }
  const float x = std::clamp((value - lo) / (hi - lo), 0.0f, 1.0f);
  std::array<uint8_t, 3> rgb;
  if (nfo.type == Types::e_Bool || nfo.quantity == 5) {
    rgb = colorMapLookup("black_red", x, true);
  } else if (nfo.quantity == 6) {
    rgb = colorMapLookup("twilight_shifted", x, false);
  } else {
    rgb = colorMapLookup("viridis", x, false);
  }
  return {rgb[0], rgb[1], rgb[2], 255};
}

// Colours the strip from the scene's bottom to its top. Needs at least one key and keys sorted by
// height, because k only moves forward. An empty result means an empty scene box, and
// bindParameters then keeps the strip it already has.
std::vector<std::array<uint8_t, 4>> PerLayerEditingContext::buildTexels() const
{
  CADMO_ASSERT(!m_KeyValues.empty());
  float zmin, zmax;
  if (!sceneBox(zmin, zmax)) {
    return {};
  }
  const ParameterNfo &nfo = *m_ParameterNfo;
  float vmin = m_KeyValues.front().value, vmax = vmin;
  for (const LayerKey &key : m_KeyValues) {
    vmin = std::min(vmin, key.value);
    vmax = std::max(vmax, key.value);
  }
  // Equal values would make colorOf divide by zero. With the top raised by 0.001, a constant 20
  // takes the colour at the low end of the map.
  if (vmin == vmax) {
    vmax += 0.001f;
  }
  const bool reversed = nfo.name == "fan_speed_percent";
  const bool marks = !nfo.key_values_display_only;
  const float range = zmax - zmin;
  const std::array<uint8_t, 4> black{0, 0, 0, 255};
  std::vector<std::array<uint8_t, 4>> texels(e_TextureSize);
  size_t k = 0;
  for (int j = 0; j < e_TextureSize; ++j) {
    // Dividing by the size less one puts the first texel exactly at zmin and the last at zmax.
    const float h = zmin + static_cast<float>(j) / static_cast<float>(e_TextureSize - 1) * range;
    float value;
    float ratios[5];
    // Below the lowest key its value holds unchanged, just as the highest key's value holds above
    // it.
    if (h <= m_KeyValues.front().z) {
      value = m_KeyValues.front().value;
      std::copy(m_KeyValues.front().ratios, m_KeyValues.front().ratios + 5, ratios);
    } else {
      // Stops at the last key strictly below h: with keys at 10 and 20, a height of 20 still
      // belongs to the first and 20.1 to the second.
      while (k + 1 < m_KeyValues.size() && m_KeyValues[k + 1].z < h) {
        ++k;
      }
      const LayerKey &a = m_KeyValues[k];
      // The distance above the key, counted in texels: the two or three texels just over an
      // editable key turn black and mark its place on the strip.
      if (marks && (h - a.z) * static_cast<float>(e_TextureSize) / range < 2.5f) {
        texels[j] = black;
        continue;
      }
      if (k + 1 < m_KeyValues.size()) {
        const LayerKey &b = m_KeyValues[k + 1];
        // Never divides by zero, even with two keys at one height: a.z is below h and b.z is not.
        // Such a pair makes a step in the colours.
        const float t = (h - a.z) / (b.z - a.z);
        value = (1.0f - t) * a.value + t * b.value;
        for (int i = 0; i < 5; ++i) {
          ratios[i] = (1.0f - t) * a.ratios[i] + t * b.ratios[i];
        }
      } else {
        value = a.value;
        std::copy(a.ratios, a.ratios + 5, ratios);
      }
    }
    // Mirrors the value within its range, for the colours only: between 30 and 100, a value of 40
    // is coloured as 90. The keys keep their values.
    if (reversed) {
      value = vmax - value + vmin;
    }
    texels[j] = colorOf(value, ratios, vmin, vmax);
  }
  return texels;
}

void PerLayerEditingContext::bindParameters()
{
  const std::vector<std::array<uint8_t, 4>> texels = buildTexels();
  if (!texels.empty()) {
    auto texture = std::make_unique<Texture>();
    glGenTextures(1, &texture->name);
    glBindTexture(GL_TEXTURE_2D, texture->name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, e_TextureSize, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The minifying filter below reads mipmaps; without them the texture would be incomplete and
    // could not be sampled properly.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The assignment also deletes the strip of the previous call.
    m_ColorMap = std::move(texture);
  }
  // Without a program the strip has still been renewed, and drawInterface can draw the bar with
  // it.
  Cadmo::GLHelpers::GLShader *program = m_Renderer != nullptr ? m_Renderer->shadingProgram() : nullptr;
  if (program == nullptr) {
    return;
  }
  Cadmo::GLHelpers::GLParameter textureParameter, remapParameter;
  textureParameter.init(*program, "u_ParameterTexture");
  remapParameter.init(*program, "u_ParameterRemap");
  program->begin();
  // The sampler's unit must match GL_TEXTURE3, where the strip is bound below.
  textureParameter.set(3);
  float zmin, zmax;
  const bool box = sceneBox(zmin, zmax);
  // The offset and scale that take a height to 0..1 along the strip: a box from 10 to 50 gives
  // (10, 0.025), and height 30 becomes 20 * 0.025 = 0.5.
  remapParameter.set(box ? Cadmo::Math::v2f(zmin, 1.0f / (zmax - zmin)) : Cadmo::Math::v2f(1.0f, 1.0f));
  // An empty scene box before any strip was built leaves nothing to bind.
  if (box || m_ColorMap) {
    CADMO_ASSERT(m_ColorMap);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, m_ColorMap->name);
    // Back to unit 0, so that later texture binds do not replace the strip on unit 3.
    glActiveTexture(GL_TEXTURE0);
  }
  program->end();
}

// Rows count down from the top of the view, so greater heights give smaller rows. In a view 1000
// high with a margin of 100, zmin lies at row 899 and zmax at row 100; heights outside the range
// stay at these ends.
float PerLayerEditingContext::screenY(float z, float zmin, float zmax) const
{
  const float height = static_cast<float>(m_View->m_Height);
  const float s = std::clamp((z - zmin) / (zmax - zmin), 0.0f, 1.0f);
  return height - 1.0f - ((height - 2.0f * m_Margin - 1.0f) * s + m_Margin);
}

// The inverse of screenY, but without its clamp: rows beyond the bar give heights outside
// zmin..zmax, and the caller has to limit them.
float PerLayerEditingContext::heightAt(float y, float zmin, float zmax) const
{
  const float height = static_cast<float>(m_View->m_Height);
  return (height - 1.0f - y - m_Margin) / (height - 2.0f * m_Margin - 1.0f) * (zmax - zmin) + zmin;
}

// Replaces the setting's lists with the working keys. Limits are applied to the working keys
// themselves, so the input fields show the corrected numbers in the next frame.
void PerLayerEditingContext::writeBack()
{
  ParameterNfo &nfo = *m_ParameterNfo;
  if (nfo.key_values_display_only) {
    return;
  }
  nfo.key_values.clear();
  nfo.key_ratios.clear();
  for (LayerKey &key : m_KeyValues) {
    switch (nfo.type) {
    case Types::e_Int:
      if (nfo.rawptr_min != nullptr) {
        key.value = std::max(key.value, static_cast<float>(*static_cast<const int32_t *>(nfo.rawptr_min)));
      }
      if (nfo.rawptr_max != nullptr) {
        key.value = std::min(key.value, static_cast<float>(*static_cast<const int32_t *>(nfo.rawptr_max)));
      }
      break;
    case Types::e_Float:
      if (nfo.rawptr_min != nullptr) {
        key.value = std::max(key.value, *static_cast<const float *>(nfo.rawptr_min));
      }
      if (nfo.rawptr_max != nullptr) {
        key.value = std::min(key.value, *static_cast<const float *>(nfo.rawptr_max));
      }
      break;
    case Types::e_Bool:
      key.value = std::clamp(key.value, 0.0f, 1.0f);
      break;
    case Types::e_Tuple: {
      const int n = nfo.tupleComponents();
      CADMO_ASSERT(n >= 1 && n <= 5);
      float ratio_sum = 0.0f;
      for (int i = 0; i < n; ++i) {
        float &r = key.ratios[i];
        if (nfo.rawptr_min != nullptr) {
          r = std::max(r, *static_cast<const float *>(nfo.rawptr_min));
        }
        if (nfo.rawptr_max != nullptr) {
          r = std::min(r, *static_cast<const float *>(nfo.rawptr_max));
        }
        // Makes the ratios add up to 1, earlier ones first: 0.7, 0.5, 0.2 become 0.7, 0.3, 0. The
        // last one always takes what is left.
        if (ratio_sum + r > 1.0f || i == n - 1) {
          r = 1.0f - ratio_sum;
        }
        ratio_sum += r;
      }
      CADMO_ASSERT(ratio_sum == 1);
      break;
    }
    default:
      CADMO_ASSERT(false);
    }
    if (nfo.type == Types::e_Tuple) {
      Cadmo::Math::Tuple<float, 5> ratios(0.0f);
      for (int i = 0; i < 5; ++i) {
        ratios[i] = key.ratios[i];
      }
      nfo.key_ratios.emplace_back(key.z, ratios);
    } else {
      nfo.key_values.emplace_back(key.z, key.value);
    }
  }
  CADMO_ASSERT(m_ParameterNfo->key_values.size() + m_ParameterNfo->key_ratios.size() == m_KeyValues.size());
}

// Returns true when editing should end: on Close or Discard, when no key is left, or when the
// scene box is empty.
bool PerLayerEditingContext::drawInterface()
{
  ParameterNfo &nfo = *m_ParameterNfo;
  Styles::push("perLayerEditing");
  float zmin, zmax;
  if (!sceneBox(zmin, zmax)) {
    Styles::pop();
    return true;
  }
  const int height = m_View->m_Height;
  const float fontSize = ImGui::GetFontSize();
  const int barWidth = static_cast<int>(2.0f * lineHeight(m_View));
  const int x0 = m_View->leftOffset(), y0 = m_Margin, x1 = x0 + barWidth, y1 = height - m_Margin;
  m_BarBox = Cadmo::Math::v4i(x0, y0, x1, y1);
  if (m_ColorMap) {
    m_View->drawTexture(m_ColorMap->name, x0, m_Margin, barWidth, height - 2 * m_Margin);
  }
  const ImGuiWindowFlags windowFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings;
  if (!nfo.key_values_display_only) {
    // Collected during the loop and applied after it: changing m_KeyValues inside would invalidate
    // the reference to the current key and shift the indices.
    std::vector<LayerKey> added;
    std::vector<size_t> removed;
    const std::string unit = settingUnitSuffix(nfo.quantity);
    for (size_t index = 0; index < m_KeyValues.size(); ++index) {
      LayerKey &key = m_KeyValues[index];
      const std::string id = key.id.toString();
      Styles::push("settingKey");
      // Places the window only when it appears; from then on the user's dragging decides its
      // position.
      ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x1), screenY(key.z, zmin, zmax)), ImGuiCond_Appearing);
      ImGui::SetNextWindowSize(ImVec2(0.0f, 0.0f));
      ImGui::Begin(("param" + id).c_str(), nullptr, windowFlags);
      if (ImGui::Button(("+##param_b" + id).c_str(), ImVec2(1.5f * fontSize, 0.0f))) {
        LayerKey copy = key;
        // Puts the copy about one window height lower: a 30 pixel window in a view 1000 high, over
        // a 40 mm range, gives 1.2 mm.
        copy.z -= ImGui::GetWindowHeight() / static_cast<float>(height) * (zmax - zmin);
        added.push_back(copy);
      }
      ImGui::SameLine();
      ImGui::PushItemWidth(4.0f * fontSize);
      float shown = std::max(0.0f, key.z - zmin);
      if (ImGui::InputFloat("mm", &shown, 0.0f, 0.0f, "%.3g", ImGuiInputTextFlags_EnterReturnsTrue)) {
        key.z = shown + zmin;
        // The window has to move at once, because the key's height is read back from its position
        // further down and would otherwise undo the typed number. This also keeps typed heights
        // within the bar's range.
        ImGui::SetWindowPos(ImVec2(static_cast<float>(x1), screenY(key.z, zmin, zmax)));
      }
      ImGui::PopItemWidth();
      ImGui::SameLine();
      Styles::push("buttonErase");
      if (ImGui::Button(("x##param_b" + id).c_str(), ImVec2(1.5f * fontSize, 0.0f))) {
        removed.push_back(index);
      }
      Styles::pop();
      const std::string label = unit + "##param_v" + id;
      const float w = 5.5f * fontSize;
      const int n = nfo.num_values;
      if (n >= 2 && n <= 4) {
        ImGui::PushItemWidth(n == 2 ? w : n == 3 ? 1.5f * w : 2.0f * w);
        if (n == 2) {
          ImGui::InputFloat2(label.c_str(), key.ratios, "%.2g");
        } else if (n == 3) {
          ImGui::InputFloat3(label.c_str(), key.ratios, "%.2g");
        } else {
          ImGui::InputFloat4(label.c_str(), key.ratios, "%.2g");
        }
        ImGui::PopItemWidth();
      } else if (n == 5) {
        // InputFloat4 holds four numbers, so the fifth has a field of its own. It is read-only
        // because writeBack computes it as the remainder.
        ImGui::PushItemWidth(2.0f * w);
        ImGui::InputFloat4(("##param_v" + id).c_str(), key.ratios, "%.2g");
        ImGui::PopItemWidth();
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x);
        ImGui::PushItemWidth(w / 2.0f);
        ImGui::InputFloat(label.c_str(), &key.ratios[4], 0.0f, 0.0f, "%.2g", ImGuiInputTextFlags_ReadOnly);
        ImGui::PopItemWidth();
      } else if (n == 0 || n == 1) {
        ImGui::InputFloat(label.c_str(), &key.value, 0.0f, 0.0f, "%.3g");
      } else {
        CADMO_ASSERT(false);
      }
      // The key follows its window.
      const ImVec2 position = ImGui::GetWindowPos();
      // The lowest row allowed below, y1, lies one pixel under the row of zmin, hence the lower
      // limit.
      key.z = std::max(zmin, heightAt(position.y, zmin, zmax));
      // Holds the window against the bar's right edge, so that a drag changes only the height.
      ImGui::SetWindowPos(ImVec2(static_cast<float>(x1),
                                 std::clamp(position.y, static_cast<float>(y0), static_cast<float>(y1))));
      ImGui::End();
      Styles::pop();
    }
    // The indices rise, so erasing from the back leaves the smaller ones valid.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      m_KeyValues.erase(m_KeyValues.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    for (LayerKey &key : added) {
      // The copy still has its source's id; with the same title both keys would share one ImGui
      // window.
      key.id.generate();
      m_KeyValues.push_back(key);
    }
    sortKeys();
    writeBack();
  }

  bool finished = false;
  const float top = m_View->m_ToolbarVisible ? lineHeight(m_View) : 0.0f;
  ImGui::SetNextWindowPos(
      ImVec2(static_cast<float>(m_View->leftOffset()) + 0.5f * fontSize, top + ImGui::GetStyle().ItemInnerSpacing.y));
  ImGui::SetNextWindowSize(ImVec2(0.0f, 0.0f));
  ImGui::Begin("per-layer-opt", nullptr, windowFlags);
  Styles::push("buttonEdit");
  if (ImGui::Button(m_View->translate("Close").c_str())) {
    finished = true;
  }
  Styles::pop();
  ImGui::SameLine();
  Styles::push("buttonErase");
  if (m_View->m_DelayedTooltip.button(m_View->translate("Discard").c_str(), "Discard##pl",
                                      "Discard all per-layer edits")) {
    // Has to come after the writeBack above, which would fill the lists again from the working
    // keys.
    nfo.key_values.clear();
    nfo.key_ratios.clear();
    nfo.key_values_display_only = false;
    nfo.set_by_script = 0;
    finished = true;
  }
  Styles::pop();
  ImGui::SameLine();
  if (!nfo.optimizer.isNull()) {
    if (nfo.optimizer->isActive()) {
      bool closed = false, changed = false;
      nfo.optimizer->renderUI(closed, changed);
      if (changed) {
        // Without the reload, the next writeBack of editable keys would overwrite the optimizer's
        // result.
        loadKeys();
      }
    } else {
      if (ImGui::Button((m_View->translate("Optimize") + "##pl").c_str())) {
        Application *application = m_View->m_Application;
        nfo.optimizer->setParameter(application != nullptr ? application->m_Root : Application::TreePtr(),
                                    m_ParameterNfo);
      }
      ImGui::SameLine();
    }
  }
  // These calls refer to the current window, so they must come before its End.
  const ImVec2 position = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  m_PanelPosition = Cadmo::Math::v2i(static_cast<int>(position.x), static_cast<int>(position.y));
  m_PanelSize = Cadmo::Math::v2i(static_cast<int>(size.x), static_cast<int>(size.y));
  ImGui::End();
  Styles::pop();
  // Reached after a discard or once the last key is erased. buildTexels requires a key, so editing
  // cannot go on.
  if (nfo.key_values.empty() && nfo.key_ratios.empty()) {
    nfo.key_values_display_only = false;
    return true;
  }
  return finished;
}

// Shows the height above the scene's bottom but looks the value up at the absolute height: with
// the bottom at 10, h = 12.5 reads 2.500 mm.
std::string PerLayerEditingContext::hoverText(float h) const
{
  const ParameterNfo &nfo = *m_ParameterNfo;
  const float zmin = m_View->m_BoundingBox.mins[2];
  std::string text = "[ " + fixed(h - zmin, 3) + " mm ]\n" + m_View->translate("value") + " = ";
  if (nfo.type == Types::e_Tuple) {
    Cadmo::Math::Tuple<float, 5> ratios(0.0f);
    EnumerableSettings::ratiosAtHeight(ratios, h, m_ParameterNfo);
    text += "(";
    for (int i = 0; i < nfo.num_values; ++i) {
      text += (i > 0 ? ", " : "") + fixed(ratios[i], 2);
    }
    text += ")";
  } else {
    double value = EnumerableSettings::valueAtHeight(h, m_ParameterNfo);
    if (nfo.type == Types::e_Bool) {
      // Values between two keys are interpolated, and a switch can only be 0 or 1.
      value = std::round(value);
    }
    text += fixed(value, 3) + " " + settingUnitSuffix(nfo.quantity);
  }
  return text;
}

// The point hovered in the scene has priority; otherwise the mouse must be over the colour bar,
// whose row gives the height. Elsewhere no tooltip appears.
void PerLayerEditingContext::drawHoverInfo()
{
  float zmin, zmax;
  sceneBox(zmin, zmax);
  float h;
  if (m_View->m_HoverValid) {
    h = m_View->m_HoverPoint[2];
  } else {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (mouse.x < m_BarBox[0] || mouse.x > m_BarBox[2] || mouse.y < m_BarBox[1] || mouse.y > m_BarBox[3]) {
      return;
    }
    h = heightAt(mouse.y, zmin, zmax);
  }
  Styles::push("tooltip");
  // Passed as an argument and not as the format, so a percent sign in the text is printed as it
  // is.
  ImGui::SetTooltip("%s", hoverText(h).c_str());
  Styles::pop();
}
