// KorvanInterface::EnumerableSettingsInterface: the settings registry as a plugin
// sees it, and SettingInterface, typed access to one setting. The order of the
// virtual operations is part of the plugin binary interface: never reorder,
// insert or remove one. Lengths are in mm, heights in mm, angles in degrees.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Cadmo/Math/Tuple.h"

namespace KorvanInterface {

class EnumerableSettingsInterface
{
public:
  // Setting types (the 'type' of a setting record).
  enum SettingType : int32_t
  {
    e_Untyped = 0,
    e_Float = 1,
    e_Int = 2,
    e_Bool = 3,
    e_String = 4,
    e_Select = 5,
    e_Tuple = 6,  // five floats, four of them shown and saved
    e_Field = 7,  // value given by a painted 3D field
    e_Action = 8, // a button
    e_OverhangPoints = 9,
  };

  // Setting flags (bit set).
  enum SettingFlags : uint32_t
  {
    e_CanBePerLayer = 1,
    e_SkipInXml = 2,
    e_CanBeField = 4,
    e_ActionFlag = 8,
  };

  // Unit kinds ('quantity').
  enum QuantityKind : int32_t
  {
    e_NoQuantity = 0,
    e_Length = 1,
    e_Temperature = 2,
    e_Speed = 3,
    e_Percentage = 4,
    e_NoUnit = 5,
    e_Angle = 6,
  };

  using Visibility = std::function<bool()>;
  using SelectCallback = void (*)(void *);

  // Typed access to one registered setting. Typed operations throw
  // Cadmo::Errors::Fatal when the setting has another type.
  class SettingInterface
  {
  public:
    virtual ~SettingInterface() {}                                   // 0
    virtual bool isPerLayer() const = 0;                             // 1
    virtual bool isField() const = 0;                                // 2
    virtual std::string getSelection() const = 0;                    // 3
    virtual float getFloat() const = 0;                              // 4
    virtual int32_t getInt() const = 0;                              // 5
    virtual bool getBool() const = 0;                                // 6
    virtual void setSelection(std::string choice) = 0;               // 7
    virtual void setFloat(float value) = 0;                          // 8
    virtual void setInt(int32_t value) = 0;                          // 9
    virtual void setBool(bool value) = 0;                            // 10
    virtual int32_t getType() const = 0;                             // 11
    virtual int32_t getQuantityKind() const = 0;                     // 12
    virtual uint32_t getFlags() const = 0;                           // 13
    virtual double valueAtHeight(double z_mm) const = 0;             // 14
    virtual double fieldValueAt(const Cadmo::Math::Tuple<float, 3> &p_mm) const = 0; // 15
  };

  virtual ~EnumerableSettingsInterface() {} // 0

  // 1: a new handle owned by the caller, or null when no setting has the name.
  virtual SettingInterface *getSetting(const std::string &name) = 0;
  // 2: registers a selection setting over 'value'; a new handle owned by the caller.
  virtual SettingInterface *createSelectSetting(int32_t *value, const std::string &name,
                                                const std::vector<std::string> &selections,
                                                const std::string &label, const std::string &category,
                                                const std::string &description, int32_t order,
                                                SelectCallback callback, void *callback_data,
                                                Visibility visibility, int32_t quantity,
                                                int32_t flags) = 0;
  // 3, 4
  virtual int32_t maxBrushes() const = 0;
  virtual int32_t maxExtruders() const = 0;
  // 5: type e_Int, e_Float or e_Bool (bounds ignored for bools); null otherwise
  // or when the name is taken. 'value', 'lower', 'upper' point at the type.
  virtual SettingInterface *createSetting(int32_t type, void *value, const void *lower,
                                          const void *upper, const std::string &name,
                                          const std::string &label, const std::string &category,
                                          const std::string &description, int32_t order,
                                          Visibility visibility, int32_t quantity,
                                          int32_t flags) = 0;
  // 6 to 9: settings files (".lua" or ".xml").
  virtual bool loadSettings(const char *path) = 0;
  virtual bool saveSettings(const char *path, const char *version) = 0;
  virtual std::string readValueFromXmlFile(const char *path, const char *name) = 0;
  virtual std::string readValueFromLuaFile(const char *path, const char *name) = 0;
  // 10: sets a setting from its text form; 'flag' is for derived registries.
  virtual void setValueFromString(const std::string &name, const std::string &text, bool flag) = 0;
  // 11, 12
  virtual std::map<std::string, int32_t> getCategoryOrders() const = 0;
  virtual void getSortedCategories(std::vector<std::string> &categories) const = 0;
};

} // namespace KorvanInterface
