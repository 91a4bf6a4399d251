// FilamentSlicer: the FDM slicer as an application service. One object is both
// the holder of every FDM setting (a MetricsFDM) and the service that turns the
// brushes into G-code (an ApplicationService); both share the one virtual
// EnumerableSettings registry. It adds settings of its own (slicer choice,
// tile size, supports, cavity, first layer, saved layer subset, per-brush
// density fields, fan-speed optimisation) and remembers the recent printers in
// the preferences. Lengths in mm, angles in degrees, speeds in mm/s.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationService.h"
#include "InteractiveView.h"
#include "MetricsFDM.h"
#include "ScenePart.h"
#include "ApplicationServiceHost.h"
#include "SlicingPlanner.h"

class FileDialogs;
class SettingsSnapshot;

class FilamentSlicer : public MetricsFDM, public ApplicationService
{
public:
  // Builds the service for 'application' (which must outlive it) and selects
  // the most recently used printer of the preferences.
  explicit FilamentSlicer(ApplicationServiceHost *application);
  // Writes the recent printers, the profile and the material back to the
  // preferences.
  ~FilamentSlicer() override;
  // A printer a script or Python chose (through the setting "printer" or
  // load_settings) becomes the most recent printer: a new slicer starts with it.
  void printerChosen() override;

  using Box = Cadmo::Geometry::AAB<3, float>;

  // ---- ApplicationService ----
  // Saves the settings as the custom profile when that one is selected.
  void prepareLaunch() override;
  bool serviceFlag() const override { return true; }

  // ---- EnumerableSettings ----
  int32_t maxBrushes() const override { return e_NumBrushes; }

  // ---- MetricsAM ----
  // MetricsFDM's defaults, then the service's own; empties "overhang_points".
  void setDefaults() override;

  // ---- launching ----
  // Who tells the user what a run finds: with 'failures' set, the caller
  // tells its failure (a script's run_service makes it the script's error),
  // and neither the run nor its G-code writer prints it; with 'warnings'
  // set, the caller tells the print beyond the bed and the safety checks
  // switched off (Python warns of them), and the run does not print them.
  // For as long as the object lives; the earlier choice comes back after.
  class CallerTells
  {
  public:
    CallerTells(FilamentSlicer *slicer, bool failures, bool warnings);
    ~CallerTells();
    CallerTells(const CallerTells &) = delete;
    CallerTells &operator=(const CallerTells &) = delete;

  private:
    FilamentSlicer *m_Slicer;
    bool m_Failures = false;
    bool m_Warnings = false;
  };
  bool runFailuresToldByCaller() const { return m_RunFailuresToldByCaller; }
  // The settings as they were before a call's brushes gave their values (a
  // brush's values hold for that call only): set aside while the launch
  // saves your settings for the printer, which so hold none of them. Null
  // (the default) when no call is under way.
  void setBrushValuesKept(SettingsSnapshot *kept) { m_BrushValuesKept = kept; }
  bool runWarningsToldByCaller() const { return m_RunWarningsToldByCaller; }
  // Measures the scene, chooses the planner and returns a started run over
  // its plan (which the run keeps alive) writing 'outputFile' (may be empty).
  ProcessorPtr launch(TreePtr scene, std::string outputFile) override;
  // A run that is not started. Without a plan the planner is chosen over the
  // boxes (which may be widened); a given plan stays the caller's and leaves
  // the service's planner as it is.
  ProcessorPtr createProcessor(const SlicingPlan *plan, Box &processingBox, Box &tightBox,
                               const std::string &outputFile);
  // Chooses the service's planner from the layer-height settings: curved
  // (both boxes widened in place, 5 mm below and 20 mm above), adaptive
  // (per-layer heights or a first-layer height) or uniform over the tight
  // box. Replaces the planner held so far.
  void updateSlicingPlanner(Box &processingBox, Box &tightBox);
  // Refuses (Fatal naming the limit) a part whose tight box spans, on some
  // axis, more than a print can: ten times the bed there, and never less
  // than a metre. Checked before any plan is made.
  void checkPartSize(const Box &tightBox) const;
  // (processing box, tight box) of the scene, measured on the GPU: the tight
  // box bounds the evaluated solid, the processing box is a square in x and y
  // around it and the primitives' z range widened by 1 mm each way. Fatal
  // with the implicit report when the program of an implicit shape failed,
  // and with the span of checkPartSize when the parts lie too far apart.
  // Parts that each fall between the pixels of the fit are looked at alone:
  // when one holds solid both boxes come from the scene's own box. When the
  // fit saw solid but the scene's own box reaches beyond it, the parts that
  // reach beyond, narrower than two of its pixels, are measured alone and
  // their solid joins the tight box. A scene
  // without solid gets two empty boxes (and "scene is empty" on the error
  // stream). Needs the caller's OpenGL context. The boxes of the last scene measured
  // are kept with its key: a scene with the same key (the same meshes, the
  // same placements and operations) gets them without drawing it again.
  std::pair<Box, Box> computeProcessingAndTightBoxes(TreePtr scene);
  // The parts of a scene of two parts or more (the brushes that unions join
  // at its top), each with the boxes computeProcessingAndTightBoxes gives the
  // part alone; parts that lay nothing are left out. Empty for a scene of one
  // part or of another form. Leaves the last measure (its boxes and the
  // meshes it left out) as it was. Needs the caller's OpenGL context for
  // parts that are drawn to be measured.
  std::vector<ScenePart> scenePartBoxes(TreePtr scene);
  // The meshes (their names) that the last measure left out because every
  // piece of theirs lays nothing (loose triangles, open sheets) while the
  // scene holds solid elsewhere; the run warns of each.
  const std::vector<std::string> &meshesLayingNothing() const { return m_MeshesLayingNothing; }
  // The planner of the last choice; empty before the first.
  const SlicingPlannerPtr &slicingPlanner() const { return m_Planner; }

  // The printers most recently used, most recent first.
  const std::list<std::string> &recentPrinters() const { return m_RecentPrinters; }
  std::list<std::string> &recentPrinters() { return m_RecentPrinters; }
  int32_t recentPrintersLimit() const { return m_RecentPrintersLimit; }
  const std::string &lastSaveFolder() const { return m_LastSaveFolder; }
  void setLastSaveFolder(const std::string &folder) { m_LastSaveFolder = folder; }
  // Index of "Polygonal" among the choices of "slicing_algorithm", and of
  // "Default" among those of "mesh_slicing_algorithm".
  int32_t polygonalSlicingIndex() const { return m_PolygonalSlicingIndex; }
  int32_t defaultMeshSlicingIndex() const { return m_DefaultMeshSlicingIndex; }

  // The version text handed to the settings.
  static const char *versionText();

  // ---- the actions of the buttons and their visibility rules ----
  // A field computation's result: a cubic grid of bytes (index x + sx (y +
  // sy z)), a percentage scaled to 0..255 per cell, and the box it covers.
  struct DensityGrid
  {
    uint32_t size[3] = {0, 0, 0};
    std::vector<uint8_t> bytes;
    Box box;
  };
  // The field computations over the scene (GPU work on the caller's thread),
  // installed by the library that holds them; while one is missing its
  // action fails with a Fatal.
  struct FieldComputations
  {
    // (scene, brush, crust mm, base %, maximum %, xy only, outside)
    std::function<DensityGrid(const TreePtr &, int, float, float, float, bool, bool)> distance;
    // (scene, brush, cover thickness mm, crust mm, base %, maximum %)
    std::function<DensityGrid(const TreePtr &, int, float, float, float, float)> cover;
    // (scene, minimum %, maximum %, overhang angle in degrees)
    std::function<DensityGrid(const TreePtr &, float, float, float)> overhang;
  };
  // Returns the previous value.
  static FieldComputations setFieldComputations(FieldComputations computations);
  // The application's view as an interactive view; null without an
  // application or when its view is none.
  static std::unique_ptr<InteractiveView> interactiveViewOf(const ApplicationServiceHost *application);

  // "button_overhangs": the support-point editor of 'points' ("overhang_points"),
  // or a message when no slicing has filled it yet.
  void selectOverhangPoints(const NfoPtr &points);
  // "button_distance_density_field_" / "button_cover_density_field_" + brush:
  // the brush's infill density as a field; nothing without a scene.
  void computeDistanceDensityField(int brush);
  void computeCoverDensityField(int brush);
  // "button_optimize_fan_speed": "fan_speed_percent" as a field from the
  // overhang angle; nothing without a scene.
  void optimizeFanSpeed();
  // "button_optimize_z_layer_height_mm": the per-layer editor of
  // 'layerHeight' and its optimiser started over the scene.
  void optimizeLayerHeights(const NfoPtr &layerHeight);
  // The rules: a scene and no field on "infill_percentage_" + brush yet (with
  // its own rule holding); a scene that is not empty; no per-layer layer
  // heights and an interactive view showing a scene.
  bool canComputeDensityField(int brush) const;
  bool canOptimizeFanSpeed() const;
  bool canOptimizeLayerHeights(const NfoPtr &layerHeight) const;
  // Makes 'grid' the 3D field of setting 'name' (each byte in the four
  // channels of its texel, the grid's box) and clears its per-layer values
  // and ratios. A name that is not registered throws "Invalid pointer !".
  void storeDensityGrid(const std::string &name, const DensityGrid &grid);
  // ---- settings panel (FilamentSlicerSettingsPanel.cpp) ----
  // The side panel of one frame: printer, profile and material, settings
  // files and "Slice!". Raises the flags for the host; the title is "Settings".
  void drawSettingsPanel(bool &sliceRequested, bool &customProfileActive, bool &profileApplied,
                         std::string &title) override;
  // The delayed tooltip of the last drawn widget 'name'.
  void drawDelayedTooltip(const std::string &name, const std::string &text, bool setByScript);
  // Moves or inserts 'name' at the front of the recent printers (at most the limit).
  void pushRecentPrinter(const std::string &name);
  // The registry's category orders without the brush categories of brushes
  // the scene does not use and the extruder categories of extruders none of
  // its brushes (nor the supports, when on) prints with.
  using EnumerableSettings::getCategoryOrders;
  CategoryOrders getCategoryOrders(const TreePtr &scene);
  // The categories of the scene's category orders, sorted by order.
  using EnumerableSettings::getSortedCategories;
  void getSortedCategories(const TreePtr &scene, std::vector<std::string> &categories);

  // The panel's decisions, each called by its widget.
  static constexpr const char *e_PrinterSeparator = "-------------------";
  static constexpr const char *e_SettingsFilter = "Settings (*.lua, *.xml)";
  // The printer combo's entries: the recent printers still offered, the
  // separator when there was one, then the other choices in order.
  static std::vector<std::string> printerEntries(const std::list<std::string> &recent,
                                                 const std::vector<std::string> &choices);
  // A pick in the printer combo ('entries' as shown): selects the printer and
  // runs its change; raises one of the two flags.
  void pickPrinter(const std::vector<std::string> &entries, int picked, bool &profileApplied,
                   bool &customProfileActive);
  // A pick in the profile combo: the custom profile is saved when it is left,
  // then the new one applied (or the custom one loaded).
  void pickProfile(int32_t previous, bool &profileApplied, bool &customProfileActive);
  // The proposal of the settings-file dialogs.
  std::string settingsFileProposal() const;
  // "Load": asks 'dialogs' (none: cancelled) for a settings file and loads
  // it; false when nothing was chosen.
  bool loadSettingsPressed(FileDialogs *dialogs);
  // Loads a chosen settings file as the custom profile of the printer it names.
  void loadSettingsFile(const std::string &file);
  // "Save": asks for a file and saves the settings to it.
  bool saveSettingsPressed(FileDialogs *dialogs);
  // Active temperature control applies only with several extruders or mixing.
  void applyTemperatureRule();
  // The printer combo's tooltip text.
  std::string printerTooltip() const;
  // A tooltip's text with the script note when the value was set by a script.
  static std::string tooltipText(const std::string &text, bool setByScript);
  // The delayed tooltip at time 'now' (ms) for a widget hovered or not; true
  // when its tooltip shows.
  bool delayedTooltipStep(const std::string &name, bool hovered, bool hasText, int64_t now);
  const std::string &pendingTooltip() const { return m_TooltipName; }
  // The scene of the application's view failed to compile an implicit shape.
  bool sceneHasErrors() const;
  // Whether the last printer change failed (process-wide).
  static bool printerChangeFailed();
  static void setPrinterChangeFailed(bool failed);
  // The host's file dialogs (null without an interactive view).
  FileDialogs *fileDialogs() const;

  // ---- own settings' storage (defined by writeOwnDefaults) ----
  int32_t slicing_algorithm;
  int32_t mesh_slicing_algorithm;
  float tile_size_mm;

  bool gen_supports;
  int32_t support_algorithm;
  bool gen_inner_supports;
  int32_t inner_support_algorithm;
  int32_t support_extruder;
  float support_print_speed_mm_per_sec;
  float support_flow_multiplier;
  bool support_retract;
  float support_overhang_overlap_fraction;
  float support_max_bridge_len_mm;
  float support_spacing_min_mm;
  float support_anchor_diameter;
  float support_min_connector_height;
  float support_max_connector_height;
  bool support_infills;
  float support_pillar_cross_length;
  float support_wing_min_width;
  float support_wing_angle;
  float support_wing_rib_width;
  float inner_support_rib_angle;

  bool gen_cavity;
  int32_t cavity_brush;
  int32_t cavity_tearing_method;
  int32_t cavity_num_iterations;

  bool use_different_thickness_first_layer;
  float z_layer_height_first_layer_mm;
  bool save_layer_subset;
  int32_t first_layer_saved;
  int32_t number_layers_saved;

  // Shared by the settings of every brush: setting one brush's value sets all.
  float distance_density_crust_mm;
  float distance_density_max_density;
  bool distance_xy_only;
  bool distance_outside;
  float cover_density_crust_mm;
  float cover_density_max_density;

  float fan_speed_percent_opt_min;
  float fan_speed_percent_opt_max;
  float fan_speed_percent_opt_overhang_angle;

  // Bound cells of the own settings: [0] minimum, [1] maximum.
  struct OwnBounds
  {
    float tile_size[2] = {5.0f, 1000.0f};
    float support_speed[2] = {5.0f, 100.0f};
    float overlap_fraction[2] = {0.0f, 1.0f};
    float bridge_length[2] = {0.2f, 100.0f};
    float spacing[2] = {0.0f, 10.0f};
    float anchor_diameter[2] = {1.2f, 80.0f};
    float min_connector[2] = {0.0f, 100.0f};
    float max_connector[2] = {1.0f, 100.0f};
    float pillar_length[2] = {0.5f, 20.0f};
    float wing_width[2] = {2.0f, 100.0f};
    float wing_angle[2] = {0.0f, 60.0f};
    float rib_width[2] = {0.001f, 100.0f};
    float rib_angle[2] = {0.0f, 60.0f};
    int32_t cavity_brush_max = e_NumBrushes - 1;
    float crust[2] = {0.0f, 1000.0f};
    float density[2] = {0.0f, 100.0f};
    float fan_min = 0.0f;
    float fan_max = 100.0f;
    float overhang_angle[2] = {0.0f, 90.0f};
  };
  const OwnBounds m_OwnBounds;

private:
  void registerOwnSettings();
  void registerOwnProcessingSettings();
  void registerOwnSupportSettings();
  void registerOwnCavitySettings();
  void registerOwnSlicingSettings();
  void registerOwnBrushSettings(int brush);
  void registerOwnFanSettings();
  void writeOwnDefaults();
  // Reads the recent printers and the profile and material selection from
  // the preferences, then selects and loads the printer.
  void restorePrinterSelection();
  // selectPrinter with the fall-back of a remembered name; a printer whose
  // per-user settings file does not load stays loaded with its failure.
  void selectRememberedPrinter(const std::string &name);

  int32_t m_PolygonalSlicingIndex = 0;
  int32_t m_DefaultMeshSlicingIndex = 0;
  bool m_RunFailuresToldByCaller = false;
  SettingsSnapshot *m_BrushValuesKept = nullptr;
  bool m_RunWarningsToldByCaller = false;
  bool m_FirstDraw = true;
  SlicingPlannerPtr m_Planner;
  // The last scene whose boxes were measured (its fingerprint) and its boxes;
  // empty when it gave none or had no fingerprint.
  struct MeasuredScene
  {
    std::string key;
    Box processing;
    Box tight;
  };
  std::optional<MeasuredScene> m_LastMeasured;
  std::vector<std::string> m_MeshesLayingNothing;
  int32_t m_RecentPrintersLimit = 5;
  std::list<std::string> m_RecentPrinters;
  std::string m_LastSaveFolder;
  // Delayed tooltip: the widget pending, its hover start and show start (ms).
  std::string m_TooltipName;
  int64_t m_HoverStart = 0;
  bool m_TooltipArmed = false;
  int64_t m_ShowStart = 0;
  static constexpr int64_t e_HoverDelay = 100;
  static constexpr int64_t e_ShowDelay = 500;
};
