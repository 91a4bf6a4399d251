/*
 * Adapts a ViewUI to the InteractiveView interface by forwarding each call to the view or reading
 * its public fields. The adapter keeps no state besides the view pointer, so several adapters of
 * one view agree.
 */
#include "ViewUIServiceAccess.h"

#include "PerLayerEditingContext.h"
#include "SupportPointsEditingContext.h"
#include "ViewUI.h"

namespace {

// Holds a plain pointer without owning the view, so an adapter must not outlive it.
class ViewUIAccess : public InteractiveView
{
public:
  explicit ViewUIAccess(ViewUI *view) : m_View(view) {}
  bool keepsEditingContext() const override { return m_View->m_KeepEditingContext; }
  void setMessage(const std::string &text) override { m_View->m_Message = text; }
  // The active context goes before the new one is made (both change the
  // renderer's shading).
  void editSupportPoints(const NfoPtr &points) override
  {
    // The argument of the next call is constructed before setEditingContext runs, so without this
    // step the old context would be deleted only after the new one exists.
    m_View->setEditingContext(nullptr);
    m_View->setEditingContext(new SupportPointsEditingContext(m_View->renderer(), m_View, points));
  }
  void editPerLayer(const NfoPtr &setting) override
  {
    m_View->setEditingContext(nullptr);
    m_View->setEditingContext(new PerLayerEditingContext(m_View->renderer(), m_View, setting));
  }
  Box sceneBox() const override { return m_View->m_BoundingBox; }
  Cadmo::Math::m4x4f projectionMatrix() const override { return m_View->projectionMatrix(); }
  Cadmo::Math::m4x4f viewMatrix() const override { return m_View->viewMatrix(); }
  bool buttonDown() const override { return m_View->m_ButtonDown; }
  FileDialogs *fileDialogs() const override { return m_View->m_FileDialogs; }
  bool modelDrag() const override { return m_View->m_ModelDrag; }

private:
  ViewUI *m_View;
};

} // namespace

std::unique_ptr<InteractiveView> interactiveViewOf(View *view)
{
  // The cast gives null for a null view as well as for a view of another type.
  ViewUI *ui = dynamic_cast<ViewUI *>(view);
  return ui == nullptr ? nullptr : std::make_unique<ViewUIAccess>(ui);
}
