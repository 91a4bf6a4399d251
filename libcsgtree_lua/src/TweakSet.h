// TweakSet: the interface tweaks (sliders, check boxes, file pickers, ...) that
// one script declares through its ui_ functions, kept from run to run of that
// script. The tweak kinds and the ui_ functions come with the tweak binder; this
// is the part the script run relies on.
#pragma once

struct lua_State;

class TweakSet
{
public:
  TweakSet() = default;
  virtual ~TweakSet() = default;
  TweakSet(const TweakSet &) = delete;
  TweakSet &operator=(const TweakSet &) = delete;

  // Called at the start of every run of the script.
  void beginRun() { ++m_NumRuns; }
  // Forgets every tweak: the next run creates each anew with its default.
  void clearTweaks() { ++m_NumClears; }

  int numRuns() const { return m_NumRuns; }
  int numClears() const { return m_NumClears; }

private:
  int m_NumRuns = 0;
  int m_NumClears = 0;
};

// Registers the ui_ functions of the scene language in L. The tweak kinds are
// not available yet: registers nothing, so a script calling a ui_ function
// gets Lua's error for calling a nil global.
void bindTweakApi(lua_State *L);
