// `slicer_testing`: a module for the Python tests only, never shipped. It
// reaches what `zizadovi.slicer` offers native code: the output guard, the
// translation of every native exception kind, plans queried as the FDM
// pipeline queries them, the scene of a list of brushes with a recording
// stand-in for the slicer's settings, and the nodes behind shapes (made with
// this module's own copy of the CSG builders when asked). It imports zizadovi.slicer, whose classes and
// translators it finds in the registry both share.

#include "ImplicitTesting.h"
#include "PyApplication.h"
#include "PyNativeWork.h"
#include "PyBrush.h"
#include "PyOutline.h"
#include "PySlicer.h"
#include "PyShape.h"
#include "PySlicingPlan.h"
#include "PyStdoutRedirect.h"

#include "CSGTree_script.h"
#include "KorvanScriptHost.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_tessellated.h"
#include "engine.h"

#include "Cadmo/Errors/Fatal.h"

#include <EGL/egl.h>
#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <iostream>
#include <type_traits>
#include <variant>
#include <new>
#include <memory>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

std::ostream &nativeStream(const std::string &name)
{
  if (name == "out") {
    return std::cout;
  }
  if (name == "err") {
    return std::cerr;
  }
  throw std::invalid_argument("[write] stream must be \"out\" or \"err\"");
}

// The bytes as they are, then a flush when asked.
void writeBytes(const py::bytes &data, const std::string &stream, bool flush)
{
  std::ostream &os = nativeStream(stream);
  const std::string text = data;
  os.write(text.data(), std::streamsize(text.size()));
  if (flush) {
    os.flush();
  }
}

void throwError(const std::string &kind)
{
  if (kind == "invalid_argument") throw std::invalid_argument("invalid argument");
  if (kind == "domain_error") throw std::domain_error("domain error");
  if (kind == "length_error") throw std::length_error("length error");
  if (kind == "range_error") throw std::range_error("range error");
  if (kind == "out_of_range") throw std::out_of_range("out of range");
  if (kind == "overflow_error") throw std::overflow_error("overflow error");
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "runtime_error") throw std::runtime_error("runtime error");
  if (kind == "fatal") throw Cadmo::Errors::Fatal("x %d", 3);
  // Texts holding bytes that are not UTF-8 (as a damaged file's line).
  if (kind == "fatal_bytes") throw Cadmo::Errors::Fatal("bad line '\xff\xfe' in %s", "m\xe9sh.stl");
  if (kind == "invalid_argument_bytes") throw std::invalid_argument("bad \xff value");
  if (kind == "out_of_range_bytes") throw std::out_of_range("index \xc3 out");
  if (kind == "runtime_error_bytes") throw std::runtime_error("failed \xfe");
  if (kind == "text") throw "a bare text";
  throw std::invalid_argument("[throw_error] unknown kind " + kind);
}

// Stands for a texture of the modeler in the application's texture list: says
// when it goes and whether the application's context was still there.
struct TextureProbe
{
  ~TextureProbe()
  {
    std::cout << "texture probe released, context open: " << (eglGetCurrentContext() != EGL_NO_CONTEXT ? "true" : "false")
              << std::endl;
  }
};

// The range the pipeline gets: through the planner side of the plan.
std::pair<int, int> nativeSliceRange(const PySlicingPlan &plan, double from_mm, double to_mm)
{
  return PyBindings::borrowPlan(plan).getSliceRange(from_mm, to_mm);
}

// A recorded value as Python sees it: fields as (text or None, array, box).
py::object valueObject(const PyBindings::BrushSettingValue &value)
{
  return std::visit(
      [](const auto &v) -> py::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PyBindings::BrushField>) {
          return py::make_tuple(v.packed ? py::object(py::str(*v.packed)) : py::object(py::none()), v.values,
                                v.bbox);
        } else if constexpr (std::is_base_of_v<py::object, T>) {
          return v;
        } else {
          return py::cast(v);
        }
      },
      value);
}

// The scene of the brushes and what was applied, in order: (name, kind, value),
// appended to `applied` (a new list when None) as it happens.
py::tuple unionBrushes(const py::object &brushes, py::object appliedList)
{
  py::list applied = appliedList.is_none() ? py::list() : appliedList.cast<py::list>();
  CSGTree::Holder root =
      PyBindings::getUnionBrushes(brushes, [&](const std::string &name, const PyBindings::BrushSettingValue &value) {
        applied.append(py::make_tuple(name, int(value.index()), valueObject(value)));
      });
  return py::make_tuple(PyShape(std::move(root)), applied);
}

// Every node of the shape's tree, the root first (depth-first pre-order).
std::vector<CSGTree::Holder> treeNodes(const PyShape &shape)
{
  std::vector<CSGTree::Holder> nodes{shape.node()};
  collectNodes(shape.node(), nodes);
  return nodes;
}

// A registry's stored value of one setting: its value by type, changed flag,
// per-layer values and ratios, and field.
py::dict settingState(EnumerableSettings &settings, const std::string &name)
{
  const auto s = settings.findSettingData(name);
  if (s.isNull()) {
    throw std::invalid_argument("[setting_state] unknown setting " + name);
  }
  using KI = KorvanInterface::EnumerableSettingsInterface;
  py::dict state;
  state["type"] = s->type;
  py::object value = py::none();
  if (s->rawptr != nullptr) {
    switch (s->type) {
    case KI::e_Float: value = py::float_(*static_cast<float *>(s->rawptr)); break;
    case KI::e_Int:
    case KI::e_Select: value = py::int_(*static_cast<int32_t *>(s->rawptr)); break;
    case KI::e_Bool: value = py::bool_(*static_cast<bool *>(s->rawptr)); break;
    case KI::e_String: value = py::str(*static_cast<std::string *>(s->rawptr)); break;
    case KI::e_Tuple: {
      const auto &r = *static_cast<Cadmo::Math::Tuple<float, 5> *>(s->rawptr);
      value = py::make_tuple(r[0], r[1], r[2], r[3], r[4]);
      break;
    }
    default: break;
    }
  }
  state["value"] = value;
  state["modified"] = s->modified;
  py::list keys;
  for (const auto &[z, v] : s->key_values) {
    keys.append(py::make_tuple(z, v));
  }
  state["key_values"] = keys;
  py::list ratios;
  for (const auto &[z, r] : s->key_ratios) {
    ratios.append(py::make_tuple(z, py::make_tuple(r[0], r[1], r[2], r[3], r[4])));
  }
  state["key_ratios"] = ratios;
  state["field_size"] = py::make_tuple(s->field.xsize, s->field.ysize, s->field.zsize);
  state["field"] = py::bytes(reinterpret_cast<const char *>(s->field.voxels.data()), s->field.voxels.size() * 4);
  state["field_box"] = py::make_tuple(py::make_tuple(s->field_box.mins[0], s->field_box.mins[1], s->field_box.mins[2]),
                                      py::make_tuple(s->field_box.maxs[0], s->field_box.maxs[1], s->field_box.maxs[2]));
  state["quantity"] = s->quantity;
  state["flags"] = s->flags;
  return state;
}

} // namespace

PYBIND11_MODULE(slicer_testing, m)
{
  py::module_::import("zizadovi.slicer");
  registerImplicitTesting(m);

  m.def("write", &writeBytes, py::arg("data"), py::arg("stream") = "err", py::arg("flush") = false,
        py::call_guard<PyStdoutRedirect>(), "Writes to a native stream under the call guard.");
  m.def("write_unguarded", &writeBytes, py::arg("data"), py::arg("stream") = "err", py::arg("flush") = false,
        "Writes to a native stream without redirection.");
  m.def(
      "write_lines",
      [](int count, int length, bool flush) {
        const std::string line(size_t(length > 0 ? length - 1 : 0), 'x');
        for (int i = 0; i < count; ++i) {
          std::cout << line << '\n';
          if (flush) {
            std::cout.flush();
          }
        }
      },
      py::arg("count"), py::arg("length"), py::arg("flush"), py::call_guard<PyStdoutRedirect>(),
      "Writes count lines of length bytes (newline included) to the native output under the guard.");
  m.def(
      "native_stream_good", [](const std::string &stream) { return nativeStream(stream).good(); },
      py::arg("stream"));
  m.def("throw_error", &throwError, py::arg("kind"));

  m.def("slice_range", &nativeSliceRange, py::arg("plan"), py::arg("from_mm"), py::arg("to_mm"));
  m.def(
      "slice_range_repeat",
      [](const PySlicingPlan &plan, double from_mm, double to_mm, int count) {
        std::pair<int, int> r{0, -1};
        for (int i = 0; i < count; ++i) {
          r = nativeSliceRange(plan, from_mm, to_mm);
        }
        return r;
      },
      py::arg("plan"), py::arg("from_mm"), py::arg("to_mm"), py::arg("count"));
  m.def(
      "native_slices", [](const PySlicingPlan &plan) { return PyBindings::borrowPlan(plan).m_Slices; },
      py::arg("plan"));
  // As FilamentSlicer.get_slicing_plan makes its plans: from a planner, the
  // result copied into the Python object.
  m.def(
      "plan_of_planner", [](const PySlicingPlan &plan) { return PySlicingPlan(plan.planner()); }, py::arg("plan"));
  m.def(
      "planner_holders", [](const PySlicingPlan &plan) { return plan.planner().refCount(); }, py::arg("plan"));

  // What the bindings taking an Application get (through the check they share).
  m.def(
      "application_state",
      [](PyApplication *application) {
        PyApplication &app = PyBindings::liveApplication(application);
        py::dict state;
        state["service_mode"] = app.serviceMode();
        state["py_view"] = dynamic_cast<PyView *>(app.getView().raw()) != nullptr;
        state["textures"] = app.m_Textures.size();
        state["use_plugins"] = app.m_UsePlugins;
        return state;
      },
      py::arg("application").none(false));
  // A caller's share of the view, released with the returned object.
  m.def(
      "hold_view",
      [](PyApplication *application) {
        auto *view = new Application::ViewPtr(PyBindings::liveApplication(application).getView());
        return py::capsule(view, [](void *p) { delete static_cast<Application::ViewPtr *>(p); });
      },
      py::arg("application").none(false));
  m.def(
      "add_texture_probe",
      [](PyApplication *application) {
        auto probe = std::make_shared<TextureProbe>();
        // Aliasing: the list's entry owns the probe and points at no texture.
        PyBindings::liveApplication(application).m_Textures.emplace_back(probe, nullptr);
      },
      py::arg("application").none(false), py::call_guard<PyStdoutRedirect>());

  // What a Path's path object stores: its vertex count (a closed path's
  // closing copy included) and every stored value of a per-vertex attribute.
  m.def(
      "path_vertex_count", [](const PyPath &path) { return path.path()->vertexCount(); }, py::arg("path"));
  m.def(
      "path_stored_values",
      [](const PyPath &path, const std::string &name) {
        const auto &p = path.path();
        const int a = p->perVertexAttributeIndex(name);
        std::vector<double> values(size_t(p->vertexCount()));
        for (int i = 0; i < p->vertexCount(); ++i) {
          p->perVertexAttributeValue(a, i, values[size_t(i)]);
        }
        return values;
      },
      py::arg("path"), py::arg("name"));

  // A slicer's stored value of one setting (Python has no getter).
  m.def(
      "setting_state", [](PyFilamentSlicer &slicer, const std::string &name) { return settingState(slicer, name); },
      py::arg("slicer"), py::arg("name"));
  // Every number setting (float or int) by name: (type, minimum, maximum,
  // flags, must be above 0, category), a bound None where the setting has
  // none.
  m.def(
      "number_settings",
      [](PyFilamentSlicer &slicer) {
        using KI = KorvanInterface::EnumerableSettingsInterface;
        py::dict rows;
        for (const auto &[name, nfo] : slicer.settingsMap()) {
          const ParameterNfo &s = *nfo.raw();
          if (s.rawptr == nullptr || (s.type != KI::e_Float && s.type != KI::e_Int)) {
            continue;
          }
          const auto bound = [&s](const void *cell) -> py::object {
            if (cell == nullptr) {
              return py::none();
            }
            return s.type == KI::e_Float ? py::object(py::float_(*static_cast<const float *>(cell)))
                                         : py::object(py::int_(*static_cast<const int32_t *>(cell)));
          };
          rows[py::str(name)] = py::make_tuple(s.type == KI::e_Float ? "float" : "int", bound(s.rawptr_min),
                                               bound(s.rawptr_max), s.flags, s.must_be_positive, s.category);
        }
        return rows;
      },
      py::arg("slicer"));
  // The notices of the settings files read so far that no call told yet
  // (clamped values, choices not offered), taken.
  m.def(
      "take_load_warnings", [](PyFilamentSlicer &slicer) { return slicer.takeLoadWarnings(); }, py::arg("slicer"));
  // Every setting's display text, by name (what the XML settings file writes).
  m.def(
      "settings_states",
      [](PyFilamentSlicer &slicer) {
        py::dict texts;
        for (const auto &[name, nfo] : slicer.settingsMap()) {
          texts[py::str(name)] = py::bytes(EnumerableSettings::valueText(*nfo.raw()));
        }
        return texts;
      },
      py::arg("slicer"));
  // The slicer's settings saved to a file (with its printer), and a file
  // loaded over them as it is (no defaults first): Fatal when refused.
  m.def(
      "save_settings",
      [](PyFilamentSlicer &slicer, const std::string &path) {
        return static_cast<MetricsFDM &>(slicer).saveSettings(path, slicer.m_VersionText);
      },
      py::arg("slicer"), py::arg("path"), py::call_guard<PyStdoutRedirect>());
  m.def(
      "load_settings",
      [](PyFilamentSlicer &slicer, const std::string &path) {
        PyBindings::PyNativeWork::Change change("load_settings");
        return slicer.loadSettingsOrThrow(path);
      },
      py::arg("slicer"), py::arg("path"), py::call_guard<PyStdoutRedirect>());
  // A Lua scene script run as the application runs one, with the
  // application's own FilamentSlicer (made at the first call) as the selected
  // service: (failed, error message, lines printed). The script's file is
  // 'path'; it must emit a shape (an empty scene fails).
  m.def(
      "run_lua_scene",
      [](PyApplication *application, const std::string &path) {
        Application &app = PyBindings::liveApplication(application);
        PyBindings::PyNativeWork::Change change("run_lua_scene");
        if (app.getService("FilamentSlicer").isNull()) {
          Application::ServicePtr slicer(new FilamentSlicer(&app));
          app.m_Services[slicer->name()] = slicer;
        }
        app.setCurrentService("FilamentSlicer");
        Script::HostRef host(new KorvanScriptHost(&app));
        Script script(path, host);
        const bool failed = script.run();
        py::list log;
        for (const std::wstring &line : script.log()) {
          log.append(py::str(PyUnicode_FromWideChar(line.data(), py::ssize_t(line.size())), false));
        }
        return py::make_tuple(failed, script.errorMessage(), log);
      },
      py::arg("application").none(false), py::arg("path"), py::call_guard<PyStdoutRedirect>());
  // A setting of the application's FilamentSlicer (see run_lua_scene).
  m.def(
      "service_setting_state",
      [](PyApplication *application, const std::string &name) {
        Application::ServicePtr service = PyBindings::liveApplication(application).getService("FilamentSlicer");
        auto *settings = service.isNull() ? nullptr : dynamic_cast<EnumerableSettings *>(&*service);
        if (settings == nullptr) {
          throw std::invalid_argument("[service_setting_state] the application has no FilamentSlicer");
        }
        return settingState(*settings, name);
      },
      py::arg("application").none(false), py::arg("name"));
  // A change callback that throws, on one setting of the slicer.
  m.def(
      "break_callback",
      [](PyFilamentSlicer &slicer, const std::string &name) {
        slicer.findSettingData(name)->on_change = [] { throw std::runtime_error("broken"); };
      },
      py::arg("slicer"), py::arg("name"));
  // The brushes' values applied as the slicer's methods apply them.
  m.def(
      "apply_brushes",
      [](PyFilamentSlicer &slicer, const py::object &brushes) {
        return PyShape(PyBindings::getUnionBrushes(brushes, PyBindings::settingApplier(slicer)));
      },
      py::arg("slicer"), py::arg("brushes"), py::call_guard<PyStdoutRedirect>());

  m.def("union_brushes", &unionBrushes, py::arg("brushes"), py::arg("applied") = py::none());
  m.def(
      "node_ids",
      [](const PyShape &shape) {
        std::vector<std::string> ids;
        for (const CSGTree::Holder &node : treeNodes(shape)) {
          ids.push_back(node->uniqueId().toString());
        }
        return ids;
      },
      py::arg("shape"));
  m.def(
      "node_kinds",
      [](const PyShape &shape) {
        std::vector<std::string> kinds;
        for (const CSGTree::Holder &node : treeNodes(shape)) {
          kinds.push_back(node->typeTag());
        }
        return kinds;
      },
      py::arg("shape"));
  m.def(
      "tree_text", [](const PyShape &shape) { return treeToString(shape.node()); }, py::arg("shape"));
  m.def(
      "same_node", [](const PyShape &a, const PyShape &b) { return a.node() == b.node(); }, py::arg("a"),
      py::arg("b"));
  m.def(
      "transform",
      [](const PyShape &shape) {
        py::array_t<float> r({4, 4});
        std::copy(shape.node()->transform().data(), shape.node()->transform().data() + 16, r.mutable_data());
        return r;
      },
      py::arg("shape"));
  m.def(
      "brush_number",
      [](const PyBrush &brush) {
        const auto *node = dynamic_cast<const CSGTree_brush *>(brush.node().raw());
        return node ? node->brushNumber() : -1;
      },
      py::arg("brush"));
  m.def(
      "brush_shape", [](const PyBrush &brush) { return PyShape(brush.node()); }, py::arg("brush"));
  // Made by this module's copy of the builders.
  m.def(
      "sphere", [](float radius) { return PyShape(makeSphere(radius)); }, py::arg("radius") = 1.0f);
  m.def(
      "box", [](float size) { return PyShape(makeBox(size, size, size, false)); }, py::arg("size") = 1.0f);
  // The identity text of the mesh of a sphere or cone, tessellated by the code
  // of the module that made the node.
  m.def(
      "mesh_hash",
      [](const PyShape &shape) {
        const auto *node = dynamic_cast<const CSGTree_tessellated *>(shape.node().raw());
        if (node == nullptr) {
          throw std::invalid_argument("[mesh_hash] not a sphere or cone");
        }
        node->getMesh();
        return node->hash();
      },
      py::arg("shape"));
}
