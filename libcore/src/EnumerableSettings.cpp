// The settings registry: registration, lookup, categories and clamped stores.
#include "EnumerableSettings.h"

#include <algorithm>
#include <limits>

#include "Cadmo/Errors/Fatal.h"

using Cadmo::Errors::Fatal;
using NfoPtr = EnumerableSettings::NfoPtr;

namespace {

// "Brush_12" -> "Brush 12": the last underscore becomes a blank.
std::string displayOfCategory(const std::string &category)
{
  std::string display = category;
  const size_t p = display.rfind('_');
  // Earlier underscores stay, so "Top_Skin_2" becomes "Top_Skin 2". A name without an underscore
  // is returned unchanged.
  if (p != std::string::npos) {
    display[p] = ' ';
  }
  return display;
}

std::string printable(std::string_view name)
{
  // A string_view need not end in a zero byte, so the name is copied into a string before it goes
  // to a %s. The cut at 1024 characters keeps an overlong name from flooding the message; shorter
  // names are kept whole.
  return std::string(name.substr(0, 1024));
}

} // namespace

EnumerableSettings::EnumerableSettings() = default;

EnumerableSettings::~EnumerableSettings() = default;

// ---------------------------------------------------------------------------
// Registration

NfoPtr EnumerableSettings::registerSetting(int32_t type, void *value, const void *lower,
                                           const void *upper, int32_t numValues,
                                           const std::string &name, const std::string &label,
                                           const std::string &category,
                                           const std::string &description, int32_t order,
                                           Visibility &&visibility, int32_t quantity, int32_t flags,
                                           OptimizerPtr &&optimizer)
{
  // Builds the record and makes sure that its category has an order and a display name. It enters
  // nothing in m_Settings or m_Categories: the record can be looked up only after insertRecord.
  NfoPtr nfo(new ParameterNfo());
  nfo->type = type;
  // Just the addresses of the variable and its bounds are kept. They stay the property of whoever
  // registers the setting and must remain valid for as long as the record is used.
  nfo->rawptr = value;
  nfo->rawptr_min = lower;
  nfo->rawptr_max = upper;
  nfo->name = name;
  nfo->label = label;
  nfo->category = category;
  nfo->description = description;
  nfo->visibility = std::move(visibility);
  nfo->num_values = numValues;
  nfo->flags = uint32_t(flags);
  nfo->quantity = quantity;
  nfo->optimizer = optimizer;
  nfo->order = order;
  // m_LastCategory remembers the category of the most recent insertion. Settings usually arrive in
  // runs of one category, and a repeat can skip the lookups because the first setting of the run
  // already made the entries.
  if (m_LastCategory == m_Categories.end() || m_LastCategory->first != category) {
    // try_emplace leaves an existing order alone, so an order given through setCategoryOrder
    // before the first setting was registered survives. Otherwise the category starts at 0.
    m_CategoryOrders.try_emplace(category, 0);
    const auto display = m_CategoryDisplay.lower_bound(category);
    // The same holds for the label: one set earlier is kept, and the default is worked out only
    // when there is none. The position found by lower_bound then serves as the insertion hint.
    if (display == m_CategoryDisplay.end() || display->first != category) {
      m_CategoryDisplay.emplace_hint(display, category, displayOfCategory(category));
    }
  }
  return nfo;
}

NfoPtr EnumerableSettings::addRecord(int32_t type, void *value, const void *lower, const void *upper,
                                     int32_t numValues, const std::string &name,
                                     const std::string &label, const std::string &category,
                                     const std::string &description, int32_t order,
                                     Visibility &&visibility, int32_t quantity, int32_t flags,
                                     OptimizerPtr &&optimizer)
{
  // A registered name keeps its record; nothing changes. The place found
  // for a new name is where it goes (one search of the names, not two).
  const auto at = m_Settings.lower_bound(name);
  // lower_bound gives the first name that is not smaller, so either it is the name itself or the
  // new name belongs right before it.
  if (at != m_Settings.end() && at->first == name) {
    // Callers recognise a taken name by this empty reference. It is returned before
    // registerSetting runs, so the category tables stay as they are too.
    return NfoPtr();
  }
  // registerSetting does not touch m_Settings, so the position found above is still the right one
  // for the insertion that follows.
  NfoPtr nfo = registerSetting(type, value, lower, upper, numValues, name, label, category,
                               description, order, std::move(visibility), quantity, flags,
                               std::move(optimizer));
  insertRecord(nfo, at);
  return nfo;
}

void EnumerableSettings::insertRecord(const NfoPtr &nfo)
{
  // For callers that have not searched yet, such as addSelectSetting.
  insertRecord(nfo, m_Settings.lower_bound(nfo->name));
}

// The position must be the lower_bound of the record's name in m_Settings. Any other position
// would defeat the test for a taken name.
void EnumerableSettings::insertRecord(const NfoPtr &nfo, NameMap::iterator at)
{
  // An existing name keeps its registered record.
  if (at != m_Settings.end() && at->first == nfo->name) {
    return;
  }
  m_Settings.emplace_hint(at, nfo->name, nfo);
  if (m_LastCategory == m_Categories.end() || m_LastCategory->first != nfo->category) {
    // try_emplace finds the category or creates it with an empty map. The iterator is kept for the
    // next insertion, which is why removeSetting has to reset it before it erases a category.
    m_LastCategory = m_Categories.try_emplace(nfo->category).first;
  }
  // Both maps refer to the same record. Changes made through the returned reference after the
  // insertion, such as a new type, are therefore seen by each lookup.
  m_LastCategory->second.emplace(nfo->name, nfo);
}

// The typed creators exist to pair the pointer type with its type code. The record stores plain
// void pointers, and later readers and writers rely on the code to know what lies behind them. A
// taken name yields an empty reference.
NfoPtr EnumerableSettings::addFloatSetting(float *value, const float *lower, const float *upper,
                                           const std::string &name, const std::string &label,
                                           const std::string &category,
                                           const std::string &description, int32_t order,
                                           Visibility visibility, int32_t quantity, int32_t flags,
                                           OptimizerPtr optimizer)
{
  return addRecord(e_Float, value, lower, upper, 1, name, label, category, description, order,
                   std::move(visibility), quantity, flags, std::move(optimizer));
}

// Registers the variable with null for both bounds.
NfoPtr EnumerableSettings::addFloatSetting(float *value, const std::string &name,
                                           const std::string &label, const std::string &category,
                                           const std::string &description, int32_t order,
                                           Visibility visibility, int32_t quantity, int32_t flags,
                                           OptimizerPtr optimizer)
{
  return addFloatSetting(value, nullptr, nullptr, name, label, category, description, order,
                         std::move(visibility), quantity, flags, std::move(optimizer));
}

// The variable may be null: addFieldSetting uses this to get a record without storage.
NfoPtr EnumerableSettings::addIntSetting(int32_t *value, const int32_t *lower, const int32_t *upper,
                                         const std::string &name, const std::string &label,
                                         const std::string &category,
                                         const std::string &description, int32_t order,
                                         Visibility visibility, int32_t quantity, int32_t flags,
                                         OptimizerPtr optimizer)
{
  return addRecord(e_Int, value, lower, upper, 1, name, label, category, description, order,
                   std::move(visibility), quantity, flags, std::move(optimizer));
}

NfoPtr EnumerableSettings::addBoolSetting(bool *value, const bool *lower, const bool *upper,
                                          const std::string &name, const std::string &label,
                                          const std::string &category,
                                          const std::string &description, int32_t order,
                                          Visibility visibility, int32_t quantity, int32_t flags,
                                          OptimizerPtr optimizer)
{
  return addRecord(e_Bool, value, lower, upper, 1, name, label, category, description, order,
                   std::move(visibility), quantity, flags, std::move(optimizer));
}

NfoPtr EnumerableSettings::addBoolSetting(bool *value, const std::string &name,
                                          const std::string &label, const std::string &category,
                                          const std::string &description, int32_t order,
                                          Visibility visibility, int32_t quantity, int32_t flags,
                                          OptimizerPtr optimizer)
{
  return addBoolSetting(value, nullptr, nullptr, name, label, category, description, order,
                        std::move(visibility), quantity, flags, std::move(optimizer));
}

// Text settings are written through the string overload of setValue, which accepts no other type
// that has storage.
NfoPtr EnumerableSettings::addStringSetting(std::string *value, const std::string *lower,
                                            const std::string *upper, const std::string &name,
                                            const std::string &label, const std::string &category,
                                            const std::string &description, int32_t order,
                                            Visibility visibility, int32_t quantity, int32_t flags,
                                            OptimizerPtr optimizer)
{
  return addRecord(e_String, value, lower, upper, 1, name, label, category, description, order,
                   std::move(visibility), quantity, flags, std::move(optimizer));
}

NfoPtr EnumerableSettings::addStringSetting(std::string *value, const std::string &name,
                                            const std::string &label, const std::string &category,
                                            const std::string &description, int32_t order,
                                            Visibility visibility, int32_t quantity, int32_t flags,
                                            OptimizerPtr optimizer)
{
  return addStringSetting(value, nullptr, nullptr, name, label, category, description, order,
                          std::move(visibility), quantity, flags, std::move(optimizer));
}

NfoPtr EnumerableSettings::addTupleSetting(Cadmo::Math::Tuple<float, 5> *value,
                                           const Cadmo::Math::Tuple<float, 5> *lower,
                                           const Cadmo::Math::Tuple<float, 5> *upper,
                                           const std::string &name, const std::string &label,
                                           const std::string &category,
                                           const std::string &description, int32_t order,
                                           Visibility visibility, int32_t quantity, int32_t flags,
                                           OptimizerPtr optimizer)
{
  return addRecord(e_Tuple, value, lower, upper, 4, name, label, category, description, order,
                   std::move(visibility), quantity, flags, std::move(optimizer));
}

// The record has no variable behind it. getIntOr and getFloatOr answer with their fallback for it,
// and variableOf raises Fatal.
NfoPtr EnumerableSettings::addUntypedSetting(const std::string &name, const std::string &label,
                                             const std::string &category,
                                             const std::string &description, int32_t order,
                                             Visibility visibility, int32_t quantity, int32_t flags,
                                             OptimizerPtr optimizer)
{
  return addRecord(e_Untyped, nullptr, nullptr, nullptr, 1, name, label, category, description, order,
                   std::move(visibility), quantity, flags, std::move(optimizer));
}

NfoPtr EnumerableSettings::addSelectSetting(int32_t *value, const std::vector<std::string> &selections,
                                            SelectCallback callback, void *callback_data,
                                            const std::string &name, const std::string &label,
                                            const std::string &category,
                                            const std::string &description, int32_t order,
                                            Visibility visibility, int32_t quantity, int32_t flags,
                                            OptimizerPtr optimizer)
{
  // This calls registerSetting directly instead of addRecord, so the result is never empty. If the
  // name is taken, insertRecord keeps the older record, and the one returned here is not reachable
  // by lookup.
  NfoPtr nfo = registerSetting(e_Select, value, nullptr, nullptr, 1, name, label, category,
                               description, order, std::move(visibility), quantity, flags,
                               std::move(optimizer));
  nfo->selections = selections;
  nfo->callback = callback;
  nfo->callback_data = callback_data;
  insertRecord(nfo);
  return nfo;
}

NfoPtr EnumerableSettings::addFieldSetting(const std::string &name, const std::string &label,
                                           const std::string &category,
                                           const std::string &description, int32_t order,
                                           Visibility visibility, int32_t quantity, int32_t flags,
                                           OptimizerPtr optimizer)
{
  // Registered as an integer without storage first, then given its real type. The change reaches
  // the registry because the maps hold this same record.
  NfoPtr nfo = addIntSetting(nullptr, nullptr, nullptr, name, label, category, description, order,
                             std::move(visibility), quantity, flags, std::move(optimizer));
  nfo->type = e_Field; // an empty reference (name taken) throws "Invalid pointer !"
  return nfo;
}

NfoPtr EnumerableSettings::addButtonSetting(const std::string &name, const std::string &label,
                                            const std::string &category,
                                            const std::string &description, int32_t order,
                                            bool actionFlag, std::function<void()> action,
                                            Visibility visibility)
{
  // The action is registered as a bool without a variable and without flags; the lines below
  // supply both, once it is known that the name was free.
  NfoPtr nfo = addBoolSetting(nullptr, name, label, category, description, order,
                              std::move(visibility), 0, 0, OptimizerPtr());
  nfo->type = e_Action; // an empty reference (name taken) throws "Invalid pointer !"
  // The value lives inside the record itself, so its address is good for as long as the record
  // exists. variableOf accepts this type wherever a bool is asked for.
  nfo->rawptr = &nfo->action_state;
  nfo->on_change = std::move(action);
  nfo->flags = actionFlag ? uint32_t(e_ActionFlag) : 0u;
  return nfo;
}

NfoPtr EnumerableSettings::addPointsSetting(const std::string &name, const std::string &category)
{
  // The highest possible order value places this entry behind settings with smaller ones.
  NfoPtr nfo = addUntypedSetting(name, "Overhang point", category, "", std::numeric_limits<int32_t>::max());
  nfo->type = e_OverhangPoints; // an empty reference (name taken) throws "Invalid pointer !"
  return nfo;
}

void EnumerableSettings::removeSetting(const std::string &name)
{
  auto it = m_Settings.find(name);
  if (it == m_Settings.end()) {
    return;
  }
  // A copy is needed: erasing the entry may release the record, and a reference to its category
  // would then dangle while the category maps are still being searched.
  const std::string category = it->second->category;
  m_Settings.erase(it);
  auto cat = m_Categories.find(category);
  if (cat != m_Categories.end()) {
    // The category map holds a second reference to the record. Without this step the setting would
    // vanish from lookup but remain listed under its category.
    cat->second.erase(name);
    if (cat->second.empty()) {
      // The remembered iterator may point at the category about to be erased, and comparing or
      // following it afterwards would be undefined. Resetting it in all cases costs at most one
      // extra search at the next insertion.
      m_LastCategory = m_Categories.end();
      m_Categories.erase(cat);
      // Order and label go with the last setting. If the category is registered again later, it
      // starts over with order 0 and the label derived from its name.
      m_CategoryOrders.erase(category);
      m_CategoryDisplay.erase(category);
    }
  }
}

// ---------------------------------------------------------------------------
// Plugin-facing creators

KorvanInterface::EnumerableSettingsInterface::SettingInterface *
EnumerableSettings::getSetting(const std::string &name)
{
  auto it = m_Settings.find(name);
  if (it == m_Settings.end()) {
    return nullptr;
  }
  // A new wrapper is allocated for each call, and the registry keeps no pointer to it, so two
  // calls for one name give two wrappers round the same record.
  return new Setting(it->second);
}

KorvanInterface::EnumerableSettingsInterface::SettingInterface *
EnumerableSettings::createSelectSetting(int32_t *value, const std::string &name,
                                        const std::vector<std::string> &selections,
                                        const std::string &label, const std::string &category,
                                        const std::string &description, int32_t order,
                                        SelectCallback callback, void *callback_data,
                                        Visibility visibility, int32_t quantity, int32_t flags)
{
  NfoPtr nfo = addSelectSetting(value, selections, callback, callback_data, name, label, category,
                                description, order, std::move(visibility), quantity, flags);
  // No test for an empty reference is needed here, because addSelectSetting returns a record even
  // when the name is taken.
  return new Setting(nfo);
}

int32_t EnumerableSettings::maxBrushes() const { return 0; }

int32_t EnumerableSettings::maxExtruders() const { return 0; }

KorvanInterface::EnumerableSettingsInterface::SettingInterface *
EnumerableSettings::createSetting(int32_t type, void *value, const void *lower, const void *upper,
                                  const std::string &name, const std::string &label,
                                  const std::string &category, const std::string &description,
                                  int32_t order, Visibility visibility, int32_t quantity,
                                  int32_t flags)
{
  NfoPtr nfo;
  // The void pointers are cast according to type, so value, lower and upper must point to
  // variables of exactly that type. Types other than these three are answered with null and
  // register nothing.
  switch (type) {
  case e_Int:
    nfo = addIntSetting(static_cast<int32_t *>(value), static_cast<const int32_t *>(lower),
                        static_cast<const int32_t *>(upper), name, label, category, description,
                        order, std::move(visibility), quantity, flags);
    break;
  case e_Float:
    nfo = addFloatSetting(static_cast<float *>(value), static_cast<const float *>(lower),
                          static_cast<const float *>(upper), name, label, category, description,
                          order, std::move(visibility), quantity, flags);
    break;
  case e_Bool:
    // The overload without bounds is used: lower and upper are ignored for a bool.
    nfo = addBoolSetting(static_cast<bool *>(value), name, label, category, description, order,
                         std::move(visibility), quantity, flags);
    break;
  default:
    return nullptr;
  }
  // The name was taken. Null goes back to the plugin instead of a wrapper round an empty
  // reference, and the registered setting stays unchanged.
  if (nfo.isNull()) {
    return nullptr;
  }
  return new Setting(nfo);
}

// ---------------------------------------------------------------------------
// Categories

EnumerableSettings::CategoryOrders EnumerableSettings::getCategoryOrders() const
{
  // The caller receives a copy, so changing it does not reorder the registry.
  return m_CategoryOrders;
}

void EnumerableSettings::getSortedCategories(std::vector<std::string> &categories) const
{
  categories.clear();
  for (const auto &[category, order] : m_CategoryOrders) {
    categories.push_back(category);
  }
  // The names arrive in the map's alphabetical order and the stable sort keeps that order among
  // equals. With A at 5 and B and C at 0 the result is B, C, A.
  std::stable_sort(categories.begin(), categories.end(),
                   [this](const std::string &a, const std::string &b) {
                     // The names come from this very map, so at() finds each of them.
                     return m_CategoryOrders.at(a) < m_CategoryOrders.at(b);
                   });
}

int32_t EnumerableSettings::categoryOrder(const std::string &category) const
{
  auto it = m_CategoryOrders.find(category);
  // An unknown category gets the largest 32-bit value and thus sorts last, whereas a registered
  // one without an explicit order has 0.
  return it == m_CategoryOrders.end() ? 2147483647 : it->second;
}

void EnumerableSettings::setCategoryOrder(const std::string &category, int32_t order)
{
  // This also creates an entry for a category that has no settings yet. getSortedCategories lists
  // it from then on, and registering a setting later keeps the order.
  m_CategoryOrders[category] = order;
}

std::string EnumerableSettings::categoryDisplayName(const std::string &category) const
{
  auto it = m_CategoryDisplay.find(category);
  // A category without a stored label is shown under its raw name, underscores included.
  return it == m_CategoryDisplay.end() ? category : it->second;
}

void EnumerableSettings::setCategoryDisplayName(const std::string &category, const std::string &label)
{
  // Replaces the derived label, or sets one ahead of registration, which registerSetting then
  // leaves in place.
  m_CategoryDisplay[category] = label;
}

// ---------------------------------------------------------------------------
// Lookup

NfoPtr EnumerableSettings::findSettingData(std::string_view name) const
{
  auto it = m_Settings.find(name);
  // An unknown name gives an empty reference rather than an error; requireSetting is the variant
  // that raises Fatal.
  return it == m_Settings.end() ? NfoPtr() : it->second;
}

bool EnumerableSettings::hasSetting(std::string_view name) const
{
  return m_Settings.find(name) != m_Settings.end();
}

// The result refers to the entry inside m_Settings, so it must not be used after that setting is
// removed. The operation is the public method's name and appears in the message.
const NfoPtr &EnumerableSettings::requireSetting(std::string_view name, const char *operation) const
{
  auto it = m_Settings.find(name);
  if (it == m_Settings.end()) {
    throw Fatal("[EnumerableSettings::%s] unknown setting '%s'", operation, printable(name).c_str());
  }
  return it->second;
}

const void *EnumerableSettings::variableOf(std::string_view name, const char *operation,
                                           int kind) const
{
  // Gives the address of a setting's variable after checking that it can be read as the wanted
  // kind: 0 for int, 1 for float, 2 for bool.
  const ParameterNfo &nfo = *requireSetting(name, operation).raw();
  // Tested before the type, so a field or an untyped setting is reported as having no value and
  // not as having the wrong kind.
  if (nfo.rawptr == nullptr) {
    throw Fatal("[EnumerableSettings::%s] setting '%s' holds no value", operation,
                printable(name).c_str());
  }
  // Reading a variable as another kind would read foreign bytes.
  const bool matches = kind == 0   ? (nfo.type == e_Int || nfo.type == e_Select)
                       : kind == 1 ? nfo.type == e_Float
                                   : (nfo.type == e_Bool || nfo.type == e_Action);
  if (!matches) {
    // Indexed by kind, so a kind outside 0 to 2 must not be passed in.
    static const char *kinds[3] = {"int", "float", "bool"};
    throw Fatal("[EnumerableSettings::%s] setting '%s' (type %s) holds no %s value", operation,
                printable(name).c_str(), typeName(nfo.type), kinds[kind]);
  }
  return nfo.rawptr;
}

// The fallback covers an unknown name as well as a setting without storage, for example a field.
// The type is not compared here, so the name has to belong to an int or select setting.
int32_t EnumerableSettings::getIntOr(std::string_view name, int32_t fallback) const
{
  auto it = m_Settings.find(name);
  if (it == m_Settings.end() || it->second->rawptr == nullptr) {
    return fallback;
  }
  return *static_cast<const int32_t *>(it->second->rawptr);
}

// Works like getIntOr, and the name has to belong to a float setting.
float EnumerableSettings::getFloatOr(std::string_view name, float fallback) const
{
  auto it = m_Settings.find(name);
  if (it == m_Settings.end() || it->second->rawptr == nullptr) {
    return fallback;
  }
  return *static_cast<const float *>(it->second->rawptr);
}

bool EnumerableSettings::isPerLayer(std::string_view name) const
{
  // Raises Fatal for an unknown name, since a plain false could not be told from a real answer.
  // The operation text has to match the method name to keep the message useful.
  return requireSetting(name, "isPerLayer")->isPerLayer();
}

bool EnumerableSettings::isField(std::string_view name) const
{
  return requireSetting(name, "isField")->isField();
}

double EnumerableSettings::getFloatAt(std::string_view name, double z_mm) const
{
  // The lookup comes first, so an unknown name raises Fatal before any height is evaluated.
  return valueAtHeight(z_mm, requireSetting(name, "getFloatAt"));
}

void EnumerableSettings::getRatiosAt(std::string_view name, double z_mm,
                                     Cadmo::Math::Tuple<float, 5> &ratios) const
{
  // The result is written into the caller's tuple. For an unknown name the lookup throws first and
  // leaves the tuple untouched.
  ratiosAtHeight(ratios, z_mm, requireSetting(name, "getRatiosAt"));
}

// ---------------------------------------------------------------------------
// Clamped stores: lower bound first, then upper bound (an upper bound below
// the lower one wins).

// Storing into a variable of another kind would write foreign bytes (a text
// into a float): such a store raises Fatal naming the setting.
void EnumerableSettings::setValue(std::string_view name, int32_t value)
{
  auto it = m_Settings.find(name);
  // Storing to an unknown name does nothing, unlike reading through requireSetting, which raises
  // Fatal.
  if (it == m_Settings.end()) {
    return;
  }
  const ParameterNfo &nfo = *it->second.raw();
  // Select settings keep their choice as an int and are accepted too. A record without storage has
  // no bytes to protect, so it passes this test whatever its type.
  if (nfo.rawptr != nullptr && nfo.type != e_Int && nfo.type != e_Select) {
    throw Fatal("[EnumerableSettings::setValue] setting '%s' (type %s) holds no int value",
                printable(name).c_str(), typeName(nfo.type));
  }
  nfo.storeClamped(value);
}

void EnumerableSettings::setValue(std::string_view name, const std::string &value)
{
  auto it = m_Settings.find(name);
  if (it == m_Settings.end()) {
    return;
  }
  const ParameterNfo &nfo = *it->second.raw();
  // Text goes into text settings alone; no conversion to a number is attempted, so "3" sent to an
  // int setting raises Fatal.
  if (nfo.rawptr != nullptr && nfo.type != e_String) {
    throw Fatal("[EnumerableSettings::setValue] setting '%s' (type %s) holds no text value",
                printable(name).c_str(), typeName(nfo.type));
  }
  nfo.storeClamped(value);
}

// ---------------------------------------------------------------------------

const char *settingUnitSuffix(int32_t quantity)
{
  // Codes without a case here, such as 0 and 5, get an empty text and not null, so the result can
  // be appended to a number directly. The texts are literals and must not be freed.
  switch (quantity) {
  case 1:
    return "mm";
  case 2:
    return "C";
  case 3:
    return "mm/s";
  case 4:
    return "%";
  case 6:
    // The degree sign, written as its two UTF-8 bytes so that the source file's own encoding does
    // not matter.
    return "\xC2\xB0";
  default:
    return "";
  }
}

bool settingIsPerLayer(const EnumerableSettings::NfoPtr &nfo)
{
  // The reference is followed without a test, so the caller must pass one that holds a record; the
  // result of findSettingData needs checking first.
  return nfo->isPerLayer();
}

