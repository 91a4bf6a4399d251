// EnumerableSettings: the registry of typed, named settings shared by the
// environment, the metrics chain, the slicer services and the plugins. Records
// (ParameterNfo) point at variables owned by their registrant; the registry and
// every handle share the records through counted references. Heights in mm.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "EnumerableSettingsInterface.h"
#include "ParameterNfo.h"

#include "Cadmo/System/Notices.h"

struct lua_State;

class EnumerableSettings : public KorvanInterface::EnumerableSettingsInterface
{
public:
  using SettingData = ParameterNfo;
  using SettingOptimizer = ::SettingOptimizer;
  using NfoPtr = Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>;
  using OptimizerPtr = Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer>;
  // Ordered byte-wise by name; looked up without building a std::string.
  using NameMap = std::map<std::string, NfoPtr, std::less<>>;
  using CategoryMap = std::map<std::string, NameMap, std::less<>>;
  using CategoryOrders = std::map<std::string, int32_t>;

  // A handle on one registered setting: typed access without its name. Keeps
  // the record alive, not the variable it points at.
  class Setting : public KorvanInterface::EnumerableSettingsInterface::SettingInterface
  {
  public:
    explicit Setting(const NfoPtr &nfo);
    ~Setting() override;
    bool isPerLayer() const override;
    bool isField() const override;
    std::string getSelection() const override;
    float getFloat() const override;
    int32_t getInt() const override;
    bool getBool() const override;
    void setSelection(std::string choice) override;
    void setFloat(float value) override;
    void setInt(int32_t value) override;
    void setBool(bool value) override;
    int32_t getType() const override;
    int32_t getQuantityKind() const override;
    uint32_t getFlags() const override;
    double valueAtHeight(double z_mm) const override;
    double fieldValueAt(const Cadmo::Math::v3f &p_mm) const override;

    const NfoPtr &nfo() const { return m_SettingNfo; }

  private:
    void checkType(int32_t expected) const;
    NfoPtr m_SettingNfo;
  };

  EnumerableSettings();
  ~EnumerableSettings() override;

  EnumerableSettings(const EnumerableSettings &) = delete;
  EnumerableSettings &operator=(const EnumerableSettings &) = delete;

  // ---- plugin-facing operations, in the interface's slot order ----
  SettingInterface *getSetting(const std::string &name) override;
  SettingInterface *createSelectSetting(int32_t *value, const std::string &name,
                                        const std::vector<std::string> &selections,
                                        const std::string &label, const std::string &category,
                                        const std::string &description, int32_t order,
                                        SelectCallback callback, void *callback_data,
                                        Visibility visibility, int32_t quantity, int32_t flags) override;
  int32_t maxBrushes() const override;
  int32_t maxExtruders() const override;
  SettingInterface *createSetting(int32_t type, void *value, const void *lower, const void *upper,
                                  const std::string &name, const std::string &label,
                                  const std::string &category, const std::string &description,
                                  int32_t order, Visibility visibility, int32_t quantity,
                                  int32_t flags) override;
  bool loadSettings(const char *path) override;
  bool saveSettings(const char *path, const char *version) override;
  // loadSettings, except that a file which exists but does not read (a Lua
  // chunk that fails to load or to run, an XML document that does not parse)
  // throws Fatal "[settings] <path>:<line>: <reason>" instead of answering
  // false; a missing file answers false. A refused value throws as always.
  // The globals of a Lua file that no setting has are warned about ("unknown
  // setting ..." with the nearest names) and, given 'unknownLines', kept
  // there as "name = <value>" lines (see saveSettingsKeeping).
  // With 'ownFile' (your settings file, which this system writes itself) a
  // text holding a control character, which earlier versions saved, is left
  // out with a warning (the setting keeps its value) instead of refusing the
  // file: what the system stored never locks a printer.
  // Given 'keptValues', the lines kept take their values (numbers, texts,
  // true or false, table keys) from it, and a line that would need more is
  // not kept: a caller that keeps the lines of several files for one file
  // (your settings file and a file loaded over it) holds them all to
  // KeptLineValues, so that the file written with them reads back whole.
  // Without it the lines of the file may hold KeptLineValues.
  bool loadSettingsOrThrow(const std::string &path, std::vector<std::string> *unknownLines = nullptr,
                           bool ownFile = false, size_t *keptValues = nullptr);
  // The most values the lines kept for one settings file may hold: each is a
  // constant of the chunk that reads the file again, of which Lua takes at
  // most 2^18, beside the settings' own.
  static constexpr size_t KeptLineValues = 50000;
  // The same reading and checks without changing anything (see
  // loadSettingsLua): throws as loadSettingsOrThrow does.
  bool checkSettingsFile(const std::string &path);
  // The notices of the settings files loaded since the last call (values
  // clamped to their bounds, choices this run does not offer), oldest
  // first: the bindings tell the user (a Python UserWarning, a script's
  // printed line).
  std::vector<std::string> takeLoadWarnings();
  // Adds a notice of that kind (of a printer script's values), after the others.
  void addLoadWarning(const std::string &text) { m_LoadWarnings.push_back(text); }
  // The warnings takeLoadWarnings would give, left in place.
  const std::vector<std::string> &loadWarnings() const { return m_LoadWarnings; }
  // Why the last saveSettings of this registry failed ("[settings] could
  // not save file '<path>'. <cause>."); empty after a save that worked.
  const std::string &lastSaveFailure() const { return m_LastSaveFailure; }
  // saveSettings of a Lua file with the 'kept' lines after the settings (a
  // line of a name that is a setting's now is left out): what a file held
  // for settings no longer registered (a plugin's not loaded now) is written
  // back, for a later run that has them.
  bool saveSettingsKeeping(const std::string &path, const std::string &version, const std::vector<std::string> &kept);
  // The failed saves of this registry: each told once until a save works
  // (printed unless the caller tells it, a Python warning) and kept until
  // taken.
  void tellSaveFailure(const std::string &text);
  // The failed saves since the last call, oldest first.
  std::vector<std::string> takeSaveFailures();
  void setSaveFailuresToldByCaller(bool toldByCaller) { m_SaveFailures.setToldByCaller(toldByCaller); }
  // The Lua form of the settings in force without a file, and back (see
  // settingsTextLua).
  std::string saveSettingsText(const char *version);
  bool loadSettingsText(const std::string &text, const std::string &name);
  std::string readValueFromXmlFile(const char *path, const char *name) override;
  std::string readValueFromLuaFile(const char *path, const char *name) override;
  void setValueFromString(const std::string &name, const std::string &text, bool flag) override;
  // Called by the setting functions of scripts and Python when 'text' names
  // none of the choices of the selection setting 'name', before they warn: a
  // holder that knows why the text is no choice throws Fatal saying so. The
  // registry itself does nothing.
  virtual void checkSelectionText(const std::string &name, const std::string &text);
  CategoryOrders getCategoryOrders() const override;
  void getSortedCategories(std::vector<std::string> &categories) const override;

  // ---- registration: each returns the new record, or an empty reference when
  // the name is already registered (nothing changes then) ----
  NfoPtr addFloatSetting(float *value, const float *lower, const float *upper, const std::string &name,
                         const std::string &label, const std::string &category,
                         const std::string &description, int32_t order, Visibility visibility = {},
                         int32_t quantity = 0, int32_t flags = 0, OptimizerPtr optimizer = {});
  NfoPtr addFloatSetting(float *value, const std::string &name, const std::string &label,
                         const std::string &category, const std::string &description, int32_t order,
                         Visibility visibility = {}, int32_t quantity = 0, int32_t flags = 0,
                         OptimizerPtr optimizer = {});
  NfoPtr addIntSetting(int32_t *value, const int32_t *lower, const int32_t *upper,
                       const std::string &name, const std::string &label, const std::string &category,
                       const std::string &description, int32_t order, Visibility visibility = {},
                       int32_t quantity = 0, int32_t flags = 0, OptimizerPtr optimizer = {});
  NfoPtr addBoolSetting(bool *value, const bool *lower, const bool *upper, const std::string &name,
                        const std::string &label, const std::string &category,
                        const std::string &description, int32_t order, Visibility visibility = {},
                        int32_t quantity = 0, int32_t flags = 0, OptimizerPtr optimizer = {});
  NfoPtr addBoolSetting(bool *value, const std::string &name, const std::string &label,
                        const std::string &category, const std::string &description, int32_t order,
                        Visibility visibility = {}, int32_t quantity = 0, int32_t flags = 0,
                        OptimizerPtr optimizer = {});
  NfoPtr addStringSetting(std::string *value, const std::string *lower, const std::string *upper,
                          const std::string &name, const std::string &label,
                          const std::string &category, const std::string &description,
                          int32_t order, Visibility visibility = {}, int32_t quantity = 0,
                          int32_t flags = 0, OptimizerPtr optimizer = {});
  NfoPtr addStringSetting(std::string *value, const std::string &name, const std::string &label,
                          const std::string &category, const std::string &description,
                          int32_t order, Visibility visibility = {}, int32_t quantity = 0,
                          int32_t flags = 0, OptimizerPtr optimizer = {});
  // 'value' holds five floats; four are shown and saved.
  NfoPtr addTupleSetting(Cadmo::Math::Tuple<float, 5> *value, const Cadmo::Math::Tuple<float, 5> *lower,
                         const Cadmo::Math::Tuple<float, 5> *upper, const std::string &name,
                         const std::string &label, const std::string &category,
                         const std::string &description, int32_t order, Visibility visibility = {},
                         int32_t quantity = 0, int32_t flags = 0, OptimizerPtr optimizer = {});
  // Type 0; the registrant retypes it (the overhang-points record).
  NfoPtr addUntypedSetting(const std::string &name, const std::string &label,
                           const std::string &category, const std::string &description,
                           int32_t order, Visibility visibility = {}, int32_t quantity = 0,
                           int32_t flags = 0, OptimizerPtr optimizer = {});
  // Always builds a record; when the name is taken the registered record stays
  // and the returned one is not registered.
  NfoPtr addSelectSetting(int32_t *value, const std::vector<std::string> &selections,
                          SelectCallback callback, void *callback_data, const std::string &name,
                          const std::string &label, const std::string &category,
                          const std::string &description, int32_t order, Visibility visibility = {},
                          int32_t quantity = 0, int32_t flags = 0, OptimizerPtr optimizer = {});
  // Type e_Field, no variable. Throws "Invalid pointer !" when the name is taken.
  NfoPtr addFieldSetting(const std::string &name, const std::string &label,
                         const std::string &category, const std::string &description, int32_t order,
                         Visibility visibility = {}, int32_t quantity = 0, int32_t flags = 0,
                         OptimizerPtr optimizer = {});
  // A button: 'action' runs as the record's on_change; flags 8 when 'actionFlag'.
  // Throws "Invalid pointer !" when the name is taken.
  NfoPtr addButtonSetting(const std::string &name, const std::string &label,
                          const std::string &category, const std::string &description, int32_t order,
                          bool actionFlag, std::function<void()> action, Visibility visibility = {});

  // A list of overhang points (type e_OverhangPoints, no variable) labelled
  // "Overhang point", sorted after every other setting of its category.
  // Throws "Invalid pointer !" when the name is taken.
  NfoPtr addPointsSetting(const std::string &name, const std::string &category);

  // Removes a setting from both maps; an emptied category leaves the category
  // maps. An unknown name changes nothing.
  void removeSetting(const std::string &name);

  // ---- lookup ----
  // The record of exactly that name, or an empty reference.
  NfoPtr findSettingData(std::string_view name) const;
  NfoPtr findSetting(std::string_view name) const { return findSettingData(name); }
  bool hasSetting(std::string_view name) const;

  // The value of the variable, read as T (int32_t for int and selection
  // settings, float, or bool for bool and action settings). Throws Fatal naming
  // the setting when it is unknown, has no variable or holds another kind.
  template <class T> T getValue(std::string_view name) const
  {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, bool>,
                  "settings hold int32_t, float or bool values");
    const int kind = std::is_same_v<T, int32_t> ? 0 : (std::is_same_v<T, float> ? 1 : 2);
    return *static_cast<const T *>(variableOf(name, "getValue", kind));
  }
  int32_t getInt(std::string_view name) const { return getValue<int32_t>(name); }
  float getFloat(std::string_view name) const { return getValue<float>(name); }
  bool getBool(std::string_view name) const { return getValue<bool>(name); }
  // The value, or 'fallback' when the name is unknown or has no variable.
  int32_t getIntOr(std::string_view name, int32_t fallback) const;
  float getFloatOr(std::string_view name, float fallback) const;

  // Fatal naming the setting when it is unknown.
  bool isPerLayer(std::string_view name) const;
  bool isField(std::string_view name) const;
  double getFloatAt(std::string_view name, double z_mm) const;
  void getRatiosAt(std::string_view name, double z_mm, Cadmo::Math::Tuple<float, 5> &ratios) const;

  // Clamped stores by name; nothing happens for an unknown name or a record
  // without variable.
  void setValue(std::string_view name, int32_t value);
  void setValue(std::string_view name, const std::string &value);

  int32_t categoryOrder(const std::string &category) const;
  void setCategoryOrder(const std::string &category, int32_t order);
  // "Brush_12" shows as "Brush 12"; the category name itself when unknown.
  std::string categoryDisplayName(const std::string &category) const;
  // The label shown for 'category' (the interface descriptions set it).
  void setCategoryDisplayName(const std::string &category, const std::string &label);

  // Display text of a setting ("<missing>" for an unknown name).
  std::string valueToString(std::string_view name) const;

  const NameMap &settingsMap() const { return m_Settings; }
  NameMap &settingsMap() { return m_Settings; }
  const CategoryMap &categoriesMap() const { return m_Categories; }

  // ---- per-layer values and fields (Fatal naming the setting on misuse) ----
  static double valueAtHeight(double z_mm, const NfoPtr &nfo);
  static void ratiosAtHeight(Cadmo::Math::Tuple<float, 5> &ratios, double z_mm, const NfoPtr &nfo);
  static double fieldValueAt(const Cadmo::Math::v3f &p_mm, const NfoPtr &nfo);

  // ---- value texts ----
  // "e_Float", "e_Int", "e_Bool", "e_Select", else "e_Unknown".
  static const char *typeName(int32_t type);
  // Display text of a record (as written in XML settings files).
  static std::string valueText(const ParameterNfo &nfo);
  // Display text through a name map.
  static std::string valueToString(std::string_view name, const NameMap &settings);

  // Applies a text to one record (the body of setValueFromString); returns
  // the notice of a number clamped to the bounds, "" when none. A number or
  // text the gate refuses (SettingValueCheck::decide) throws Fatal
  // "[settings] <why>" and changes nothing.
  static std::string applyValueText(ParameterNfo &nfo, const std::string &text);
  // The same on the named record of a map (an unknown name is ignored); an
  // override of setValueFromString is not involved.
  static void applyValueText(const std::string &name, const std::string &text, NameMap &settings);

  // ---- settings files (chosen by the extension "lua" or "xml") ----
  // The savers and loaders of each form. A failed save puts "[settings]
  // could not save file '<path>'." with its cause into 'failure', or prints
  // it when 'failure' is null; a loader given 'reason' puts there why a file that
  // exists did not read ("<path>:<line>: <Lua's message>", "<path>: <why>").
  // Loading is all or nothing: a refused value (Fatal "<path>:<line>: ...")
  // leaves every setting as it was. With 'apply' false the file is read and
  // its values checked (except the choices of selections, which may depend
  // on the printer), and nothing is changed. Every value passes the checks
  // of set_setting_value (SettingValueCheck::decide): its kind, a finite
  // number, whole for an int, within the bounds (clamped, with a notice), a
  // valid choice, a text without control characters but the line feed; per-
  // layer values and their heights too (each list at most
  // SettingValueCheck::MaxPerLayerEntries long, an entry of another form
  // refused, the list sorted by height). A setting's name given nil (an
  // undefined name) is refused. The notices of clamped values and of choices
  // this run does not offer (see fallBackChoice) go to 'warnings'
  // ("[settings] <path>:<line>: ...") when given, else to the error stream.
  // The Lua writer writes a long per-layer list as chunks joined by a
  // function, so that a file of any size reads back.
  // A misspelt name (one no setting has) gets a warning in 'warnings' with
  // its line and the nearest names (XML: an element with a value); the Lua
  // reader puts such globals into 'unknownLines' when given ("name = <value>";
  // a value no file can hold, such as a function, is left out).
  static bool saveSettingsLua(const std::string &path, const std::string &version, NameMap &settings,
                              const CategoryMap &categories, std::string *failure = nullptr,
                              const std::vector<std::string> *kept = nullptr);
  static bool loadSettingsLua(const std::string &path, NameMap &settings, std::string *reason = nullptr,
                              bool apply = true, std::vector<std::string> *warnings = nullptr,
                              std::vector<std::string> *unknownLines = nullptr, bool ownFile = false,
                              size_t *keptValues = nullptr);
  // The same in memory: the text a Lua settings file would hold, and the
  // reading of such a text ('name' stands for the file in messages). Same
  // bytes, same values read back, same messages as the files.
  static std::string settingsTextLua(const std::string &version, NameMap &settings, const CategoryMap &categories);
  static bool loadSettingsLuaText(const std::string &text, const std::string &name, NameMap &settings);
  static bool saveSettingsXml(const std::string &path, NameMap &settings, std::string *failure = nullptr);
  static bool loadSettingsXml(const std::string &path, NameMap &settings, std::string *reason = nullptr,
                              bool apply = true, std::vector<std::string> *warnings = nullptr);
  // Whether a text that is none of the selection's choices may name a choice
  // that another run offers: the selection has a fallback setting and the
  // text could name an infiller (not empty, no path separator, valid UTF-8
  // without control characters).
  static bool mayBeOfferedElsewhere(const ParameterNfo &nfo, const std::string &text);
  // Selects, in place of the choice 'text' that this run does not offer, the
  // choice of the setting's fallback, and keeps 'text' for the writers
  // (ParameterNfo::unoffered_choice). Returns the notice: "setting
  // 'infill_type_0': 'flat' is not offered by this installation; the fallback
  // 'infill_type_fallback_0', 'Automatic', is used, and 'flat' is kept in the
  // file". Fatal (notAChoice) when the fallback names none of the choices.
  static std::string fallBackChoice(ParameterNfo &nfo, const std::string &text, NameMap &settings);
  // The text a settings file stores for a selection: the unoffered choice
  // while its fallback stays selected, else the selected choice.
  static std::string storedChoice(const ParameterNfo &nfo);
  // Prints the failed save of 'path' with the cause 'error' (an errno value)
  // and puts the text in 'failure' when given.
  static void reportSaveFailure(const std::string &path, int error, std::string *failure);
  // A save's end: a failure (m_LastSaveFailure) told once, a success making
  // the next failure news again. Answers 'saved'.
  bool toldSave(bool saved);
  // The value text of 'key' in a settings file of either form (chosen by the
  // extension), once the file is known to read: Fatal "[settings] <path>:
  // <reason>" with the reader's own message when it does not (missing, an
  // unsupported extension, malformed XML, a Lua chunk that fails to load or
  // to run within its bounds). Nothing is changed.
  static std::string readCheckedValue(const std::string &path, const std::string &key);
  // The same for one form.
  static std::string readCheckedValueXml(const std::string &path, const std::string &key);
  static std::string readCheckedValueLua(const std::string &path, const std::string &key);
  // One setting in plain form, after its group line when it is the first of
  // its numbered group to be written ('unnumbered_settings': group name -> representative).
  static void writeSettingLua(std::ostream &os, const NfoPtr &nfo,
                              std::map<std::string, NfoPtr> &unnumbered_settings);
  // "extruder_temp_3" -> group "extruder_temp", index 3; false for a name
  // that is not numbered. The group holds letters and underscores only,
  // unless 'anyGroup' lets it hold any character.
  static bool splitNumberedName(std::string_view name, std::string &group, int64_t &index, bool anyGroup = false);

private:
  // A new record (categories get their order and display text); not inserted.
  NfoPtr registerSetting(int32_t type, void *value, const void *lower, const void *upper,
                         int32_t numValues, const std::string &name, const std::string &label,
                         const std::string &category, const std::string &description, int32_t order,
                         Visibility &&visibility, int32_t quantity, int32_t flags,
                         OptimizerPtr &&optimizer);
  // registerSetting and insertRecord for a name not yet registered; an empty
  // reference otherwise.
  NfoPtr addRecord(int32_t type, void *value, const void *lower, const void *upper, int32_t numValues,
                   const std::string &name, const std::string &label, const std::string &category,
                   const std::string &description, int32_t order, Visibility &&visibility,
                   int32_t quantity, int32_t flags, OptimizerPtr &&optimizer);
  void insertRecord(const NfoPtr &nfo);
  // The same, 'at' being the first name not before the record's.
  void insertRecord(const NfoPtr &nfo, NameMap::iterator at);
  // The record of 'name'; Fatal naming the setting and 'operation' when unknown.
  const NfoPtr &requireSetting(std::string_view name, const char *operation) const;
  // 'kind': 0 a 32-bit int, 1 a float, 2 a bool.
  const void *variableOf(std::string_view name, const char *operation, int kind) const;

  NameMap m_Settings;
  CategoryMap m_Categories;
  CategoryOrders m_CategoryOrders;
  std::map<std::string, std::string> m_CategoryDisplay;
  // The category the last record went into (a category's rows come one
  // after another): its entry, whose order and display entries exist too;
  // end() after a category is erased.
  CategoryMap::iterator m_LastCategory = m_Categories.end();
  std::string m_LastSaveFailure;
  Cadmo::System::Notices m_SaveFailures;
  std::vector<std::string> m_LoadWarnings;
};

// Unit text of a quantity kind: "", "mm", "C", "mm/s", "%", "", degree sign.
const char *settingUnitSuffix(int32_t quantity);
// True when the record has key values or key ratios.
bool settingIsPerLayer(const EnumerableSettings::NfoPtr &nfo);
// Lua literal of a record's value (as written in Lua settings files); texts
// are quoted with Lua escapes and numbers that are not finite written as
// expressions ("1/0", "-1/0", "0/0"), so that every value reads back.
void writeSettingValueLua(std::ostream &os, const ParameterNfo &nfo);
// Decodes a packed payload (base64 of zlib data) into exactly n bytes: the
// settings files and the packed field forms of set_setting_value (Lua and
// Python). The decode buffer is sized from the text; Fatal
// "[ArrayHelpers::unpack] error" for data that does not inflate to n bytes.
void unpackSettingBytes(const std::string &text, void *destination, size_t n);
// Throws what unpackSettingBytes would for a text that cannot fill n bytes,
// measured without keeping them: checked before the destination is allocated.
void checkSettingBytes(const std::string &text, size_t n);
