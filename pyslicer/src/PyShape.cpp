/*
 * Builds, copies and destroys shapes out of line.
 */
#include "PyShape.h"

#include <utility>

PyShape::PyShape(CSGTree::Holder node) : m_Node(std::move(node)) {}

PyShape::PyShape(const PyShape &other) = default;

PyShape &PyShape::operator=(const PyShape &other) = default;

// Being out of line anchors the vtable here.
PyShape::~PyShape() = default;
