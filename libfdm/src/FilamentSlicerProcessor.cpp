// FilamentSlicerProcessor: construction (plan and settings checks, contour
// post-processors), start (tree checks, slicer choice), the slicing steps
// with their warnings and contour plugins, and the restart on the discrete
// slicer.
#include "FilamentSlicerProcessor.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>

#include "CSGTree.h"
#include "CSGTree_mesh.h"
#include "CSGTreeDexelSlicer.h"
#include "CSGTreePolygonSlicer.h"
#include "CSGTreeUnionBox.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/Time.h"
#include "FilamentSlicer.h"
#include "GCode/GCode.h" // complete where the run deletes its writer
#include "Localization.h"
#include "SettingsTextFormat.h"
#include "StartCodeAreas.h"
#include "Cadmo/Geometry/Contour.h"
#include "BridgeSupportsFDM.h"
#include "PathsPreviewers/FilamentSlicerPreviewer.h"
#include "PrintBed.h"
#include "RibSupportsFDM.h"
#include "WingsSupportsFDM.h"
#include "ToolpathProcessor.h"
#include "cavities/CavityWrapper.h"

namespace Console = Cadmo::System::Console;
using Cadmo::Errors::Fatal;

namespace {

// Choices of "slicing_algorithm" before "Polygonal".
constexpr int32_t s_AutoSelect = 0;
constexpr int32_t s_Discrete = 1;

// Integer coordinates of the toolpath stages stay within this many units.
constexpr double s_MaxGridUnits = double(1 << 30);

// No tree, or one whose box is flat along some axis: nothing to slice.
bool flatTree(const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &tree)
{
  const CSGTree::Box box = tree.isNull() ? CSGTree::Box() : tree->bbox();
  for (int a = 0; a < 3; ++a) {
    if (!(box.mins[a] < box.maxs[a])) {
      return true;
    }
  }
  return false;
}

// A part that no layer cuts because it is thinner than its first layer: the
// layers are cut at their middle heights, and the lowest middle of the plan
// at or above the part's bottom lies above its top. Empty when some layer
// cuts it (or the plan does not start at the part, as a plan from Python may
// not). Heights in mm.
std::string thinnerThanALayer(const SlicingPlan &plan, double bottom, double top)
{
  for (const SlicingPlan::Slice &slice : plan.m_Slices) {
    const double middle = (slice.first + slice.second) * 0.5;
    if (middle < bottom) {
      continue;
    }
    if (middle <= top || slice.first > bottom) {
      return std::string();
    }
    const auto mm = [](double v) { return SettingsTextFormat::g(std::round(v * 1000.0) / 1000.0); };
    return "Nothing to print: the part is " + mm(top - bottom) + " mm thick, thinner than a layer: its first layer (" +
           mm(slice.second - slice.first) + " mm) is cut at its middle height, " + mm(middle - bottom) +
           " mm above the part's bottom";
  }
  return std::string();
}

} // namespace

FilamentSlicerProcessor::FilamentSlicerProcessor(FilamentSlicer *service, const SlicingPlan *plan,
                                                 SlicingPlannerPtr planOwner, const Box &processingBox,
                                                 const Box &tightBox, const std::string &outputFile)
    : ApplicationServiceProcessor(service, outputFile), m_ErrorMessage(translate("No error")),
      m_ProcessingBox(processingBox), m_SlicingPlan(plan), m_PlanOwner(std::move(planOwner)), m_TightBox(tightBox)
{
  if (service == nullptr) {
    throw Fatal("[FilamentSlicerProcessor] a run needs the service that made it");
  }
  m_Current = e_Slicing;
  // The measure of a scene without solid (FilamentSlicer::computeProcessingAndTightBoxes):
  // no plan could hold it.
  m_EmptyScene = !(m_TightBox.mins[0] <= m_TightBox.maxs[0]) && !(m_TightBox.mins[1] <= m_TightBox.maxs[1]) &&
                 !(m_TightBox.mins[2] <= m_TightBox.maxs[2]);
  if (m_EmptyScene) {
    m_HasError = true;
    m_ErrorMessage = emptySceneMessage(Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>());
    return;
  }
  if (m_SlicingPlan == nullptr || m_SlicingPlan->numSlices() == 0) {
    fail("Planner failed to compute a slicing plan", false);
    return;
  }
  ToolpathProcessor::adjustMinLayerTimeSettings(*service);
  const std::string mixing = ToolpathProcessor::checkColorMixingSettings(*service);
  if (!mixing.empty()) {
    fail(mixing, true);
    return;
  }
  // Enabled contour plugins by ascending order.
  std::vector<std::pair<int32_t, KorvanInterface::IPostProcessingContoursPlugin *>> enabled;
  auto sw = service->m_PostProcessingContoursSwitches.begin();
  for (KorvanInterface::IPostProcessingContoursPlugin *plugin : service->m_PostProcessingContoursPlugins) {
    if (sw == service->m_PostProcessingContoursSwitches.end()) {
      break;
    }
    if (sw->enabled && plugin != nullptr) {
      enabled.emplace_back(sw->order, plugin);
    }
    ++sw;
  }
  std::stable_sort(enabled.begin(), enabled.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &[order, plugin] : enabled) {
    std::unique_ptr<KorvanInterface::IContoursPostProcessor> processor(plugin->createPostProcessor(service));
    if (processor) {
      m_ContourPostProcessors.emplace_back(plugin, std::move(processor));
    }
  }
}

std::string FilamentSlicerProcessor::emptySceneMessage(const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &tree)
{
  // Meshes whose pieces are loose triangles or open sheets lay nothing, as
  // do closed meshes made only of sheets with two sides or of pieces too
  // thin or too small to print: the first of them is named.
  std::string open = tree.isNull() ? std::string() : firstMeshWithAnOpenPiece(tree);
  if (open.empty() && !tree.isNull()) {
    open = firstClosedMeshEnclosingNothing(tree);
  }
  if (!open.empty()) {
    return meshLaysNothingRefusal(CSGTree_mesh::shownName(open));
  }
  // An empty scene that is a flat tree is named as such.
  if (!tree.isNull() && flatTree(tree)) {
    return translate("Nothing to slice!");
  }
  return translate("Nothing to slice!") + " (" + translate("scene is empty") + ")";
}

namespace {

// Why a mesh lays nothing, after its name.
const char *const s_EnclosesNoVolume = "' encloses no volume (its pieces are loose triangles, open sheets or closed "
                                       "pieces too thin or too small to print, which lay nothing)";

} // namespace

std::string FilamentSlicerProcessor::meshLaysNothingRefusal(const std::string &shown)
{
  return "Nothing to print: the mesh '" + shown + s_EnclosesNoVolume + ". Close or repair the mesh.";
}

std::string FilamentSlicerProcessor::meshLaysNothingWarning(const std::string &shown)
{
  return "WARNING: the mesh '" + shown + s_EnclosesNoVolume + ": it is left out of the print.";
}

void FilamentSlicerProcessor::warnMeshLaysNothing(const std::string &shown)
{
  const std::string text = meshLaysNothingWarning(shown);
  if (m_Warnings.find(text) != std::string::npos) {
    return;
  }
  if (!slicerService().runWarningsToldByCaller()) {
    std::cerr << Console::yellow << text << Console::gray << std::endl;
  }
  addWarning(text);
}

void FilamentSlicerProcessor::refuseNothingToPrint(const std::string &text)
{
  if (slicerService().runWarningsToldByCaller()) {
    // Told by the caller as any print that lays nothing is: its warning,
    // and the run's error.
    m_HasError = true;
    m_ErrorMessage = text;
    addWarning(text);
    return;
  }
  failPrinted(text);
}

FilamentSlicerProcessor::~FilamentSlicerProcessor()
{
  m_MachineCodeWriter.reset();
  m_GCodeWriter = Cadmo::Memory::Pointer::AutoPtr<GCode>();
  if (m_ToolpathState != nullptr && !m_ToolpathProcessor.isNull()) {
    std::ostringstream quiet;
    std::streambuf *old = std::cout.rdbuf(quiet.rdbuf());
    m_ToolpathProcessor->printTimings(m_ToolpathState);
    std::cout.rdbuf(old);
  }
  if (m_SlicerStep != nullptr && !m_Slicer.isNull()) {
    m_Slicer->deleteStep(m_SlicerStep);
  }
  delete m_SlicerStep;
  m_SlicerStep = nullptr;
}

FilamentSlicer &FilamentSlicerProcessor::slicerService() const
{
  return *static_cast<FilamentSlicer *>(m_Service);
}

void FilamentSlicerProcessor::fail(const std::string &message, bool print)
{
  if (print) {
    failPrinted(translate(message));
    return;
  }
  m_HasError = true;
  m_ErrorMessage = translate(message);
}

void FilamentSlicerProcessor::failPrinted(const std::string &text, bool last)
{
  m_HasError = true;
  m_ErrorMessage = text;
  if (last && slicerService().runFailuresToldByCaller()) {
    return;
  }
  std::cerr << Console::red << m_ErrorMessage << Console::gray << std::endl;
  m_ErrorPrinted = true;
}

void FilamentSlicerProcessor::addWarning(const std::string &text)
{
  if (m_Warnings.find(text) != std::string::npos) {
    return;
  }
  m_Warnings += (m_Warnings.empty() ? "" : "\n\n") + text;
}

bool FilamentSlicerProcessor::beyondBed(const std::string &cause, bool offBed)
{
  const std::string first = translate("Geometry exceeds bed size!");
  const bool allowed = slicerService().allow_print_beyond_bed;
  if (allowed && m_Warnings.find(first) != std::string::npos) {
    // Told at the start already (the moves at saving leave the bed too).
    return true;
  }
  const std::string text = !offBed ? cause : first + (cause.empty() ? "" : " " + cause);
  addWarning(text);
  const bool told = slicerService().runWarningsToldByCaller();
  if (!allowed) {
    if (told) {
      // The caller warns of it, and returns it as the run's error.
      m_HasError = true;
      m_ErrorMessage = text;
      return false;
    }
    failPrinted(text);
    return false;
  }
  if (!told) {
    std::cerr << Console::yellow << text << Console::gray << std::endl;
  }
  return true;
}

void FilamentSlicerProcessor::tellSafetyChecksOff()
{
  const bool told = slicerService().runWarningsToldByCaller();
  for (const std::string &text : slicerService().storedSafetyChecksOff()) {
    if (m_Warnings.find(text) != std::string::npos) {
      continue;
    }
    addWarning(text);
    if (!told) {
      std::cerr << Console::yellow << text << Console::gray << std::endl;
    }
  }
}

void FilamentSlicerProcessor::checkGridScale() const
{
  const FilamentSlicer &s = slicerService();
  const double unit = double(s.xy_mm_per_int);
  if (!(unit > 0.0) || !std::isfinite(unit)) {
    throw Fatal("The setting 'xy_mm_per_int' must be a positive number (got %g)", unit);
  }
  for (int a = 0; a < 2; ++a) {
    const double lo = double(m_ProcessingBox.mins[a]) / unit;
    const double hi = double(m_ProcessingBox.maxs[a]) / unit;
    if (!(std::fabs(lo) <= s_MaxGridUnits) || !(std::fabs(hi) <= s_MaxGridUnits)) {
      throw Fatal("The setting 'xy_mm_per_int' (%g mm) puts the print beyond the integer grid; raise it", unit);
    }
  }
}

void FilamentSlicerProcessor::start(Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> tree)
{
  m_StartTime = int64_t(Cadmo::System::Time::milliseconds());
  m_Tree = tree;
  m_Current = e_Slicing;
  if (m_HasError) {
    if (m_EmptyScene) {
      m_ErrorMessage = emptySceneMessage(tree);
      if (m_ErrorMessage.rfind("Nothing to print", 0) == 0 && slicerService().runWarningsToldByCaller()) {
        // Told by the caller as any print that lays nothing is.
        addWarning(m_ErrorMessage);
      }
    }
    return;
  }
  // An output that cannot be written fails the run before the slicing.
  if (const std::string problem = outputFileProblem(); !problem.empty()) {
    failPrinted(outputFailure(problem));
    return;
  }
  // Meshes left out because they lay nothing, beside others that print (as
  // the measure found them; the polygon slicer tells the others it finds).
  for (const std::string &name : slicerService().meshesLayingNothing()) {
    warnMeshLaysNothing(name);
  }
  FilamentSlicer &s = slicerService();
  if (flatTree(tree)) {
    fail("Nothing to slice!", true);
    return;
  }
  tellSafetyChecksOff();
  // The bed against the solid that will be printed, with the part offsets,
  // within one unit of the integer grid (as the moves at saving): a part as
  // large as the bed fits, whatever the rounding of its measure.
  const float slack = s.xy_mm_per_int;
  const float offset[3] = {s.bed_part_offset_x_mm, s.bed_part_offset_y_mm, 0.0f};
  const float need[3] = {m_TightBox.maxs[0] - m_TightBox.mins[0] + offset[0],
                         m_TightBox.maxs[1] - m_TightBox.mins[1] + offset[1],
                         m_TightBox.maxs[2] - m_TightBox.mins[2]};
  const float bed[3] = {s.bed_size_x_mm, s.bed_size_y_mm, s.bed_size_z_mm};
  std::string cause;
  for (int a = 0; a < 3; ++a) {
    if (need[a] > bed[a] + slack) {
      cause += std::string(cause.empty() ? "" : " ") + "The part needs " + millimetresText(need[a]) + " mm along " +
               "xyz"[a] + ", " + millimetresText(need[a] - bed[a]) + " mm more than the bed's " +
               millimetresText(bed[a]) + " mm" + (offset[a] != 0.0f ? " (with the part offset)." : ".");
    }
  }
  if (!cause.empty() && !beyondBed(cause, true)) {
    return;
  }
  // The start code's areas are read before the work: a setting that is not
  // their form fails the run here.
  try {
    parseStartCodeAreas(s.bed_start_code_areas);
  } catch (const Fatal &error) {
    fail(error.message(), true);
    return;
  }
  if (tree->hasErrors()) {
    failPrinted(translate("Nothing to slice!") + " (" + translate("script contains error(s)") + ")");
    return;
  }
  // A plate thinner than a layer lays nothing: told before the work, whose
  // slices would all come out empty. (A part narrower than the nozzle as
  // well is told as such when its slices are laid.)
  const float nozzle = *std::max_element(std::begin(s.nozzle_diameter_mm), std::end(s.nozzle_diameter_mm));
  const bool plate = m_TightBox.maxs[0] - m_TightBox.mins[0] >= nozzle &&
                     m_TightBox.maxs[1] - m_TightBox.mins[1] >= nozzle;
  if (const std::string thin =
          s.curved_slicing || !plate
              ? std::string()
              : thinnerThanALayer(*m_SlicingPlan, double(m_TightBox.mins[2]), double(m_TightBox.maxs[2]));
      !thin.empty()) {
    m_HasError = true;
    m_ErrorMessage = thin;
    if (s.runWarningsToldByCaller()) {
      // The caller warns of it and returns it as the run's error, as of any
      // print that lays nothing: told once.
      addWarning(thin);
    }
    return;
  }
  checkGridScale();
  // Each part of a scene of several is filled as it would be alone.
  m_SceneParts = s.scenePartBoxes(tree);
  std::cerr << "slicing for printer '" << Console::green << s.currentPrinterName() << Console::gray << "'"
            << std::endl;
  Cadmo::System::Timer timer("slicing and tool paths");

  m_CanRestartDiscrete = false;
  const int count = CSGTreePolygonSlicer::countSliceablePrimitives(tree);
  const int32_t choice = s.slicing_algorithm;
  const bool polygonalChoice = choice == s.polygonalSlicingIndex();
  bool discrete = false;
  if (choice == s_Discrete || s.curved_slicing) {
    discrete = true;
  } else if (polygonalChoice && count < 0) {
    fail("Cannot use polygonal slicer on this model ; please select 'Auto' or 'Discrete' slicing algorithms", false);
    return;
  } else if (polygonalChoice) {
    discrete = false;
  } else if (count < 0) {
    std::cerr << Console::yellow << "Cannot run Polygonal slicer." << Console::gray << std::endl;
    std::cerr << "Trying Discrete slicer instead" << std::endl;
    discrete = true;
  } else {
    (void)s_AutoSelect;
    std::cerr << "Polygonal slicer able to run, reported " << count << " mesh primitives." << std::endl;
    m_CanRestartDiscrete = true;
  }
  if (discrete) {
    startDiscrete();
    return;
  }
  CSGTreePolygonSlicer *polygonal = new CSGTreePolygonSlicer();
  m_Slicer = Cadmo::Memory::Pointer::AutoPtr<Slicer>(polygonal);
  polygonal->mmPerInt() = s.xy_mm_per_int;
  m_SlicerStep = polygonal->start(
      m_SlicingPlan, tree,
      Cadmo::Math::Tuple<float, 3>(m_ProcessingBox.mins[0], m_ProcessingBox.mins[1], m_ProcessingBox.mins[2]));
}

void FilamentSlicerProcessor::startDiscrete()
{
  const FilamentSlicer &s = slicerService();
  // Drawing a mesh with an open piece keeps what the drawn faces happen to
  // enclose: whole layers of it may be lost. The polygon slicer closes such
  // pieces over their holes, and cuts each solid the way it faces.
  if (const std::string open = firstMeshNotDrawnWhole(m_Tree); !open.empty()) {
    fail(discreteRefusal(CSGTree_mesh::shownName(open)), true);
    return;
  }
  CSGTreeDexelSlicer *dexel = new CSGTreeDexelSlicer();
  m_Slicer = Cadmo::Memory::Pointer::AutoPtr<Slicer>(dexel);
  m_SlicerStep = dexel->start(s.xy_mm_per_pixel, m_SlicingPlan, m_Tree, m_TightBox, m_ProcessingBox, s.curved_slicing,
                              s.curved_slicing_slope, s.curved_slicing_slope_max, s.curved_smooth_curving_enabled,
                              s.curved_small_feature_filter_mm, s.tile_size_mm);
}

std::string FilamentSlicerProcessor::discreteRefusal(const std::string &shown)
{
  return "The mesh '" + shown +
         "' is not closed (a triangle missing, turned or written twice, or a corner on another triangle's edge): "
         "the discrete slicer cannot print it whole. Choose the 'Auto select' or 'Polygonal' slicing algorithm, "
         "or repair the mesh.";
}

std::string FilamentSlicerProcessor::unmendedRefusal(const std::string &shown, const std::string &why)
{
  return "The polygon slicer failed (" + why + "), and the discrete slicer cannot print the mesh '" + shown +
         "' whole: it is not closed (a triangle missing, turned or written twice, or a corner on another "
         "triangle's edge). Repair the mesh.";
}

void FilamentSlicerProcessor::onError(const Fatal &error)
{
  // Meshes that were mended and lay nothing, and nothing else in the scene:
  // the print is refused naming the first, told once as a scene that lays
  // nothing is; no other slicer is tried.
  const auto *polygonal = dynamic_cast<const CSGTreePolygonSlicer *>(m_Slicer.raw());
  if (polygonal != nullptr && polygonal->allSlicesEmpty() && !polygonal->meshesLayingNothing().empty() &&
      polygonal->meshesLayingNothing().size() == polygonal->meshesCut()) {
    m_CanRestartDiscrete = false;
    refuseNothingToPrint(meshLaysNothingRefusal(CSGTree_mesh::shownName(polygonal->meshesLayingNothing().front())));
    return;
  }
  if (m_CanRestartDiscrete) {
    // The discrete slicer refuses a mesh that is not closed: the failure is
    // the run's, told once, and where the polygon slicer failed with what
    // the user can do (slices that all come out empty need no mending: a
    // plan beside the part, or a part taken away whole; a toolpath step's
    // failure is its own).
    if (const std::string open = firstMeshNotDrawnWhole(m_Tree); !open.empty()) {
      m_CanRestartDiscrete = false;
      if (polygonal == nullptr || polygonal->allSlicesEmpty()) {
        failPrinted(translate(error.message()));
        return;
      }
      std::string why = translate(error.message());
      why = why.substr(0, why.find('\n'));
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) {
        why.pop_back();
      }
      failPrinted(unmendedRefusal(CSGTree_mesh::shownName(open), why));
      return;
    }
  }
  failPrinted(translate(error.message()), !m_CanRestartDiscrete);
  if (!m_CanRestartDiscrete) {
    return;
  }
  std::cerr << "Restarting with discrete slicer." << std::endl;
  m_Done = false;
  m_HasError = false;
  m_ErrorMessage = translate("No error");
  m_Current = e_Slicing;
  m_CanRestartDiscrete = false;
  if (m_SlicerStep != nullptr && !m_Slicer.isNull()) {
    m_Slicer->deleteStep(m_SlicerStep);
  }
  delete m_SlicerStep;
  m_SlicerStep = nullptr;
  if (m_ToolpathState != nullptr && !m_ToolpathProcessor.isNull()) {
    m_ToolpathProcessor->printTimings(m_ToolpathState);
  }
  startDiscrete();
}

std::string FilamentSlicerProcessor::localiseWarnings(const std::string &warnings)
{
  static const std::regex digits("[0-9]+");
  std::string out;
  size_t begin = 0;
  while (begin < warnings.size()) {
    size_t end = warnings.find('\n', begin);
    if (end == std::string::npos) {
      end = warnings.size();
    }
    const std::string line = warnings.substr(begin, end - begin);
    begin = end + 1;
    std::vector<std::string> numbers;
    for (std::sregex_iterator it(line.begin(), line.end(), digits), last; it != last; ++it) {
      numbers.push_back(it->str());
    }
    std::string text = translate(std::regex_replace(line, digits, "%s"));
    size_t used = 0;
    size_t at = 0;
    bool complete = true;
    while ((at = text.find("%s", at)) != std::string::npos) {
      if (used == numbers.size()) {
        complete = false;
        break;
      }
      text.replace(at, 2, numbers[used]);
      at += numbers[used].size();
      ++used;
    }
    out += (complete ? text : line) + "\n";
  }
  return out;
}

std::optional<SliceContours> FilamentSlicerProcessor::sliceStep()
{
  if (m_Slicer.isNull() || m_SlicerStep == nullptr) {
    throw Fatal("[FilamentSlicerProcessor] slicing was not started");
  }
  if (!m_Slicer->step(m_SlicerStep)) {
    return std::nullopt;
  }
  if (!m_Slicer->m_Warnings.empty()) {
    m_Warnings = translate("There were some warnings during slicing. This is typically due to problems in the input "
                           "meshes. Please check all slices carefully.") +
                 "\n\n" + localiseWarnings(m_Slicer->m_Warnings);
  }
  // Meshes the polygon slicer left out because they lay nothing (in a
  // difference as in a union).
  if (const auto *polygonal = dynamic_cast<const CSGTreePolygonSlicer *>(m_Slicer.raw()); polygonal != nullptr) {
    for (const std::string &name : polygonal->meshesLayingNothing()) {
      warnMeshLaysNothing(CSGTree_mesh::shownName(name));
    }
  }
  m_Slicer->deleteStep(m_SlicerStep);
  SliceContours result;
  result.slices = std::move(m_Slicer->m_Contours);
  result.mmPerInt = m_Slicer->mmPerInt();
  m_Slicer = Cadmo::Memory::Pointer::AutoPtr<Slicer>();
  // The slicer's segments, edge tables and clipping paths were made on its
  // threads, in pieces below the size that goes back by itself: hand the
  // freed heap back instead of carrying it through the rest of the run.
  malloc_trim(0);
  if (m_ContourPostProcessors.empty()) {
    return result;
  }
  std::vector<std::vector<KorvanInterface::SliceContourRecord>> contours(result.slices.size());
  for (uint32_t s = 0; s < result.slices.size(); ++s) {
    for (const BrushContour &c : result.slices[s]) {
      KorvanInterface::SliceContourRecord r;
      r.brush = c.brush;
      r.points.reserve(c.points.size());
      for (const auto &p : c.points) {
        r.points.push_back({p[0], p[1]});
      }
      contours[s].push_back(std::move(r));
    }
  }
  const std::vector<std::pair<double, double>> slices = m_SlicingPlan->m_Slices;
  for (ContourPostProcessor &pp : m_ContourPostProcessors) {
    if (!pp.second->process(result.mmPerInt, slices, contours)) {
      std::cerr << Console::yellow << "[warning]: plugin '" << pp.first->name()
                << "' failed to post-process contours" << Console::gray << std::endl;
    }
  }
  result.slices.allocate(uint32_t(contours.size()));
  for (size_t s = 0; s < contours.size(); ++s) {
    std::vector<BrushContour> &out = result.slices[uint32_t(s)];
    out.clear();
    for (const KorvanInterface::SliceContourRecord &r : contours[s]) {
      BrushContour c;
      c.brush = r.brush;
      c.points.reserve(r.points.size());
      for (const auto &p : r.points) {
        c.points.emplace_back(p[0], p[1]);
      }
      out.push_back(std::move(c));
    }
  }
  return result;
}

namespace {

// The simplification's tolerance for one closed contour: 'tolerance', or
// 1/800 of the narrower side of the contour's box (1/400 of a circle's
// radius) where that is less, but at least 1.41 units (the grid's own
// rounding). The chords of a simplified curve cut into it, losing about two
// thirds of the tolerance along it: a small circle (a peg 0.4 mm across at
// 0.005 mm lost 2.4 % of its section) keeps its area within a few tenths of
// a percent.
constexpr double k_ChordShare = 1.0 / 800.0;

double contourTolerance(const std::vector<Cadmo::Math::v2i> &points, double tolerance)
{
  if (points.empty()) {
    return tolerance;
  }
  int64_t x0 = points[0][0], x1 = x0, y0 = points[0][1], y1 = y0;
  for (const Cadmo::Math::v2i &q : points) {
    x0 = std::min<int64_t>(x0, q[0]);
    x1 = std::max<int64_t>(x1, q[0]);
    y0 = std::min<int64_t>(y0, q[1]);
    y1 = std::max<int64_t>(y1, q[1]);
  }
  const double narrower = double(std::min(x1 - x0, y1 - y0));
  return std::max(std::min(tolerance, k_ChordShare * narrower), std::min(tolerance, 1.41));
}

} // namespace

SliceRegions FilamentSlicerProcessor::buildSliceRegions(const FilamentSlicer &service, float mmPerInt,
                                                      const std::vector<BrushContour> &contours)
{
  std::set<int32_t> brushes;
  for (const BrushContour &c : contours) {
    brushes.insert(c.brush);
  }
  const double tolerance = std::max(double(service.xy_max_deviation_mm) / double(mmPerInt), 1.41);
  const float scale = mmPerInt / service.xy_mm_per_int;
  SliceRegions regions;
  std::vector<Cadmo::Math::v2i> points, simplified;
  for (int32_t b : brushes) {
    ClipperLib::Paths &polygons = regions[b];
    for (const BrushContour &c : contours) {
      if (c.brush != b) {
        continue;
      }
      points.assign(c.points.begin(), c.points.end());
      simplified.clear();
      Cadmo::Geometry::Contour::simplify(points, simplified, contourTolerance(points, tolerance));
      ClipperLib::Path polygon;
      polygon.reserve(simplified.size());
      for (const Cadmo::Math::v2i &p : simplified) {
        const float x = std::round(float(p[0]) * scale);
        const float y = std::round(float(p[1]) * scale);
        if (!(std::fabs(x) <= float(s_MaxGridUnits)) || !(std::fabs(y) <= float(s_MaxGridUnits))) {
          throw Fatal("The setting 'xy_mm_per_int' (%g mm) puts a contour beyond the integer grid; raise it",
                      double(service.xy_mm_per_int));
        }
        polygon.emplace_back(ClipperLib::cInt(x), ClipperLib::cInt(y), 0);
      }
      polygons.push_back(std::move(polygon));
    }
  }
  return regions;
}

void FilamentSlicerProcessor::prepareSlice(SliceContours contours)
{
  FilamentSlicer &s = slicerService();
  if (m_StartTime == -1) {
    m_StartTime = int64_t(Cadmo::System::Time::milliseconds());
  }
  if (!(contours.mmPerInt > 0.0f) || !std::isfinite(contours.mmPerInt)) {
    throw Fatal("[FilamentSlicerProcessor] the contours' scale must be a positive number of mm (got %g)",
                double(contours.mmPerInt));
  }
  checkGridScale();
  if (m_SlicingPlan == nullptr || uint32_t(m_SlicingPlan->numSlices()) < contours.slices.size()) {
    throw Fatal("[FilamentSlicerProcessor] %u slices of contours for a plan of %d slices", contours.slices.size(),
                m_SlicingPlan == nullptr ? 0 : m_SlicingPlan->numSlices());
  }
  // The toolpath state refers to the regions: release it before they change.
  if (m_ToolpathState != nullptr && !m_ToolpathProcessor.isNull()) {
    m_ToolpathProcessor->printTimings(m_ToolpathState);
  }
  m_SliceRegions.assign(contours.slices.size(), SliceRegions());
  {
    Cadmo::System::Timer timer("prepareSlice");
    for (uint32_t i = 0; i < contours.slices.size(); ++i) {
      m_SliceRegions[i] = buildSliceRegions(s, contours.mmPerInt, contours.slices[i]);
    }
  }
  m_Current = e_Processing;

  m_ExternalSupports = createExternalSupports(s);
  m_InnerSupports = createInnerSupports(s);
  Cavity::Ptr cavity;
  if (s.gen_cavity) {
    if (s.cavity_brush < 0 || s.cavity_brush > 255) {
      throw Fatal("The setting 'cavity_brush' must name a brush from 0 to 255 (got %d)", int(s.cavity_brush));
    }
    cavity = Cavity::Ptr(new CavityWrapper(s.cavity_brush, 1.0, 0.0, s.cavity_num_iterations, true,
                                           s.cavity_tearing_method == 0));
  }
  m_ToolpathProcessor = Cadmo::Memory::Pointer::AutoPtr<ToolpathProcessor>(
      new ToolpathProcessor(&s, m_ExternalSupports, m_InnerSupports, cavity));
  m_ToolpathProcessor->m_SupportExtruder = s.support_extruder;
  m_ToolpathProcessor->setThreads(m_Threads);
  m_ToolpathProcessor->setSceneParts(m_SceneParts);
  m_ToolpathState = m_ToolpathProcessor->setup(m_SliceRegions, m_ProcessingBox, m_TightBox, *m_SlicingPlan);
  m_FootprintChecked = false;
  m_SupportsFootprintChecked = false;
  m_TowerChecked = false;
  m_FlowChecked = false;
  m_Brushes.clear();
  for (const SliceRegions &regions : m_SliceRegions) {
    for (const auto &entry : regions) {
      m_Brushes.insert(entry.first);
    }
  }
}

SupportStructure::Ptr FilamentSlicerProcessor::createExternalSupports(FilamentSlicer &service)
{
  if (!service.gen_supports) {
    return SupportStructure::Ptr();
  }
  // 0 is "Bridges"; wings for "Wings" and any other number a settings file
  // may still hold.
  SupportStructure::Ptr structure;
  if (service.support_algorithm == 0) {
    structure = SupportStructure::Ptr(new BridgeSupportsFDM());
  } else {
    structure = SupportStructure::Ptr(new WingsSupportsFDM());
  }
  structure->setSettings(&service);
  return structure;
}

SupportStructure::Ptr FilamentSlicerProcessor::createInnerSupports(FilamentSlicer &service)
{
  if (!service.gen_inner_supports) {
    return SupportStructure::Ptr();
  }
  // "Ribs" is the only kind; a settings file may still hold another number.
  if (service.inner_support_algorithm != 0) {
    throw Fatal("The setting 'inner_support_algorithm' names no inner support kind (got %d; 0 is \"Ribs\")",
                int(service.inner_support_algorithm));
  }
  SupportStructure::Ptr ribs(new RibSupportsFDM());
  ribs->setSettings(&service);
  return ribs;
}

std::string FilamentSlicerProcessor::slicingTimeLine(int64_t ms)
{
  const int64_t h = ms / 3600000;
  const int64_t m = (ms % 3600000) / 60000;
  const int64_t sec = (ms % 60000) / 1000;
  const int64_t milli = ms % 1000;
  return "complete slicing done in " + std::to_string(h) + "h " + std::to_string(m) + "m " + std::to_string(sec) +
         "s " + std::to_string(milli) + "ms";
}

std::any FilamentSlicerProcessor::processStep()
{
  if (m_ToolpathProcessor.isNull() || m_ToolpathState == nullptr) {
    throw Fatal("[FilamentSlicerProcessor] the toolpath stages were not prepared");
  }
  if (!m_FlowChecked) {
    m_FlowChecked = true;
    if (!flowLaysPlastic()) {
      return std::any();
    }
  }
  const bool finished = m_ToolpathProcessor->step(*m_ToolpathState);
  if (!m_FootprintChecked && m_ToolpathState->footprintMade) {
    m_FootprintChecked = true;
    if (!footprintOnBed()) {
      return std::any();
    }
  }
  if (!m_SupportsFootprintChecked && m_ToolpathState->supportsFootprintMade) {
    m_SupportsFootprintChecked = true;
    if (!footprintOnBed()) {
      return std::any();
    }
  }
  // The tower's place is known once the supports are: a tower without room,
  // or one placed by hand over what is printed, is told before the rest.
  if (!m_TowerChecked && m_ToolpathState->towerPlaced) {
    m_TowerChecked = true;
    if (!m_ToolpathProcessor->m_TowerNoRoom.empty() && !footprintOnBed()) {
      return std::any();
    }
  }
  if (!finished) {
    return std::any();
  }
  m_ToolpathProcessor->printTimings(m_ToolpathState);
  // The toolpaths' warnings, printed unless the caller tells them (Python
  // warns of them). A run that nothing of the part stands on refuses with
  // the thin walls' warning in its refusal: told there once.
  const ToolpathProcessor::ThinWallsLeftOut &thin = m_ToolpathProcessor->m_ThinWallsLeftOut;
  const bool refused = !m_ToolpathProcessor->m_NothingStands.empty();
  for (const std::string &text : m_ToolpathProcessor->m_Warnings) {
    if (refused && !thin.empty() && text == thin.warning()) {
      continue;
    }
    if (m_Warnings.find(text) == std::string::npos && !slicerService().runWarningsToldByCaller()) {
      std::cerr << Console::yellow << "[warning] " << text << Console::gray << std::endl;
    }
    addWarning(text);
  }
  m_ThinWallsRefusal = thin.empty() ? std::string() : thin.refusal();
  if (!m_ToolpathProcessor->m_NothingStands.empty()) {
    // The part's first plastic lies above layers that lay none: nothing is
    // printed lower than modelled.
    m_ThinWallsRefusal = m_ToolpathProcessor->m_NothingStands + (thin.empty() ? "" : " " + thin.warning());
  }
  m_TowerNoRoom = m_ToolpathProcessor->m_TowerNoRoom;
  m_SlicingTime = int64_t(Cadmo::System::Time::milliseconds()) - m_StartTime;
  std::cerr << Console::cyan << slicingTimeLine(m_SlicingTime) << Console::gray << std::endl;
  m_UsedExtruders.clear();
  m_FilamentLengths.clear();
  m_PrintTime = -1.0f;
  std::vector<Layer::Ptr> layers = m_ToolpathProcessor->m_OutputLayers;
  const FilamentSlicer &s = slicerService();
  PrintBed::printCentre(m_ToolpathProcessor->m_ContourBox, s.xy_mm_per_int, m_PrintCenter);
  m_PrintCenterKnown = true;
  m_ToolpathProcessor = Cadmo::Memory::Pointer::AutoPtr<ToolpathProcessor>();
  // The layers' trees, freed as they were ordered, were built on the pool's
  // threads and left in their heaps: hand them back before the G-code is
  // written, which needs room of its own beside the layers.
  malloc_trim(0);
  return std::any(std::move(layers));
}

// The print centre of layers that did not come from this run's processing:
// the middle of their paths' extent, as processing takes the middle of its
// contour box. Without it such layers would be written off the bed's centre.
void FilamentSlicerProcessor::centerOnLayers()
{
  int64_t lo[2] = {INT64_MAX, INT64_MAX};
  int64_t hi[2] = {INT64_MIN, INT64_MIN};
  for (const Layer::Ptr &layer : m_Layers) {
    if (layer.isNull()) {
      continue;
    }
    for (const Path::Ptr &path : layer->getPaths()) {
      for (const auto &v : path->outline()) {
        for (int a = 0; a < 2; ++a) {
          lo[a] = std::min<int64_t>(lo[a], v[a]);
          hi[a] = std::max<int64_t>(hi[a], v[a]);
        }
      }
    }
  }
  if (lo[0] > hi[0]) {
    return;
  }
  const float s = slicerService().xy_mm_per_int;
  m_PrintCenter[0] = float((lo[0] + hi[0]) / 2) * s;
  m_PrintCenter[1] = float((lo[1] + hi[1]) / 2) * s;
}

void FilamentSlicerProcessor::setLayers(std::any layers)
{
  const std::vector<Layer::Ptr> *given = std::any_cast<std::vector<Layer::Ptr>>(&layers);
  if (given == nullptr) {
    throw Fatal("[FilamentSlicerProcessor] the layers handed over are not a list of layers");
  }
  m_Layers = *given;
  if (!m_PrintCenterKnown) {
    centerOnLayers();
  }
  // A plan without slices has no bottom to show the layers at: no previewer.
  if (m_PathPreviewers.empty() && m_SlicingPlan != nullptr && m_SlicingPlan->numSlices() > 0) {
    const float z = float(m_SlicingPlan->m_Slices.front().first);
    try {
      m_PathPreviewers.emplace_back("Default", std::unique_ptr<KorvanInterface::IPathPreviewer>(new FilamentSlicerPreviewer(
                                                   &m_Layers, m_ExternalSupports, &slicerService(), m_ProcessingBox, z)));
      // Then one per previewer plugin, in the order of the plugin names (a
      // plugin that makes none adds nothing).
      const ApplicationServiceHost *application = slicerService().application();
      const KorvanInterface::PluginMap *plugins = application != nullptr ? application->plugins() : nullptr;
      if (plugins != nullptr) {
        for (const auto &[name, plugin] : *plugins) {
          auto *previewerPlugin = dynamic_cast<KorvanInterface::IPathPreviewerPlugin *>(plugin);
          if (previewerPlugin == nullptr) {
            continue;
          }
          std::unique_ptr<KorvanInterface::IPathPreviewer> previewer(
              previewerPlugin->createPreviewer(&m_Layers, m_ExternalSupports, &slicerService(), m_ProcessingBox, z));
          if (previewer) {
            m_PathPreviewers.emplace_back(plugin->name(), std::move(previewer));
          }
        }
      }
    } catch (const Fatal &error) {
      m_HasError = true;
      m_ErrorMessage = error.message();
      std::cerr << Console::red << m_ErrorMessage << Console::gray << std::endl;
    }
  }
  if (m_OutputFile.empty()) {
    m_Current = e_DelayingSaving;
    m_Done = true;
    return;
  }
  m_Current = e_Writing;
  save();
}

bool FilamentSlicerProcessor::slicing() const
{
  return !m_Slicer.isNull() && m_SlicerStep != nullptr;
}

bool FilamentSlicerProcessor::processing() const
{
  return !m_ToolpathProcessor.isNull() && m_ToolpathState != nullptr;
}

int FilamentSlicerProcessor::numStages()
{
  if (slicing()) {
    return m_Slicer->numStages();
  }
  return processing() ? ToolpathProcessor::numStages() : 1;
}

int FilamentSlicerProcessor::currentStage()
{
  if (slicing()) {
    return m_Slicer->currentStage(m_SlicerStep);
  }
  return processing() ? int(ToolpathProcessor::currentStage(*m_ToolpathState)) : 0;
}

std::string FilamentSlicerProcessor::stageName()
{
  if (slicing()) {
    return m_Slicer->stageName(m_SlicerStep);
  }
  if (processing()) {
    return ToolpathProcessor::stageName(*m_ToolpathState);
  }
  return (m_MachineCodeWriter || !m_GCodeWriter.isNull()) ? std::string("saving") : std::string();
}

float FilamentSlicerProcessor::progress()
{
  if (slicing()) {
    return m_Slicer->stageProgress(m_SlicerStep);
  }
  if (processing()) {
    return m_ToolpathProcessor->progress(*m_ToolpathState);
  }
  return writingProgress();
}
