// SettingsSnapshot: what a settings file or a brush's values may change of the
// records (value, per-layer values and ratios, field, overhang data, the
// changed flag), kept record by record before the first change, so that a
// file refused part way through leaves every setting as it was, and a call
// given brushes leaves the settings as they were before it.
#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "ParameterNfo.h"

class SettingsSnapshot
{
public:
  SettingsSnapshot();
  ~SettingsSnapshot();
  SettingsSnapshot(const SettingsSnapshot &) = delete;
  SettingsSnapshot &operator=(const SettingsSnapshot &) = delete;

  // Keeps the record's state unless it is kept already; call before changing it.
  void keep(ParameterNfo &nfo);
  // Puts every kept record back as it was kept, and forgets them.
  void restore();
  // Exchanges the kept state of every kept record with its live one: called
  // twice, it leaves both as they were (the settings as they were kept are
  // live in between, to be saved without what changed them since).
  void swap();
  bool empty() const;

private:
  struct State;
  struct Extras;
  // Call pass(kept, live) for each part of the record a file may change: its
  // value, and the parts kept apart (per-layer values, field, overhangs).
  template <class Pass>
  static void eachValuePart(State &state, ParameterNfo &nfo, Pass pass);
  template <class Pass>
  static void eachExtraPart(Extras &extras, ParameterNfo &nfo, Pass pass);
  // Whether any part kept apart differs from a new record's.
  static bool hasExtras(const ParameterNfo &nfo);
  // Drops every later entry of a record kept more than once (the first holds
  // its state as kept).
  void dropRepeats();
  // In the order of keeping. A record kept again gets a later entry, which
  // counts for nothing: restore() goes backwards, so the first entry is put
  // back last, and swap() drops the repeats first. (Reading a settings file
  // keeps every setting it names: a list is much cheaper than a map; one in
  // small blocks, so that it neither moves its entries as it grows nor asks
  // the system for fresh pages.)
  std::deque<std::pair<ParameterNfo *, State>> m_Kept;
};
