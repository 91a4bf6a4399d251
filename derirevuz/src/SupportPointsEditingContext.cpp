/*
 * Draws the overhang points as small boxes in the 3D view and lets a click flip a point's
 * selection. The point records inside the parameter object are the single source of truth, and
 * both meshes are built from them with the colour baked in, so a flip has to be followed by a
 * rebuild. A mouse click and the update step both turn the view's hover position into a point
 * index through the nearest-point search. The interface step draws the meshes and the small panel,
 * and its true result tells the caller that editing is finished.
 */
#include "SupportPointsEditingContext.h"

#include "ViewUI.h"
#include "gl/SimpleMesh.h"

#include "Cadmo/GLHelpers/StyleColors.h"
#include "glimt/glimt.h"

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <limits>

using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Styles = Cadmo::GLHelpers::StyleColors;

namespace {

// The fields of a 28-byte point record this editor reads.
constexpr size_t e_ColumnOffset = 0, e_RowOffset = 4, e_SliceOffset = 8, e_SelectedOffset = 24;

// The records are plain byte arrays, so the bytes are copied out instead of casting the pointer,
// which would break the alignment and aliasing rules of C++.
int32_t readInt(const unsigned char *record, size_t offset)
{
  int32_t v;
  std::memcpy(&v, record + offset, sizeof(v));
  return v;
}

void addBox(SimpleMesh &mesh, const v3f &p, float half, float size, bool selected, float light)
{
  // With light 0.5 a selected point becomes (0.5, 1, 0.5), a light green, and an unselected one
  // (1, 0.5, 0.5), a light red.
  mesh.mesh()->color(Cadmo::Math::v4f(selected ? light : 1.0f, selected ? 1.0f : light, light, 1.0f));
  // The box reaches half above and half below p, so half 0.5 gives a height of 1 mm centred on the
  // point.
  mesh.addTaperedBox(p + v3f(0.0f, 0.0f, half), p - v3f(0.0f, 0.0f, half), v3f(1.0f, 0.0f, 0.0f),
                     v3f(0.0f, 1.0f, 0.0f), v2f(size, size), v2f(size, size));
}

} // namespace

SupportPointsEditingContext::SupportPointsEditingContext(SceneRenderer *renderer, ViewUI *view,
                                                         const SettingPtr &setting)
    : EditingContext(renderer, view, setting)
{
  // An empty holder is the invalid-pointer error here, not at the first frame.
  (void)m_ParameterNfo->overhang_points.size();
}

// Defined here rather than in the header, where SimpleMesh is merely declared: deleting the meshes
// needs the complete type.
SupportPointsEditingContext::~SupportPointsEditingContext()
{
  m_HighlightMesh.reset();
  m_PointsMesh.reset();
}

bool SupportPointsEditingContext::position(int i, v3f &p) const
{
  const ParameterNfo &nfo = *m_ParameterNfo;
  const unsigned char *record = nfo.overhang_points[static_cast<size_t>(i)].data();
  const int32_t slice = readInt(record, e_SliceOffset);
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // number. On false, p keeps its old value.
  if (slice < 0 || static_cast<size_t>(slice) >= nfo.overhang_slices.size()) {
    return false;
  }
  // The height is the double held in the first eight bytes of the slice record.
  double bottom;
  std::memcpy(&bottom, nfo.overhang_slices[static_cast<size_t>(slice)].data(), sizeof(bottom));
  // Grid indices become millimetres from the corner: column 10 at 0.5 mm per step and a corner at
  // -20 gives x = -20 + 5 = -15.
  p = v3f(nfo.overhang_world_corner_mm_x + static_cast<float>(readInt(record, e_ColumnOffset)) * nfo.overhang_xy_mm_per_int,
          nfo.overhang_world_corner_mm_y + static_cast<float>(readInt(record, e_RowOffset)) * nfo.overhang_xy_mm_per_int,
          static_cast<float>(bottom));
  return true;
}

bool SupportPointsEditingContext::selected(int i) const
{
  return m_ParameterNfo->overhang_points[static_cast<size_t>(i)][e_SelectedOffset] != 0;
}

int SupportPointsEditingContext::nearestPoint(const v3f &p) const
{
  int best = -1;
  float bestDistance = std::numeric_limits<float>::max();
  const int count = static_cast<int>(m_ParameterNfo->overhang_points.size());
  for (int i = 0; i < count; ++i) {
    v3f q;
    if (!position(i, q)) {
      continue;
    }
    const v3f d = q - p;
    const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The strict comparison keeps the lower index when two points are equally far away.
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

void SupportPointsEditingContext::rebuildPointsMesh(bool force)
{
  // An existing mesh is kept from frame to frame; whoever changes a point has to pass force.
  if (m_PointsMesh && !force) {
    return;
  }
  auto mesh = std::make_unique<SimpleMesh>();
  mesh->mesh()->begin(GL_TRIANGLES);
  const int count = static_cast<int>(m_ParameterNfo->overhang_points.size());
  for (int i = 0; i < count; ++i) {
    v3f p;
    if (position(i, p)) {
      addBox(*mesh, p, 0.5f, 1.0f, selected(i), 0.5f);
    }
  }
  mesh->mesh()->end();
  m_PointsMesh = std::move(mesh);
}

void SupportPointsEditingContext::rebuildHighlight(int point)
{
  v3f p;
  // Without a usable point the previous highlight box and its index stay as they are.
  if (point < 0 || !position(point, p)) {
    return;
  }
  auto mesh = std::make_unique<SimpleMesh>();
  mesh->mesh()->begin(GL_TRIANGLES);
  addBox(*mesh, p, 0.75f, 1.5f, selected(point), 0.75f);
  mesh->mesh()->end();
  m_HighlightMesh = std::move(mesh);
  m_Highlighted = point;
}

bool SupportPointsEditingContext::drawInterface()
{
  rebuildPointsMesh(false);
  const Cadmo::Math::m4x4f pv = m_View->projectionMatrix() * m_View->viewMatrix();
  // The highlight mesh is null until a point has been hovered or clicked.
  for (SimpleMesh *mesh : {m_HighlightMesh.get(), m_PointsMesh.get()}) {
    if (mesh == nullptr) {
      continue;
    }
    mesh->bindProgram();
    mesh->setLighting(false);
    mesh->setPvMatrix(pv);
    mesh->setAlpha(1.0f);
    mesh->mesh()->render();
    mesh->unbindProgram();
  }
  const float fontSize = ImGui::GetFontSize();
  const float top = m_View->m_ToolbarVisible ? ImGui::GetTextLineHeightWithSpacing() : 0.0f;
  ImGui::SetNextWindowPos(
      ImVec2(static_cast<float>(m_View->leftOffset()) + 0.5f * fontSize, top + ImGui::GetStyle().ItemInnerSpacing.y));
  // A size of zero makes ImGui fit the window to its contents.
  ImGui::SetNextWindowSize(ImVec2(0.0f, 0.0f));
  Styles::push("rightPanel");
  ImGui::Begin("pick", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
  Styles::push("buttonErase");
  bool finished = ImGui::Button(m_View->translate("Close").c_str());
  ImGui::SameLine();
  if (ImGui::Button(m_View->translate("Discard").c_str())) {
    // Discarding empties the list and also clears the edited mark, then closes the editor like the
    // other button.
    m_ParameterNfo->overhang_points.clear();
    m_ParameterNfo->overhang_edited = false;
    finished = true;
  }
  Styles::pop();
  ImGui::End();
  Styles::pop();
  return finished;
}

bool SupportPointsEditingContext::onMouseButton(int, int, int button, int flags)
{
  m_View->updateModelDrag(button, flags);
  // Bit 1 of flags marks a press, so releases and clicks beside the model end here with false,
  // after the view has seen them for its own dragging.
  if (button != 1 || (flags & 1) == 0 || !m_View->m_HoverValid) {
    return false;
  }
  const int point = nearestPoint(m_View->m_HoverPoint);
  if (point < 0) {
    return true;
  }
  // The exclusive or turns 0 into 1 and 1 into 0, so a second click on the same point undoes the
  // first.
  m_ParameterNfo->overhang_points[static_cast<size_t>(point)][e_SelectedOffset] ^= 1;
  m_ParameterNfo->overhang_edited = true;
  // Both meshes carry the old colour at this moment, hence the forced rebuild and the new
  // highlight.
  rebuildPointsMesh(true);
  rebuildHighlight(point);
  return true;
}

bool SupportPointsEditingContext::update()
{
  if (!m_View->m_HoverValid) {
    return false;
  }
  rebuildHighlight(nearestPoint(m_View->m_HoverPoint));
  return true;
}
