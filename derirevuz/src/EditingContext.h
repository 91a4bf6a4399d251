// EditingContext: an interactive mode of the interactive view in which one
// setting of the filament slicer is edited in the 3D view. The view (ViewUI)
// owns at most one and drives it; the context may replace the renderer's
// shading, draws a panel of its own, takes mouse buttons over the model and
// shows hover information. Positions and sizes in pixels.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"
#include "ParameterNfo.h"

class SceneRenderer;
class ViewUI;

// Something a context may keep alive while it lives (released through its
// virtual destructor).
class EditingAttachment
{
public:
  virtual ~EditingAttachment() {}
};

class EditingContext
{
public:
  using SettingPtr = Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>;

  // Shares the setting record (its count grows by one); nothing else changes.
  EditingContext(SceneRenderer *renderer, ViewUI *view, const SettingPtr &setting);

  // ---- virtual operations, in this order ----
  // Resets the renderer's shading, then an active optimiser of the setting.
  virtual ~EditingContext();
  // Sets what the installed shading code needs, before the scene is drawn.
  virtual void bindParameters() = 0;
  // Draws this frame's panel; true when the context has finished.
  virtual bool drawInterface() = 0;
  virtual Cadmo::Math::v2i &panelPosition() { return m_PanelPosition; }
  virtual Cadmo::Math::v2i &panelSize() { return m_PanelSize; }
  // Information about the point under the mouse.
  virtual void drawHoverInfo() = 0;
  // True: the owner picks the model under the mouse every frame.
  virtual bool usesPicking() { return false; }
  virtual float reportedValue() { return -1.0f; }
  // Buttons 1 left, 2 middle, 4 right; flags 1 pressed, 2 released. True when handled.
  virtual bool onMouseButton(int x, int y, int button, int flags);
  virtual bool update() { return false; }

  const SettingPtr &setting() const { return m_ParameterNfo; }

protected:
  SceneRenderer *m_Renderer;
  ViewUI *m_View;
  SettingPtr m_ParameterNfo;
  Cadmo::Memory::Pointer::AutoPtr<EditingAttachment> m_Attachment;
  Cadmo::Math::v2i m_PanelPosition = Cadmo::Math::v2i(0, 0);
  Cadmo::Math::v2i m_PanelSize = Cadmo::Math::v2i(0, 0);
};
