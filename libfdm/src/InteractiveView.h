// InteractiveView: what the slicer service's actions and panels use of an
// interactive view (the application shell's ViewUI): its flag that keeps the
// current editing context, its message text, the opening of the support-point
// and per-layer editors, the box of the scene it shows (mm), and for the
// panels its camera (row-major matrices), its mouse-button and model-drag
// flags and its file dialogs. The host hands it out (ApplicationApplicationServiceHost::interactiveView).
#pragma once

#include <string>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Memory/Pointer.h"

class FileDialogs;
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
  // The view's camera, for drawing over its scene.
  virtual Cadmo::Math::m4x4f projectionMatrix() const = 0;
  virtual Cadmo::Math::m4x4f viewMatrix() const = 0;
  // Set while a mouse button is down in the view.
  virtual bool buttonDown() const = 0;
  // The host's file dialogs (null: every choice is cancelled).
  virtual FileDialogs *fileDialogs() const { return nullptr; }
  // Set while a press on the model drags it (handed to the path previewers).
  virtual bool modelDrag() const { return false; }
};
