// MetricsFDM: every setting of fused-deposition printing (printer, slicing,
// travel, adhesion, cooling, shield, tower, multi-material, 64 extruders and
// 256 brushes), registered once with its label, category, order, bounds and
// visibility rule. Values live in the members below (and in MetricsAM's brush
// records); they are defined after the first setDefaults. Lengths in mm, speeds
// in mm/s, temperatures in degrees Celsius, angles in degrees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "BrushSettingsFDM.h"
#include "MetricsAM.h"

namespace KorvanInterface {
class IInfillerPlugin;
class IMachineCodePlugin;
class IPostProcessingPlugin;
class IPostProcessingContoursPlugin;
} // namespace KorvanInterface

struct lua_State;
class Infiller;
class LuaGlobalNames;

class MetricsFDM : public virtual MetricsAM
{
public:
  static constexpr int e_NumExtruders = 64;
  static constexpr int e_NumBrushes = 256;

  // An installed printer: the folder's name and its path.
  struct PrinterEntry
  {
    std::string name;
    std::string folder;
  };
  // A print profile or a material of the loaded printer: its script and display name.
  struct ProfileEntry
  {
    std::string file;
    std::string name;
  };
  // The values of the two settings registered per post-processing plugin.
  struct PostProcessingSwitch
  {
    bool enabled = false;
    int32_t order = 0;
  };

  // The four texts go unchanged to the bases: the first three to MetricsAM
  // (language code, preferences file name, version text), the fourth to
  // Metrics (asset folder).
  MetricsFDM(std::string language, std::string preferencesFile, std::string version,
             const std::string &assetFolder);
  ~MetricsFDM() override;

  // ---- virtual operations of MetricsFDM, in this order ----
  // Writes the custom profile of the loaded printer to its settings file when
  // the custom profile is selected; true otherwise.
  virtual bool saveCustomProfile();
  // saveCustomProfile before the printer m_SelectedPrinter is loaded, but not
  // when it is the printer in use whose settings file of yours did not load.
  void saveBeforeSelection();
  // Lists the loaded printer's profiles and materials and applies the selected
  // profile and material (or the custom profile).
  virtual bool loadPrinter();
  // Defaults, then the loaded printer's features.
  virtual bool applyPrinterDefaults();

  // ---- overrides of the bases ----
  // "settings_<printer>.lua" ("settings_[none].lua" with no printer loaded).
  std::string settingsFileName() override;
  // Loads a settings file over the defaults and the printer's features; the
  // custom profile must be selected. An empty path is the printer's file in
  // the per-user folder. A file that exists but does not run, or holds a
  // value that is refused, throws Fatal naming the file and line, and changes
  // no setting of the file; such a file of the per-user folder is never
  // written over afterwards (until it loads), nor is one that is not a
  // regular file (a FIFO, a folder), which is not read either.
  bool loadSettings(const std::string &path) override;
  // Saves every setting, with the loaded printer as the value of "printer".
  // A failure is told with its cause (tellSaveFailure) and kept.
  bool saveSettings(const std::string &path, const std::string &version) override;
  // "printer" (with 'flag' false) selects and loads that printer.
  void setValueFromString(const std::string &name, const std::string &text, bool flag) override;

  int32_t maxBrushes() const override { return e_NumBrushes; }
  int32_t maxExtruders() const override { return e_NumExtruders; }

  // Writes the default of every FDM setting, drops per-layer values and painted
  // fields, and removes the settings declared by printer feature scripts.
  void setDefaults() override;
  // Nozzle diameter of the extruder printing the brush's infill.
  float brushValue(int brush) override;

  // The extrusion width of an extruder (its nozzle diameter) in grid units of
  // "xy_mm_per_int" mm, and the same rounded to the nearest integer (halves
  // away from zero). The extruder must be 0 or more.
  float extruderWidthInUnits(int32_t extruder) const;
  int32_t extruderWidthInUnitsRounded(int32_t extruder) const;
  // The gap the writer leaves unfed where a loop meets its start, in grid
  // units: "cycle_gap_mm" when set, else a third of the extruder's nozzle.
  double cycleGapInUnits(int32_t extruder) const;

  // Micro-layer mixing is possible (several materials, no per-layer thickness,
  // a mixing field of 2 to 5 components).
  bool canUseMicroMixing() const;
  // ... and the mixing field is painted.
  bool usesMicroMixingField() const;

  // Action of "button_spiralize": a single-wall vase print for every brush.
  void spiralize();
  // Action of "button_optizor_image_<i>": asks for an image file and stores
  // its path (empty when cancelled) as the setting's value.
  void chooseOptizorImage(const EnumerableSettings::NfoPtr &imageField);

  // A new infiller hosting the plugin of a plugin infill type (the types after
  // the built-in and the folder infillers, in the order of m_InfillerPlugins).
  // Fatal naming the type when no loaded plugin has it. Defined beside the
  // host (library infiller_fdm), which its callers link.
  Cadmo::Memory::Pointer::AutoPtr<Infiller> createPluginInfiller(int32_t infillType);

  // Category of brush i ("Brush_<i>") and of extruder j ("Extruder_<j>").
  static std::string brushCategory(int brush);
  static std::string extruderCategory(int extruder);

  // The settings that switch a safety check off, on now as a settings file
  // this registry loaded stored them (your settings for the printer, a file
  // given to load_settings): one text each, naming the setting, the file and
  // the check, such as "The setting 'allow_print_beyond_bed' is on, stored in
  // '<file>': the bed check is off, and a print beyond the bed is written
  // with a warning instead of refused." Runs tell them.
  std::vector<std::string> storedSafetyChecksOff() const;

  // ---- printer, profile and material state ----
  std::vector<KorvanInterface::IInfillerPlugin *> m_InfillerPlugins;
  std::vector<KorvanInterface::IMachineCodePlugin *> m_MachineCodePlugins;
  std::vector<KorvanInterface::IPostProcessingPlugin *> m_PostProcessingPlugins;
  std::list<PostProcessingSwitch> m_PostProcessingSwitches;
  std::vector<KorvanInterface::IPostProcessingContoursPlugin *> m_PostProcessingContoursPlugins;
  std::list<PostProcessingSwitch> m_PostProcessingContoursSwitches;
  std::vector<PrinterEntry> m_Printers;
  std::vector<ProfileEntry> m_Profiles;
  std::vector<ProfileEntry> m_Materials;
  int32_t m_SelectedProfile = 0;
  int32_t m_SelectedMaterial = 0;

  float nozzle_diameter_mm[e_NumExtruders];
  int32_t output_machine_code = 0;
  float filament_diameter_mm[e_NumExtruders];
  float filament_priming_mm[e_NumExtruders];

  float cycle_gap_mm;
  int32_t celullar_infill_sampling_quality_multiplier;
  bool gen_bridges;
  bool process_thin_features;
  float thickening_ratio;
  bool enable_fit_single_path;
  float path_width_speed_adjustment_exponent;
  bool preserve_contour_orientations;
  bool auto_spiralize;
  bool force_auto_spiralize;
  bool curved_slicing;
  float curved_slicing_slope;
  float curved_slicing_slope_max;
  bool curved_smooth_curving_enabled;
  float curved_slicing_xy_angle;
  int32_t curved_slope_smoothing_passes;
  int32_t curved_slope_smoothing_filter_size;
  float curved_supersampling;
  int32_t curved_magic_number;
  bool curved_boundary_constraint_only;
  float curved_small_feature_filter_mm;
  bool alternate_brushes;
  bool gen_scarf_joints;
  float scarf_joints_length_mm;

  bool path_priority_use_default;
  int32_t path_priority_perimeter;
  int32_t path_priority_shell;
  int32_t path_priority_bridge;
  int32_t path_priority_infill;
  int32_t m_PathPriorityCount = 4; // upper bound of the four priorities
  bool path_extruder_alternate;

  float travel_speed_mm_per_sec;
  float print_speed_mm_per_sec;
  float first_layer_print_speed_mm_per_sec;
  float perimeter_print_speed_mm_per_sec;
  float cover_print_speed_mm_per_sec;

  float max_volumetric_flow_mm3_sec[e_NumExtruders];
  float priming_mm_per_sec[e_NumExtruders];
  float retract_mm_per_sec[e_NumExtruders];

  // Bound cells: [0] minimum, [1] maximum. Several settings share a cell, so a
  // bound written through one of them holds for all.
  float m_CoverThicknessRange[2] = {0.0f, 1000.0f};
  float m_NozzleDiameterMin = 0.001f;
  int32_t m_ExtruderIndexRange[2] = {0, e_NumExtruders - 1};

  bool travel_straight;
  float travel_max_length_without_retract;
  float travel_no_retract_below_length;
  bool travel_avoid_top_covers;
  bool retract_inwards_perimeter_end;
  float retract_perimeter_safety_distance_mm;
  bool enable_min_layer_time;
  int32_t min_layer_time_method;
  float min_layer_time_sec;
  bool enable_z_lift;
  float z_lift_mm;
  float z_lift_speed_mm_per_sec;
  bool skip_end_travel;

  // Text of the third choice of min_layer_time_method, offered by printers
  // that define a wait function.
  std::string m_WaitMethodText = "Function 'wait'";

  float support_eraser_distance = -1.0f;
  bool gen_shield;
  float shield_distance_to_part_mm;
  int32_t shield_num_contours;
  int32_t shield_brim_num_contours;
  bool enable_fan;
  bool enable_fan_first_layer;
  float fan_speed_percent;
  float fan_speed_percent_on_bridges;
  bool gen_tower;
  float tower_side_x_mm;
  float tower_side_y_mm;
  int32_t tower_brim_num_contours;
  bool tower_at_location;
  float tower_location_x_mm;
  float tower_location_y_mm;

  bool enable_active_temperature_control;
  float extruder_degrees_per_sec[e_NumExtruders];
  float idle_extruder_temp_degree_c[e_NumExtruders];

  float extruder_swap_zlift_mm;
  float extruder_swap_retract_length_mm;
  float extruder_swap_retract_speed_mm_per_sec;
  float extruder_purge_volume_mm3;
  float flow_dampener_path_length_start_mm;
  float flow_dampener_path_length_end_mm;
  float flow_dampener_e_length_mm;
  float print_speed_microlayers_mm_per_sec;
  float mixing_shield_speed_multiplier;
  bool material_mixing_enable_optimizer;
  float mixing_wipe_length_mm;
  float mixing_ratio_min_threshold;

  // Value of the setting "printer" (index into m_Printers), the printer whose
  // profiles are loaded (-1: none) and whether loading it failed.
  int32_t m_SelectedPrinter = -1;
  int32_t m_CurrentPrinter = -1;
  bool m_PrinterLoadFailed = false;
  // Why the printer asked for last could not be loaded (while
  // m_PrinterLoadFailed): a run is refused with it.
  std::string m_PrinterLoadError;
  // The lines of your settings file for the loaded printer whose names no
  // setting has (a plugin's settings while it is not loaded): written back
  // whenever the file is rewritten, for the run that has them again.
  std::vector<std::string> m_KeptUnknownLines;
  // The values those lines may still take: all of them, from your file and
  // from the files loaded over it, read back from the file written with them.
  size_t m_KeptValuesLeft = EnumerableSettings::KeptLineValues;
  // The message of the last settings script that failed (executeSettingsFromScript).
  std::string m_ScriptFailure;
  // The printer folders left out of m_Printers, by name, with the reason
  // ("error loading printer profile <name>: " and the failing script's message).
  std::map<std::string, std::string> m_BrokenPrinters;
  // Per-user settings files that did not load: kept as they are, never saved over.
  std::set<std::string> m_UnreadSettingsFiles;
  // The settings files that left a safety switch on, by switch name.
  std::map<std::string, std::string> m_SafetySwitchFiles;
  // Notes, after 'file' loaded, which safety switches it left on.
  void rememberSafetySwitches(const std::string &file);
  // Set once the profile selection was written to the preferences (the
  // slicer service writes it with its other preferences when it ends).
  bool m_ProfileSelectionSaved = false;

  int32_t extruder_count;
  bool m_MultiMaterial = false; // more than one material in use
  bool export_gcode_thumbnails = false;
  // A print larger than the bed, or whose moves leave it, is written (with
  // the warning "Geometry exceeds bed size!") instead of refused.
  bool allow_print_beyond_bed = false;
  // Depth (mm) of the strip along the bed's front edge (y = 0) on which the
  // printer's start code draws, a purge line: the first layer keeps out of
  // it. 0 when the start code draws nothing on the bed.
  float bed_start_code_front_mm = 0.0f;
  // The rectangles the start code draws on, with their heights, in the text
  // form StartCodeAreas.h reads ("x_min y_min x_max y_max z; ..."): empty
  // when it draws nothing there.
  std::string bed_start_code_areas;

  float bed_temp_degree_c;
  float chamber_temp_degree_c;
  float extruder_temp_degree_c[e_NumExtruders];

  // Mixing ratios of the filaments fed into each extruder; the record's
  // component count is the number of mixed filaments.
  Cadmo::Math::Tuple<float, 5> extruder_mix_ratios[e_NumExtruders];
  // Component count of each extruder_mix_ratios_<j> record (the value cell of
  // extruder_mix_count_<j>).
  int32_t *m_MixCountCells[e_NumExtruders] = {};

  bool add_brim;
  int32_t brim_extruder;
  float brim_flow_multiplier;
  float brim_distance_to_print_mm;
  int32_t brim_num_contours;
  bool add_raft;
  int32_t raft_extruder;
  float raft_flow_multiplier;
  int32_t raft_layers;
  int32_t raft_top_layers;
  float raft_min_size;
  float raft_xy_margin_mm;
  float raft_layer_height_mm;
  float raft_top_layer_height_mm;
  float raft_lines_spacing_mm;
  float raft_top_lines_spacing_mm;
  float raft_offset_mm;
  float raft_speed_multiplier;

  std::vector<BrushSettingsFDM> brushes;

  // Indices of the built-in infill types the visibility rules compare with.
  int32_t m_PolyfoamIndex = 3;
  int32_t m_PhasorIndex = 4;
  int32_t m_OptizorIndex = 5;

  float m_PrintSpeedRange[2] = {1.0f, 10000.0f};
  float m_VolumetricFlowRange[2] = {0.0f, 10000.0f};
  float m_BrimDistanceRange[2] = {0.0f, 20.0f};
  int32_t m_BrimContoursRange[2] = {1, 100};
  // The brim's number of rings within the setting's range, whatever set it.
  int32_t brimRings() const { return std::clamp(brim_num_contours, 0, m_BrimContoursRange[1]); }
  float m_RaftMarginRange[2] = {0.0f, 20.0f};
  float m_PerimeterSpeedRange[2] = {1.0f, 10000.0f};
  float m_CoverSpeedRange[2] = {1.0f, 10000.0f};
  float m_TravelSpeedRange[2] = {1.0f, 10000.0f}; // its maximum bounds the z-lift speed too
  float m_FirstLayerSpeedRange[2] = {1.0f, 10000.0f};
  float m_BedTempRange[2] = {0.0f, 300.0f};
  float m_ChamberTempRange[2] = {0.0f, 300.0f};
  float m_FilamentDiameterRange[2] = {0.1f, 50.0f};
  float m_FilamentRetractRange[2] = {0.0f, 15.0f};
  float m_PrimingSpeedRange[2] = {1.0f, 200.0f};
  float m_RetractSpeedRange[2] = {1.0f, 200.0f};
  float m_ExtruderTempRange[2] = {140.0f, 600.0f};
  float m_SwapZLiftRange[2] = {0.0f, 10.0f};
  float m_HeatingRateRange[2] = {0.0f, 100.0f};
  float m_IdleTempMin = 0.0f; // the maximum is the extruder's temperature
  float m_SpeedExponentRange[2] = {0.0f, 5.0f};
  float m_TravelLengthRange[2] = {0.0f, 1000.0f};
  int32_t m_TowerBrimRange[2] = {1, 100};
  int32_t m_ShieldBrimRange[2] = {1, 100};
  float m_SwapRetractSpeedMax = 100.0f;
  int32_t m_MixCountRange[2] = {1, 5};
  Cadmo::Math::Tuple<float, 5> m_MixRatioRange[2] = {Cadmo::Math::Tuple<float, 5>(0.0f),
                                                     Cadmo::Math::Tuple<float, 5>(1.0f)};
  float m_ShieldDistanceRange[2] = {0.0f, 10.0f};
  int32_t m_ExtruderCountRange[2] = {1, e_NumExtruders};
  float m_ThickeningRange[2] = {1.0f, 2.0f};
  float m_FanPercentRange[2] = {0.0f, 100.0f};
  float m_CoverFlowRange[2] = {0.5f, 2.0f};
  int32_t m_ShellCountRange[2] = {0, 65536};
  float m_FlowMultiplierRange[2] = {0.0f, 2.0f};
  float m_SpeedMultiplierRange[2] = {0.0f, 10.0f};
  float m_ScarfLengthMax = 100.0f;
  float m_ZLiftRange[2] = {0.0f, 20.0f};
  float m_IroningSpeedRange[2] = {1.0f, 1000.0f};
  int32_t m_IroningPassesRange[2] = {1, 10};
  float m_IroningThicknessRange[2] = {0.0f, 1000.0f};
  float m_IroningSpacingMin = 0.5f * m_NozzleDiameterMin;
  float m_IroningFlowRange[2] = {0.0f, 1.0f};

  // The bounds of the numbers that would otherwise be open on a side: every
  // number a user sets has a minimum and a maximum, so that no value the
  // settings take reaches a check of the toolpaths or the G-code. Constant
  // cells (a printer's script that writes one gets a cell of its own).
  struct ClosedBounds
  {
    float length_max = 100.0f; // mm: offsets, spacings, retractions, filters
    float long_length_max = 1000.0f; // mm: wipes, backtracks, dampeners
    float auto_length_min = -1.0f; // mm: a negative gap or eraser distance is worked out
    float offset[2] = {-100.0f, 100.0f}; // mm: a brush's contour offset
    float z_offset_max = 1.0f; // mm: ironing above the surface only
    float deviation_max = 1.0f; // mm
    float grid_scale_max = 1.0f; // mm per grid unit (as coarse as the pixels may be)
    float nozzle_max = 5.0f; // mm
    float layer_time_max = 3600.0f; // s
    float speed_max = 10000.0f; // mm/s
    float multiplier_max = 10.0f;
    float slope_max = 100.0f;
    float supersampling_max = 16.0f;
    float volume_max = 10000.0f; // mm3
    float shader_parameter[2] = {-1.0e6f, 1.0e6f};
    int32_t count_max = 100; // contours, layers, passes, nestings
    int32_t magic_max = 1000;
    int32_t quality_max = 16;
    int32_t index_max = 1000000; // layer numbers, orders of plugins
    int32_t shader_parameter_int[2] = {-1000000, 1000000};
  };
  const ClosedBounds m_ClosedBounds;

  // ---- printer-profile tree ----
  // The folder "korvan-printers/fff" among the asset folders.
  bool findPrintersFolder(std::string &path) const;
  // Index into m_Printers of the printer of exactly that name, -1 when none.
  int32_t findPrinter(const std::string &name) const;
  // Selects a printer by name and loads it. An empty name selects the first
  // printer (with a message), as does an unknown name when 'fallBack' is set
  // (a start-up default or a remembered preference); any other unknown name
  // raises Fatal.
  // A printer whose folder is installed but whose scripts fail is never
  // replaced silently: its name raises Fatal with the scripts' message, and
  // after a fall-back (a remembered name) runs are refused with that message
  // until a printer is selected.
  void selectPrinter(const std::string &name, bool fallBack = false);
  // A script's load_settings: selects the printer the settings file names
  // (the printer in use when it names none), then loads the file as that
  // printer's custom profile. All or nothing: a file refused (a value, its
  // printer) leaves the printer, its profile and every value as they were,
  // and the error names the file and line.
  void loadPrinterSettingsFile(const std::string &path);
  // The printer in use, its profile, material and every value, kept before a
  // selection to be put back when the caller refuses it (putBackPrinter): the
  // printer in use again, without saving the other one's values.
  struct PrinterInUse
  {
    int32_t current = -1, selected = -1, profile = 0, material = 0;
    bool failed = false;
    std::string error, values;
  };
  PrinterInUse printerInUse();
  void putBackPrinter(const PrinterInUse &kept);
  // Throws Fatal with the reason when the printer asked for last could not be
  // loaded: nothing may be produced for another printer.
  void requireLoadedPrinter() const;
  // Called once a printer chosen through the setting "printer" (by a script
  // or Python) or by a script's load_settings is loaded: the slicer service
  // remembers it among its recent printers.
  virtual void printerChosen() {}
  // For "printer": a text naming an installed printer whose scripts fail
  // raises Fatal with their message (and the printer counts as asked for).
  void checkSelectionText(const std::string &name, const std::string &text) override;
  // Selects the custom profile.
  void updateListSize() { m_SelectedProfile = int32_t(m_Profiles.size()); }
  // Display name of a profile or material script ("name_<language>", else "name_en").
  std::string profileDisplayName(const std::string &file) const;
  // Name of the loaded printer, "[none]" when none is loaded.
  std::string currentPrinterName() const;

  // ---- printer feature scripts ----
  // A Lua state with the base and math libraries, print, add_setting and
  // add_checkbox_setting, registered with this object.
  lua_State *newFeaturesLuaState();
  // Closes the state and clears the handle.
  void closeFeaturesLuaState(lua_State *&L);
  // Runs one settings script in the state and reads every setting back. On
  // failure 'error', when given, receives the message.
  bool executeSettingsFromScript(lua_State *L, const std::string &path, std::string *error = nullptr);
  // Applies the state's globals to every brush, extruder and plain setting.
  void readSettingsFromLua(lua_State *L);
  // Sets one setting (int, float, bool or selection) from the global of its
  // name and its bounds from the "_min" and "_max" globals, the bounds first.
  // A value of the wrong kind, or a number a settings file would have
  // refused (SettingValueCheck::decide), throws Fatal naming the file
  // and line of the global's assignment (PrinterScripts::assignmentPlace).
  // 'names', when given, holds the state's globals (taken while they are
  // plain): a name it lacks is not looked up.
  void setSettingFromLua(lua_State *L, NfoPtr setting, const LuaGlobalNames *names = nullptr);
  // The same for the base name of an indexed setting (the setting of index 0
  // given), applied to indices 0 to count - 1.
  void setIndexedSettingFromLua(lua_State *L, NfoPtr setting, int count,
                                const LuaGlobalNames *names = nullptr);
  bool applyPrinterFeatures(lua_State *L);
  bool applyPrinterProfile(lua_State *L);
  bool applyMaterialScript(lua_State *L);
  // Defaults, features, the selected profile and the selected material.
  bool applySelectedProfile();
  // Features and the selected material over the current values.
  bool applySelectedMaterial();

  // ---- settings export for the G-code writer ----
  // A features state holding what the printer's scripts define; the settings
  // keep the values they had. Null when the printers folder is missing or a
  // script fails. The caller owns the state.
  lua_State *reloadSettingsForOutput();
  // Every float, int and bool setting as a global, and the per-extruder
  // tables (keys 0 to 63).
  void exportSettingsToLua(lua_State *L) const;
  // "name : \t value" lines, leaving out the brushes and extruders not used.
  void writeSettingsAsText(const std::set<int> &usedBrushes, const std::set<int> &usedExtruders,
                           std::ostream &out) const;

protected:
  // Lists the installed printers into m_Printers, before any setting exists.
  void listPrinterNames();
  // Selection callback of "printer"; 'data' is the MetricsFDM.
  static void onSelectedPrinterChanged(void *data);
  void onSelectedPrinterChanged();
  // Stores the profile and material selection in the preferences.
  void saveProfileSelection();

  // 'reason' receives the first failure's message.
  bool checkPrinterFolder(const std::string &folder, std::string &reason);
  bool checkPrinterScript(const std::string &file, lua_State *L, std::string &reason);
  // Fills 'list' with the ".lua" files of the loaded printer's subfolder.
  void listProfileFiles(const std::string &subfolder, std::vector<ProfileEntry> &list);
  // Offers the choice "Function 'wait'" of min_layer_time_method when the
  // loaded printer defines wait.
  void updateWaitMethodChoice();
  // Removes the settings declared by feature scripts, freeing their cells.
  void removeCustomSettings();
  // Unregisters the features states this object made and that are still
  // open (a state handed to the G-code writer): their declaring functions
  // then find no owner.
  void forgetFeaturesStates();
  // Holds every extruder's mix count, and the bounds of extruder_mix_count_<j>,
  // within 1 to 5: the count is the number of components of the ratios, which
  // hold five (scripts and settings files store values unclamped).
  void holdMixCounts();

public:
  // A global of a printer script as read for a setting.
  struct ScriptGlobal;

private:
  // Tells a notice about a script's value (a number clamped to its bounds, a
  // bound ignored) with tellScriptNotice, after the file and line of the
  // global's assignment.
  void reportScriptNotice(lua_State *L, const std::string &global, const std::string &notice);
  // Whether no notice of 'cause' was told before in this process (by any
  // settings holder): the printer scripts and your settings file are read
  // again at each selection, and each notice is told once.
  static bool firstTellingInProcess(const std::string &cause);
  // Adds 'text' to the load warnings when its cause is told first.
  void tellLoadWarningOnce(const std::string &cause, const std::string &text);

public:
  // The load warning 'text' counts as not told (its selection was put back
  // when it was told as an error): the next selection tells it again.
  static void forgetTelling(const std::string &text);

private:
  // A printer script's notice, once a process, as a load warning (the
  // bindings tell it: a UserWarning in Python, a printed line from Lua).
  void tellScriptNotice(const std::string &text);
  // Set while checkPrinterFolder runs a printer's features.
  bool m_CheckingPrinterFolder = false;
  // True while a printer loads for a selection, whose error tells a failed
  // script (executeSettingsFromScript does not print it then).
  bool m_RaisingScriptFailures = false;
  // Warns of each global the script at 'path' assigned a number, a text or
  // true/false that names no setting, bound or group of settings (nor a
  // profile's display name), with the file, line and nearest names.
  void warnUnknownScriptNames(lua_State *L, const std::string &path);
  // executeSettingsFromScript of a script that applies a printer (features,
  // profile, material), then warnUnknownScriptNames.
  bool applyScript(lua_State *L, const std::string &path);
  // Whether a script's bound global 'global' is written into the setting's
  // bound cell: not when absent or the setting has no such cell; not, with a
  // message ('reported' once), when the bound follows another setting's value
  // or is fixed (the beds' largest size). Throws Fatal, naming where the
  // global was assigned, for a bound that is no finite number.
  bool scriptBoundWritable(lua_State *L, const ParameterNfo &nfo, const std::string &global, const ScriptGlobal &g,
                           bool maximum, bool &reported);
  // Whether a script's number for the setting is held within its bounds (a
  // clamp told with the script's file and line): for every setting but one
  // whose bound follows the value of another setting (an extruder index,
  // whose range follows the extruder count once every script has run), which
  // keeps the number as the script gives it.
  bool holdsScriptValue(const ParameterNfo &nfo);

  // Writes a bound global into a bound cell of the setting. A bound that is
  // another setting's value is left alone; a bound that is a constant shared
  // by unrelated settings is first replaced, for the setting's rows only, by
  // a private cell.
  void writeBound(const NfoPtr &setting, bool maximum, double value);
  bool isSharedConstantCell(const void *cell) const;
  bool isValueCell(const void *cell);
  // Private bound cells, by base name and side; map nodes keep their address.
  struct BoundCell
  {
    float f = 0.0f;
    int32_t i = 0;
  };
  std::map<std::string, BoundCell> m_PrivateBounds;
  std::vector<const void *> m_ValueCells; // sorted; filled on first use by isValueCell
  size_t m_ValueCellsCount = 0;

private:
  void registerPrinterSettings();
  void registerProcessingSettings();
  void registerSlicingSettings();
  void registerTravelSettings();
  void registerFanSettings();
  void registerAdhesionSettings();
  void registerSupportSettings();
  void registerShieldSettings();
  void registerTowerSettings();
  void registerMultiMaterialSettings();
  void registerExtruderSettings(int extruder);
  void registerBrushSettings(int brush, const std::vector<std::string> &infillTypes,
                             const std::vector<std::string> &ironingTypes);
  void registerInfillSettings(int brush, const std::vector<std::string> &infillTypes);
  // Rows of the parameters shader infillers declare, numbered from 'order' on.
  void registerShaderParameterSettings(int brush, int32_t &order);
};
