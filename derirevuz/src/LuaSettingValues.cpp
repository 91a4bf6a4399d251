// set_setting_value: scripts set the settings of the application's selected
// service: plain values, per-layer values and ratios keyed by height (mm), and
// fields from a 3D texture or from packed voxels. Every form checks all it
// needs before it changes anything, so a refused call leaves the setting as it
// was. Unknown names and values of the wrong kind are warnings printed by the
// script, not errors.
#include "LuaApplicationApi.h"

#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree_script.h"
#include "EnumerableSettings.h"
#include "ScriptHost.h"
#include "SettingValueCheck.h"
#include "View.h"

#include "Cadmo/Errors/Fatal.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using KI = KorvanInterface::EnumerableSettingsInterface;
using Setting = EnumerableSettings::NfoPtr;

constexpr float TwoPi = 6.2831853f;

Application *applicationOf(lua_State *L)
{
  const Script::HostRef host = ScriptHost::runningScript(L).host();
  return host.isNull() ? nullptr : host->application();
}

// The selected service.
Application::ServicePtr selectedService(lua_State *L)
{
  Application *application = applicationOf(L);
  if (application == nullptr || application->currentService().empty()) {
    throw Cadmo::Errors::Fatal("[set_setting_value] no service selected");
  }
  Application::ServicePtr service = application->getService(application->currentService());
  if (service.isNull()) {
    throw Cadmo::Errors::Fatal("[set_setting_value] no service selected");
  }
  return service;
}

// The setting of the selected service (empty for an unknown name).
Setting findSetting(lua_State *L, const std::string &name)
{
  return selectedService(L)->findSettingData(name);
}

void warn(lua_State *L, const std::string &text) { lua_print(L, text + "\n"); }

void warnUnknown(lua_State *L, const std::string &name)
{
  warn(L, "[set_setting_value] unknown setting '" + name + "'");
}

void warnKind(lua_State *L, const std::string &name)
{
  warn(L, "[set_setting_value] cannot set value into setting '" + name + "'. Check value type");
}

bool isType(const ParameterNfo &s, int32_t type) { return s.type == type && s.rawptr != nullptr; }

// The change callback, then the changed flag.
void finish(ParameterNfo &s, const std::string &name)
{
  if (s.on_change) {
    try {
      s.on_change();
    } catch (...) {
      throw Cadmo::Errors::Fatal("[set_setting_value] could not exectute callback function from setting '%s'.",
                                 name.c_str());
    }
  }
  s.modified = true;
}

void selectionChanged(ParameterNfo &s)
{
  if (s.callback != nullptr) {
    s.callback(s.callback_data);
  }
}

// Truncated toward zero and kept within the 32-bit range (NaN reads as 0).
int32_t truncated(float v)
{
  if (!(v == v)) {
    return 0;
  }
  const double t = std::trunc(double(v));
  return t <= -2147483648.0 ? INT32_MIN : t >= 2147483647.0 ? INT32_MAX : int32_t(t);
}

double numberOr0(const luabind::object &o)
{
  return luabind::type(o) == LUA_TNUMBER ? luabind::object_cast<double>(o) : 0.0;
}

// A number for a float or int setting: refused (an error the script reports
// with its line) when it is not finite or not above 0 where it must be;
// a clamp is reported as a warning.
template <class T> void checkNumber(lua_State *L, const ParameterNfo &s, double value, T stored)
{
  const std::string refusal = SettingValueCheck::refusal(s, value);
  if (!refusal.empty()) {
    throw Cadmo::Errors::Fatal("[set_setting_value] %s", refusal.c_str());
  }
  const std::string notice = SettingValueCheck::clampNotice(s, stored);
  if (!notice.empty()) {
    warn(L, "[set_setting_value] " + notice);
  }
}

void setNumber(lua_State *L, ParameterNfo &s, const std::string &name, double number)
{
  const float v = float(number);
  if (isType(s, KI::e_Int)) {
    checkNumber<int32_t>(L, s, number, truncated(v));
    s.storeClamped<int32_t>(truncated(v));
  } else if (isType(s, KI::e_Float)) {
    checkNumber<float>(L, s, number, v);
    s.storeClamped<float>(v);
  } else if (isType(s, KI::e_Select) && !s.selections.empty()) {
    const int32_t last = int32_t(s.selections.size()) - 1;
    const int32_t i = truncated(v);
    *static_cast<int32_t *>(s.rawptr) = i < 0 ? 0 : i > last ? last : i;
    selectionChanged(s);
  } else {
    warnKind(L, name);
    return;
  }
  finish(s, name);
}

void setString(lua_State *L, ParameterNfo &s, const std::string &name, const std::string &value)
{
  if (isType(s, KI::e_String)) {
    *static_cast<std::string *>(s.rawptr) = value;
  } else if (isType(s, KI::e_Select)) {
    auto at = std::find(s.selections.begin(), s.selections.end(), value);
    if (at == s.selections.end()) {
      Application::ServicePtr service = selectedService(L);
      if (auto *settings = dynamic_cast<EnumerableSettings *>(&*service)) {
        settings->checkSelectionText(name, value);
      }
      warn(L, "[set_setting_value] string '" + value + "' is not a valid value for setting '" + name + "'");
      return;
    }
    *static_cast<int32_t *>(s.rawptr) = int32_t(at - s.selections.begin());
    s.modified = true;
    selectionChanged(s);
  } else {
    warnKind(L, name);
    return;
  }
  finish(s, name);
}

void setBool(lua_State *L, ParameterNfo &s, const std::string &name, bool value)
{
  if (!isType(s, KI::e_Bool)) {
    warnKind(L, name);
    return;
  }
  *static_cast<bool *>(s.rawptr) = value;
  finish(s, name);
}

template <class T>
bool byHeight(const T &a, const T &b)
{
  return a.first < b.first;
}

[[noreturn]] void wrongChannels(const std::string &name, int expected, int given)
{
  throw Cadmo::Errors::Fatal("[set_setting_value] incorrect number of channels for setting '%s'. Expected %d, "
                             "given %d.",
                             name.c_str(), expected, given);
}

// The minimum z of the view's scene box; 0 without a view or with an empty box.
double sceneBottom(lua_State *L)
{
  Application *application = applicationOf(L);
  if (application == nullptr) {
    return 0.0;
  }
  Application::ViewPtr view = application->getView();
  if (view.isNull()) {
    return 0.0;
  }
  const View::Box &box = view->m_BoundingBox;
  for (int k = 0; k < 3; ++k) {
    if (!(box.mins[k] <= box.maxs[k])) {
      return 0.0;
    }
  }
  return box.mins[2];
}

void setTable(lua_State *L, ParameterNfo &s, const std::string &name, const luabind::object &value, double offset)
{
  const bool perLayer = (s.flags & KI::e_CanBePerLayer) != 0;
  if (isType(s, KI::e_Tuple)) {
    if (luabind::type(value) != LUA_TTABLE) {
      throw Cadmo::Errors::Fatal("[set_setting_value] expecting a table");
    }
    const int n = s.tupleComponents();
    if (perLayer && luabind::type(luabind::object(value[0])) == LUA_TTABLE) {
      std::vector<ParameterNfo::KeyRatio> ratios;
      for (luabind::iterator i(value), end; i != end; ++i) {
        ParameterNfo::KeyRatio record(float(numberOr0(i.key()) + offset), Cadmo::Math::Tuple<float, 5>(0.0f));
        int count = 0;
        luabind::object inner = *i;
        if (luabind::type(inner) == LUA_TTABLE) {
          for (luabind::iterator c(inner); c != end && count < 5; ++c) {
            record.second[count++] = float(numberOr0(*c));
          }
        }
        if (count != n - 1) {
          wrongChannels(name, n - 1, count);
        }
        ratios.push_back(record);
      }
      std::stable_sort(ratios.begin(), ratios.end(), byHeight<ParameterNfo::KeyRatio>);
      s.field.clear();
      s.key_ratios = std::move(ratios);
    } else {
      std::vector<float> elements;
      for (luabind::iterator i(value), end; i != end; ++i) {
        if (luabind::type(*i) != LUA_TNUMBER) {
          throw luabind::cast_failed(L, typeid(float));
        }
        elements.push_back(luabind::object_cast<float>(*i));
      }
      if (int(elements.size()) != n - 1) {
        wrongChannels(name, n - 1, int(elements.size()));
      }
      auto *tuple = static_cast<Cadmo::Math::Tuple<float, 5> *>(s.rawptr);
      for (size_t k = 0; k < elements.size() && int(k) < n; ++k) {
        (*tuple)[int(k)] = elements[k];
      }
    }
  } else if (!perLayer) {
    warnKind(L, name);
    return;
  } else {
    if (luabind::type(value) != LUA_TTABLE) {
      throw Cadmo::Errors::Fatal("[set_setting_value] expecting a table");
    }
    if (!isType(s, KI::e_Bool) && !isType(s, KI::e_Int) && !isType(s, KI::e_Float)) {
      warn(L, "[set_setting_value] cannot specify per-layer values for setting '" + name + "'");
      return;
    }
    std::vector<ParameterNfo::KeyValue> keys;
    for (luabind::iterator i(value), end; i != end; ++i) {
      keys.emplace_back(numberOr0(i.key()) + offset, numberOr0(*i));
      const std::string refusal = SettingValueCheck::refusal(s, keys.back().second);
      if (!std::isfinite(keys.back().first) || !refusal.empty()) {
        throw Cadmo::Errors::Fatal("[set_setting_value] %s",
                                   refusal.empty() ? ("per-layer height of setting '" + name +
                                                      "' must be a finite number").c_str()
                                                   : refusal.c_str());
      }
    }
    std::stable_sort(keys.begin(), keys.end(), byHeight<ParameterNfo::KeyValue>);
    s.field.clear();
    s.key_values = std::move(keys);
  }
  finish(s, name);
}

// The corners as a box; Fatal "<who>: empty field volume" when on some axis
// the minimum is not below the maximum.
Cadmo::Geometry::AAB<3, float> fieldBox(const lua_Vector &min, const lua_Vector &max)
{
  if (!(min.x < max.x) || !(min.y < max.y) || !(min.z < max.z)) {
    throw Cadmo::Errors::Fatal("[lua_set_setting_value_field]: empty field volume");
  }
  return Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(min.x, min.y, min.z), Cadmo::Math::v3f(max.x, max.y, max.z));
}

// The field setting of the name; 'who' prefixes the messages.
Setting fieldSetting(lua_State *L, const std::string &name, const char *who)
{
  Setting s = findSetting(L, name);
  if (s.isNull()) {
    throw Cadmo::Errors::Fatal("[%s] unknown setting '%s'", who, name.c_str());
  }
  if ((s->flags & KI::e_CanBeField) == 0 && s->type != KI::e_Field) {
    throw Cadmo::Errors::Fatal("[%s] setting '%s' cannot be a field (?)", who, name.c_str());
  }
  return s;
}

void storeField(ParameterNfo &s, SettingFieldGrid &&grid, const Cadmo::Geometry::AAB<3, float> &box)
{
  s.key_values.clear();
  s.field = std::move(grid);
  s.field_box = box;
  s.modified = true;
}

} // namespace

void lua_set_setting_value(lua_State *L, const std::string &name, const luabind::object &value)
{
  Setting s = findSetting(L, name);
  if (s.isNull()) {
    warnUnknown(L, name);
    return;
  }
  switch (luabind::type(value)) {
  case LUA_TNUMBER:
    setNumber(L, *s, name, luabind::object_cast<double>(value));
    break;
  case LUA_TSTRING:
    setString(L, *s, name, luabind::object_cast<std::string>(value));
    break;
  case LUA_TBOOLEAN:
    setBool(L, *s, name, luabind::object_cast<bool>(value));
    break;
  default:
    setTable(L, *s, name, value, 0.0);
    break;
  }
}

void lua_set_setting_value(lua_State *L, const std::string &name, const luabind::object &value, bool relative)
{
  Setting s = findSetting(L, name);
  if (s.isNull()) {
    warnUnknown(L, name);
    return;
  }
  setTable(L, *s, name, value, relative ? sceneBottom(L) : 0.0);
}

void lua_set_setting_value_field(lua_State *L, const std::string &name, const lua_Texture3d *texture,
                                 const lua_Vector &min, const lua_Vector &max)
{
  if (texture == nullptr) {
    throw Cadmo::Errors::Fatal("[lua_set_setting_value_field] nil texture");
  }
  const lua_Texture3d::Kind kind = texture->kind();
  if (kind != lua_Texture3d::e_R8F && kind != lua_Texture3d::e_RGB8F && kind != lua_Texture3d::e_RGBA8F) {
    throw Cadmo::Errors::Fatal("[bind_tex3d_to_setting] texture format not in r8f (i.e., single-channel 8-bit float)");
  }
  const Cadmo::Geometry::AAB<3, float> box = fieldBox(min, max);
  Setting s = fieldSetting(L, name, "lua_set_setting_value_field");

  SettingFieldGrid grid;
  grid.allocate(uint32_t(texture->w()), uint32_t(texture->h()), uint32_t(texture->d()));
  const bool degrees = s->quantity == KI::e_Angle;
  const size_t texelBytes = texture->bytesPerVoxel();
  const int n = s->num_values;
  const int kindChannels = kind == lua_Texture3d::e_R8F ? 1 : kind == lua_Texture3d::e_RGB8F ? 3 : 4;
  const int channels = kind == lua_Texture3d::e_R8F ? 1 : std::max(0, std::min(n, kindChannels));
  const uint8_t *texel = texture->shadow();
  for (size_t i = 0; i < grid.voxels.size(); ++i, texel += texelBytes) {
    Cadmo::Math::v4b &voxel = grid.voxels[i];
    if (degrees) {
      const uint8_t t = texel[0];
      const float a = float(t) * TwoPi / 255.0f;
      voxel[0] = t;
      voxel[1] = uint8_t((std::cos(a) * 0.5f + 0.5f) * 255.0f);
      voxel[2] = uint8_t((std::sin(a) * 0.5f + 0.5f) * 255.0f);
    } else {
      for (int c = 0; c < channels; ++c) {
        voxel[c] = texel[c];
      }
    }
  }
  storeField(*s, std::move(grid), box);
}

void lua_set_setting_value_field(lua_State *L, const std::string &name, const std::string &packed,
                                 const lua_Vector &size, const lua_Vector &min, const lua_Vector &max)
{
  const Cadmo::Geometry::AAB<3, float> box = fieldBox(min, max);
  Setting s = fieldSetting(L, name, "bind_tex3d_to_setting");

  // Whole sizes of at least 1, at most 2^31 bytes of voxels in all.
  const float sizes[3] = {size.x, size.y, size.z};
  uint64_t count = 1;
  for (float v : sizes) {
    if (!(v >= 1.0f && v <= 2147483648.0f && std::trunc(v) == v)) {
      throw Cadmo::Errors::Fatal("[bind_tex3d_to_setting] invalid field size %g x %g x %g", double(size.x),
                                 double(size.y), double(size.z));
    }
    count *= uint64_t(v);
    if (count * 4 > (uint64_t(1) << 31)) {
      throw Cadmo::Errors::Fatal("[bind_tex3d_to_setting] invalid field size %g x %g x %g", double(size.x),
                                 double(size.y), double(size.z));
    }
  }
  SettingFieldGrid grid;
  grid.allocate(uint32_t(sizes[0]), uint32_t(sizes[1]), uint32_t(sizes[2]));
  unpackSettingBytes(packed, grid.voxels.data(), grid.voxels.size() * sizeof(Cadmo::Math::v4b));
  storeField(*s, std::move(grid), box);
}

void bindSettingValueApi(lua_State *L)
{
  using namespace luabind;
  using Plain = void (*)(lua_State *, const std::string &, const object &);
  using Relative = void (*)(lua_State *, const std::string &, const object &, bool);
  using FromTexture = void (*)(lua_State *, const std::string &, const lua_Texture3d *, const lua_Vector &,
                               const lua_Vector &);
  using FromPacked = void (*)(lua_State *, const std::string &, const std::string &, const lua_Vector &,
                              const lua_Vector &, const lua_Vector &);
  module(L)[(
    def("set_setting_value", static_cast<Plain>(&lua_set_setting_value)),
    def("set_setting_value", static_cast<Relative>(&lua_set_setting_value)),
    def("set_setting_value", static_cast<FromTexture>(&lua_set_setting_value_field)),
    def("set_setting_value", static_cast<FromPacked>(&lua_set_setting_value_field))
  )];
}
