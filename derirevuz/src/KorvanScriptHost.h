// KorvanScriptHost: the application's script host. Adds to ScriptHost the
// colours of the 256 brushes (red, green, blue in [0, 1]) and the binders of the
// application's own Lua functions (and, in service mode, of the slicing
// service's functions).
#pragma once

#include "ScriptHost.h"

#include "Cadmo/Math/Tuple.h"

#include <array>
#include <functional>
#include <string>

class KorvanScriptHost : public ScriptHost
{
public:
  // The interface colour registry: (group, entry) -> red, green, blue, alpha;
  // all zeros for a missing group or entry.
  using ColorLookup = std::function<std::array<float, 4>(const std::string &group, const std::string &entry)>;

  static constexpr int e_NumBrushes = 256;

  // Binders: scene API, tweaks, application functions, and the service
  // functions when 'serviceMode' (the application's service-mode flag) is set.
  explicit KorvanScriptHost(Application *application, bool serviceMode = false);
  ~KorvanScriptHost() override;

  // The colour of a brush 0 to 255 (Fatal outside that range).
  const Cadmo::Math::v3f &brushColor(int brush) const;
  void setBrushColor(int brush, const Cadmo::Math::v3f &color);
  int numBrushColors() const { return m_NumColors; }
  bool serviceMode() const { return m_ServiceMode; }

  // Fills the colour table: the random colour table, the five fixed first
  // colours, then non-black entries of the "brushes" group of the interface
  // colour registry.
  void initBrushColors();

  // The application's Lua functions (the class AAB, load, bbox,
  // set_brush_color, screenshot, volume_and_com, set_setting_value); defined
  // with them (LuaApplicationFunctions.cpp).
  static void bindApplicationApi(lua_State *L);
  // The service-mode functions (clear_brush, load_settings, set_service,
  // run_service; KorvanScriptHostService.cpp).
  static void bindServiceApi(lua_State *L);

  // The interface colour registry the brush colours are read from; until the
  // interface installs its registry, every look-up reads as all zeros.
  static void setInterfaceColorLookup(const ColorLookup &lookup);
  static std::array<float, 4> lookupInterfaceColor(const std::string &group, const std::string &entry);

private:
  Cadmo::Math::v3f *m_Colors;
  int m_NumColors;
  int m_ColorCapacity;
  bool m_ServiceMode;
};
