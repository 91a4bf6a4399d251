// FilamentSlicer: the preparation of a launch, the planner choice from the
// layer-height settings and the processing and tight boxes of a scene (mm).
#include "FilamentSlicer.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "CSGTreeFingerprint.h"
#include "CSGTreePolygonSlicer.h"
#include "CSGTreeUnionBox.h"
#include "CSGTree_brush.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "CurvedSlicingPlan.h"
#include "DexelBuffer.h"
#include "FilamentSlicerProcessor.h"
#include "SettingsSnapshot.h"
#include "SlicingPlanner.h"
#include "TriangleMeshClosedClusters.h"
#include "TriangleMeshPieces.h"

namespace Console = Cadmo::System::Console;

namespace {

// The pixels across the view in which the boxes are measured.
constexpr unsigned s_BoxFitResolution = 256;

// Curved layers reach this far below and above the tight box.
constexpr float s_CurvedBelowMm = 5.0f;
constexpr float s_CurvedAboveMm = 20.0f;

// A part may span this many times the bed on each axis (a little beyond the
// bed still slices, with a warning), and at least s_MinPartLimitMm: beyond,
// the work would run for hours on nothing a printer can make.
constexpr float s_MaxBedMultiple = 10.0f;
constexpr float s_MinPartLimitMm = 1000.0f;

// Parts that a fit over the whole scene misses (each between its pixels) are
// looked at alone, at most this many.
constexpr int s_MaxPartsLookedAt = 64;

bool emptyBox(const FilamentSlicer::Box &box)
{
  for (int a = 0; a < 3; ++a) {
    if (!(box.mins[a] < box.maxs[a])) {
      return true;
    }
  }
  return false;
}

// Whether the box fit looks at the parts of 'node' one by one: those of
// brushes, merges and unions; any other node is one part.
bool splitsIntoParts(const CSGTree::Holder &node)
{
  const auto *op = dynamic_cast<const CSGTree_op *>(node.raw());
  return (op != nullptr && op->kind() == CSGTree_op::e_Union) || dynamic_cast<const CSGTree_merge *>(node.raw()) ||
         dynamic_cast<const CSGTree_brush *>(node.raw());
}

// The tight box of 'part' drawn alone at the fit's resolution; false when it
// cannot be drawn.
bool fitAlone(DexelBuffer &buffer, const CSGTree::Holder &part, FilamentSlicer::Box &tight)
{
  buffer.context().m_Root = part;
  buffer.prepareScene();
  buffer.context().throwImplicitError();
  return buffer.fitViewToScene(&tight, int(s_BoxFitResolution), false);
}

// The tight box of a mesh with an open piece ('part': a brush holding it,
// placed) as the slicer lays it: the box of the corners of its pieces that
// lay something (TriangleMeshPieces, placed as the slicer places them), the
// caps of their holes lying within. Nothing is cut: loose triangles and open
// sheets, which lay nothing, add nothing whatever their size, and a part's
// size is checked before any slice is made of it. Empty when no piece lays
// something.
FilamentSlicer::Box slicedPartBox(const CSGTree::Holder &part)
{
  FilamentSlicer::Box tight;
  const auto *leaf =
      part->getNumChildren() == 1 ? dynamic_cast<const CSGTree_mesh *>(part->getChild(0).raw()) : nullptr;
  if (leaf == nullptr || leaf->mesh().isNull()) {
    return part->bbox();
  }
  Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::TriangleMesh> placed(leaf->mesh()->clone());
  placed->applyTransform(part->transform());
  const TriangleMeshPieces pieces = analyseTriangleMeshPieces(*placed);
  for (const std::array<uint32_t, 3> &t : pieces.triangles) {
    for (uint32_t v : t) {
      const std::array<float, 3> &p = pieces.positions[v];
      tight.addPoint(Cadmo::Math::v3f(p[0], p[1], p[2]));
    }
  }
  if (pieces.sharedEdges > 0) {
    // Closed solids that share faces, which the pieces tear apart at their
    // shared edges, are laid as a closed mesh (their flat holes capped).
    size_t clusters = 0;
    std::vector<ClusterCap> caps;
    const std::vector<char> closed = closedClusterTriangles(*placed, clusters, caps);
    for (Cadmo::Mesh::uint t = 0; t < Cadmo::Mesh::uint(closed.size()); ++t) {
      for (int c = 0; c < 3 && closed[t] != 0; ++c) {
        const float *p = placed->posAt(placed->triangleAt(t)[c]);
        tight.addPoint(Cadmo::Math::v3f(p[0], p[1], p[2]));
      }
    }
  }
  return tight;
}

// Whether 'part' only joins meshes that lay nothing (pieces smaller than a
// hundredth of a millimetre, closed pieces that enclose no volume at print
// resolution): left out when drawn as when measured without drawing.
bool laysNothing(const CSGTree::Holder &part)
{
  return measureUnionOfMeshes(part).kind == CSGTreeUnionMeasure::e_Nothing;
}

// Whether a part of 'node' (placed by 'frame', its parent's placement) holds
// solid: each part (see splitsIntoParts) drawn alone over its own box. A part
// that cannot be drawn, and the parts past the first 'budget', count as solid.
bool aPartHoldsSolid(DexelBuffer &buffer, const CSGTree::Holder &node, const Cadmo::Math::m4x4f &frame, int &budget)
{
  if (node.isNull()) {
    return false;
  }
  if (splitsIntoParts(node)) {
    const Cadmo::Math::m4x4f placed = frame * node->transform();
    for (int i = 0; i < node->getNumChildren(); ++i) {
      if (aPartHoldsSolid(buffer, node->getChild(i), placed, budget)) {
        return true;
      }
    }
    return false;
  }
  if (--budget < 0) {
    return true;
  }
  CSGTree::Holder part(new CSGTree_brush(node, 0));
  part->setTransform(frame);
  if (emptyBox(part->bbox()) || laysNothing(part)) {
    return false;
  }
  FilamentSlicer::Box tight;
  return !fitAlone(buffer, part, tight) || !emptyBox(tight);
}

// Whether 'box' lies within 'outer' grown by slack[a] on axis a.
bool within(const FilamentSlicer::Box &box, const FilamentSlicer::Box &outer, const float slack[3])
{
  for (int a = 0; a < 3; ++a) {
    if (box.mins[a] < outer.mins[a] - slack[a] || box.maxs[a] > outer.maxs[a] + slack[a]) {
      return false;
    }
  }
  return true;
}

// Unites into 'tight' the solid of the parts of 'node' (placed by 'frame')
// whose own box reaches beyond it by more than 'slack' (the fit's pixel
// across, the depth's rounding along z) and that are narrower than two
// pixels: parts the fit over the whole scene may have missed (a small part
// far from the others falls between its pixels, and its height is lost with
// it). Each part (see splitsIntoParts) is drawn alone over its own box; past
// the first 'budget', a part counts with its whole box.
void unitePartsBeyond(DexelBuffer &buffer, const CSGTree::Holder &node, const Cadmo::Math::m4x4f &frame,
                      const float slack[3], FilamentSlicer::Box &tight, int &budget)
{
  if (node.isNull()) {
    return;
  }
  CSGTree::Holder part(new CSGTree_brush(node, 0));
  part->setTransform(frame);
  const FilamentSlicer::Box box = part->bbox();
  if (emptyBox(box) || within(box, tight, slack)) {
    return;
  }
  if (splitsIntoParts(node)) {
    const Cadmo::Math::m4x4f placed = frame * node->transform();
    for (int i = 0; i < node->getNumChildren(); ++i) {
      unitePartsBeyond(buffer, node->getChild(i), placed, slack, tight, budget);
    }
    return;
  }
  // A part two pixels across or more holds pixels of the fit: it was seen,
  // as every part is, within a pixel.
  if (box.maxs[0] - box.mins[0] >= 2.0f * slack[0] && box.maxs[1] - box.mins[1] >= 2.0f * slack[1]) {
    return;
  }
  if (laysNothing(part)) {
    return;
  }
  if (--budget < 0) {
    tight.addBox(box);
    return;
  }
  FilamentSlicer::Box own;
  if (!fitAlone(buffer, part, own)) {
    tight.addBox(box);
  } else if (!emptyBox(own)) {
    tight.addBox(own);
  }
}

// The processing box of a tight box: a square in x and y about it, its z
// range widened by 1 mm each way.
FilamentSlicer::Box processingAround(const FilamentSlicer::Box &tight)
{
  FilamentSlicer::Box processing;
  const float h = std::max(tight.maxs[0] - tight.mins[0], tight.maxs[1] - tight.mins[1]) * 0.5f;
  for (int a = 0; a < 2; ++a) {
    const float c = (tight.mins[a] + tight.maxs[a]) * 0.5f;
    processing.mins[a] = c - h;
    processing.maxs[a] = c + h;
  }
  processing.mins[2] = tight.mins[2] - 1.0f;
  processing.maxs[2] = tight.maxs[2] + 1.0f;
  return processing;
}

// The processing box of a scene whose solid is known without drawing it: the
// view a fit over its boxes would leave.
FilamentSlicer::Box processingOfKnown(const CSGTreeUnionBoxes &boxes)
{
  return DexelBuffer::viewBoxOf(DexelBuffer::squareViewAbout(boxes.tight, boxes.primitives));
}

// The layer height on a 0.0001 mm grid, rounded half away from zero.
double roundedThickness(float height)
{
  return std::round(double(height) * 10000.0) / 10000.0;
}

} // namespace

void FilamentSlicer::prepareLaunch()
{
  // The custom entry follows the printer's profiles.
  if (m_SelectedProfile != int32_t(m_Profiles.size())) {
    return;
  }
  if (m_BrushValuesKept == nullptr || m_BrushValuesKept->empty()) {
    saveSettings("", "");
    return;
  }
  // Saved as the settings were before the call's brushes gave theirs.
  m_BrushValuesKept->swap();
  try {
    saveSettings("", "");
  } catch (...) {
    m_BrushValuesKept->swap();
    throw;
  }
  m_BrushValuesKept->swap();
}

void FilamentSlicer::checkPartSize(const Box &tightBox) const
{
  const float bed[3] = {bed_size_x_mm, bed_size_y_mm, bed_size_z_mm};
  const char axis[3] = {'x', 'y', 'z'};
  for (int a = 0; a < 3; ++a) {
    const float extent = tightBox.maxs[a] - tightBox.mins[a];
    const float limit = std::max(s_MinPartLimitMm, s_MaxBedMultiple * bed[a]);
    // (A box the fit could not measure is the processor's to report.)
    if (extent > limit) {
      throw Cadmo::Errors::Fatal("[FilamentSlicer] the part spans %g mm in %c, more than a print may span: %g mm "
                                 "(%g times the bed's %g mm, at least %g mm)",
                                 double(extent), axis[a], double(limit), double(s_MaxBedMultiple), double(bed[a]),
                                 double(s_MinPartLimitMm));
    }
  }
}

void FilamentSlicer::updateSlicingPlanner(Box &processingBox, Box &tightBox)
{
  const double thickness = roundedThickness(z_layer_height_mm);
  if (curved_slicing) {
    tightBox.mins[2] -= s_CurvedBelowMm;
    tightBox.maxs[2] += s_CurvedAboveMm;
    processingBox.mins[2] -= s_CurvedBelowMm;
    processingBox.maxs[2] += s_CurvedAboveMm;
    m_Planner = SlicingPlannerPtr(new CurvedSlicingPlanner(tightBox, thickness));
    return;
  }
  const NfoPtr height = findSettingData("z_layer_height_mm");
  if ((!height.isNull() && settingIsPerLayer(height)) || use_different_thickness_first_layer) {
    std::vector<std::pair<double, double>> slices;
    double z = double(tightBox.mins[2]);
    const double top = double(tightBox.maxs[2]);
    while (z < top) {
      const double t = (slices.empty() && use_different_thickness_first_layer)
                           ? double(z_layer_height_first_layer_mm)
                           : EnumerableSettings::valueAtHeight(z - double(tightBox.mins[2]), height);
      // A layer height that is not positive would never reach the top.
      if (!(t > 0.0) || !std::isfinite(t)) {
        throw Cadmo::Errors::Fatal("[FilamentSlicer] layer height %g mm at z = %g mm is not a positive number", t, z);
      }
      slices.emplace_back(z, z + t);
      z = z + t;
    }
    m_Planner = SlicingPlannerPtr(new AdaptiveSlicingPlanner(tightBox, slices));
    return;
  }
  m_Planner = SlicingPlannerPtr(new UniformSlicingPlanner(tightBox, thickness));
}

std::pair<FilamentSlicer::Box, FilamentSlicer::Box> FilamentSlicer::computeProcessingAndTightBoxes(TreePtr scene)
{
  // A scene that only joins meshes whose every piece is closed (or lays
  // nothing) has the box of their placed corners: exact, and nothing to
  // draw. The processing box is the view a fit over that box would leave.
  // Where a piece is open, the mesh is measured as the slicer lays it.
  const CSGTreeUnionMeasure known = measureUnionOfMeshes(scene);
  m_MeshesLayingNothing.clear();
  if (known.kind == CSGTreeUnionMeasure::e_Exact) {
    checkPartSize(known.boxes.tight);
    return {processingOfKnown(known.boxes), known.boxes.tight};
  }
  if (known.kind == CSGTreeUnionMeasure::e_Partly) {
    // Meshes with an open piece: measured as the slicer lays them.
    Box tight = known.boxes.tight;
    Box primitives = known.boxes.primitives;
    std::vector<std::string> nothing;
    for (const CSGTree::Holder &part : known.drawnParts) {
      const Box laid = slicedPartBox(part);
      tight.addBox(laid);
      primitives.addBox(laid);
      if (emptyBox(laid)) {
        const auto *leaf =
            part->getNumChildren() == 1 ? dynamic_cast<const CSGTree_mesh *>(part->getChild(0).raw()) : nullptr;
        const std::string name = leaf == nullptr || leaf->name().empty() ? std::string("mesh") : leaf->name();
        nothing.push_back(CSGTree_mesh::shownName(name));
      }
    }
    malloc_trim(0);
    if (emptyBox(tight)) {
      // Only loose triangles and open sheets: no solid, which the run
      // refuses naming the mesh (FilamentSlicerProcessor::emptySceneMessage).
      return {Box(), Box()};
    }
    m_MeshesLayingNothing = std::move(nothing);
    checkPartSize(tight);
    return {DexelBuffer::viewBoxOf(DexelBuffer::squareViewAbout(tight, primitives)), tight};
  }
  if (known.kind == CSGTreeUnionMeasure::e_Nothing) {
    // As drawing would find it: no solid.
    std::cerr << Console::cyan << "scene is empty" << Console::gray << std::endl;
    return {Box(), Box()};
  }
  // A scene measured just before (the boxes and then the slices of one run)
  // is not drawn twice.
  std::optional<std::string> key = CSGTreeFingerprint::of(scene);
  if (key && m_LastMeasured && m_LastMeasured->key == *key) {
    // (The bed may have changed since.)
    checkPartSize(m_LastMeasured->tight);
    return {m_LastMeasured->processing, m_LastMeasured->tight};
  }
  m_LastMeasured.reset();
  // The fit's own resolution and room for four fragments per pixel from the
  // start: most scenes then render once, where lists too short for them
  // would be grown and the scene drawn again.
  Box processing;
  Box tight;
  // The scene's own box, from its nodes.
  Box whole;
  bool partsApart = false;
  {
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer(new DexelBuffer());
    buffer->init(s_BoxFitResolution, 0);
    buffer->setModelMatrix(Cadmo::Math::Matrix4x4<float>::identity());
    buffer->setViewportOrigin(0, 0);
    buffer->context().m_Root = scene;
    buffer->prepareScene();
    // A shape whose program failed draws nothing: the boxes and the print
    // would silently lack it.
    buffer->context().throwImplicitError();
    // A fit that failed measured nothing: its cause is the caller's error,
    // where an empty box would only lead to an empty plan.
    if (!buffer->fitViewToScene(&tight, int(s_BoxFitResolution), false)) {
      throw Cadmo::Errors::Fatal(buffer->failureText("[FilamentSlicer] the scene's boxes could not be measured"));
    }
    processing = buffer->viewBox();
    whole = scene.isNull() ? Box() : scene->bbox();
    if (emptyBox(tight) && !emptyBox(whole)) {
      // Parts far apart may each fall between the fit's pixels: the scene's
      // own box tells whether a print could span them, and a look at each
      // part whether there is solid at all.
      checkPartSize(whole);
      int budget = s_MaxPartsLookedAt;
      partsApart = aPartHoldsSolid(*buffer, scene, Cadmo::Math::m4x4f::identity(), budget);
    } else if (!emptyBox(tight) && !emptyBox(whole)) {
      // The parts the fit saw hold the others' box unless some fell between
      // its pixels (within a pixel across, the depth's rounding along z).
      const float slack[3] = {(whole.maxs[0] - whole.mins[0]) / float(s_BoxFitResolution),
                              (whole.maxs[1] - whole.mins[1]) / float(s_BoxFitResolution),
                              0.001f + (whole.maxs[2] - whole.mins[2]) * 1e-5f};
      if (!within(whole, tight, slack)) {
        const Box seen = tight;
        int budget = s_MaxPartsLookedAt;
        unitePartsBeyond(*buffer, scene, Cadmo::Math::m4x4f::identity(), slack, tight, budget);
        if (!within(tight, seen, slack)) {
          // Square about the parts in x and y, the scene's z range kept.
          const Box around = processingAround(tight);
          for (int a = 0; a < 2; ++a) {
            processing.mins[a] = around.mins[a];
            processing.maxs[a] = around.maxs[a];
          }
        }
      }
    }
  }
  // The buffer's lists and the scene's drawing copies are gone: hand the
  // freed heap back to the system instead of carrying it through the run.
  malloc_trim(0);
  if (partsApart) {
    // The scene's own box is the measure: the bed check and the slicer see
    // the parts the fit missed. The processing box around it as the fit's.
    return {processingAround(whole), whole};
  }
  if (emptyBox(tight)) {
    // A tree without solid: the scene is empty, and so are both boxes.
    std::cerr << Console::cyan << "scene is empty" << Console::gray << std::endl;
    return {Box(), Box()};
  }
  checkPartSize(tight);
  // Only measured solids are kept: an empty scene says so each time.
  if (key) {
    m_LastMeasured = MeasuredScene{std::move(*key), processing, tight};
  }
  return {processing, tight};
}

std::vector<ScenePart> FilamentSlicer::scenePartBoxes(TreePtr scene)
{
  // The brushes below the unions at the top, unmoved: a scene of another form
  // (a part placed by a node above it, a difference) is taken whole.
  std::vector<TreePtr> parts;
  std::vector<TreePtr> pending;
  if (!scene.isNull()) {
    pending.push_back(scene);
  }
  const Cadmo::Math::m4x4f unmoved = Cadmo::Math::m4x4f::identity();
  while (!pending.empty()) {
    const TreePtr node = pending.back();
    pending.pop_back();
    if (dynamic_cast<const CSGTree_brush *>(node.raw()) != nullptr) {
      parts.push_back(node);
      continue;
    }
    const auto *op = dynamic_cast<const CSGTree_op *>(node.raw());
    if (op == nullptr || op->kind() != CSGTree_op::e_Union || !(node->transform() == unmoved)) {
      return {};
    }
    // Last child first on the stack: the parts come in the scene's order.
    for (int i = node->getNumChildren() - 1; i >= 0; --i) {
      if (!node->getChild(i).isNull()) {
        pending.push_back(node->getChild(i));
      }
    }
  }
  if (parts.size() < 2) {
    return {};
  }
  std::vector<ScenePart> result;
  // Each part measured as a run of it alone measures it; the last measure of
  // the scene is kept.
  std::optional<MeasuredScene> lastMeasured = m_LastMeasured;
  std::vector<std::string> layingNothing = m_MeshesLayingNothing;
  try {
    for (const TreePtr &part : parts) {
      const CSGTreeUnionMeasure known = measureUnionOfMeshes(part);
      ScenePart entry;
      entry.brush = static_cast<const CSGTree_brush *>(part.raw())->brushNumber();
      if (known.kind == CSGTreeUnionMeasure::e_Nothing) {
        continue;
      }
      if (known.kind == CSGTreeUnionMeasure::e_Exact) {
        entry.tight = known.boxes.tight;
        entry.processing = processingOfKnown(known.boxes);
      } else {
        std::tie(entry.processing, entry.tight) = computeProcessingAndTightBoxes(part);
      }
      if (!emptyBox(entry.tight)) {
        result.push_back(entry);
      }
    }
  } catch (...) {
    m_LastMeasured = std::move(lastMeasured);
    m_MeshesLayingNothing = std::move(layingNothing);
    throw;
  }
  m_LastMeasured = std::move(lastMeasured);
  m_MeshesLayingNothing = std::move(layingNothing);
  return result;
}

FilamentSlicer::ProcessorPtr FilamentSlicer::launch(TreePtr scene, std::string outputFile)
{
  requireLoadedPrinter();
  auto [processing, tight] = computeProcessingAndTightBoxes(scene);
  updateSlicingPlanner(processing, tight);
  const SlicingPlannerPtr planner = m_Planner;
  prepareLaunch();
  ProcessorPtr run(new FilamentSlicerProcessor(this, planner->getPlan(), planner, processing, tight, outputFile));
  run->start(scene);
  return run;
}

FilamentSlicer::ProcessorPtr FilamentSlicer::createProcessor(const SlicingPlan *plan, Box &processingBox,
                                                             Box &tightBox, const std::string &outputFile)
{
  requireLoadedPrinter();
  checkPartSize(tightBox);
  prepareLaunch();
  // Boxes of the caller's: what an earlier measure left out is not told.
  m_MeshesLayingNothing.clear();
  SlicingPlannerPtr owner;
  if (plan == nullptr) {
    updateSlicingPlanner(processingBox, tightBox);
    owner = m_Planner;
    plan = owner->getPlan();
  }
  return ProcessorPtr(new FilamentSlicerProcessor(this, plan, owner, processingBox, tightBox, outputFile));
}
