// MetricsAM: the general additive-manufacturing settings' storage (lengths in
// mm, angles in degrees), one record of values per brush (256 brushes), the
// per-brush values of shader-infiller parameters, and the catalogue of custom
// infillers found in the "korvan-infillers" asset folder.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Metrics.h"

// One brush's values; the FDM settings register each field as the setting of
// the same name followed by "_" and the brush index.
struct BrushSettingsAM
{
  int32_t infill_type = 0;
  int32_t infill_type_fallback = 0;
  float infill_percentage = 20.0f;
  float labeling_mm_per_pixel = 0.01f;
  float labeling_x_offset_mm = 0.0f;
  float labeling_y_offset_mm = 0.0f;
  float infill_angle = 0.0f;
  float kgon_min_angle = 45.0f; // stored, copied and reset with the record
  float kgon_norm_alpha = 0.5f;
  float kgon_x_shrink = 1.0f;
  float pfoam_min_percentage = 20.0f;
  float phasor_infill_iso = 0.0f;   // set by the FDM reset
  float phasor_infill_phi = 0.0f;   // set by the FDM reset
  float phasor_infill_theta = 0.0f; // set by the FDM reset
  int32_t phasor_seed = 0;          // set by the FDM reset
  std::string optizor_image_field;
  bool optizor_image_field_half_range = false; // set by the FDM reset
};
using BrushSettings = BrushSettingsAM;

// A parameter a shader infiller declares ("uniform float ui_scale = 0.5; // text").
struct ShaderParameter
{
  std::string description;
  std::string default_text;
  int32_t type = 0; // e_Float 1, e_Int 2, e_Bool 3
};

// A brush's value of one shader-infiller parameter, whatever its type.
struct ShaderParameterValue
{
  bool b = false;
  int32_t i = 0;
  float f = 0.0f;
};

class MetricsAM : public virtual Metrics
{
public:
  static constexpr int NumBrushes = 256;

  enum InfillerKind
  {
    e_BuiltinInfiller = 0,
    e_ShaderInfiller = 1,
    e_CellImageInfiller = 2,
    e_PluginInfiller = 3,
  };

  MetricsAM();
  ~MetricsAM() override;

  // Slots of MetricsAM's own table, in this order.
  virtual void setDefaults();
  virtual float brushValue(int brush) = 0;

  int32_t maxBrushes() const override;

  // ---- general settings' storage ----
  float xy_mm_per_pixel = 0.05f;
  float xy_mm_per_int = 0.001f;
  float xy_max_deviation_mm = 0.005f;
  float z_layer_height_mm = 0.2f;
  bool bed_circular = false;
  float bed_size_x_mm = 100.0f;
  float bed_size_y_mm = 100.0f;
  float bed_size_z_mm = 100.0f;
  float bed_part_offset_x_mm = 0.0f;
  float bed_part_offset_y_mm = 0.0f;
  // Print-bed rectangle in mm: minimum x, maximum x, minimum y, maximum y
  // (set from the bed size when a printer's features are applied).
  float m_PrintBed[4] = {-1000.0f, 1000.0f, -1000.0f, 1000.0f};

  BrushSettingsAM &brush(int i) { return m_Brushes[size_t(i)]; }
  const BrushSettingsAM &brush(int i) const { return m_Brushes[size_t(i)]; }
  std::vector<BrushSettingsAM> &brushes() { return m_Brushes; }

  // Per brush: infiller name -> parameter name -> value (created on lookup;
  // the cells keep their address while the metrics live).
  std::map<std::string, std::map<std::string, ShaderParameterValue>> &brushShaderParameters(int brush)
  {
    return m_BrushShaderParameters[size_t(brush)];
  }
  // The values of one infiller's parameters for a brush, without creating
  // anything: null when the brush is past the list or has no map for the
  // infiller (a shader that declares no parameter has none).
  const std::map<std::string, ShaderParameterValue> *findBrushShaderParameters(int brush,
                                                                               const std::string &infiller) const
  {
    if (brush < 0 || size_t(brush) >= m_BrushShaderParameters.size()) {
      return nullptr;
    }
    const auto &perInfiller = m_BrushShaderParameters[size_t(brush)];
    const auto found = perInfiller.find(infiller);
    return found == perInfiller.end() ? nullptr : &found->second;
  }

  // Texts set by the derived FDM settings at construction.
  std::string m_LanguageCode;
  std::string m_PreferencesFileName;
  std::string m_VersionText;

  // ---- asset search and infiller catalogue ----
  // Searches the asset folder, the per-user folder, the extra asset folders
  // and the package's data folder, in this order, for 'relative' (which starts
  // with "/"). The first existing path goes to 'path'; false when none exists.
  bool findAssetPath(const std::string &relative, std::string &path) const;
  // More folders to search for assets, after the per-user folder.
  void addAssetSearchFolder(const std::string &folder) { m_AssetSearchFolders.push_back(folder); }

  // Rebuilds the catalogue from "korvan-infillers" (folder names sorted).
  void listInfillers();
  // Records the "ui_" parameters that the program at 'programPath' declares.
  void addShaderInfillerParameters(const std::string &programPath, const std::string &infillerName);

  void setNumBuiltinInfillers(int32_t n) { m_NumBuiltinInfillers = n; }
  int32_t numBuiltinInfillers() const { return m_NumBuiltinInfillers; }

  std::string infillerName(int32_t infillType) const;
  // Fatal when the type is not a custom infiller.
  std::string infillerLocation(int32_t infillType) const;
  int32_t infillerKind(int32_t infillType) const;
  bool isShaderInfiller(int32_t infillType) const;
  bool isPluginInfiller(int32_t infillType) const;

  const std::vector<std::pair<std::string, std::string>> &infillerNamesAndLocations() const
  {
    return m_InfillerNamesAndLocations;
  }
  const std::vector<std::pair<std::string, int32_t>> &infillerKinds() const { return m_InfillerKinds; }
  const std::map<std::string, std::map<std::string, ShaderParameter>> &shaderInfillerParameters() const
  {
    return m_ShaderInfillerParameters;
  }

  // Bound cells the registrations point at.
  struct Bounds
  {
    float percent_min = 0.0f, percent_max = 100.0f;
    float pixel_min = 0.001f, pixel_max = 1.0f;
    float kgon_angle_min = 30.0f, kgon_angle_max = 60.0f;
    float kgon_alpha_min = 0.1f, kgon_alpha_max = 0.9f;
    float kgon_shrink_min = 0.1f, kgon_shrink_max = 1.0f;
    float min_percentage_min = 5.0f, min_percentage_max = 100.0f;
    float angle_min = 0.0f, angle_max = 360.0f;
    float xy_step_min = 0.001f, xy_step_max = 1.0f;
    float layer_height_min = 0.005f, layer_height_max = 5.0f;
    float five = 5.0f;
    float bed_offset_x_min = -1000.0f, bed_offset_x_max = 1000.0f;
    float bed_offset_y_min = -1000.0f, bed_offset_y_max = 1000.0f;
    // The largest bed (mm on each side); the G-code writer's coordinates
    // stay within this distance of the origin.
    float bed_size_max = 10000.0f;
    int32_t seed_min = 1, seed_max = 1000;
  };
  const Bounds m_Bounds;

protected:
  std::vector<BrushSettingsAM> m_Brushes;
  std::vector<std::map<std::string, std::map<std::string, ShaderParameterValue>>> m_BrushShaderParameters;

  int32_t m_NumBuiltinInfillers = -1;
  std::vector<std::pair<std::string, std::string>> m_InfillerNamesAndLocations; // (name, folder)
  std::vector<std::pair<std::string, int32_t>> m_InfillerKinds;                 // (name, kind)
  std::map<std::string, std::map<std::string, ShaderParameter>> m_ShaderInfillerParameters;
  std::vector<std::string> m_AssetSearchFolders;
};

// The file chooser of the settings panel: the chosen path, or the empty text
// when cancelled. Without a display there is no dialog: always cancelled.
std::string chooseFile(const std::string &initialFolder, const char *filter, bool keepDirectory);
