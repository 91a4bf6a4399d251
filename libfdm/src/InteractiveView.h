// InteractiveView: what the slicer service's actions use of an interactive
// view (the application shell's ViewUI): its flag that keeps the current
// editing context, its message text, the opening of the support-point and
// per-layer editors, and the box of the scene it shows (mm). The shell
// installs the conversion from its views (FilamentSlicer::setInteractiveViewCast).
#pragma once

#include <string>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"

struct ParameterNfo;

class InteractiveView
{
public:
  using NfoPtr = Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>;
  using Box = Cadmo::Geometry::AAB<3, float>;

  virtual ~InteractiveView() = default;
  // True while the view keeps its current editing context.
  virtual bool keepsEditingContext() const = 0;
  // The message the view shows (already translated).
  virtual void setMessage(const std::string &text) = 0;
  // Replace the active editing context by an editor of the point list
  // 'points', or of the per-layer values of 'setting'.
  virtual void editSupportPoints(const NfoPtr &points) = 0;
  virtual void editPerLayer(const NfoPtr &setting) = 0;
  virtual Box sceneBox() const = 0;
};
