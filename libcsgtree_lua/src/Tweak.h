// Tweak: one interface tweak of a script (a named parameter whose value the
// user may change between runs), and its eleven kinds. Each tweak carries a
// setting record that describes it in the settings registry's terms; the
// record's value pointers point into the tweak, so both always show one value.
#pragma once

#include "ParameterNfo.h"

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Script;

class Tweak
{
public:
  using SettingPtr = Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>;

  Tweak() : setting(new ParameterNfo()) {}
  virtual ~Tweak() = default;
  Tweak(const Tweak &) = delete;
  Tweak &operator=(const Tweak &) = delete;

  // The label of the action button that goes with the tweak (empty: none).
  virtual std::string buttonLabel() const { return std::string(); }

  Script *owner = nullptr; // the Script that declared it last (not owned)
  bool used = false;       // declared by the current run
  SettingPtr setting;
};

class TweakBool : public Tweak
{
public:
  explicit TweakBool(bool v) : value(v) {}
  bool value;
};

class TweakNumber : public Tweak
{
public:
  TweakNumber(int32_t v, int32_t lo, int32_t hi) : value(v), min(lo), max(hi) {}
  int32_t value, min, max;
};

class TweakNumberBox : public Tweak
{
public:
  explicit TweakNumberBox(int32_t v) : value(v) {}
  int32_t value;
};

class TweakScalar : public Tweak
{
public:
  TweakScalar(float v, float lo, float hi) : value(v), min(lo), max(hi) {}
  float value, min, max;
};

class TweakScalarBox : public Tweak
{
public:
  TweakScalarBox(float v, float s) : value(v), second(s) {}
  float value, second;
};

class TweakText : public Tweak
{
public:
  explicit TweakText(std::string t) : text(std::move(t)) {}
  std::string text;
};

class TweakFile : public Tweak
{
public:
  std::string buttonLabel() const override { return "Select file"; }
  std::string path, second;
};

class TweakCombo : public Tweak
{
public:
  explicit TweakCombo(std::vector<std::string> o) : options(std::move(o)) {}
  int32_t index = 0; // 0-based position in options
  std::vector<std::string> options;
};

class TweakRadio : public Tweak
{
public:
  using Option = std::pair<std::string, int32_t>; // (label, id)
  explicit TweakRadio(std::vector<Option> o) : id(o.empty() ? 0 : o.front().second), options(std::move(o)) {}
  int32_t id;
  std::vector<Option> options;
};

class TweakPick : public Tweak
{
public:
  std::string buttonLabel() const override { return "Pick surface"; }
  Cadmo::Math::m4x4f matrix = Cadmo::Math::m4x4f::identity();
};

// The field lives in the record's field grid and box.
class TweakField : public Tweak
{
public:
  std::string buttonLabel() const override { return "Paint field"; }
};
