// PyImplicit, the native object behind the Python `Implicit`: a `Shape` whose
// node is a GLSL implicit (CSGTree_implicit or CSGTree_implicit_solid; box in
// millimetres), with the reading of boxes, keywords and uniform values from
// Python. The two kinds differ only in the node they make and the GLSL
// function they require.
#pragma once

#include "PyShape.h"

#include "CSGTree_implicit.h"

#include <pybind11/pybind11.h>

#include <regex>
#include <string>

class PyImplicit : public PyShape
{
public:
  // The box (minimum corner, maximum corner) of 'bbox'; throws
  // "[implicit] corners must be a NumPy 3-element vector" (invalid argument)
  // or "[implicit] empty field volume" (domain error).
  static CSGTree::Box parseBox(const pybind11::tuple &bbox);

  ~PyImplicit() override;

  // The implicit node itself.
  CSGTree_implicit &implicit() const;

  // Stores each entry of 'uniforms', in order, by the first rule its value
  // satisfies (bool, float, int, list of 3, Tex3D, float or int array of 3 or
  // 4 x 4, volume tuple); an error keeps the entries stored before it.
  void setUniforms(const pybind11::dict &uniforms);

protected:
  // Takes the node, then the keywords in call order: "progressive" (its truth
  // value) and "uniforms" (through `dict`); other keywords are ignored.
  PyImplicit(CSGTree::Holder node, const pybind11::kwargs &keywords);

  // Throws std::invalid_argument with 'message' unless 'code' holds a float
  // function of one named vec3 parameter matching 'signature'.
  static void requireFunction(const std::string &code, const std::regex &signature,
                              const char *message);
};

// Code that defines `float distance(vec3 p)`.
class PyImplicitDistanceField : public PyImplicit
{
public:
  PyImplicitDistanceField(const std::string &code, const pybind11::tuple &bbox, const pybind11::kwargs &keywords);
  ~PyImplicitDistanceField() override;
};

// Code that defines `float solid(vec3 p)`, voxelised at 'voxelSize' on every
// axis (positive and finite) with 'threshold'.
class PyImplicitSolid : public PyImplicit
{
public:
  PyImplicitSolid(const std::string &code, const pybind11::tuple &bbox, float voxelSize, float threshold,
                  const pybind11::kwargs &keywords);
  ~PyImplicitSolid() override;
};

namespace PyModeler {

// `Implicit` (base: the slicer's `Shape`) with `set_uniforms`.
void registerImplicit(pybind11::module_ &m);
// implicit_distance_field and implicit_solid.
void registerImplicitFunctions(pybind11::module_ &m);

} // namespace PyModeler
