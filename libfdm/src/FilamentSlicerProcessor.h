// FilamentSlicerProcessor: one run of the FDM slicer service, from the CSG tree
// of the brushes to the contours of every slice (and on to the output file),
// stepped by the caller on its thread. Boxes and heights in millimetres.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationServiceProcessor.h"
#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"
#include "IPathPreviewer.h"
#include "IPluginKinds.h"
#include "Layer.h"
#include "ScenePart.h"
#include "SliceRegions.h"
#include "SupportStructure.h"
#include "Slicer.h"
#include "SlicingPlanner.h"

class FileDialogs;
class FilamentSlicer;
class GCode;
class ToolpathProcessor;
struct ToolpathProcessingState;

class FilamentSlicerProcessor : public ApplicationServiceProcessor
{
public:
  using Box = Cadmo::Geometry::AAB<3, float>;
  using ContourPostProcessor =
      std::pair<KorvanInterface::IPostProcessingContoursPlugin *, std::unique_ptr<KorvanInterface::IContoursPostProcessor>>;

  // A run over 'plan'; 'planOwner' (may be empty) is held for as long as the
  // run lives so that the plan it owns stays valid. A plan without slices or
  // rejected colour-mixing settings leave the run failed.
  FilamentSlicerProcessor(FilamentSlicer *service, const SlicingPlan *plan, SlicingPlannerPtr planOwner,
                          const Box &processingBox, const Box &tightBox, const std::string &outputFile);
  ~FilamentSlicerProcessor() override;

  // What a run says of a tree without solid: "Nothing to print: the mesh
  // '...' encloses no volume ..." naming the first mesh with an open piece
  // (its pieces lay nothing); else "Nothing to slice!", with "(scene is
  // empty)" unless the tree is flat (translated).
  static std::string emptySceneMessage(const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &tree);
  // "Nothing to print: the mesh '<shown>' encloses no volume ...": a scene
  // whose only meshes lay nothing; and the warning for such a mesh beside
  // others that print ("... it is left out of the print."). 'shown': the
  // mesh's name as messages show it (CSGTree_mesh::shownName).
  static std::string meshLaysNothingRefusal(const std::string &shown);
  static std::string meshLaysNothingWarning(const std::string &shown);
  // Why the discrete slicer refuses a mesh that is not closed; and why a run
  // that chose the polygon slicer itself ends where that slicer failed on a
  // scene holding such a mesh ('why': its error, without the advice that
  // follows): the discrete slicer is not tried.
  static std::string discreteRefusal(const std::string &shown);
  static std::string unmendedRefusal(const std::string &shown, const std::string &why);
  // Checks the tree, chooses the slicer and starts it. Returns at once when
  // the construction already failed.
  void start(Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> tree) override;
  std::optional<SliceContours> sliceStep() override;
  void prepareSlice(SliceContours contours) override;
  std::any processStep() override;
  void setLayers(std::any layers) override;
  void centerOnLayers();
  void writeStep() override;
  // Records the failure; after an automatic choice of the polygonal slicer
  // the first failure restarts the run on the discrete slicer instead.
  void onError(const Cadmo::Errors::Fatal &error) override;
  int numStages() override;
  int currentStage() override;
  std::string stageName() override;
  float progress() override;
  bool isDone() override { return m_Done; }
  // The threads of the toolpath stages (0, the default: one per processor
  // the process may run on); set before the processing starts. The output
  // does not depend on it.
  void setThreads(unsigned threads) { m_Threads = threads; }
  void save() override;
  bool hasError() override { return m_HasError; }
  std::string errorMessage() override { return m_ErrorMessage; }
  // The run wrote its error to the error stream itself: a caller that shows
  // the error does not print it again. Never while the service leaves run
  // failures to the caller (FilamentSlicer::runFailuresToldByCaller).
  bool errorPrinted() const { return m_ErrorPrinted; }

  // ---- run panel (FilamentSlicerProcessorPanel.cpp) ----
  // The result window of a finished run; advances the writing one step a
  // frame. False once closed (or with no layers to show).
  bool drawPanel() override;
  // "1h 2m 5s 0ms"; "1h 1m 1s" from whole seconds (a negative time: the
  // translated "(available after saving)"); "1m 23cm 4mm" from whole mm.
  static std::string slicingTimeText(int64_t ms);
  static std::string printTimeText(float seconds);
  static std::string lengthText(double mm);
  static std::string unknownText();
  // The filament used by all used extruders, or by one (unknown: empty lengths).
  std::string filamentText() const;
  std::string filamentText(int32_t extruder) const;
  // The output's extension: a machine-code plugin's, else the service's;
  // false (the run failed with "Failed to use output format") when
  // "output_machine_code" names no plugin.
  bool outputExtension(std::string &extension);
  // Folder (last save folder, else the script path), base name and extension.
  std::string saveProposal(const std::string &extension) const;
  // The save dialog's filter: "G-Code (*.gcode)" and a zero character, or
  // "<plugin> (*.<ext>)", a zero character, "*.<ext>" and a zero character;
  // c_str() adds the list's ending zero.
  std::string saveFilter(const std::string &extension) const;
  // "Save": asks 'dialogs' (none: cancelled) and starts writing the chosen
  // output; false when nothing was chosen.
  bool savePressed(FileDialogs *dialogs);
  // "Close": the machine-code writer, the layers and the panel's members go.
  void closePanel();

  // The slicer warnings localised line by line: the numbers of a line are
  // taken out, the pattern translated and the numbers put back in order. A
  // translation asking for more numbers than the line holds keeps the line.
  static std::string localiseWarnings(const std::string &warnings);
  // The regions of one slice per brush (ascending) on the grid of
  // "xy_mm_per_int": each contour simplified within "xy_max_deviation_mm",
  // or within 1/800 of the narrower side of its box where that is less (at
  // least 1.41 units), and rescaled from 'mmPerInt'.
  // "complete slicing done in <h>h <m>m <s>s <ms>ms" for a time in ms.
  static std::string slicingTimeLine(int64_t ms);
  static SliceRegions buildSliceRegions(const FilamentSlicer &service, float mmPerInt,
                                        const std::vector<BrushContour> &contours);
  // The external support structure the settings ask for: none without
  // "gen_supports", else bridges for "support_algorithm" 0 ("Bridges") and
  // wings for any other, given the settings.
  static SupportStructure::Ptr createExternalSupports(FilamentSlicer &service);
  // The internal support structure the settings ask for: none without
  // "gen_inner_supports", else ribs, given the settings; Fatal naming
  // "inner_support_algorithm" for a kind that does not exist.
  static SupportStructure::Ptr createInnerSupports(FilamentSlicer &service);

  // Why the G-code output file cannot be written, before any work: its folder
  // is missing or takes no new file, or the name is too long ("cannot write
  // '<name>' into the folder '<absolute folder>' (<cause>)"); empty when it can
  // (or when a machine-code plugin writes the output).
  std::string outputFileProblem() const;
  // "Failed to use output format", translated, with ": " and the problem
  // when there is one.
  static std::string outputFailure(const std::string &problem);

  // Service mode of the application (no interface): save writes everything.
  bool serviceMode() const;
  // The permission for Lua's io and os libraries of the application's script
  // host (false without one): the G-code writer's printer scripts get it too.
  bool scriptIoAndOsAllowed() const;

  int64_t m_StartTime = -1;
  int64_t m_SlicingTime = 0;
  Cadmo::Memory::Pointer::AutoPtr<GCode> m_GCodeWriter;
  std::unique_ptr<KorvanInterface::IMachineCodeWriter> m_MachineCodeWriter;
  std::vector<Layer::Ptr> m_Layers;
  float m_PrintCenter[2] = {0.0f, 0.0f};
  // False until processing has set m_PrintCenter from its contour box; layers
  // handed over without processing are centred on their own extent.
  bool m_PrintCenterKnown = false;
  // Whether this processing's first-layer footprint was checked, and the
  // one with the external supports.
  bool m_FootprintChecked = false;
  bool m_SupportsFootprintChecked = false;
  // Whether the tower's place was checked once it was known.
  bool m_TowerChecked = false;
  // Whether the flows were checked (before the first step of processing).
  bool m_FlowChecked = false;
  std::set<int32_t> m_Brushes;
  std::vector<std::pair<std::string, std::unique_ptr<KorvanInterface::IPathPreviewer>>> m_PathPreviewers;
  int32_t m_CurrentPreviewer = 0;
  float m_PrintTime = -1.0f;
  std::vector<double> m_FilamentLengths;
  std::vector<int32_t> m_UsedExtruders;
  bool m_Done = false;
  bool m_HasError = false;
  // The run was made for a scene without solid (its tight box is empty).
  bool m_EmptyScene = false;
  std::string m_ErrorMessage;
  bool m_ErrorPrinted = false;
  std::string m_Warnings;
  // Why a run whose layers hold nothing prints nothing when it left out walls
  // narrower than a line; empty otherwise.
  std::string m_ThinWallsRefusal;
  // Why the tower found no free place on the bed (the processing's
  // m_TowerNoRoom); empty when it stands where it fits.
  std::string m_TowerNoRoom;
  Box m_ProcessingBox;
  // The parts of the scene and their boxes alone (FilamentSlicer::scenePartBoxes),
  // measured when the run starts; empty for a scene of one part.
  std::vector<ScenePart> m_SceneParts;
  const SlicingPlan *m_SlicingPlan = nullptr;
  SlicingPlannerPtr m_PlanOwner;
  Box m_TightBox;
  Cadmo::Memory::Pointer::AutoPtr<ToolpathProcessor> m_ToolpathProcessor;
  SupportStructure::Ptr m_ExternalSupports;
  SupportStructure::Ptr m_InnerSupports;
  Cadmo::Memory::Pointer::AutoPtr<Slicer> m_Slicer;
  Slicer::Step *m_SlicerStep = nullptr;
  ToolpathProcessingState *m_ToolpathState = nullptr;
  unsigned m_Threads = 0;
  Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> m_Tree;
  bool m_CanRestartDiscrete = false;
  std::vector<SliceRegions> m_SliceRegions;
  std::vector<ContourPostProcessor> m_ContourPostProcessors;
  // Kept for the run panel only; emptied by its "Close".
  Cadmo::Memory::Pointer::AutoPtr<Layer> m_PanelLayer;
  std::vector<Layer::Ptr> m_PanelLayers;
  std::vector<int32_t> m_PanelValues;

private:
  FilamentSlicer &slicerService() const;
  void fail(const std::string &message, bool print);
  // The run fails with 'text' as made (not translated again), printed once.
  // 'last' false: a failure the run recovers from, printed whoever tells the
  // run's own failures.
  void failPrinted(const std::string &text, bool last = true);
  // The print does not fit the bed: the cause, headed "Geometry exceeds bed
  // size!" when the print leaves the bed ('offBed'; not when it only meets the
  // start code's strip or areas, or a tower finds no room), becomes the run's
  // warning (printed unless the caller tells it) and, unless
  // "allow_print_beyond_bed" is on, its error. True when the run may go on.
  bool beyondBed(const std::string &cause, bool offBed);
  // Each safety check that a stored setting switches off this run
  // (MetricsFDM::storedSafetyChecksOff) becomes one of the run's warnings,
  // printed once unless the caller tells it.
  void tellSafetyChecksOff();
  // Adds a paragraph to the run's warnings (once).
  void addWarning(const std::string &text);
  // Warns once that the mesh (its shown name) lays nothing and is left out:
  // printed unless the caller tells the run's warnings.
  void warnMeshLaysNothing(const std::string &shown);
  // The run fails with 'text', a print that lays nothing: where the caller
  // tells the run's warnings it is one of them too (Python's UserWarning,
  // the error returned), otherwise printed unless the caller tells it.
  void refuseNothingToPrint(const std::string &text);
  // Why the layers, placed in machine coordinates with the xy offset (mm) of
  // the writers, do not fit the bed (empty when they do): a tower without a
  // free place (m_TowerNoRoom); else the printed path furthest off the bed
  // and by how much, measured at its plastic's edge (the line's centre plus
  // half its width: half the nozzle times its flow; a travel only when no
  // printed path is off); else a first layer in the start code's front strip
  // ("bed_start_code_front_mm");
  // else a bead reaching one of the start code's areas
  // ("bed_start_code_areas") on the first layer or below the area's height.
  // Throws Fatal when the areas' setting does not read. 'offBed' is set when
  // the cause is a path off the bed.
  std::string bedProblem(float offsetX, float offsetY, bool &offBed) const;
  // The same over the given layers.
  std::string bedProblem(const std::vector<Layer::Ptr> &layers, float offsetX, float offsetY, bool &offBed) const;
  // Once the processing has made the first layer's footprint (before the
  // supports and the layers' toolpaths), a run that writes a file checks it
  // against the bed: a print it shows off the bed or on a start-code area
  // (or a tower placed by hand over what is printed) is refused then; so is
  // the footprint made once the external supports are (their first layer and
  // the brim round it). False when the run ends there.
  bool footprintOnBed();
  // Before the first step of processing: a run whose flow lays nothing of
  // what it prints (ToolpathProcessor::zeroFlowRefusal) is refused, told as
  // "Nothing to print" is, before any toolpath is made and without touching
  // the output file; processing in stages raises it. False when the run ends
  // there.
  bool flowLaysPlastic();
  // Starts the discrete slicer on m_Tree into m_Slicer and m_SlicerStep; a
  // tree holding a mesh with an open piece fails the run instead, naming the
  // mesh (drawing may lose whole layers of it).
  void startDiscrete();
  void checkGridScale() const;
  bool slicing() const;
  float writingProgress() const;
  // One step of the writer; false at the end of writing (a Fatal included).
  bool writeOnce();
  bool processing() const;
};
