#include "PyBrush.h"

#include "PyArgumentError.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_implicit.h"
#include "engine.h"

#include <map>
#include <string>
#include <vector>

namespace py = pybind11;

PyBrush::PyBrush(uint32_t brushIndex) : m_BrushIndex(0)
{
  if (brushIndex >= uint32_t(MAX_NUMBER_OF_BRUSHES)) {
    PyBindings::throwArgumentError("[Brush] brush id is currently limited to the range 0-%d",
                                   MAX_NUMBER_OF_BRUSHES - 1);
  }
  m_BrushIndex = int32_t(brushIndex);
}

void PyBrush::emit(const PyShape &shape)
{
  if (m_Node.isNull()) {
    m_Node = makeBrush(shape.node(), m_BrushIndex);
    return;
  }
  const CSGTree_brush &brush = static_cast<const CSGTree_brush &>(*m_Node);
  m_Node = makeBrush(makeUnion(brush.child(), shape.node()), m_BrushIndex);
}

void PyBrush::clear()
{
  m_Node = CSGTree::Holder();
}

void PyBrush::record(const std::string &setting, PyBindings::BrushSettingValue value)
{
  m_Settings.insert_or_assign(setting + "_" + std::to_string(m_BrushIndex), std::move(value));
}

namespace PyBindings {

CSGTree::Holder getUnionBrushes(const py::handle &brushes, const BrushSettingApplier &apply)
{
  // Every element is checked before anything is applied; a wrong type (a
  // Shape where a Brush belongs) is a TypeError.
  if (!py::isinstance<py::sequence>(brushes) || py::isinstance<py::str>(brushes) ||
      py::isinstance<py::bytes>(brushes)) {
    throw py::type_error("[getUnionBrushes] brushes must be a list of Brush objects");
  }
  // The Python objects are held for the whole call: applying a value may run
  // Python code.
  std::vector<py::object> held;
  for (py::handle item : py::reinterpret_borrow<py::sequence>(brushes)) {
    if (!py::isinstance<PyBrush>(item)) {
      throw py::type_error("[getUnionBrushes] brushes must be a list of Brush objects");
    }
    held.push_back(py::reinterpret_borrow<py::object>(item));
  }

  std::vector<CSGTree::Holder> nodes;
  nodes.reserve(held.size());
  for (const py::object &object : held) {
    const PyBrush &brush = object.cast<const PyBrush &>();
    if (brush.node().isNull()) {
      throwArgumentError("[getUnionBrushes] brushes can't be empty (no emitted shapes)");
    }
    // Copies: the node and the values stay as they were while values are
    // applied.
    CSGTree::Holder node = brush.node();
    const std::vector<std::pair<std::string, BrushSettingValue>> settings(brush.settings().begin(),
                                                                          brush.settings().end());
    for (const auto &[name, value] : settings) {
      apply(name, value);
    }
    nodes.push_back(std::move(node));
  }
  return makeUnion(nodes);
}

CSGTree::Holder sceneOfBrushes(const py::handle &brushes, const BrushSettingApplier &apply)
{
  CSGTree::Holder scene(cloneTree(getUnionBrushes(brushes, apply)));
  // The copy of an implicit shares its volumes' nodes: they get copies too.
  std::vector<CSGTree *> stack{scene.raw()};
  while (!stack.empty()) {
    CSGTree *node = stack.back();
    stack.pop_back();
    if (auto *implicit = dynamic_cast<CSGTree_implicit *>(node)) {
      const std::map<std::string, CSGTree_implicit::VolumeHolder> volumes = implicit->volumes();
      for (const auto &[name, volume] : volumes) {
        if (!volume.isNull()) {
          implicit->setVolume(name, CSGTree::Holder(volume->clone()));
        }
      }
    }
    for (int i = 0; i < node->getNumChildren(); ++i) {
      if (CSGTree *child = node->getChild(i).raw()) {
        stack.push_back(child);
      }
    }
  }
  return scene;
}

} // namespace PyBindings
