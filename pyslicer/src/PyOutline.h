// The native side of the Python `Outline`, `Contour` and `Path`: planar
// geometry stored on an integer grid of `fp_per_int` millimetres per unit and
// shown to Python in millimetres, as float32 (n, 2) arrays. A closed path's
// stored closing vertex is never shown.
#pragma once

#include "PyExport.h"

#include "Cadmo/Memory/Pointer.h"
#include "IPath.h"
#include "Slicer.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace PyBindings {

struct JobFrame;

using PointArray = pybind11::array_t<float, pybind11::array::forcecast>;
using ValueArray = pybind11::array_t<double, pybind11::array::forcecast>;

} // namespace PyBindings

class ZZ_PY_LOCAL PyOutline
{
public:
  virtual ~PyOutline();
  virtual bool isClosed() const = 0;
  virtual pybind11::array_t<float> getPoints() const = 0;
  virtual void setPoints(const PyBindings::PointArray &points, bool isClosed) = 0;

  float fpPerInt() const { return m_FpPerInt; }

  // Where the outline's grid points lie in the model: the frame of the job
  // that made it (FilamentSlicer.slice, FilamentSlicer.process); none for an
  // outline made in Python.
  const std::shared_ptr<const PyBindings::JobFrame> &frame() const { return m_Frame; }
  void setFrame(std::shared_ptr<const PyBindings::JobFrame> frame) { m_Frame = std::move(frame); }

protected:
  // Throws std::invalid_argument unless fpPerInt is positive and finite.
  explicit PyOutline(float fpPerInt);

  // Millimetres to grid units: single-precision division, halves away from
  // zero. Checks the shape ("arg must be an Nx2 numpy array") and that every
  // unit fits 32 bits before returning anything.
  template <class Out> void toUnits(const PyBindings::PointArray &points, Out &&out) const;

  float m_FpPerInt;
  std::shared_ptr<const PyBindings::JobFrame> m_Frame;
};

// One closed contour of one brush in one slice, the slicer's record as it is.
class ZZ_PY_LOCAL PyContour : public PyOutline
{
public:
  PyContour(const PyBindings::PointArray &vertices, int32_t brush, float fpPerInt);
  // Takes the slicer's record over.
  PyContour(SliceContour &&contour, float fpPerInt);

  bool isClosed() const override { return m_Closed; }
  pybind11::array_t<float> getPoints() const override;
  // 'isClosed' is ignored: a contour is always closed.
  void setPoints(const PyBindings::PointArray &points, bool isClosed) override;

  int32_t brush() const { return m_Contour.brush; }
  const SliceContour &contour() const { return m_Contour; }

private:
  bool m_Closed = true;
  SliceContour m_Contour;
};

// One toolpath: an editable plugin path object of its own.
class ZZ_PY_LOCAL PyPath : public PyOutline
{
public:
  using PathPtr = Cadmo::Memory::Pointer::AutoPtr<KorvanInterface::IPath>;

  PyPath(const PyBindings::PointArray &points, bool isClosed, float fpPerInt, int32_t tool, uint32_t type);
  // A copy of a layer's path: later edits never reach the layer.
  PyPath(const PathPtr &path, float fpPerInt);

  bool isClosed() const override { return m_Path->isCyclic(); }
  pybind11::array_t<float> getPoints() const override;
  // At least 2 points; per-vertex values follow the new vertices (old closing
  // value dropped, new points 0.0, a closed path's closing copy from vertex 0).
  void setPoints(const PyBindings::PointArray &points, bool isClosed) override;

  int32_t tool() const { return m_Path->getTool(); }
  void setTool(int32_t tool);
  uint32_t type() const { return uint32_t(m_Path->getType()); }
  void setType(uint32_t type);

  // Points without the closing copy.
  int pointCount() const;

  pybind11::list pathAttributes() const;
  int addPathAttribute(const std::string &name);
  pybind11::object pathAttributeValue(const std::string &name) const;
  void setPathAttributeValue(const std::string &name, double value);

  pybind11::list perVertexAttributes() const;
  int addPerVertexAttribute(const std::string &name);
  pybind11::object perVertexAttributeValues(const std::string &name) const;
  pybind11::object perVertexAttributeValue(const std::string &name, int32_t vertex) const;
  void setPerVertexAttributeValues(const std::string &name, const PyBindings::ValueArray &values);
  void setPerVertexAttributeValue(const std::string &name, int32_t vertex, double value);

  const PathPtr &path() const { return m_Path; }

private:
  void makeEditable();
  // The refusals name the calling method ('who').
  void checkVertex(int32_t vertex, const char *who) const;
  int perVertexIndexOrThrow(const std::string &name, const char *who) const;

  PathPtr m_Path;
};

namespace PyBindings {

// Registers Outline, Contour, Path and Path.Type, in that order.
void registerOutlines(pybind11::module_ &m);

} // namespace PyBindings
