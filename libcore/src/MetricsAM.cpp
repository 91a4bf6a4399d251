// MetricsAM: general settings' storage, brush records and their defaults.
#include "MetricsAM.h"

// Sizes both per-brush lists to NumBrushes, then gives the brush records and general settings
// their starting values through setDefaults, which also serves later resets.
MetricsAM::MetricsAM()
    : m_Brushes(NumBrushes), m_BrushShaderParameters(NumBrushes)
{
  MetricsAM::setDefaults();
}

MetricsAM::~MetricsAM() = default;

int32_t MetricsAM::maxBrushes() const { return NumBrushes; }

void MetricsAM::setDefaults()
{
  // brushes() hands out the list for changes, so its length is restored here; at an unchanged
  // length the records keep their addresses.
  m_Brushes.resize(NumBrushes);
  for (BrushSettingsAM &b : m_Brushes) {
    // Values the FDM reset writes stay as they are.
    const float iso = b.phasor_infill_iso, phi = b.phasor_infill_phi, theta = b.phasor_infill_theta;
    const int32_t seed = b.phasor_seed;
    const bool halfRange = b.optizor_image_field_half_range;
    // Assigning a fresh record resets every field, so a field that must survive has to be saved
    // above and copied back below.
    b = BrushSettingsAM();
    b.phasor_infill_iso = iso;
    b.phasor_infill_phi = phi;
    b.phasor_infill_theta = theta;
    b.phasor_seed = seed;
    b.optizor_image_field_half_range = halfRange;
  }
  xy_mm_per_pixel = 0.05f;
  xy_mm_per_int = 0.001f;
  xy_max_deviation_mm = 0.005f;
  z_layer_height_mm = 0.2f;
  bed_circular = false;
  bed_size_x_mm = 100.0f;
  bed_size_y_mm = 100.0f;
  bed_size_z_mm = 100.0f;
  bed_part_offset_x_mm = 0.0f;
  bed_part_offset_y_mm = 0.0f;
}

std::string chooseFile(const std::string &initialFolder, const char *filter, bool keepDirectory)
{
  return std::string();
}
