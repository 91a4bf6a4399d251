// Font of the scene language: a TrueType or OpenType font file whose glyph
// outlines become extruded solid letters. Scene units of glyphs are font units
// divided by 256 (8 units per em for a 2048-unit em square); letters stand on
// the baseline y = 0 between z = 0 and z = 1.
#pragma once

#include "LuaLimits.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include <luabind/object.hpp>

#include <stb_truetype.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

struct lua_Font
{
  using Bytes = std::vector<unsigned char>;
  using Contour = std::vector<Cadmo::Math::v3f>;

  // The file's bytes in the running script's memory, charged before they
  // are read; shared by every copy like the bytes, and declared before them.
  std::shared_ptr<const LuaMemoryBudget::Charge> memory;
  // The whole file; 'info' points into it (shared by every copy).
  Cadmo::Memory::Pointer::AutoPtr<Bytes> data;
  stbtt_fontinfo info{};
  // How far the pen moves for a space, in scene units.
  float spaceAdvance = 0.0f;

  // Reads the file and sets up the first font in it. Throws Fatal "[font] file
  // '%s' not found" and "Could not load font '%s'" (also for a damaged file).
  static lua_Font load(const std::string &path);

  // The glyph outline of a code point (the missing glyph when the font has
  // none) as contours of (x, y, 0) in scene units: lines as their end points,
  // each curve as 16 points; every contour in reverse order of the outline.
  std::vector<Contour> glyphContours(int codepoint) const;

  // The text (UTF-8) as one extruded solid per letter side by side along x,
  // 'spacing' between letter boxes (kerning used when it is exactly 0).
  luabind::object str(lua_State *L, const std::string &text, float spacing) const;
};

// The font file "assets/Cousine-Regular.ttf" of the package's data folder.
std::string defaultFontPath();
