/*
 * Keeps a script's tweaks by name across runs, so that a value the user changed survives the next
 * declaration. beginRun unmarks the entries, then each getOrCreate function goes through declare,
 * which makes the tweak or adapts the existing one and marks it used. Entries the run does not
 * declare again stay in the list, unmarked, until clearTweaks.
 */
#include "TweakSet.h"

#include <algorithm>

using Cadmo::Memory::Pointer::AutoPtr;

void TweakSet::beginRun()
{
  ++m_NumRuns;
  for (Entry &e : m_Entries) {
    e.second->used = false;
  }
  m_PendingName.clear();
}

void TweakSet::clearTweaks()
{
  ++m_NumClears;
  // The user's values go with the entries: the next declaration of a name starts from the script's
  // arguments again.
  m_Entries.clear();
}

// Finds the entry by name and calls 'make' for a new name or a change of kind, 'update' only for
// an existing tweak of kind T. What 'update' leaves alone is what survives from the previous run.
template <class T, class Make, class Update>
AutoPtr<T> TweakSet::declare(const std::string &name, Make &&make, Update &&update)
{
  auto it = std::find_if(m_Entries.begin(), m_Entries.end(), [&](const Entry &e) { return e.first == name; });
  AutoPtr<T> tweak;
  if (it == m_Entries.end()) {
    tweak = AutoPtr<T>(make());
    // New names go to the end, so the entries stay in the order of their first declaration.
    m_Entries.emplace_back(name, TweakPtr(tweak));
  } else {
    tweak = it->second.template cast<T>();
    if (tweak.isNull()) {
      // Another kind under the name: replaced by a new tweak.
      tweak = AutoPtr<T>(make());
      // The new tweak takes over the entry's position, but nothing of the old value.
      it->second = TweakPtr(tweak);
    } else {
      update(*tweak);
    }
  }
  tweak->setting->label = name;
  tweak->used = true;
  return tweak;
}

namespace {

// Brings a kept value into the limits just declared: 80 under new limits 0 to 50 becomes 50, and
// stays 50 if a later run widens them to 100.
template <class T>
void clampInto(T &tweak)
{
  if (tweak.value < tweak.min) {
    tweak.value = tweak.min;
  } else if (tweak.value > tweak.max) {
    tweak.value = tweak.max;
  }
}

// The update for kinds whose existing tweak stays as it is: the arguments of a repeated
// declaration are ignored.
void keep(const Tweak &) {}

} // namespace

AutoPtr<TweakBool> TweakSet::getOrCreateBool(const std::string &name, bool value)
{
  return declare<TweakBool>(name, [&] { return new TweakBool(value); }, keep);
}

AutoPtr<TweakNumber> TweakSet::getOrCreateNumber(const std::string &name, int32_t value, int32_t min, int32_t max)
{
  return declare<TweakNumber>(name, [&] { return new TweakNumber(value, min, max); },
                              [&](TweakNumber &t) {
                                t.min = min;
                                t.max = max;
                                clampInto(t);
                              });
}

AutoPtr<TweakNumberBox> TweakSet::getOrCreateNumberBox(const std::string &name, int32_t value)
{
  return declare<TweakNumberBox>(name, [&] { return new TweakNumberBox(value); }, keep);
}

AutoPtr<TweakScalar> TweakSet::getOrCreateScalar(const std::string &name, float value, float min, float max)
{
  return declare<TweakScalar>(name, [&] { return new TweakScalar(value, min, max); },
                              [&](TweakScalar &t) {
                                t.min = min;
                                t.max = max;
                                clampInto(t);
                              });
}

AutoPtr<TweakScalarBox> TweakSet::getOrCreateScalarBox(const std::string &name, float value, float second)
{
  return declare<TweakScalarBox>(name, [&] { return new TweakScalarBox(value, second); }, keep);
}

AutoPtr<TweakText> TweakSet::getOrCreateText(const std::string &name, const std::string &text)
{
  return declare<TweakText>(name, [&] { return new TweakText(text); }, keep);
}

AutoPtr<TweakFile> TweakSet::getOrCreateFile(const std::string &name)
{
  // The chosen path survives a repeated declaration; only 'second' starts empty again.
  return declare<TweakFile>(name, [] { return new TweakFile(); }, [](TweakFile &t) { t.second.clear(); });
}

AutoPtr<TweakCombo> TweakSet::getOrCreateCombo(const std::string &name, const std::vector<std::string> &options)
{
  return declare<TweakCombo>(name, [&] { return new TweakCombo(options); },
                             [&](TweakCombo &t) {
                               // The selection follows the option's text, not its position: with
                               // "blue" selected at 1 in {"red", "blue"}, new options {"blue",
                               // "green"} give index 0. A text that is gone also gives 0. The old
                               // options must be read before they are replaced below.
                               const bool valid = t.index >= 0 && size_t(t.index) < t.options.size();
                               int32_t index = 0;
                               if (valid) {
                                 auto at = std::find(options.begin(), options.end(), t.options[size_t(t.index)]);
                                 index = at == options.end() ? 0 : int32_t(at - options.begin());
                               }
                               t.index = index;
                               t.options = options;
                             });
}

AutoPtr<TweakRadio> TweakSet::getOrCreateRadio(const std::string &name, const std::vector<TweakRadio::Option> &options)
{
  return declare<TweakRadio>(name, [&] { return new TweakRadio(options); },
                             [&](TweakRadio &t) {
                               // Here the selection follows the id, so labels may change freely:
                               // id 2 stays selected among ids {5, 2}, while among {5, 7} it falls
                               // back to 5, the first.
                               const bool known = std::any_of(options.begin(), options.end(), [&](const auto &o) {
                                 return o.second == t.id;
                               });
                               if (!known) {
                                 t.id = options.front().second;
                               }
                               t.options = options;
                             });
}

AutoPtr<TweakPick> TweakSet::getOrCreatePick(const std::string &name)
{
  return declare<TweakPick>(name, [] { return new TweakPick(); }, keep);
}

AutoPtr<TweakField> TweakSet::getOrCreateField(const std::string &name)
{
  return declare<TweakField>(name, [] { return new TweakField(); }, keep);
}

// Null when the name is unknown or belongs to another kind. Looking a field up does not mark it
// used.
AutoPtr<TweakField> TweakSet::findField(const std::string &name) const
{
  for (const Entry &e : m_Entries) {
    if (e.first == name) {
      return e.second.cast<TweakField>();
    }
  }
  return AutoPtr<TweakField>();
}
