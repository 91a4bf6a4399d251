// set_setting_value: scripts set the settings of the application's selected
// service: plain values, per-layer values and ratios keyed by height (mm), and
// fields from a 3D texture or from packed voxels. The forms themselves are
// SettingValues (shared with Python); here Lua values become their arguments,
// and what a form refuses (a value that is not finite, a text or number that
// names no choice, a value of the wrong kind, ...) becomes a Lua error. An
// unknown name is a warning printed by the script, with the script's file and
// line and the nearest names.
#include "LuaApplicationApi.h"

#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree_script.h"
#include "EnumerableSettings.h"
#include "LuaLimits.h"
#include "MetricsFDM.h"
#include "ScriptHost.h"
#include "SettingValueCheck.h"
#include "SettingValues.h"
#include "View.h"

#include "Cadmo/Errors/Fatal.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace {

using KI = KorvanInterface::EnumerableSettingsInterface;
using Setting = EnumerableSettings::NfoPtr;
using SettingValues::Caller;
using SettingValues::Notice;
using SettingValues::Problem;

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

void printWarning(lua_State *L, const std::string &text) { lua_print(L, text + "\n"); }

// Warnings through the script's print, refusals as errors the script reports
// with its line. 'fieldWho' names the field form in its messages.
class LuaReporter : public SettingValues::Reporter
{
public:
  explicit LuaReporter(lua_State *L, const char *fieldWho = "lua_set_setting_value_field")
    : m_L(L), m_FieldWho(fieldWho)
  {
  }

  void warn(const Notice &n) override
  {
    switch (n.problem) {
    case Problem::Clamped:
      printWarning(m_L, "[set_setting_value] " + n.detail);
      return;
    case Problem::WrongKind:
      throw Cadmo::Errors::Fatal("[set_setting_value] %s", n.detail.c_str());
    case Problem::NoPerLayer:
      printWarning(m_L, "[set_setting_value] cannot specify per-layer values for setting '" + n.name + "'");
      return;
    default:
      refuse(n);
    }
  }

  void refuse(const Notice &n) override
  {
    const char *name = n.name.c_str();
    switch (n.problem) {
    case Problem::BadNumber:
    case Problem::BadText:
    case Problem::NotAChoice:
      throw Cadmo::Errors::Fatal("[set_setting_value] %s", n.detail.c_str());
    case Problem::CallbackFailed:
      throw Cadmo::Errors::Fatal("[set_setting_value] could not exectute callback function from setting '%s'.", name);
    case Problem::ChannelCount:
      throw Cadmo::Errors::Fatal("[set_setting_value] incorrect number of channels for setting '%s'. Expected %d, "
                                 "given %d.",
                                 name, n.expected, n.given);
    case Problem::EmptyFieldVolume:
      throw Cadmo::Errors::Fatal("[lua_set_setting_value_field]: empty field volume");
    case Problem::UnknownField:
      throw Cadmo::Errors::Fatal("[%s] unknown setting '%s'", m_FieldWho, name);
    case Problem::NotAField:
      throw Cadmo::Errors::Fatal("[%s] setting '%s' cannot be a field (?)", m_FieldWho, name);
    case Problem::FieldSizeNotWhole:
    case Problem::FieldTooLarge:
      throw Cadmo::Errors::Fatal("[bind_tex3d_to_setting] invalid field size %s", n.detail.c_str());
    default:
      return;
    }
  }

private:
  lua_State *m_L;
  const char *m_FieldWho;
};

// A key or value of a per-layer table: a number, else Fatal naming what it is.
double perLayerNumber(const std::string &name, const luabind::object &o, const char *what)
{
  if (luabind::type(o) == LUA_TNUMBER) {
    return luabind::object_cast<double>(o);
  }
  std::string given = std::string("a ") + lua_typename(o.interpreter(), luabind::type(o));
  if (luabind::type(o) == LUA_TSTRING) {
    given = "the string '" + luabind::object_cast<std::string>(o) + "'";
  } else if (luabind::type(o) == LUA_TBOOLEAN) {
    given = luabind::object_cast<bool>(o) ? "true" : "false";
  }
  throw Cadmo::Errors::Fatal("[set_setting_value] per-layer values of setting '%s' are numbers keyed by heights "
                             "(numbers, mm), not %s as a %s",
                             name.c_str(), given.c_str(), what);
}

[[noreturn]] void expectingTable() { throw Cadmo::Errors::Fatal("[set_setting_value] expecting a table"); }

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

// Per-layer ratios: every (height, table of numbers) pair in traversal order,
// at most five numbers each; a key or ratio that is not a number, or an entry
// that is not a table, is refused.
std::vector<SettingValues::RatioRecord> ratioRecords(const std::string &name, const luabind::object &table)
{
  std::vector<SettingValues::RatioRecord> records;
  for (luabind::iterator i(table), end; i != end; ++i) {
    SettingValues::RatioRecord record;
    record.z = perLayerNumber(name, i.key(), "key");
    luabind::object inner = *i;
    if (luabind::type(inner) != LUA_TTABLE) {
      perLayerNumber(name, inner, "table of ratios");
    }
    for (luabind::iterator c(inner); c != end && record.channels.size() < 5; ++c) {
      record.channels.push_back(float(perLayerNumber(name, *c, "ratio")));
    }
    records.push_back(std::move(record));
  }
  return records;
}

// A tuple's elements: each value must be a number (luabind's cast error).
std::vector<float> tupleElements(lua_State *L, const luabind::object &table)
{
  std::vector<float> elements;
  for (luabind::iterator i(table), end; i != end; ++i) {
    if (luabind::type(*i) != LUA_TNUMBER) {
      throw luabind::cast_failed(L, typeid(float));
    }
    elements.push_back(luabind::object_cast<float>(*i));
  }
  return elements;
}

// Per-layer values: every (height, value) pair; a key or value that is not a
// number is refused.
SettingValues::KeyValues keyValues(const std::string &name, const luabind::object &table)
{
  SettingValues::KeyValues keys;
  for (luabind::iterator i(table), end; i != end; ++i) {
    keys.emplace_back(perLayerNumber(name, i.key(), "key"), perLayerNumber(name, *i, "value"));
  }
  return keys;
}

void setTable(lua_State *L, ParameterNfo &s, const std::string &name, const luabind::object &value, double offset)
{
  LuaReporter reporter(L);
  const bool table = luabind::type(value) == LUA_TTABLE;
  if (SettingValues::isTuple(s)) {
    if (!table) {
      expectingTable();
    }
    if (SettingValues::takesPerLayerValues(s) && luabind::type(luabind::object(value[0])) == LUA_TTABLE) {
      SettingValues::setKeyRatios(s, name, ratioRecords(name, value), offset, Caller::Lua, reporter);
    } else {
      SettingValues::setTupleElements(s, name, tupleElements(L, value), Caller::Lua, reporter);
    }
    return;
  }
  if (SettingValues::takesPerLayerValues(s) && !table) {
    expectingTable();
  }
  SettingValues::setKeyValues(s, name, [&] { return keyValues(name, value); }, offset, reporter);
}

void corners(const lua_Vector &min, const lua_Vector &max, float lo[3], float hi[3])
{
  lo[0] = min.x, lo[1] = min.y, lo[2] = min.z;
  hi[0] = max.x, hi[1] = max.y, hi[2] = max.z;
}

} // namespace

// The notices of the settings files a call loaded (your settings for the
// printer chosen), printed by the script. (A save that failed meanwhile, of
// your settings for the printer left, was told by the settings themselves.)
class LoadWarningReport
{
public:
  LoadWarningReport(lua_State *L, const Application::ServicePtr &service)
      : m_L(L), m_Settings(dynamic_cast<MetricsFDM *>(&*service))
  {
  }
  ~LoadWarningReport()
  {
    // While an error passes, the next call reports them.
    if (m_Settings == nullptr || std::uncaught_exceptions() > 0) {
      return;
    }
    try {
      for (const std::string &warning : m_Settings->takeLoadWarnings()) {
        printWarning(m_L, warning);
      }
    } catch (...) {
      // (Only a report.)
    }
  }
  LoadWarningReport(const LoadWarningReport &) = delete;
  LoadWarningReport &operator=(const LoadWarningReport &) = delete;

private:
  lua_State *m_L;
  MetricsFDM *m_Settings;
};

// The warning of a name no setting has: where the script called, and the
// nearest names.
void warnUnknown(lua_State *L, const Application::ServicePtr &service, const std::string &name)
{
  // "<file>:<line>: ", as Lua's own messages begin, with the file's whole name.
  std::string where;
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) != 0 && lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline > 0) {
    const char *source = ar.source != nullptr && ar.source[0] == '@' ? ar.source + 1 : ar.short_src;
    where = std::string(source) + ":" + std::to_string(ar.currentline) + ": ";
  }
  printWarning(L, where + "[set_setting_value] " + SettingValueCheck::unknownName(*service, name));
}

void lua_set_setting_value(lua_State *L, const std::string &name, const luabind::object &value)
{
  const Application::ServicePtr service = selectedService(L);
  Setting s = service->findSettingData(name);
  if (s.isNull()) {
    warnUnknown(L, service, name);
    return;
  }
  const LoadWarningReport notices(L, service);
  LuaReporter reporter(L);
  switch (luabind::type(value)) {
  case LUA_TNUMBER:
    SettingValues::setNumber(*s, name, luabind::object_cast<double>(value), Caller::Lua, reporter);
    break;
  case LUA_TSTRING: {
    SettingValues::setText(*s, name, luabind::object_cast<std::string>(value),
                           dynamic_cast<EnumerableSettings *>(&*service), reporter);
    break;
  }
  case LUA_TBOOLEAN:
    SettingValues::setBool(*s, name, luabind::object_cast<bool>(value), reporter);
    break;
  default:
    setTable(L, *s, name, value, 0.0);
    break;
  }
}

void lua_set_setting_value(lua_State *L, const std::string &name, const luabind::object &value, bool relative)
{
  const Application::ServicePtr service = selectedService(L);
  Setting s = service->findSettingData(name);
  if (s.isNull()) {
    warnUnknown(L, service, name);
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
  LuaReporter reporter(L);
  float lo[3], hi[3];
  corners(min, max, lo, hi);
  const Cadmo::Geometry::AAB<3, float> box = SettingValues::fieldBox(lo, hi, reporter);
  ParameterNfo &s = SettingValues::fieldSetting(findSetting(L, name), name, reporter);

  // The texels as voxels: bytes copied as the setting's components take them,
  // or an angle byte t (t * 2pi / 255) with its cosine and sine. Four bytes a
  // voxel, charged before they are allocated.
  char what[128];
  std::snprintf(what, sizeof(what), "the field of '%s' of %d x %d x %d", name.c_str(), texture->w(), texture->h(),
                texture->d());
  const LuaMemoryBudget::Charge charge = LuaMemoryBudget::chargeCurrent(
    size_t(texture->w()) * size_t(texture->h()) * size_t(texture->d()) * sizeof(Cadmo::Math::v4b), what);
  SettingFieldGrid grid;
  grid.allocate(uint32_t(texture->w()), uint32_t(texture->h()), uint32_t(texture->d()));
  const bool degrees = s.quantity == KI::e_Angle;
  const size_t texelBytes = texture->bytesPerVoxel();
  const int n = s.num_values;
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
  SettingValues::storeField(s, std::move(grid), box);
}

void lua_set_setting_value_field(lua_State *L, const std::string &name, const std::string &packed,
                                 const lua_Vector &size, const lua_Vector &min, const lua_Vector &max)
{
  LuaReporter reporter(L, "bind_tex3d_to_setting");
  float lo[3], hi[3];
  corners(min, max, lo, hi);
  const Cadmo::Geometry::AAB<3, float> box = SettingValues::fieldBox(lo, hi, reporter);
  ParameterNfo &s = SettingValues::fieldSetting(findSetting(L, name), name, reporter);
  const float sizes[3] = {size.x, size.y, size.z};
  SettingValues::storeField(s, SettingValues::unpackField(sizes, name, packed, reporter), box);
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
