// The application's own Lua functions: the class AAB and load, bbox,
// set_brush_color, screenshot and volume_and_com (set_setting_value has a file
// of its own). Lengths in scene units (mm).
#include "KorvanScriptHost.h"

#include "Application.h"
#include "ApplicationService.h"
#include "CSGTree_brush.h"
#include "CSGTree_implicit.h"
#include "CSGTree_mesh.h"
#include "CSGTree_script.h"
#include "CSGTree_tessellated.h"
#include "CSGTreeVisitor.h"
#include "DexelBuffer.h"
#include "LuaApplicationApi.h"
#include "View.h"
#include "luabindings.h"
#include "meshops/CSGTreeMeshOps.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <utility>
#include <vector>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

// ---- AAB ----

lua_AAB::lua_AAB() : box() {}

lua_Vector lua_AAB::minCorner() const { return lua_Vector(box.mins[0], box.mins[1], box.mins[2], 0.0f); }
lua_Vector lua_AAB::maxCorner() const { return lua_Vector(box.maxs[0], box.maxs[1], box.maxs[2], 0.0f); }

lua_Vector lua_AAB::center() const
{
  return lua_Vector((box.mins[0] + box.maxs[0]) / 2.0f, (box.mins[1] + box.maxs[1]) / 2.0f,
                    (box.mins[2] + box.maxs[2]) / 2.0f, 0.0f);
}

lua_Vector lua_AAB::extent() const
{
  return lua_Vector(box.maxs[0] - box.mins[0], box.maxs[1] - box.mins[1], box.maxs[2] - box.mins[2], 0.0f);
}

bool lua_AAB::empty() const
{
  for (int k = 0; k < 3; ++k) {
    if (!(box.mins[k] < box.maxs[k])) {
      return true;
    }
  }
  return false;
}

void lua_AAB::enlarge(float d)
{
  for (int k = 0; k < 3; ++k) {
    box.mins[k] -= d;
    box.maxs[k] += d;
  }
}

// ---- functions ----

namespace {

// The application of the running script's host; null when there is none.
Application *applicationOf(lua_State *L)
{
  Script &script = ScriptHost::runningScript(L);
  const Script::HostRef host = script.host();
  return host.isNull() ? nullptr : host->application();
}

void growByMesh(lua_AAB::Box &box, const Cadmo::Mesh::TriangleMesh &mesh, const m4x4f &m)
{
  const uint32_t n = mesh.numVertices();
  for (uint32_t i = 0; i < n; ++i) {
    const v3f p = m.mulPoint(mesh.position(i));
    for (int k = 0; k < 3; ++k) {
      box.mins[k] = std::min(box.mins[k], p[k]);
      box.maxs[k] = std::max(box.maxs[k], p[k]);
    }
  }
}

// The copy's implicit shapes take the script lines of the shapes they copy,
// so that a failed program names the line that made the shape. 'copy' has
// the structure of 'master'.
void copyImplicitLines(Script &script, const CSGTree::Holder &master, const CSGTree::Holder &copy)
{
  std::vector<std::pair<CSGTree::Holder, CSGTree::Holder>> pending;
  pending.emplace_back(master, copy);
  while (!pending.empty()) {
    auto [m, c] = std::move(pending.back());
    pending.pop_back();
    if (dynamic_cast<const CSGTree_implicit *>(c.raw()) != nullptr && script.nodeLine(m) >= 0) {
      script.setNodeLine(c, script.nodeLine(m));
    }
    const int n = std::min(m->getNumChildren(), c->getNumChildren());
    for (int i = 0; i < n; ++i) {
      const CSGTree::Holder &a = m->getChild(i);
      const CSGTree::Holder &b = c->getChild(i);
      if (!a.isNull() && !b.isNull()) {
        pending.emplace_back(a, b);
      }
    }
  }
}

} // namespace

luabind::object lua_load_shape(lua_State *L, const std::string &path)
{
  if (!Cadmo::System::File::exists(path)) {
    throw Cadmo::Errors::Fatal("[load] file '%s' not found", path.c_str());
  }
  Script &script = ScriptHost::runningScript(L);
  script.trackFile(path);
  Script::LoadedFile &entry = script.loadedFileEntry(path);
  if (entry.shape.isNull()) {
    std::string extension = Cadmo::System::File::extractExtension(path);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (Cadmo::Mesh::TriangleMeshFormatManager::instance().hasPlugin(extension.c_str())) {
      std::cerr << Cadmo::System::Console::white << "[LUA-loading] " << path << "\n"
                << Cadmo::System::Console::gray << std::flush;
      // A file that does not read is the script's error, with its cause.
      entry.shape = loadMeshFileOrThrow(path);
    }
  }
  if (entry.shape.isNull()) {
    return luabind::globals(L)["Void"];
  }
  // One mesh for every load of an unchanged file: not charged to the script's
  // memory once per call.
  script.recordNodeLine(entry.shape);
  return luabind::object(L, lua_Shape(&script, entry.shape));
}

lua_AAB lua_bbox(lua_State *L, lua_Shape *s)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[bbox] nil shape");
  }
  lua_AAB result;
  const CSGTree::Holder &node = s->tree;
  if (const auto *mesh = dynamic_cast<const CSGTree_mesh *>(node.raw())) {
    if (!mesh->mesh().isNull()) {
      growByMesh(result.box, *mesh->mesh(), node->transform());
    }
  } else if (const auto *tessellated = dynamic_cast<const CSGTree_tessellated *>(node.raw())) {
    const t_MeshPtr unit = tessellated->getMesh();
    if (!unit.isNull()) {
      growByMesh(result.box, *unit, node->transform());
    }
  } else {
    CSGTree::Holder copy(cloneTree(node));
    copyImplicitLines(ScriptHost::runningScript(L), node, copy);
    CSGTree::Holder brush(new CSGTree_brush(copy, 0));
    Cadmo::Geometry::AAB<3, float> tight;
    {
      // The buffer goes at once; only the tight box is kept.
      Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer = rasterizeSceneAtVoxelSize(brush, 0.1f, tight);
    }
    for (int k = 0; k < 3; ++k) {
      if (!(tight.mins[k] < tight.maxs[k])) {
        tight.mins = v3f(0.0f);
        tight.maxs = v3f(0.0f);
        break;
      }
    }
    result.box = tight;
  }
  return result;
}

luabind::object lua_volume_and_com(lua_State *L, lua_Shape *s)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[lua_volume_and_com] nil shape as input");
  }
  CSGTree::Holder brush(new CSGTree_brush(s->tree, 0));
  Cadmo::Geometry::AAB<3, float> tight;
  DexelBuffer::VolumeAndCenter v;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer = rasterizeSceneAtVoxelSize(brush, 0.1f, tight);
  if (!buffer.isNull()) {
    v = buffer->computeVolumeAndCenterOfMass();
  }
  luabind::object result = luabind::newtable(L);
  result[1] = v.volume;
  result[2] = v.x;
  result[3] = v.y;
  result[4] = v.z;
  return result;
}

void lua_set_brush_color(lua_State *L, int brush, float r, float g, float b)
{
  if (unsigned(brush) > 255u) {
    throw Cadmo::Errors::Fatal("[set_brush_color] brush id is currently limited to the range 0-255");
  }
  Script &script = ScriptHost::runningScript(L);
  Cadmo::Memory::Pointer::AutoPtr<KorvanScriptHost> host = script.host().cast<KorvanScriptHost>();
  const auto unit = [](float c) { return c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f; };
  host->setBrushColor(brush, v3f(unit(r), unit(g), unit(b)));
}

void lua_screenshot(lua_State *L)
{
  // Without an application or a view there is nobody to take the picture.
  Application *application = applicationOf(L);
  if (application == nullptr) {
    return;
  }
  Application::ViewPtr view = application->getView();
  if (!view.isNull()) {
    view->m_ScreenshotRequested = true;
  }
}

namespace {

// The global load: a path (a string) goes to the mesh loader, anything else
// to Lua's own load (a chunk from a reader function), which scripts keep.
// Upvalues: Lua's load (may be nil), the mesh loader.
int dispatchLoad(lua_State *L)
{
  const int n = lua_gettop(L);
  int which = lua_type(L, 1) == LUA_TSTRING || lua_isnil(L, lua_upvalueindex(1)) ? 2 : 1;
  lua_pushvalue(L, lua_upvalueindex(which));
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  return lua_gettop(L);
}

} // namespace

void KorvanScriptHost::bindApplicationApi(lua_State *L)
{
  using namespace luabind;
  lua_getglobal(L, "load");
  module(L)[(
    class_<lua_AAB>("AAB")
      .def("min_corner", &lua_AAB::minCorner)
      .def("max_corner", &lua_AAB::maxCorner)
      .def("center", &lua_AAB::center)
      .def("extent", &lua_AAB::extent)
      .def("empty", &lua_AAB::empty)
      .def("enlarge", &lua_AAB::enlarge),
    def("load", &lua_load_shape),
    def("bbox", &lua_bbox),
    def("set_brush_color", &lua_set_brush_color),
    def("screenshot", &lua_screenshot),
    def("volume_and_com", &lua_volume_and_com)
  )];
  lua_getglobal(L, "load");
  lua_pushcclosure(L, &dispatchLoad, 2);
  lua_setglobal(L, "load");
  bindSettingValueApi(L);
}
