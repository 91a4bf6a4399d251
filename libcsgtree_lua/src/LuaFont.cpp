/*
 * Loads TrueType fonts for scripts and turns text into extruded shapes. Loading reads the whole
 * file into memory charged to the script's budget, checks the table directory and only then lets
 * stb_truetype parse it. For each character, str takes the flattened outlines from glyphContours,
 * extrudes and unites them, and moves a pen along x to place the next letter. The parsed font info
 * points into the loaded bytes, so both have to live together in the font object. Outlines are
 * handled in font units and divided by a fixed 256 on their way to the scene.
 */
#include "LuaFont.h"

#include "CSGTree_script.h"
#include "CSGTreeVisitor.h"
#include "LuaStateSetup.h"
#include "ScriptHost.h"
#include "engine.h"
#include "extrusions/CSGTreeExtrusions.h"
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/System/File.h"

#include <luabind/luabind.hpp>

#include <algorithm>
#include <fstream>

using Cadmo::Math::v3f;

namespace {

// The divisor is the same for every font, whatever its units per em: an advance of 1024 font units
// becomes 4 scene units.
constexpr float k_UnitsPerSceneUnit = 256.0f;
constexpr int k_CurveSteps = 16;

// Assembled byte by byte, so the result doesn't depend on the host's byte order or on alignment:
// 0x01 0x02 gives 258. The caller makes sure the bytes exist.
uint32_t bigEndian16(const unsigned char *p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
uint32_t bigEndian32(const unsigned char *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The font's table directory (and, for a collection, the header naming the
// first font) lies within the file, and so does every table it lists: the
// font reader trusts these offsets.
bool directoryFits(const lua_Font::Bytes &bytes, int &fontOffset)
{
  const size_t size = bytes.size();
  const unsigned char *data = bytes.data();
  // Sixteen bytes cover the collection header up to and including the first font's offset at byte
  // 12, so the reads below stay inside the buffer.
  if (size < 16) {
    return false;
  }
  size_t offset = 0;
  if (std::equal(data, data + 4, "ttcf")) {
    offset = bigEndian32(data + 12);
  }
  // Testing offset > size first keeps the unsigned subtraction from wrapping. The 12 bytes are the
  // directory's header, which holds the table count at byte 4.
  if (offset > size || size - offset < 12) {
    return false;
  }
  const uint64_t numTables = bigEndian16(data + offset + 4);
  if (offset + 12 + 16 * numTables > size) {
    return false;
  }
  for (uint64_t i = 0; i < numTables; ++i) {
    const unsigned char *record = data + offset + 12 + 16 * i;
    // Added in 64 bits, because an offset of 0xFFFFFFF0 plus a length of 0x20 would wrap to 0x10
    // in 32 bits and pass the test.
    if (uint64_t(bigEndian32(record + 8)) + bigEndian32(record + 12) > size) {
      return false;
    }
  }
  fontOffset = int(offset);
  return offset <= size_t(INT32_MAX);
}

v3f scenePoint(float x, float y) { return v3f(x / k_UnitsPerSceneUnit, y / k_UnitsPerSceneUnit, 0.0f); }

// (1 - t) a + t b, per coordinate.
void lerp(float t, const float *a, const float *b, float *out)
{
  out[0] = (1.0f - t) * a[0] + t * b[0];
  out[1] = (1.0f - t) * a[1] + t * b[1];
}

void bindFont(lua_State *L)
{
  using namespace luabind;
  // Two overloads share the name font: one takes a path, the other none and loads the default. The
  // unary plus turns the lambda into a plain function pointer, whose signature luabind can deduce.
  module(L)[(
    class_<lua_Font>("Font")
      .def("str", &lua_Font::str),
    def("font", &lua_Font::load),
    def("font", +[]() { return lua_Font::load(defaultFontPath()); })
  )];
}

} // namespace

std::string defaultFontPath() { return Cadmo::System::executableRelativePath("../assets/Cousine-Regular.ttf"); }

lua_Font lua_Font::load(const std::string &path)
{
  if (!Cadmo::System::File::exists(path)) {
    throw Cadmo::Errors::Fatal("[font] file '%s' not found", path.c_str());
  }
  lua_Font font;
  // stb_truetype keeps a pointer to these bytes instead of copying them, so the buffer must not be
  // resized or freed while info is in use.
  font.data = Cadmo::Memory::Pointer::AutoPtr<Bytes>(new Bytes());
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff length = file ? std::streamoff(file.tellg()) : std::streamoff(-1);
  // A file that is unopened, empty or too large leaves data empty. directoryFits then refuses it
  // for being under 16 bytes, so these cases end in the same error as a malformed font.
  if (length > 0 && length < std::streamoff(INT32_MAX)) {
    // Charged before the resize, so a refusal comes before the memory is taken. The font holds the
    // charge for as long as it holds the bytes.
    font.memory = std::make_shared<const LuaMemoryBudget::Charge>(
      LuaMemoryBudget::chargeCurrent(size_t(length), ("the font '" + path + "'").c_str()));
    font.data->resize(size_t(length));
    file.seekg(0);
    file.read(reinterpret_cast<char *>(font.data->data()), length);
    if (!file) {
      font.data->clear();
    }
  }
  int offset = 0;
  // The order matters: the short circuit keeps stbtt_InitFont from seeing a directory that failed
  // the bounds check.
  if (!directoryFits(*font.data, offset) || stbtt_InitFont(&font.info, font.data->data(), offset) == 0) {
    throw Cadmo::Errors::Fatal("Could not load font '%s'", path.c_str());
  }
  int advance = 0;
  int bearing = 0;
  stbtt_GetGlyphHMetrics(&font.info, stbtt_FindGlyphIndex(&font.info, 32), &advance, &bearing);
  font.spaceAdvance = float(advance + bearing) / k_UnitsPerSceneUnit;
  return font;
}

// Walks the glyph's commands and starts a new contour at each move. Curves become points at k/16
// for k = 1 to 16; their start is already in the contour as the previous command's end.
std::vector<lua_Font::Contour> lua_Font::glyphContours(int codepoint) const
{
  const int glyph = stbtt_FindGlyphIndex(&info, codepoint);
  stbtt_vertex *vertices = nullptr;
  const int count = stbtt_GetGlyphShape(&info, glyph, &vertices);
  std::vector<Contour> contours;
  float last[2] = {0.0f, 0.0f}; // the current contour's last point, font units
  // Opens a contour if a drawing command comes before any move, since back() on an empty list
  // would be undefined.
  auto current = [&]() -> Contour & {
    if (contours.empty()) {
      contours.emplace_back();
    }
    return contours.back();
  };
  for (int i = 0; i < count; ++i) {
    const stbtt_vertex &v = vertices[i];
    const float end[2] = {float(v.x), float(v.y)};
    switch (v.type) {
    case STBTT_vmove:
      contours.emplace_back();
      contours.back().push_back(scenePoint(end[0], end[1]));
      break;
    case STBTT_vline:
      current().push_back(scenePoint(end[0], end[1]));
      break;
    case STBTT_vcurve: {
      const float c[2] = {float(v.cx), float(v.cy)};
      Contour &contour = current();
      for (int k = 1; k <= k_CurveSteps; ++k) {
        const float t = float(k) / float(k_CurveSteps);
        float a[2], b[2], p[2];
        // De Casteljau's construction. From (0,0) through control (128,256) to (256,0), t = 0.5
        // gives a = (64,128), b = (192,128) and p = (128,128), which is (0.5,0.5) in the scene. At
        // k = 16 the point is exactly the end.
        lerp(t, last, c, a);
        lerp(t, c, end, b);
        lerp(t, a, b, p);
        contour.push_back(scenePoint(p[0], p[1]));
      }
      break;
    }
    case STBTT_vcubic: {
      const float c1[2] = {float(v.cx), float(v.cy)};
      const float c2[2] = {float(v.cx1), float(v.cy1)};
      Contour &contour = current();
      for (int k = 1; k <= k_CurveSteps; ++k) {
        const float t = float(k) / float(k_CurveSteps);
        float a[2], b[2], d[2], e[2], f[2], p[2];
        lerp(t, last, c1, a);
        lerp(t, c1, c2, b);
        lerp(t, c2, end, d);
        lerp(t, a, b, e);
        lerp(t, b, d, f);
        lerp(t, e, f, p);
        contour.push_back(scenePoint(p[0], p[1]));
      }
      break;
    }
    default:
      // Freed here because the exception skips the call after the loop.
      stbtt_FreeShape(&info, vertices);
      throw Cadmo::Errors::Fatal("Unhandled command in font decomposition");
    }
    last[0] = end[0];
    last[1] = end[1];
  }
  stbtt_FreeShape(&info, vertices);
  for (Contour &contour : contours) {
    // Flips the winding of every contour alike, so outer outlines and holes keep their directions
    // relative to each other.
    std::reverse(contour.begin(), contour.end());
  }
  return contours;
}

luabind::object lua_Font::str(lua_State *L, const std::string &text, float spacing) const
{
  if (text.empty()) {
    throw Cadmo::Errors::Fatal("Font::str - expects at least one letter as input string");
  }
  std::wstring characters;
  if (!Script::decodeUtf8(text, characters)) {
    throw Cadmo::Errors::Fatal("Font::str - the text '%s' is not valid UTF-8", text.c_str());
  }
  // A nonzero offset means the font has that table; without either, no kerning is looked up.
  const bool hasKerning = info.kern != 0 || info.gpos != 0;
  std::vector<CSGTree::Holder> letters;
  float pen = 0.0f;
  for (size_t i = 0; i < characters.size(); ++i) {
    const int c = int(characters[i]);
    std::vector<CSGTree::Holder> parts;
    if (c != 32) {
      for (const Contour &contour : glyphContours(c)) {
        // A contour of one or two points (a dot of a damaged font) has no area.
        if (contour.size() >= 3) {
          parts.push_back(linearExtrude(v3f(0.0f, 0.0f, 1.0f), contour, true));
        }
      }
    }
    if (parts.empty()) {
      // A space, or a glyph without outline, which moves the pen by its own
      // advance: no letter, no spacing, no kerning.
      letters.push_back(CSGTree::Holder(new CSGTree()));
      if (c == 32) {
        pen += spaceAdvance;
      } else {
        int advance = 0;
        int bearing = 0;
        stbtt_GetCodepointHMetrics(&info, c, &advance, &bearing);
        pen += float(advance + bearing) / k_UnitsPerSceneUnit;
      }
      continue;
    }
    CSGTree::Holder letter = makeUnion(parts);
    float gap = 0.0f;
    // The first character gets no gap. A nonzero spacing replaces kerning; with zero spacing, a
    // kerning advance of -64 units gives a gap of -0.25.
    if (i > 0) {
      gap = spacing;
      if (spacing == 0.0f && hasKerning) {
        gap += float(stbtt_GetCodepointKernAdvance(&info, int(characters[i - 1]), c)) / k_UnitsPerSceneUnit;
      }
    }
    letter->setTransform(Cadmo::Math::translationMatrix(v3f(pen + gap, 0.0f, 0.0f)));
    const CSGTree::Box box = computeBBox(letter);
    letters.push_back(letter);
    // The pen moves by the letter's measured width, not by the font's advance: with the pen at 5,
    // a gap of 0.5 and a width of 3, the letter is shifted by 5.5 and the pen goes to 8.5.
    pen += (box.maxs[0] - box.mins[0]) + gap;
  }
  return newRecordedShape(L, makeUnion(letters));
}

void bindFontApi(lua_State *L, const std::string &) { bindFont(L); }
