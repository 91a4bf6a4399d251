// SettingRows: registers the rows of one settings category, one call per row
// with the columns in table order (internal name, label, order, quantity kind,
// flags, value cell, bound cells, visibility rule, description). For indexed
// categories every internal name gets the suffix "_<index>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Cadmo/Math/Tuple.h"
#include "EnumerableSettings.h"

class SettingRows
{
public:
  using NfoPtr = EnumerableSettings::NfoPtr;
  using Rule = EnumerableSettings::Visibility;
  using Tuple5 = Cadmo::Math::Tuple<float, 5>;

  SettingRows(EnumerableSettings &settings, std::string category, std::string suffix = std::string())
      : m_Settings(settings), m_Category(std::move(category)), m_Suffix(std::move(suffix))
  {
  }

  const std::string &category() const { return m_Category; }

  NfoPtr floatRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                  float *value, const float *minimum, const float *maximum, Rule rule = {},
                  const char *description = "")
  {
    return m_Settings.addFloatSetting(value, minimum, maximum, fullName(name), label, m_Category,
                                      description, order, std::move(rule), kind, flags);
  }
  // A float without bound cells.
  NfoPtr floatRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                  float *value, Rule rule = {}, const char *description = "")
  {
    return m_Settings.addFloatSetting(value, fullName(name), label, m_Category, description, order,
                                      std::move(rule), kind, flags);
  }
  NfoPtr intRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                int32_t *value, const int32_t *minimum, const int32_t *maximum, Rule rule = {},
                const char *description = "")
  {
    return m_Settings.addIntSetting(value, minimum, maximum, fullName(name), label, m_Category,
                                    description, order, std::move(rule), kind, flags);
  }
  NfoPtr boolRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                 bool *value, Rule rule = {}, const char *description = "")
  {
    return m_Settings.addBoolSetting(value, fullName(name), label, m_Category, description, order,
                                     std::move(rule), kind, flags);
  }
  NfoPtr tupleRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                  Tuple5 *value, const Tuple5 *minimum, const Tuple5 *maximum, Rule rule = {},
                  const char *description = "")
  {
    return m_Settings.addTupleSetting(value, minimum, maximum, fullName(name), label, m_Category,
                                      description, order, std::move(rule), kind, flags);
  }
  NfoPtr stringRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                   std::string *value, Rule rule = {}, const char *description = "")
  {
    return m_Settings.addStringSetting(value, fullName(name), label, m_Category, description, order,
                                       std::move(rule), kind, flags);
  }
  NfoPtr selectRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                   int32_t *value, const std::vector<std::string> &choices, Rule rule = {},
                   const char *description = "",
                   EnumerableSettings::SelectCallback callback = nullptr, void *callbackData = nullptr)
  {
    return m_Settings.addSelectSetting(value, choices, callback, callbackData, fullName(name), label,
                                       m_Category, description, order, std::move(rule), kind, flags);
  }
  // A setting driven by a painted field; it has no value cell.
  NfoPtr fieldRow(std::string_view name, const char *label, int32_t order, int32_t kind, int32_t flags,
                  Rule rule = {}, const char *description = "")
  {
    return m_Settings.addFieldSetting(fullName(name), label, m_Category, description, order,
                                      std::move(rule), kind, flags);
  }
  // A button; 'actionFlag' sets e_ActionFlag.
  NfoPtr actionRow(std::string_view name, const char *label, int32_t order, bool actionFlag,
                   std::function<void()> action, Rule rule = {}, const char *description = "")
  {
    return m_Settings.addButtonSetting(fullName(name), label, m_Category, description, order,
                                       actionFlag, std::move(action), std::move(rule));
  }

private:
  std::string fullName(std::string_view name) const
  {
    std::string full;
    full.reserve(name.size() + m_Suffix.size());
    full.append(name);
    full.append(m_Suffix);
    return full;
  }

  EnumerableSettings &m_Settings;
  std::string m_Category;
  std::string m_Suffix;
};

// Marks a registered row as a multiplier of the plastic laid: a value of 0
// is taken with a notice that a run printing with it is refused.
inline void markZeroLaysNothing(const EnumerableSettings::NfoPtr &row)
{
  if (!row.isNull()) {
    row->zero_lays_nothing = true;
  }
}

// Marks a registered row as one whose value must be above 0 (a length the
// work divides by); an empty handle (a name registered twice) is left alone.
inline void markPositive(const EnumerableSettings::NfoPtr &row)
{
  if (!row.isNull()) {
    row->must_be_positive = true;
  }
}

