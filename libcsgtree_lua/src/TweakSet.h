// TweakSet: the interface tweaks (sliders, check boxes, file pickers, ...) that
// one script declares through its ui_ functions, kept from run to run of that
// script in the order they were first declared. A declaration finds the tweak
// by its exact name; a default only matters when the tweak is made, while the
// bounds and option lists of the latest declaration always apply.
#pragma once

#include "Tweak.h"

#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

class TweakSet
{
public:
  using TweakPtr = Cadmo::Memory::Pointer::AutoPtr<Tweak>;
  using Entry = std::pair<std::string, TweakPtr>;

  TweakSet() = default;
  virtual ~TweakSet() = default;
  TweakSet(const TweakSet &) = delete;
  TweakSet &operator=(const TweakSet &) = delete;

  // Called at the start of every run: no tweak is used yet, no pending name.
  void beginRun();
  // Forgets every tweak: the next run creates each anew with its default.
  void clearTweaks();

  // Declarations: the tweak of that kind under the name, made from the
  // arguments when the name is new or held a tweak of another kind (which is
  // released), else updated by the kind's rule. Marks it used, labels its
  // record with the name.
  Cadmo::Memory::Pointer::AutoPtr<TweakBool> getOrCreateBool(const std::string &name, bool value);
  // min and max replace the old ones; the value is clamped into them.
  Cadmo::Memory::Pointer::AutoPtr<TweakNumber> getOrCreateNumber(const std::string &name, int32_t value, int32_t min,
                                                                int32_t max);
  Cadmo::Memory::Pointer::AutoPtr<TweakNumberBox> getOrCreateNumberBox(const std::string &name, int32_t value);
  Cadmo::Memory::Pointer::AutoPtr<TweakScalar> getOrCreateScalar(const std::string &name, float value, float min,
                                                                float max);
  Cadmo::Memory::Pointer::AutoPtr<TweakScalarBox> getOrCreateScalarBox(const std::string &name, float value,
                                                                      float second);
  Cadmo::Memory::Pointer::AutoPtr<TweakText> getOrCreateText(const std::string &name, const std::string &text);
  // The second text is emptied at every declaration.
  Cadmo::Memory::Pointer::AutoPtr<TweakFile> getOrCreateFile(const std::string &name);
  // The selected text keeps its selection when the new list has it, else 0.
  Cadmo::Memory::Pointer::AutoPtr<TweakCombo> getOrCreateCombo(const std::string &name,
                                                              const std::vector<std::string> &options);
  // The id is kept when the new list has it, else the first option's id.
  Cadmo::Memory::Pointer::AutoPtr<TweakRadio> getOrCreateRadio(const std::string &name,
                                                              const std::vector<TweakRadio::Option> &options);
  Cadmo::Memory::Pointer::AutoPtr<TweakPick> getOrCreatePick(const std::string &name);
  Cadmo::Memory::Pointer::AutoPtr<TweakField> getOrCreateField(const std::string &name);

  // The field tweak under the name; empty when missing or of another kind.
  Cadmo::Memory::Pointer::AutoPtr<TweakField> findField(const std::string &name) const;

  const std::vector<Entry> &entries() const { return m_Entries; }
  const std::string &pendingName() const { return m_PendingName; }
  void setPendingName(const std::string &name) { m_PendingName = name; }

  int numRuns() const { return m_NumRuns; }
  int numClears() const { return m_NumClears; }

private:
  // The entry's tweak as T: made by 'make' when new or of another kind, else
  // passed to 'update'.
  template <class T, class Make, class Update>
  Cadmo::Memory::Pointer::AutoPtr<T> declare(const std::string &name, Make &&make, Update &&update);

  std::vector<Entry> m_Entries;
  std::string m_PendingName;
  int m_NumRuns = 0;
  int m_NumClears = 0;
};

// Registers the ui_ functions of the scene language in L: ui_scalar,
// ui_scalarBox, ui_number, ui_numberBox, ui_bool, ui_text, ui_radio, ui_combo,
// ui_pick, ui_selectFile, ui_field, ui_field_value_at and ui_file.
void bindTweakApi(lua_State *L);
