/*
 * Draws the deposited tracks of a print as a cached image and answers which track lies under a
 * pixel. The first render fills the instance store; whenever m_Redraw is set, render then draws
 * the chosen layers into a three-target G-buffer and shades that into the composite, while the
 * final quad copies the composite into the caller's framebuffer on each call. The setters and
 * drawUI change the view state and set m_Redraw, so no GL drawing of tracks happens outside
 * render. pick reads the third G-buffer target and keeps its answer until a redraw or a new size
 * forgets it. resize must have been given a size above zero before render or pick, because it
 * creates both targets.
 */
#include "PathsPreviewers/FilamentSlicerPreviewer.h"

#include "PathsPreviewers/DepositionTrackRendering.h"
#include "PathsPreviewers/PreviewControls.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/StyleColors.h"

#include "gl/SimpleQuad.h"
#include "geometry/Frustum.h"

#include "Layer.h"
#include "Localization.h"
#include "PathTypePreviewColors.h"

#include "glimt/glimt.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

GLIMT_LOAD(GL_ARB_vertex_shader);

namespace {
#include "gl/sh_deposition_1st_pass_pieces.inc"
#include "gl/sh_deposition_2nd_pass_pieces.inc"
} // namespace

using Cadmo::Math::v2i;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

namespace AutoBindShader {

// The first pass: the instanced tracks into the three targets of the G-buffer.
class sh_deposition_1st_pass
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  Cadmo::GLHelpers::GLParameter a_layer, a_extruder, a_type, a_color, a_height, a_thickness, a_mmatrix;
  Cadmo::GLHelpers::GLParameter v_matrix, p_matrix, u_ZNear, u_ZFar, u_Alpha, u_FirstLayer, u_LastLayer,
    u_TypesShowStatus;
  // Code slot: "#define nTypes <n>", put between the fragment declarations and body.
  std::string m_DefineText;

  std::string vertexSource() const
  {
    using Cadmo::GLHelpers::loadShaderSource;
    return loadShaderSource(sh_deposition_1st_pass_vertex_header) +
           loadShaderSource(sh_deposition_1st_pass_vertex_body);
  }
  // Uses m_DefineText as it is at the time of the call, so the text has to be set before init. The
  // added newline ends the directive; without it the first line of the body would become part of
  // the define.
  std::string fragmentSource() const
  {
    using Cadmo::GLHelpers::loadShaderSource;
    return loadShaderSource(sh_deposition_1st_pass_fragment_header) + m_DefineText + "\n" +
           loadShaderSource(sh_deposition_1st_pass_fragment_body);
  }
  void bindParameters(t_Program &program, bool)
  {
    a_layer.init(program, "a_layer");
    a_extruder.init(program, "a_extruder");
    a_type.init(program, "a_type");
    a_color.init(program, "a_color");
    a_height.init(program, "a_height");
    a_thickness.init(program, "a_thickness");
    a_mmatrix.init(program, "a_mmatrix");
    v_matrix.init(program, "v_matrix");
    p_matrix.init(program, "p_matrix");
    u_ZNear.init(program, "u_ZNear");
    u_ZFar.init(program, "u_ZFar");
    u_Alpha.init(program, "u_Alpha");
    u_FirstLayer.init(program, "u_FirstLayer");
    u_LastLayer.init(program, "u_LastLayer");
    u_TypesShowStatus.init(program, "u_TypesShowStatus");
  }
};

// The screen passes: shading of the G-buffer, and the final copy to the screen.
class sh_deposition_2nd_pass
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  // One program serves both screen passes and u_final_pass selects between them. The final pass
  // leaves u_gbuffer_zvalue alone and feeds the composite through the colour sampler.
  Cadmo::GLHelpers::GLParameter pv_matrix, u_gbuffer_zvalue, u_gbuffer_color, u_gbuffer_size, u_screen_size,
    u_final_pass;

  std::string vertexSource() const
  {
    return Cadmo::GLHelpers::loadShaderSource(sh_deposition_2nd_pass_vertex);
  }
  std::string fragmentSource() const
  {
    return Cadmo::GLHelpers::loadShaderSource(sh_deposition_2nd_pass_fragment);
  }
  void bindParameters(t_Program &program, bool)
  {
    pv_matrix.init(program, "pv_matrix");
    u_gbuffer_zvalue.init(program, "u_gbuffer_zvalue");
    u_gbuffer_color.init(program, "u_gbuffer_color");
    u_gbuffer_size.init(program, "u_gbuffer_size");
    u_screen_size.init(program, "u_screen_size");
    u_final_pass.init(program, "u_final_pass");
  }
};

} // namespace AutoBindShader

// The GL side of the previewer, held behind one pointer. Creating and destroying it both need the
// context to be current.
struct FilamentSlicerPreviewer::RenderState
{
  // Destroyed in the reverse order: programs, quad and targets, then the tracks.
  DepositionTrackRendering tracks;
  // Null until resize gets a size above zero, and null again after an empty size.
  t_RenderTargetPtr gbuffer;
  t_RenderTargetPtr composite;
  Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> quad;
  AutoBindShader::Shader<AutoBindShader::sh_deposition_1st_pass> firstPass;
  AutoBindShader::Shader<AutoBindShader::sh_deposition_2nd_pass> secondPass;
  std::string firstPassFragment;
  // -1 is also what glGetAttribLocation gives for an attribute the linked program does not use;
  // bindInstanceAttributes skips such a location.
  int locLayer = -1, locExtruder = -1, locType = -1, locColor = -1, locHeight = -1, locThickness = -1,
      locMatrix = -1;
  // While false, the next render fills the instance store.
  bool tracksBuilt = false;
};

namespace {

// Maps the unit quad onto the whole viewport.
const Cadmo::Math::Matrix4x4<float> QuadMatrix(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1);

// Extruders a G-buffer pixel may name.
constexpr int MaxExtruders = 64;

} // namespace

FilamentSlicerPreviewer::FilamentSlicerPreviewer(const t_LayerList *layers, const t_SupportPtr &supports,
                                                 MetricsFDM *metrics, const Cadmo::Geometry::AAB<3, float> &box,
                                                 float zOffset)
    : IPathPreviewer(layers, supports, metrics, box, zOffset)
{
  // The order of this loop fixes the index of each path type: typeIndex returns it,
  // u_TypesShowStatus is filled in the same order, and pick looks up the type byte of a pixel with
  // it. Entries must therefore not be reordered or removed later.
  for (const PathTypePreviewColors::Entry &e : PathTypePreviewColors::instance()) {
    const bool hidden = e.first == "Travel" || e.first == "Retract" || e.first == "Seam" || e.first == "Ironing";
    m_PathTypesStatus.emplace_back(e.first, !hidden);
  }
  std::unique_ptr<RenderState> rs(new RenderState());
  // Has to come before init, which needs the finished source. With 12 path types the line reads
  // "#define nTypes 12", matching the 12 flags that render uploads.
  rs->firstPass.m_DefineText = "#define nTypes " + std::to_string(m_PathTypesStatus.size());
  rs->firstPass.init(0, 0, 0);
  rs->firstPassFragment = rs->firstPass.fragmentSource();
  rs->secondPass.init(0, 0, 0);
  rs->quad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>(new SimpleQuad(true));
  // Attribute locations are known once the program is linked, so they are asked for after init and
  // kept for the first render.
  const unsigned program = rs->firstPass.shader().glId();
  rs->locLayer = glGetAttribLocation(program, "a_layer");
  rs->locExtruder = glGetAttribLocation(program, "a_extruder");
  rs->locType = glGetAttribLocation(program, "a_type");
  rs->locColor = glGetAttribLocation(program, "a_color");
  rs->locHeight = glGetAttribLocation(program, "a_height");
  rs->locThickness = glGetAttribLocation(program, "a_thickness");
  rs->locMatrix = glGetAttribLocation(program, "a_mmatrix");
  CADMO_GL_CHECK_ERROR;
  m_RenderState = std::move(rs);
}

// Frees the GL objects ahead of the other members and the base class; the context must still be
// current.
FilamentSlicerPreviewer::~FilamentSlicerPreviewer()
{
  m_PathTypesStatus.clear();
  m_RenderState.reset();
}

// Linear search by the untranslated name. An unknown name throws Fatal instead of returning a
// marker value, so callers can use the result as an index directly.
int FilamentSlicerPreviewer::typeIndex(const std::string &name) const
{
  for (size_t i = 0; i < m_PathTypesStatus.size(); ++i) {
    if (m_PathTypesStatus[i].first == name) {
      return int(i);
    }
  }
  throw Cadmo::Errors::Fatal("[FilamentSlicerPreviewer] unknown path type '%s'", name.c_str());
}

void FilamentSlicerPreviewer::depthRange(const t_Matrix &projection, float &nearDist, float &farDist)
{
  // at(column, row)
  if (projection.at(2, 3) < 0.0f) {
    // A perspective matrix has a negative entry here (-1 in the usual OpenGL form), an
    // orthographic one has 0.
    Frustum::nearFar(projection, nearDist, farDist);
    return;
  }
  // Solves the orthographic terms m22 = -2/(f-n) and m23 = -(f+n)/(f-n) for n and f. For n = 1 and
  // f = 5 they are -0.5 and -1.5, which gives -0.5/-0.5 = 1 and -2.5/-0.5 = 5.
  const float m22 = projection.at(2, 2), m23 = projection.at(3, 2);
  nearDist = (m23 + 1.0f) / m22;
  farDist = (m23 - 1.0f) / m22;
}

int FilamentSlicerPreviewer::numLayers() const
{
  return m_Layers ? int(m_Layers->size()) : 0;
}

int FilamentSlicerPreviewer::lastLayerPathCount() const
{
  // Covers an empty or absent layer list too: numLayers is then 0 and no index passes the test.
  if (m_LastLayer < 0 || m_LastLayer >= numLayers()) {
    return 0;
  }
  return (*m_Layers)[size_t(m_LastLayer)]->pathCount();
}

void FilamentSlicerPreviewer::setLayerRange(int first, int last)
{
  m_FirstLayer = first;
  m_LastLayer = last;
  // The two flags are the ones drawUI passes when just the first-layer slider has moved.
  PreviewControls::clampLayerRange(m_FirstLayer, m_LastLayer, numLayers(), true, false);
  m_Redraw = true;
}

void FilamentSlicerPreviewer::setProgress(float progress)
{
  m_Progress = std::clamp(progress, 0.0f, 100.0f);
  m_Redraw = true;
}

void FilamentSlicerPreviewer::setTransparency(float transparency)
{
  // Goes into the first pass as alpha 1 - transparency, so a change needs the tracks drawn again
  // and not just the final copy.
  m_Transparency = std::clamp(transparency, 0.0f, 1.0f);
  m_Redraw = true;
}

// Visibility is a uniform of the first pass, so switching a type needs a redraw but no new
// instances. An unknown name throws Fatal before anything changes.
void FilamentSlicerPreviewer::setTypeShown(const std::string &name, bool shown)
{
  m_PathTypesStatus[size_t(typeIndex(name))].second = shown;
  m_Redraw = true;
}

// The reference follows the member: after a resize it shows the new target, or null for an empty
// viewport.
const FilamentSlicerPreviewer::t_RenderTargetPtr &FilamentSlicerPreviewer::gbuffer() const
{
  return m_RenderState->gbuffer;
}

const FilamentSlicerPreviewer::t_RenderTargetPtr &FilamentSlicerPreviewer::composite() const
{
  return m_RenderState->composite;
}

const std::string &FilamentSlicerPreviewer::firstPassFragmentSource() const
{
  return m_RenderState->firstPassFragment;
}

DepositionTrackRendering &FilamentSlicerPreviewer::tracks()
{
  return m_RenderState->tracks;
}

bool FilamentSlicerPreviewer::tracksBuilt() const
{
  return m_RenderState->tracksBuilt;
}

void FilamentSlicerPreviewer::forgetPick()
{
  // m_PickExtruder may keep its old value, as it is read just when m_PickName is not empty.
  m_PickValid = false;
  m_PickName.clear();
  m_PickedText.clear();
}

// ---- resize and render -------------------------------------------------------------

void FilamentSlicerPreviewer::resize(const v2i &origin, const v2i &size)
{
  // Taken even when the size is unchanged. The origin matters to the final pass alone, which runs
  // on each render, so moving the viewport needs no redraw.
  m_ViewportOrigin = origin;
  if (size == m_ViewportSize) {
    return;
  }
  m_Redraw = true;
  m_ViewportSize = size;
  RenderState &rs = *m_RenderState;
  // The old targets go before the new ones are made, so both sets never take up memory together
  // and an empty size leaves none behind.
  rs.gbuffer = t_RenderTargetPtr();
  rs.composite = t_RenderTargetPtr();
  forgetPick();
  if (size[0] <= 0 || size[1] <= 0) {
    return;
  }
  // The last argument is the number of colour targets: the second pass samples 0 and 1, pick reads
  // 2. The composite needs a single one.
  rs.gbuffer = t_RenderTargetPtr(new t_RenderTarget(unsigned(size[0]), unsigned(size[1]), 0, 3));
  rs.composite = t_RenderTargetPtr(new t_RenderTarget(unsigned(size[0]), unsigned(size[1]), 0, 1));
}

void FilamentSlicerPreviewer::render(const t_Matrix &projection, const t_Matrix &view, bool forceA, bool forceB)
{
  using Cadmo::GLHelpers::clearScreen;
  using Cadmo::GLHelpers::Viewport;
  RenderState &rs = *m_RenderState;
  // Both targets are checked before anything is drawn.
  t_RenderTarget &gbuffer = *rs.gbuffer;
  t_RenderTarget &composite = *rs.composite;

  // Built on first use. tracksBuilt is set last, so if a build step throws, the next render starts
  // again from an empty store. Support tracks go in before the paths, because the store counts
  // them as the instances ahead of the first layer's paths.
  if (!rs.tracksBuilt) {
    rs.tracks.reset();
    m_SupportLayerStarted = false;
    buildSupportTracks();
    if (m_Layers != nullptr && !m_Layers->empty()) {
      buildPathTracks();
    }
    rs.tracks.bindInstanceAttributes(rs.locLayer, rs.locExtruder, rs.locType, rs.locColor, rs.locHeight,
                                     rs.locThickness, rs.locMatrix);
    rs.tracksBuilt = true;
  }

  // Stays set until drawUI clears it, so frames in between are redrawn as well.
  m_Interacting = m_Interacting || forceA || forceB;
  if (m_Interacting) {
    m_Redraw = true;
  } else {
    // Compares with the view of the last redraw, not of the last frame, so slow movement adds up
    // until it counts. A change of 0.03 in one element gives 0.0009 and keeps the image; 0.04
    // gives 0.0016 and redraws.
    float sum = 0.0f;
    for (int k = 0; k < 16; ++k) {
      const float d = view[k] - m_DrawnView[k];
      sum += d * d;
    }
    if (sum > 0.001f) {
      m_Redraw = true;
    }
  }

  // Binding the two targets replaces the caller's framebuffer, which the final pass needs again.
  GLint savedFramebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFramebuffer);

  if (m_Redraw) {
    glEnable(GL_DEPTH_TEST);
    float nearDist = 1.0f, farDist = 1.0f;
    depthRange(projection, nearDist, farDist);

    auto &first = rs.firstPass;
    first.begin();
    first.u_ZNear.set(nearDist);
    first.u_ZFar.set(farDist);
    first.p_matrix.set(projection);
    first.v_matrix.set(view);
    first.u_Alpha.set(1.0f - m_Transparency);
    first.u_FirstLayer.set(m_FirstLayer);
    first.u_LastLayer.set(m_LastLayer);
    // One int per path type, in type index order, since the shader looks the flags up by type.
    std::vector<int> shown;
    for (const auto &e : m_PathTypesStatus) {
      shown.push_back(e.second ? 1 : 0);
    }
    first.u_TypesShowStatus.setArray(shown.data(), unsigned(shown.size()));
    gbuffer.bind();
    Viewport::apply(Viewport{0, 0, int(gbuffer.width()), int(gbuffer.height())});
    // The zero alpha matters to pick, which accepts a pixel as a track just when its alpha byte is
    // 255.
    clearScreen(Cadmo::GLHelpers::CLEAR_COLOR | Cadmo::GLHelpers::CLEAR_DEPTH, 0, 0, 0, 0, 1, 0);
    // draw throws Fatal for a layer that was never started, so an empty store must not get there.
    // Without layers, support tracks alone are still drawn.
    if (numLayers() > 0 || rs.tracks.sphere().numInstances > 0) {
      rs.tracks.draw(m_FirstLayer, m_LastLayer, m_Progress);
    }
    gbuffer.unbind();
    first.end();

    auto &second = rs.secondPass;
    second.begin();
    second.u_final_pass.set(false);
    second.pv_matrix.set(QuadMatrix);
    // Sampler values are texture unit numbers and must agree with the units bound below: target 0
    // on unit 0, target 1 on unit 1.
    second.u_gbuffer_zvalue.set(0);
    second.u_gbuffer_color.set(1);
    second.u_screen_size.set(Cadmo::Math::v2f(float(composite.width()), float(composite.height())));
    second.u_gbuffer_size.set(Cadmo::Math::v2f(float(gbuffer.width()), float(gbuffer.height())));
    composite.bind();
    Viewport::apply(Viewport{0, 0, int(composite.width()), int(composite.height())});
    clearScreen(Cadmo::GLHelpers::CLEAR_COLOR | Cadmo::GLHelpers::CLEAR_DEPTH, 0, 0, 0, 0, 1, 0);
    glActiveTexture(GL_TEXTURE0);
    gbuffer.bindTexture(0);
    glActiveTexture(GL_TEXTURE1);
    gbuffer.bindTexture(1);
    rs.quad->draw(false);
    // Unit 1 is still active here, so it is released first. Afterwards neither unit holds a
    // G-buffer texture that the next first pass will render into, and unit 0 is active again.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    composite.unbind();
    second.end();

    // Cleared once both passes are through; if one of them throws, the next render tries again.
    m_Redraw = false;
    m_DrawnView = view;
    // What the G-buffer held is gone.
    forgetPick();
  }

  // The final pass goes where the caller was drawing.
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer));
  auto &second = rs.secondPass;
  second.begin();
  second.u_final_pass.set(true);
  second.pv_matrix.set(QuadMatrix);
  // The same sampler now reads unit 0, where the composite is bound below.
  second.u_gbuffer_color.set(0);
  second.u_screen_size.set(Cadmo::Math::v2f(float(m_ViewportSize[0]), float(m_ViewportSize[1])));
  second.u_gbuffer_size.set(Cadmo::Math::v2f(float(composite.width()), float(composite.height())));
  Viewport::apply(Viewport{m_ViewportOrigin[0], m_ViewportOrigin[1], m_ViewportSize[0], m_ViewportSize[1]});
  // Depth alone is cleared: the colours already in the caller's framebuffer stay and can show
  // through the blended quad.
  clearScreen(Cadmo::GLHelpers::CLEAR_DEPTH, 0, 0, 0, 0, 1, 0);
  glActiveTexture(GL_TEXTURE0);
  composite.bindTexture(0);
  if (m_Transparency > 0.0f) {
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  rs.quad->draw(false);
  // Leaves depth testing on and blending off, whatever the caller had set.
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBindTexture(GL_TEXTURE_2D, 0);
  second.end();
  CADMO_GL_CHECK_ERROR;
}

// ---- picking ---------------------------------------------------------------------

void FilamentSlicerPreviewer::pick(const v2i &pixel)
{
  // A pointer resting on one pixel costs a single read; further calls just show the stored text
  // again.
  if (!m_PickValid || !(pixel == m_PickPixel)) {
    t_RenderTarget &gbuffer = *m_RenderState->gbuffer;
    m_PickName.clear();
    m_PickedText.clear();
    if (m_ViewportSize[0] > 0 && m_ViewportSize[1] > 0) {
      // Scales from viewport to G-buffer pixels. The pixel is relative to the viewport's corner,
      // as m_ViewportOrigin is not subtracted, and its y counts up from the bottom, as
      // glReadPixels expects.
      const int gx = int(float(gbuffer.width()) * float(pixel[0]) / float(m_ViewportSize[0]));
      const int gy = int(float(gbuffer.height()) * float(pixel[1]) / float(m_ViewportSize[1]));
      if (gx >= 0 && gy >= 0 && gx < int(gbuffer.width()) && gy < int(gbuffer.height())) {
        GLint savedRead = 0, savedDraw = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
        // Starts at zero so that a read that delivers nothing has alpha 0 and counts as no track.
        unsigned char px[4] = {0, 0, 0, 0};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gbuffer.handles().fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT2);
        glReadPixels(gx, gy, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        // The read buffer belongs to the framebuffer object, so it is set back while the G-buffer
        // is still bound for reading.
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(savedRead));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(savedDraw));
        CADMO_GL_CHECK_ERROR;
        // Counts real reads of the G-buffer; answers from the stored pick leave it alone.
        ++m_PickReads;
        // A damaged pixel counts as no track.
        if (px[3] == 255 && int(px[0]) < MaxExtruders && size_t(px[1]) < m_PathTypesStatus.size()) {
          // Byte 0 is the extruder and byte 1 the path type: a pixel (2, 5, x, 255) names entry 5
          // of m_PathTypesStatus and extruder 2.
          m_PickName = m_PathTypesStatus[px[1]].first;
          m_PickExtruder = int(px[0]);
        }
      }
    }
    if (!m_PickName.empty()) {
      char text[512];
      // snprintf cuts text beyond 511 characters and still ends it with a zero.
      std::snprintf(text, sizeof(text), "%s\n%s %d", translate(m_PickName).c_str(), translate("Extruder").c_str(),
                    m_PickExtruder);
      m_PickedText = text;
    }
    m_PickPixel = pixel;
    // Set for a miss as well, so an empty spot is not read again either.
    m_PickValid = true;
  }
  if (m_PickName.empty() || ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  Cadmo::GLHelpers::StyleColors::push("tooltip");
  ImGui::BeginTooltip();
  // Unformatted, so a percent sign in a translated name is not taken as a format.
  ImGui::TextUnformatted(m_PickedText.c_str());
  ImGui::EndTooltip();
  Cadmo::GLHelpers::StyleColors::pop();
}

// ---- controls --------------------------------------------------------------------

void FilamentSlicerPreviewer::drawUI()
{
  using namespace PreviewControls;
  // Gathered afresh from the sliders in each call; render reads it to redraw continuously during a
  // drag.
  m_Interacting = false;
  const int layers = numLayers();
  const float button = m_ButtonSize;
  const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
  bool changed = false;
  bool overSlider = false;
  float sliderX = 0.0f;

  // One row of two step buttons and a slider. The part after "##" is not displayed but keeps the
  // ImGui ids of the two rows apart. Returns whether the layer differs from its value on entry, by
  // whatever means it moved.
  auto layerRow = [&](const char *tag, const char *label, int &layer) {
    const int before = layer;
    if (ImGui::Button((std::string("<##") + tag).c_str(), ImVec2(button, button))) {
      layer = layerDown(layer);
      changed = changed || layer != before;
    }
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button((std::string(">##") + tag).c_str(), ImVec2(button, button))) {
      const int b = layer;
      layer = layerUp(layer, layers);
      changed = changed || layer != b;
    }
    ImGui::SameLine(0.0f, gap);
    // Remembered so that the progress and transparency sliders start at the same x.
    sliderX = ImGui::GetCursorPosX();
    // With 10 layers the range is 0 to 9; with none the upper end is held at 0 instead of -1.
    ImGui::SliderInt(translate(label).c_str(), &layer, 0, std::max(0, layers - 1), "%d");
    m_Interacting = m_Interacting || ImGui::IsItemActive();
    overSlider = overSlider || ImGui::IsItemHovered();
    // The item tests refer to the last item submitted, so they must directly follow the slider. A
    // left click steps one layer up, a right click one down.
    if (ImGui::IsItemClicked(0)) {
      const int b = layer;
      layer = layerUp(layer, layers);
      changed = changed || layer != b;
    }
    if (ImGui::IsItemClicked(1)) {
      const int b = layer;
      layer = layerDown(layer);
      changed = changed || layer != b;
    }
    return layer != before;
  };
  const bool lastChanged = layerRow("last", "Last layer", m_LastLayer);
  const bool firstChanged = layerRow("first", "First layer", m_FirstLayer);
  // Tells the clamp which end was moved. It runs before the progress slider, whose click step
  // depends on the path count of m_LastLayer.
  clampLayerRange(m_FirstLayer, m_LastLayer, layers, firstChanged, lastChanged);

  ImGui::Separator();
  ImGui::SetCursorPosX(sliderX);
  if (ImGui::SliderFloat(translate("Progress").c_str(), &m_Progress, 0.0f, 100.0f, "%.2f")) {
    m_Interacting = m_Interacting || ImGui::IsItemActive();
  }
  overSlider = overSlider || ImGui::IsItemHovered();
  if (layers > 0) {
    for (int buttonIndex = 0; buttonIndex < 2; ++buttonIndex) {
      if (ImGui::IsItemClicked(buttonIndex)) {
        const float before = m_Progress;
        // The size of the step depends on the path count of the last shown layer, the one that the
        // progress cuts.
        m_Progress = progressAfterClick(m_Progress, lastLayerPathCount(), buttonIndex == 0);
        changed = changed || m_Progress != before;
      }
    }
  }
  ImGui::SetCursorPosX(sliderX);
  ImGui::SliderFloat(translate("Transparency").c_str(), &m_Transparency, 0.0f, 1.0f, "%.2f");
  m_Interacting = m_Interacting || ImGui::IsItemActive();
  overSlider = overSlider || ImGui::IsItemHovered();

  ImGui::Separator();
  if (ImGui::CollapsingHeader(translate("Legend").c_str())) {
    PathTypePreviewColors &colors = PathTypePreviewColors::instance();
    const size_t n = m_PathTypesStatus.size();
    // A quarter of the types, rounded up, gives at most four columns: 10 types make 3, 3, 3 and 1.
    // The minimum of 1 keeps the loop step from being 0.
    const size_t perGroup = std::max<size_t>(1, size_t(std::ceil(double(n) * 0.25)));
    const float line = ImGui::GetTextLineHeight();
    const ImGuiColorEditFlags flags = ImGuiColorEditFlags_AlphaPreview | ImGuiColorEditFlags_NoInputs |
                                      ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoPicker;
    for (size_t start = 0; start < n; start += perGroup) {
      if (start > 0) {
        ImGui::SameLine();
      }
      ImGui::Dummy(ImVec2(line, line));
      ImGui::SameLine();
      ImGui::BeginGroup();
      for (size_t i = start; i < std::min(n, start + perGroup); ++i) {
        auto &entry = m_PathTypesStatus[i];
        // A reference into the shared colour table, so an edit is stored there directly.
        v3f &rgb = colors.at(entry.first);
        // Alpha here just shows the state, with a hidden type getting a fully transparent swatch;
        // it is not written back.
        float c[4] = {rgb[0], rgb[1], rgb[2], entry.second ? 1.0f : 0.0f};
        const std::string label = translate(entry.first) + "##_color";
        if (ImGui::ColorEdit4(label.c_str(), c, flags)) {
          rgb = v3f(c[0], c[1], c[2]);
          changed = true;
        }
        // Clicking the swatch or its label switches the type on or off; the next render uploads
        // the new flag.
        if (ImGui::IsItemClicked(0)) {
          entry.second = !entry.second;
          changed = true;
        }
      }
      ImGui::EndGroup();
    }
  }
  // Set only: a redraw asked for elsewhere (a new size) is never dropped here.
  if (changed || overSlider) {
    m_Redraw = true;
  }
}
