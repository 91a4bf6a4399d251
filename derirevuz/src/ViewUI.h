// ViewUI: the interactive view. Adds to View the editing context it owns and
// drives (at most one), the screen-quad drawer, the model-press flags that keep
// a press on the model from rotating the view, the file choosers, the delayed
// tooltip, the toolbar flag, the five base colours of the mixed filaments
// (RGB in [0, 1]) and a message text. Pixels, origin at the bottom left for GL
// rectangles and at the top left for the interface.
#pragma once

#include <memory>
#include <string>

#include "DelayedTooltip.h"
#include "EditingContext.h"
#include "FileDialogs.h"
#include "View.h"

class ViewUI : public View
{
public:
  explicit ViewUI(Application *application);
  ~ViewUI() override;

  // Takes 'context' (may be null); a context already held is deleted first.
  void setEditingContext(EditingContext *context);
  EditingContext *editingContext() const { return m_EditingContext.get(); }

  // Draws the 2D 'texture' over the rectangle whose lower-left corner is
  // (x, y): the texture's width runs from the bottom to the top. The viewport
  // is restored and the depth test left enabled.
  void drawTexture(unsigned texture, int x, int y, int width, int height);
  // Button 1 only: a press on the model (hovered, no interface window under
  // the mouse) sets both model-press flags, anything else clears them.
  void updateModelDrag(int button, int flags);

  // The file choosers; "" without a FileDialogs object (a cancelled choice).
  std::string openFileDialog(std::string defaultPath, const char *filter, bool flag);
  std::string saveFileDialog(std::string defaultPath, const char *filter);
  std::string chooseFolderDialog(std::string defaultPath);

  // The interface pass of the editing context, inside an ImGui frame: update,
  // the context's panel (deleted when it has finished), then the hover
  // information when the mouse is over the 3D area.
  void drawEditingInterface();

  // Pixels reserved at the left edge of the 3D area.
  int leftOffset() const { return m_ViewportOrigin[0]; }
  // An interface text in the application's current language.
  std::string translate(const std::string &text) const;

  // Before the scene: the context's shading parameters.
  void onBeforeRender() override;
  // The context sees every button event first.
  void onMouseButton(int x, int y, int button, int flags) override;

  // Model-press flags: the first is View's rotation suppression.
  bool &modelPressed() { return m_SuppressRotation; }
  bool m_ModelDrag = false;
  FileDialogs *m_FileDialogs = nullptr;
  DelayedTooltip m_DelayedTooltip;
  // The toolbar takes one more text line at the top.
  bool m_ToolbarVisible = false;
  // Keep the editing context when the settings panel changes it.
  bool m_KeepEditingContext = false;
  Cadmo::Math::v3f m_BaseColors[5];
  std::string m_Message;

private:
  struct ScreenQuad;
  std::shared_ptr<ScreenQuad> m_ScreenQuad;
  std::unique_ptr<EditingContext> m_EditingContext;
};
