// EnumerableSettings::Setting: typed access to one setting through its record.
#include "EnumerableSettings.h"

#include "Cadmo/Errors/Fatal.h"

using Cadmo::Errors::Fatal;

// Gives typed access to one setting through the record it is constructed with. The value getters
// and setters first pass checkType and then read or write the storage behind the record's rawptr
// directly, so a write shows wherever that storage is read. Setters store numbers as given,
// without applying bounds. Height and field look-ups are handed to the static functions of
// EnumerableSettings.
EnumerableSettings::Setting::Setting(const NfoPtr &nfo) : m_SettingNfo(nfo) {}

EnumerableSettings::Setting::~Setting() = default;

// The casts in the accessors rely on both tests: the type says what rawptr points to, and a record
// may have no storage at all.
void EnumerableSettings::Setting::checkType(int32_t expected) const
{
  if (m_SettingNfo->type != expected) {
    throw Fatal("[EnumerableSettings::Setting::getValue/setValue] type mismatch!\nSetting type: "
                "%s\nExpected type: %s\n",
                typeName(m_SettingNfo->type), typeName(expected));
  }
  if (m_SettingNfo->rawptr == nullptr) {
    throw Fatal("[EnumerableSettings::Setting::getValue/setValue] setting '%s' holds no value",
                m_SettingNfo->name.c_str());
  }
}

bool EnumerableSettings::Setting::isPerLayer() const { return m_SettingNfo->isPerLayer(); }

bool EnumerableSettings::Setting::isField() const { return m_SettingNfo->isField(); }

std::string EnumerableSettings::Setting::getSelection() const
{
  checkType(e_Select);
  const int32_t i = *static_cast<const int32_t *>(m_SettingNfo->rawptr);
  // Throws where valueText would clamp: with three choices, index 3 is an error here but displays
  // as the last choice. The negative test must come before the cast to size_t.
  if (i < 0 || size_t(i) >= m_SettingNfo->selections.size()) {
    throw Fatal("[EnumerableSettings::Setting::getSelection] selection %d out of range for "
                "parameter '%s'",
                i, m_SettingNfo->name.c_str());
  }
  return m_SettingNfo->selections[size_t(i)];
}

float EnumerableSettings::Setting::getFloat() const
{
  checkType(e_Float);
  return *static_cast<const float *>(m_SettingNfo->rawptr);
}

int32_t EnumerableSettings::Setting::getInt() const
{
  checkType(e_Int);
  return *static_cast<const int32_t *>(m_SettingNfo->rawptr);
}

bool EnumerableSettings::Setting::getBool() const
{
  checkType(e_Bool);
  return *static_cast<const bool *>(m_SettingNfo->rawptr);
}

// Compares exactly, including case, and stores the index of the first match. Without a match it
// throws and the old choice stays.
void EnumerableSettings::Setting::setSelection(std::string choice)
{
  checkType(e_Select);
  const auto &choices = m_SettingNfo->selections;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == choice) {
      *static_cast<int32_t *>(m_SettingNfo->rawptr) = int32_t(i);
      return;
    }
  }
  throw Fatal("[EnumerableSettings::Setting::setValue] invalid selection '%s' for parameter '%s'",
              choice.c_str(), m_SettingNfo->name.c_str());
}

void EnumerableSettings::Setting::setFloat(float value)
{
  checkType(e_Float);
  *static_cast<float *>(m_SettingNfo->rawptr) = value;
}

void EnumerableSettings::Setting::setInt(int32_t value)
{
  checkType(e_Int);
  *static_cast<int32_t *>(m_SettingNfo->rawptr) = value;
}

void EnumerableSettings::Setting::setBool(bool value)
{
  checkType(e_Bool);
  *static_cast<bool *>(m_SettingNfo->rawptr) = value;
}

int32_t EnumerableSettings::Setting::getType() const { return m_SettingNfo->type; }

int32_t EnumerableSettings::Setting::getQuantityKind() const { return m_SettingNfo->quantity; }

uint32_t EnumerableSettings::Setting::getFlags() const { return m_SettingNfo->flags; }

double EnumerableSettings::Setting::valueAtHeight(double z_mm) const
{
  return EnumerableSettings::valueAtHeight(z_mm, m_SettingNfo);
}

double EnumerableSettings::Setting::fieldValueAt(const Cadmo::Math::v3f &p_mm) const
{
  // A setting without a field is an error here, whereas valueAtHeight passes its record on without
  // a test.
  if (!isField()) {
    throw Fatal("[EnumerableSettings::Setting::fieldValueAt] setting '%s' has no field",
                m_SettingNfo->name.c_str());
  }
  return EnumerableSettings::fieldValueAt(p_mm, m_SettingNfo);
}
