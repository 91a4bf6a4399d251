// MetricsFDM: the per-brush infill rows (orders 30 on): infill type and
// fallback, image-infiller placement, the parameters shader infillers declare,
// Polyfoam, Phasor and Optizor parameters, backtracking, infill percentage and
// the two ordering flags. Their values live in MetricsAM's brush records unless
// noted, and their bound cells are MetricsAM's.
#include "MetricsFDM.h"
#include "SettingRows.h"

#include <cstdlib>

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Errors/Assert.h"

// Registers the infill rows of one brush, from the choice of infiller to the parameters that
// belong to it. Values are bound by address to the brush records and to per-brush shader cells, so
// both must stay where they are while the rows exist. The order counter is passed by reference:
// shader parameters advance it first, and the rows registered after them continue from there. Most
// rows carry a rule that looks up the brush's current infill type, so a new choice changes which
// rows apply without registering again.
void MetricsFDM::registerShaderParameterSettings(int i, int32_t &order)
{
  SettingRows rows(*this, brushCategory(i), "_" + std::to_string(i));
  const auto &allParameters = shaderInfillerParameters();
  for (const auto &[infiller, kind] : infillerKinds()) {
    if (kind != e_ShaderInfiller) {
      continue;
    }
    // Infillers that declare no parameters have no entry and are passed over before any cell is
    // made for them.
    const auto parameters = allParameters.find(infiller);
    if (parameters == allParameters.end()) {
      continue;
    }
    // The rule outlives this loop, so it takes its own copy of the infiller's name. Comparing
    // names rather than indices keeps it independent of the infiller's place in the list.
    const SettingRows::Rule rule = [this, i, infiller = infiller] {
      return infillerName(brush(i).infill_type) == infiller;
    };
    for (const auto &[parameter, declared] : parameters->second) {
      // The subscripts create the cell on first use. Its address goes into the row, so adding
      // later parameters must not move cells already handed out.
      ShaderParameterValue &cell = brushShaderParameters(i)[infiller][parameter];
      // The infiller prefix keeps equal parameter names of two infillers apart: "scale" of
      // infiller "Foo" becomes "Foo_scale_2" for brush 2, once the rows' suffix is added.
      const std::string name = infiller + "_" + parameter;
      const char *label = parameter.c_str();
      const char *description = declared.description.c_str();
      // The declared type picks the one cell member that is set and bound. Each registration
      // writes the declared default, replacing what the cell held.
      switch (declared.type) {
      case e_Bool:
        // Only the exact text "true" switches it on; "True" and "1" both give false.
        cell.b = declared.default_text == "true";
        rows.boolRow(name, label, order, 0, 0, &cell.b, rule, description);
        break;
      case e_Int:
        // Reads leading decimal digits and ignores the rest: "12abc" gives 12, and text without a
        // number gives 0.
        cell.i = int32_t(std::strtol(declared.default_text.c_str(), nullptr, 10));
        rows.intRow(name, label, order, 0, 0, &cell.i, &m_ClosedBounds.shader_parameter_int[0],
                    &m_ClosedBounds.shader_parameter_int[1], rule, description);
        break;
      case e_Float:
        cell.f = 0.0f; // read by the C locale's rules, whatever the process locale
        Cadmo::CppHelpers::readNumber(declared.default_text.c_str(), nullptr, cell.f);
        rows.floatRow(name, label, order, 0, 0, &cell.f, &m_ClosedBounds.shader_parameter[0],
                      &m_ClosedBounds.shader_parameter[1], rule, description);
        break;
      default:
        Cadmo::Errors::assertFailed("false", __FILE__, __LINE__);
      }
      // Counts the parameters of all shader infillers, selected or not, so orders do not shift
      // when the infill type changes.
      ++order;
    }
  }
}

void MetricsFDM::registerInfillSettings(int i, const std::vector<std::string> &infillTypes)
{
  SettingRows rows(*this, brushCategory(i), "_" + std::to_string(i));
  BrushSettingsAM &am = brush(i);
  BrushSettingsFDM &b = brushes[size_t(i)];
  // Takes the first numBuiltinInfillers() names, so infillTypes must list the built-in ones first
  // and hold at least that many; a shorter list would be read past its end.
  const std::vector<std::string> builtinTypes(infillTypes.begin(), infillTypes.begin() + numBuiltinInfillers());

  // The rules run after this method returns, so they capture the index and look the brush up
  // again. Capturing am by value would freeze a copy of the record.
  const SettingRows::Rule imageInfiller = [this, i] {
    return infillerKind(brush(i).infill_type) == e_CellImageInfiller;
  };
  const SettingRows::Rule polyfoam = [this, i] { return brush(i).infill_type == m_PolyfoamIndex; };
  const SettingRows::Rule phasor = [this, i] { return brush(i).infill_type == m_PhasorIndex; };
  const SettingRows::Rule optizor = [this, i] { return brush(i).infill_type == m_OptizorIndex; };
  // Relies on the order of the infill types: if Polyfoam were at index 6, types 6, 7 and 8 would
  // pass and 5 would not. Reordering the list changes which infillers get the backtracking rows.
  const SettingRows::Rule polyfoamOrLater = [this, i] { return brush(i).infill_type >= m_PolyfoamIndex; };

  // A stored infiller that this run does not offer stands in for the fallback.
  rows.selectRow("infill_type", "Infill type", 30, 0, 0, &am.infill_type, infillTypes, {}, "Select infill type")
      ->fallback_setting = "infill_type_fallback_" + std::to_string(i);
  // Offering built-in names only ensures that a fallback is not itself a plugin. As these are the
  // front part of the full list, an index means the same infiller in both.
  rows.selectRow("infill_type_fallback", "Infill type fallback", 31, 0, 0, &am.infill_type_fallback, builtinTypes,
                 [this, i] { return isPluginInfiller(brush(i).infill_type); }, "Select plugin fallback infill");
  rows.floatRow("labeling_mm_per_pixel", "Infiller image pixel size (mm)", 32, 0, 0, &am.labeling_mm_per_pixel,
                &m_Bounds.pixel_min, &m_Bounds.pixel_max, imageInfiller);
  rows.floatRow("labeling_x_offset_mm", "Infiller image X offset (mm)", 33, 0, 0, &am.labeling_x_offset_mm,
                &m_Bounds.bed_offset_x_min, &m_Bounds.bed_offset_x_max, imageInfiller);
  rows.floatRow("labeling_y_offset_mm", "Infiller image Y offset (mm)", 34, 0, 0, &am.labeling_y_offset_mm,
                &m_Bounds.bed_offset_y_min, &m_Bounds.bed_offset_y_max, imageInfiller);

  // Orders 30 to 34 are taken above. With three shader parameters in total, those get 35 to 37 and
  // the overhang angle gets 38.
  int32_t order = 35;
  registerShaderParameterSettings(i, order);

  rows.floatRow("kgon_min_angle", "Overhang angle", order++, 0, 0, &am.kgon_min_angle, &m_Bounds.kgon_angle_min,
                &m_Bounds.kgon_angle_max, polyfoam, "kgon min angle");
  rows.floatRow("kgon_norm_alpha", "Distribution of slopes", order++, 0, 0, &am.kgon_norm_alpha,
                &m_Bounds.kgon_alpha_min, &m_Bounds.kgon_alpha_max, polyfoam, "kgon norm alpha");
  rows.floatRow("kgon_x_shrink", "Degree of anisotropy", order++, 0, 5, &am.kgon_x_shrink, &m_Bounds.kgon_shrink_min,
                &m_Bounds.kgon_shrink_max, polyfoam, "kgon shrink");
  rows.floatRow("infill_angle", "Direction of anisotropy", order++, 6, 5, &am.infill_angle, &m_Bounds.angle_min,
                &m_Bounds.angle_max, polyfoam);
  rows.floatRow("pfoam_min_percentage", "Minimum achievable percentage", order++, 0, 0, &am.pfoam_min_percentage,
                &m_Bounds.min_percentage_min, &m_Bounds.min_percentage_max, polyfoam, "Minimum achievable density");
  // Phasor and Optizor share this one value, so switching between them keeps the direction; the
  // inclination, isotropy and seed rows are for Phasor alone.
  rows.floatRow("phasor_infill_theta", "Infill direction", order++, 6, 4, &am.phasor_infill_theta, &m_BoundAngleMin,
                &m_BoundFloat360, [this, i] {
                  const int32_t type = brush(i).infill_type;
                  return type == m_PhasorIndex || type == m_OptizorIndex;
                });
  rows.floatRow("phasor_infill_phi", "Inclination direction", order++, 6, 4, &am.phasor_infill_phi,
                &m_BoundAngleMin, &m_BoundFloat360, phasor);
  rows.floatRow("phasor_infill_iso", "Phasor isotropy", order++, 4, 4, &am.phasor_infill_iso, &m_Bounds.percent_min,
                &m_Bounds.percent_max, phasor);
  rows.intRow("phasor_seed", "Kernel distribution seed", order++, 0, 2, &am.phasor_seed, &m_Bounds.seed_min,
              &m_Bounds.seed_max, phasor);
  const SettingRows::NfoPtr imageField =
      rows.stringRow("optizor_image_field", "Image field", order++, 0, 2, &am.optizor_image_field, optizor);
  // The action keeps the image field's handle, through which chooseOptizorImage() replaces the
  // path. Without shader parameters the button has order 45, 46 stays free, and the next two rows
  // both get 47.
  const SettingRows::NfoPtr button = rows.actionRow(
      "button_optizor_image", "Choose image for infill direction", order, true,
      [this, imageField] { chooseOptizorImage(imageField); }, optizor);
  // The order after the button is left unused.
  order += 2;
  // Shares its order with the field that follows.
  rows.boolRow("optizor_image_field_half_range", "Increase output contrast", order, 0, 0,
               &am.optizor_image_field_half_range, [button] {
                 // Checking the button's own visibility as well hides this row when another
                 // infiller is chosen, even if action_state is still set. An empty visibility rule
                 // counts as visible.
                 return button->action_state && (!button->visibility || button->visibility());
               });
  const SettingRows::NfoPtr restricted = rows.fieldRow(
      "optizor_restricted_infill_direction", "Paint where to unrestrict infill direction", order++, 5, 0, optizor);
  // Both entries get equal weights. The loop in setDefaults() clears the painted field but not
  // these weights, so setting them at registration is enough for it.
  restricted->field_weights[0] = Cadmo::Math::Tuple<float, 5>(1.0f);
  restricted->field_weights[1] = Cadmo::Math::Tuple<float, 5>(1.0f);
  rows.boolRow("force_backtrack", "Force backtrack on first layer", order++, 0, 0, &b.force_backtrack,
               polyfoamOrLater, "Force backtrack when printing the first layer");
  rows.floatRow("max_backtrack_len_mm", "Maximum backtrack length", order++, 0, 0, &b.max_backtrack_len_mm,
                &m_BoundFloat0, &m_ClosedBounds.long_length_max, polyfoamOrLater, "Maximum backtrack length when printing");
  rows.boolRow("continuous_double_height", "Two-pass infill printing", order++, 0, 0, &b.continuous_double_height,
               polyfoamOrLater);
  // Hidden for cell image infillers, yet the value stays in the record, and spiralize() sets it to
  // 0 whatever the infill type.
  rows.floatRow("infill_percentage", "Infill percentage (%)", order++, 4, 5, &am.infill_percentage,
                &m_Bounds.percent_min, &m_Bounds.percent_max,
                [this, i] { return infillerKind(brush(i).infill_type) != e_CellImageInfiller; });
  rows.boolRow("is_support", "Brush is a support", order++, 0, 2, &b.is_support);
  rows.boolRow("printed_first", "Brush prints before anything using the same extruder", order++, 0, 2,
               &b.printed_first);
}
