// MetricsFDM: construction (bound cells, category orders, the order of the
// registrations), the per-brush value for MetricsAM and the micro-mixing tests.
#include "MetricsFDM.h"

#include <string>
#include <vector>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

// The constructor hands this text to setCategoryOrder, so a category spelled differently would not
// get the brush's place.
std::string MetricsFDM::brushCategory(int brush) { return "Brush_" + std::to_string(brush); }

std::string MetricsFDM::extruderCategory(int extruder) { return "Extruder_" + std::to_string(extruder); }

MetricsFDM::MetricsFDM(std::string language, std::string preferencesFile, std::string version,
                       const std::string &assetFolder)
{
  for (Cadmo::Math::Tuple<float, 5> &ratios : extruder_mix_ratios) {
    ratios = Cadmo::Math::Tuple<float, 5>(0.0f);
  }

  m_LanguageCode = std::move(language);
  m_PreferencesFileName = std::move(preferencesFile);
  m_VersionText = std::move(version);
  // Comes before the listings, since the printers folder is looked up among the asset folders.
  setAssetFolder(assetFolder);

  // Checking a printer folder empties the registry: list the printers before
  // anything is registered.
  listPrinterNames();
  listInfillers();

  setCategoryOrder("Slicing", 0);
  setCategoryOrder("Travel", 1);
  // Brushes take orders 2 to 257 and extruders 258 to 321.
  for (int i = 0; i < e_NumBrushes; ++i) {
    setCategoryOrder(brushCategory(i), 2 + i);
  }
  for (int j = 0; j < e_NumExtruders; ++j) {
    setCategoryOrder(extruderCategory(j), 2 + e_NumBrushes + j);
  }
  // Continues after the last extruder, 2 + 256 + 63 = 321. These numbers are literals, so a change
  // of e_NumBrushes or e_NumExtruders requires renumbering them to avoid overlaps.
  setCategoryOrder("Supports", 322);
  setCategoryOrder("Cavity", 323);
  setCategoryOrder("Adhesion", 324);
  setCategoryOrder("Fan", 325);
  setCategoryOrder("Shield", 326);
  setCategoryOrder("Tower", 327);
  setCategoryOrder("Multi material", 328);
  setCategoryOrder("Printer", 329);
  setCategoryOrder("Processing", 330);

  registerPrinterSettings();
  registerProcessingSettings();
  registerSlicingSettings();
  registerTravelSettings();
  registerFanSettings();
  registerAdhesionSettings();
  registerSupportSettings();
  registerShieldSettings();
  registerTowerSettings();
  registerMultiMaterialSettings();

  for (int j = 0; j < e_NumExtruders; ++j) {
    registerExtruderSettings(j);
  }

  // Built-in infill types first, then the infillers of the infiller folder;
  // plugin infillers are appended when the plugins register.
  std::vector<std::string> infillTypes = {"Automatic", "Progressive", "Cubic", "Polyfoam", "Phasor", "Optizor"};
  // These indices are positions in infillTypes and must change with the order of that list.
  m_PolyfoamIndex = 3;
  m_PhasorIndex = 4;
  m_OptizorIndex = 5;
  // Counted before the folder's infillers are appended: 6 built-in types, so the first folder
  // infiller becomes type 6.
  setNumBuiltinInfillers(int32_t(infillTypes.size()));
  for (const auto &infiller : infillerNamesAndLocations()) {
    infillTypes.push_back(infiller.first);
  }
  const std::vector<std::string> ironingTypes = {"Zigzag", "Contour parallel"};

  // All records exist before the first registration, because growing the vector later would move
  // them and invalidate any address taken into them.
  brushes.resize(e_NumBrushes);
  for (int i = 0; i < e_NumBrushes; ++i) {
    registerBrushSettings(i, infillTypes, ironingTypes);
  }
}

float MetricsFDM::brushValue(int brush)
{
  CADMO_ASSERT(brush >= 0 && brush < static_cast<int>(brushes.size()));
  // Handles and plugins store values without the bounds: never read past the
  // extruder arrays.
  const int32_t extruder = brushes[size_t(brush)].infill_extruder;
  // Extruder 63 is accepted and 64 throws, before the index reaches the array.
  if (extruder < 0 || extruder >= e_NumExtruders) {
    throw Cadmo::Errors::Fatal("[MetricsFDM] brush %d prints its infill with extruder %d, outside 0 to %d", brush,
                               extruder, e_NumExtruders - 1);
  }
  return nozzle_diameter_mm[extruder];
}

bool MetricsFDM::canUseMicroMixing() const
{
  if (!m_MultiMaterial) {
    return false;
  }
  if (isPerLayer("z_layer_height_mm")) {
    return false;
  }
  // A missing setting, one of another type or one without a value counts as off and does not rule
  // out micro mixing.
  const NfoPtr differentFirstLayer = findSettingData("use_different_thickness_first_layer");
  if (!differentFirstLayer.isNull() && differentFirstLayer->type == e_Bool &&
      differentFirstLayer->rawptr != nullptr && *static_cast<const bool *>(differentFirstLayer->rawptr)) {
    return false;
  }
  const NfoPtr field = findSettingData("micro_mixing_field");
  // A single component leaves nothing to mix, and five is also the size of an extruder's ratio
  // tuple.
  return !field.isNull() && field->num_values > 1 && field->num_values < 6;
}

bool MetricsFDM::usesMicroMixingField() const
{
  // The order matters: canUseMicroMixing returns true only when the field setting exists, which
  // lets the second lookup be dereferenced without a null test.
  return canUseMicroMixing() && findSettingData("micro_mixing_field")->isField();
}
