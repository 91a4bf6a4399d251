/*
 * Implements the interactive view as a thin layer over View. It keeps at most one editing context,
 * draws textures in window pixels and passes file choices to an optional dialog object. Button
 * events go to the editing context, then clear the model-press flags on a release, then reach
 * View. The editing context is also driven from the interface pass, which may delete it, and just
 * before the scene is rendered. The quad's GL objects are made on the first drawTexture call, so
 * that call and the destruction need a current GL context.
 */
#include "ViewUI.h"

#include "Application.h"
#include "GLSLSnippets.h"

#include "Cadmo/GLHelpers/GLShader.h"
#include "glimt/glimt.h"

#include <imgui.h>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

// A unit quad (0..1 in x and y) and the program that maps a texture on it.
struct ViewUI::ScreenQuad
{
  // The program must be built before the three parameters are looked up by name in it. The vertex
  // array keeps the attribute layout together with its buffer, so draw only has to bind the array.
  ScreenQuad()
  {
    const std::string version = GLSLSnippets::versionLine();
    // The texture coordinates are the quad's x and y swapped, which turns the picture: the quad
    // corner (1, 0) samples the texture at (0, 1).
    const std::string vertex = version +
                               "layout(location = 0) in vec2 mvf_vertex;\n"
                               "uniform mat4 u_Projection;\n"
                               "uniform mat4 u_Placement;\n"
                               "out vec2 v_Tex;\n"
                               "void main() {\n"
                               "  v_Tex = vec2(mvf_vertex.y, mvf_vertex.x);\n"
                               "  gl_Position = u_Projection * u_Placement * vec4(mvf_vertex, 0.0, 1.0);\n"
                               "}\n";
    const std::string fragment = version +
                                 "in vec2 v_Tex;\n"
                                 "uniform sampler2D u_Texture;\n"
                                 "out vec4 o_Color;\n"
                                 "void main() { o_Color = texture(u_Texture, v_Tex); }\n";
    shader.init(vertex.c_str(), fragment.c_str());
    projection.init(shader, "u_Projection");
    placement.init(shader, "u_Placement");
    sampler.init(shader, "u_Texture");
    // Triangle strip order: (0,0), (1,0), (0,1), (1,1). Four corners make two triangles, and
    // another order would leave part of the rectangle uncovered.
    const float corners[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  ~ScreenQuad()
  {
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
    shader.terminateNoCheck();
  }
  void draw()
  {
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
  }

  Cadmo::GLHelpers::GLShader shader;
  Cadmo::GLHelpers::GLParameter projection, placement, sampler;
  unsigned vertexArray = 0, buffer = 0;
};

// With a null application the tooltip gets no localization and translate returns its text
// unchanged.
ViewUI::ViewUI(Application *application)
    : View(application), m_DelayedTooltip(application != nullptr ? &application->localization() : nullptr)
{
  const v3f defaults[5] = {v3f(1.0f, 0.0f, 0.0f), v3f(0.0f, 1.0f, 0.0f), v3f(0.0f, 0.0f, 1.0f),
                           v3f(1.0f, 1.0f, 0.0f), v3f(0.0f, 1.0f, 1.0f)};
  for (int i = 0; i < 5; ++i) {
    m_BaseColors[i] = defaults[i];
  }
}

ViewUI::~ViewUI()
{
  // The editing context goes first, while the rest of the view is still there for its destructor.
  m_EditingContext.reset();
  m_ScreenQuad.reset();
}

void ViewUI::setEditingContext(EditingContext *context)
{
  // Emptying the pointer first means the old context is deleted before the new one is stored.
  // Passing the context already held would leave a dangling pointer.
  m_EditingContext.reset();
  m_EditingContext.reset(context);
}

std::string ViewUI::translate(const std::string &text) const
{
  if (m_Application == nullptr) {
    return text;
  }
  Localization &localization = m_Application->localization();
  return localization.translate(localization.currentLanguage(), text);
}

void ViewUI::drawTexture(unsigned texture, int x, int y, int width, int height)
{
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The destructor puts the viewport and depth test back on every way out, including an exception
  // while the quad is being built.
  struct Restore
  {
    GLint *v;
    ~Restore()
    {
      glEnable(GL_DEPTH_TEST);
      glViewport(v[0], v[1], v[2], v[3]);
    }
  } restore{viewport};
  glDisable(GL_DEPTH_TEST);
  const float w = static_cast<float>(m_Width), h = static_cast<float>(m_Height);
  glViewport(0, 0, m_Width, m_Height);
  if (!m_ScreenQuad) {
    m_ScreenQuad = std::make_shared<ScreenQuad>();
  }
  // Maps window pixels to clip space, row by row: x becomes 2x/w - 1. In a window 800 wide, x =
  // 200 gives -0.5 and x = 600 gives 0.5.
  const m4x4f projection(2.0f / w, 0.0f, 0.0f, -1.0f, 0.0f, 2.0f / h, 0.0f, -1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f,
                         0.0f, 1.0f);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // Scales the unit quad to width by height, then moves its lower-left corner to (x, y).
  const m4x4f placement(static_cast<float>(width), 0.0f, 0.0f, fx, 0.0f, static_cast<float>(height), 0.0f, fy, 0.0f,
                        0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  ScreenQuad &quad = *m_ScreenQuad;
  quad.shader.begin();
  quad.projection.set(projection);
  quad.placement.set(placement);
  // The sampler value must match the texture unit chosen here. Unit 0 is made active again
  // afterwards, so later texture binds do not land on unit 3.
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, texture);
  quad.sampler.set(3);
  quad.draw();
  quad.shader.end();
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

void ViewUI::updateModelDrag(int button, int flags)
{
  if (button != 1) {
    return;
  }
  // Without an ImGui context there is no window to be over, and the hover query must not be made.
  const bool overWindow = ImGui::GetCurrentContext() != nullptr && ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
  // The press needs flags to be exactly 1; a value with further bits counts as no press and clears
  // both flags.
  const bool pressed = flags == 1 && m_HoverValid && !overWindow;
  m_SuppressRotation = pressed;
  m_ModelDrag = pressed;
}

std::string ViewUI::openFileDialog(std::string defaultPath, const char *filter, bool flag)
{
  return m_FileDialogs != nullptr ? m_FileDialogs->open(std::move(defaultPath), filter, flag) : std::string();
}

std::string ViewUI::saveFileDialog(std::string defaultPath, const char *filter)
{
  return m_FileDialogs != nullptr ? m_FileDialogs->save(std::move(defaultPath), filter) : std::string();
}

std::string ViewUI::chooseFolderDialog(std::string defaultPath)
{
  return m_FileDialogs != nullptr ? m_FileDialogs->chooseFolder(std::move(defaultPath)) : std::string();
}

void ViewUI::drawEditingInterface()
{
  if (!m_EditingContext) {
    return;
  }
  m_EditingContext->update();
  // A true result means the context has finished. It is deleted here, so the return is needed
  // before the hover code uses the pointer.
  if (m_EditingContext->drawInterface()) {
    m_EditingContext.reset();
    return;
  }
  if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow)) {
    m_EditingContext->drawHoverInfo();
  }
}

void ViewUI::onBeforeRender()
{
  if (m_EditingContext) {
    m_EditingContext->bindParameters();
  }
}

void ViewUI::onMouseButton(int x, int y, int button, int flags)
{
  if (m_EditingContext) {
    m_EditingContext->onMouseButton(x, y, button, flags);
  }
  // A release ends any press on the model, also when the context that saw the
  // press is gone (the trackball would stay held otherwise).
  if (button == 1 && (flags & 2) != 0) {
    m_SuppressRotation = false;
    m_ModelDrag = false;
  }
  View::onMouseButton(x, y, button, flags);
}
