// The contour, image and file functions of the scene language: outlines of SVG
// drawings and of image regions, the nesting sort of outlines, the pixels of
// an image, the segments of a skeleton file and the plugin interface version.
// Lengths in millimetres.
#include "luabindings.h"

#include "CSGTree_script.h"
#include "LuaLimits.h"
#include "LuaValueCost.h"
#include "SceneImageCharge.h"
#include "ScriptHost.h"
#include "geometry/CellularMap.h"

#include "IPlugin.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/Contour.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/SvgHelpers/SvgReader.h"
#include "Cadmo/System/File.h"

#include <clipper.hpp>

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

using Cadmo::Math::v2f;
using Cadmo::Math::v2i;

namespace {

using Cadmo::CppHelpers::isBlank;
using Cadmo::CppHelpers::isDigit;

// Fixed point of the nesting sort: 1/65536 mm.
constexpr double k_FixedOne = 65536.0;

// What the nesting sort holds per point of its outlines, at most: the point
// (24 bytes), the union's edge (152) and output point (48), the tree's copy
// (24), with the allocator's share. And per outline: the lists of the path,
// its edges and its tree node.
constexpr uint64_t UnionBytesPerPoint = 320;
constexpr uint64_t UnionBytesPerPath = 256;

// Flattens the cubic (p1, p2, p3, p4) by halving it until its control polygon
// is within the tolerance of straight, appending the end points of the pieces;
// pieces still curved past ten halvings are dropped.
void flattenCubic(std::vector<v2f> &out, v2f p1, v2f p2, v2f p3, v2f p4, float tolerance, int depth)
{
  while (true) {
    if (depth > 10) {
      return;
    }
    const float d = std::fabs(p1[0] + p3[0] - 2 * p2[0]) + std::fabs(p1[1] + p3[1] - 2 * p2[1]) +
                    std::fabs(p2[0] + p4[0] - 2 * p3[0]) + std::fabs(p2[1] + p4[1] - 2 * p3[1]);
    if (tolerance > d) {
      out.push_back(p4);
      return;
    }
    const v2f p12 = (p1 + p2) * 0.5f, p23 = (p2 + p3) * 0.5f, p34 = (p3 + p4) * 0.5f;
    const v2f p123 = (p12 + p23) * 0.5f, p234 = (p23 + p34) * 0.5f;
    const v2f p1234 = (p123 + p234) * 0.5f;
    ++depth;
    flattenCubic(out, p1, p12, p123, p1234, tolerance, depth);
    p1 = p1234;
    p2 = p234;
    p3 = p34;
  }
}

// The most points the flattening of one cubic adds: one per piece of ten
// halvings. Room for them is charged before a segment is flattened.
constexpr size_t MaxCubicPoints = 1024;

// What parsing a drawing takes at most beside its text: per element its
// document node, its shape and path records and the 13 points of a basic
// shape; per byte of text the records and points its numbers and commands
// make (a path of "M0 0" moves takes 21 bytes a byte).
constexpr uint64_t SvgBytesPerElement = 640;
constexpr uint64_t SvgBytesPerByte = 24;

// What a parsed drawing holds: its shapes, their paths and points.
uint64_t drawingBytes(const Cadmo::Svg::Drawing &drawing)
{
  uint64_t bytes = drawing.shapes.capacity() * sizeof(Cadmo::Svg::Shape);
  for (const Cadmo::Svg::Shape &shape : drawing.shapes) {
    bytes += shape.id.capacity() + shape.paths.capacity() * sizeof(Cadmo::Svg::Path);
    for (const Cadmo::Svg::Path &path : shape.paths) {
      bytes += path.points.capacity() * sizeof(v2f);
    }
  }
  return bytes;
}

luabind::object colorTable(lua_State *L, const Cadmo::Svg::Paint &paint)
{
  luabind::object t = luabind::newtable(L);
  t[1] = paint.r / 255.0f;
  t[2] = paint.g / 255.0f;
  t[3] = paint.b / 255.0f;
  return t;
}

std::string readWholeFile(const std::string &fileName, const char *who)
{
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    throw Cadmo::Errors::Fatal("%s cannot read '%s'", who, fileName.c_str());
  }
  return text.str();
}

ClipperLib::cInt toFixed(float c)
{
  const double v = double(c) * k_FixedOne;
  if (!std::isfinite(v) || std::fabs(v) > double(ClipperLib::hiRange)) {
    throw Cadmo::Errors::Fatal("[contours_by_nest_level] coordinate %g is out of range", double(c));
  }
  return ClipperLib::cInt(v);
}

// Room for 'more' elements in 'list', charged before the list grows: the
// old and the new storage while it moves, then the new.
template <class T>
void reserveCharged(std::vector<T> &list, size_t more, LuaMemoryBudget::Charge &charge, const char *what)
{
  if (list.size() + more <= list.capacity()) {
    return;
  }
  const size_t grown = std::max({2 * list.capacity(), list.size() + more, size_t(64)});
  charge.resize((grown + list.capacity()) * sizeof(T), what);
  list.reserve(grown);
  charge.resize(grown * sizeof(T), "");
}

// Reads one skeleton number: a run of number characters (at most 1,023).
float readSkeletonNumber(Cadmo::CppHelpers::FileStream &in)
{
  int c = in.readChar();
  while (isBlank(char(c))) {
    c = in.readChar();
  }
  std::string run;
  while (c > 0 && std::strchr("0123456789.-+e", c) != nullptr) {
    if (run.size() >= 1023) {
      throw Cadmo::Errors::Fatal("[load_skeleton] number longer than 1023 characters in '%s'", in.path().c_str());
    }
    run.push_back(char(c));
    c = in.readChar();
  }
  in.unreadChar(c);
  return run.empty() ? 0.0f : float(Cadmo::CppHelpers::parseNumber(run.c_str()));
}

// Reads one skeleton integer: an optional sign and a run of digits.
int64_t readSkeletonIndex(Cadmo::CppHelpers::FileStream &in, size_t segment)
{
  int c = in.readChar();
  while (isBlank(char(c))) {
    c = in.readChar();
  }
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = in.readChar();
  }
  if (!isDigit(char(c))) {
    throw Cadmo::Errors::Fatal("[load_skeleton] segment %zu lacks a point number in '%s'", segment,
                               in.path().c_str());
  }
  int64_t value = 0;
  while (isDigit(char(c))) {
    // Saturated: any such number is outside the point list anyway.
    value = value > (int64_t(1) << 40) ? value : value * 10 + (c - '0');
    c = in.readChar();
  }
  in.unreadChar(c);
  return negative ? -value : value;
}

} // namespace

luabind::object lua_svg_contouring(lua_State *L, const std::string &fileName, float dpi)
{
  std::cerr << "[loading] " << fileName << "\n...\n";
  if (!Cadmo::System::File::exists(fileName)) {
    throw Cadmo::Errors::Fatal("[svg] file not found");
  }
  Script &script = ScriptHost::runningScript(L);
  script.trackFile(fileName);
  const std::string what = "svg_contouring of '" + fileName + "'";
  // The text, charged before it is read (a stream's buffer that grows by
  // doubling, then the text copied out of it: up to four times its length),
  // then what parsing it takes, charged before it is parsed, and the drawing
  // parsed, once its size is known.
  std::error_code error;
  const uintmax_t length = std::filesystem::file_size(fileName, error);
  LuaMemoryBudget::Charge textCharge = LuaMemoryBudget::chargeCurrent(error ? 0 : size_t(4 * length), what.c_str());
  Cadmo::Svg::Drawing drawing;
  try {
    std::string text = readWholeFile(fileName, "[svg_contouring]");
    const uint64_t elements = uint64_t(std::count(text.begin(), text.end(), '<'));
    textCharge.resize(size_t(text.size() + elements * SvgBytesPerElement + text.size() * SvgBytesPerByte),
                      what.c_str());
    drawing = Cadmo::Svg::parseSvg(text, dpi);
  } catch (const LuaMemoryRefused &) {
    throw;
  } catch (const Cadmo::Errors::Fatal &e) {
    throw Cadmo::Errors::Fatal("[svg_contouring] cannot read the drawing '%s': %s", fileName.c_str(), e.message());
  }
  textCharge.resize(0, "");
  const LuaMemoryBudget::Charge drawingCharge =
    LuaMemoryBudget::chargeCurrent(size_t(drawingBytes(drawing)), what.c_str());
  char size[128];
  std::snprintf(size, sizeof(size), "SVG size: %f x %f\n", double(drawing.width), double(drawing.height));
  std::cout << size << std::flush;

  float mirror = 0.0f;
  for (const Cadmo::Svg::Shape &shape : drawing.shapes) {
    for (const Cadmo::Svg::Path &path : shape.paths) {
      mirror = std::max(mirror, path.points[0][1]);
    }
  }
  luabind::object result = luabind::newtable(L);
  int index = 1;
  std::vector<v2f> flat;
  LuaMemoryBudget::Charge flatCharge;
  for (const Cadmo::Svg::Shape &shape : drawing.shapes) {
    for (const Cadmo::Svg::Path &path : shape.paths) {
      flat.clear();
      flat.push_back(path.points[0]);
      for (size_t i = 1; i + 2 < path.points.size(); i += 3) {
        reserveCharged(flat, MaxCubicPoints, flatCharge, what.c_str());
        flattenCubic(flat, path.points[i - 1], path.points[i], path.points[i + 1], path.points[i + 2], 0.05f, 0);
      }
      LuaValueCost::checkRoom(LuaValueCost::ArraySlot + LuaValueCost::Contour + LuaValueCost::vectorList(flat.size()) +
                                2 * LuaValueCost::numberList(3),
                              what.c_str());
      lua_SVGContour contour;
      contour.outline = luabind::newtable(L);
      for (size_t k = 0; k < flat.size(); ++k) {
        contour.outline[k + 1] = lua_Vector(flat[k][0], mirror - flat[k][1], 0.0f, 0.0f);
      }
      contour.fill = colorTable(L, shape.fill);
      contour.stroke = colorTable(L, shape.stroke);
      contour.strokeWidth = shape.strokeWidth;
      contour.hasFill = shape.fill.isColor;
      contour.hasStroke = shape.stroke.isColor;
      result[index++] = contour;
    }
  }
  return result;
}

luabind::object lua_image_contouring(lua_State *L, const std::string &fileName, float pixelSize)
{
  std::cerr << "[image_contouring] loading '" << fileName << "' ... ";
  if (!Cadmo::System::File::exists(fileName)) {
    std::cerr << "\n";
    throw Cadmo::Errors::Fatal("[image_contouring] file not found");
  }
  Script &script = ScriptHost::runningScript(L);
  script.trackFile(fileName);
  // The image and its label grid (one label per pixel and a border of one),
  // charged before the first pixel is decoded.
  const auto gridBytes = [](uint64_t w, uint64_t h) { return (w + 2) * (h + 2) * sizeof(int32_t); };
  SceneImageCharge charge("image_contouring",
                          [&](const SceneImageCharge::Request &image) { return gridBytes(image.width, image.height); });
  std::unique_ptr<Cadmo::Image::ImageRGB> image;
  try {
    image.reset(Cadmo::Image::loadImage<Cadmo::Image::ImageRGB>(fileName.c_str()));
  } catch (...) {
    std::cerr << "\n";
    throw;
  }
  image->flipV();
  std::cerr << "\n";

  const int64_t w = image->w(), h = image->h();
  const int64_t gw = w + 2, gh = h + 2;
  std::vector<int32_t> labels(size_t(gw * gh), 0);
  const auto *pixels = image->pixels();
  for (int64_t i = 0; i < h; ++i) {
    for (int64_t j = 0; j < w; ++j) {
      const auto &p = pixels[i * w + j];
      if (p[0] != 0 || p[1] != 0 || p[2] != 0) {
        labels[size_t((i + 1) * gw + j + 1)] = 1;
      }
    }
  }
  image.reset();
  charge.keep(gridBytes(uint64_t(w), uint64_t(h)));

  // The outlines, simplified, before any Lua value is made of them.
  std::vector<std::vector<v2i>> outlines;
  LuaMemoryBudget::Charge outlinesCharge;
  uint64_t outlinesBytes = 0;
  {
    const std::string what = "image_contouring's outlines of '" + fileName + "'";
    CellularMap map;
    map.compute(labels.data(), int(gw), int(gh),
                [&](uint64_t bytes) { outlinesCharge.resize(size_t(bytes), what.c_str()); });
    labels.clear();
    labels.shrink_to_fit();
    charge.keep(0);
    // A corner per step and one more, in the outlines and in the list of one
    // chain's corners.
    uint64_t corners = 0;
    for (const CellularMap::Path &path : map.m_Paths) {
      corners += path.edges.size() + 1;
    }
    outlinesBytes = corners * sizeof(v2i) + map.m_Paths.size() * sizeof(std::vector<v2i>);
    outlinesCharge.resize(outlinesCharge.bytes() + size_t(outlinesBytes + corners * sizeof(v2i)), what.c_str());
    std::vector<v2i> chain;
    for (size_t k = 1; k < map.m_Paths.size(); ++k) {
      const CellularMap::Path &path = map.m_Paths[k];
      if (path.edges.size() <= 2) {
        continue;
      }
      chain.clear();
      v2i at = path.start;
      chain.push_back(at);
      for (uint8_t code : path.edges) {
        at = at + CellularMap::edgeVector(code);
        chain.push_back(at);
      }
      outlines.emplace_back();
      Cadmo::Geometry::Contour::simplify(chain, outlines.back(), 1.415);
    }
  }
  outlinesCharge.resize(size_t(outlinesBytes), "");
  uint64_t luaBytes = LuaValueCost::Table;
  for (const std::vector<v2i> &outline : outlines) {
    luaBytes += LuaValueCost::ArraySlot + LuaValueCost::Contour + LuaValueCost::vectorList(outline.size()) +
                LuaValueCost::numberList(3);
  }
  LuaValueCost::checkRoom(luaBytes, ("image_contouring's " + std::to_string(outlines.size()) + " outlines of '" +
                                     fileName + "'").c_str());

  luabind::object result = luabind::newtable(L);
  int index = 1;
  for (const std::vector<v2i> &kept : outlines) {
    lua_IMGContour contour;
    contour.outline = luabind::newtable(L);
    for (size_t i = 0; i < kept.size(); ++i) {
      contour.outline[i + 1] = lua_Vector(float(kept[i][0]) * pixelSize, float(kept[i][1]) * pixelSize, 0.0f, 0.0f);
    }
    contour.color = luabind::newtable(L);
    contour.color[1] = 1.0f;
    contour.color[2] = 1.0f;
    contour.color[3] = 1.0f;
    result[index++] = contour;
  }
  return result;
}

luabind::object lua_contours_by_nest_level(lua_State *L, const luabind::object &outlines)
{
  if (luabind::type(outlines) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[contours_by_nest_level] expecting a table of outlines");
  }
  // The paths and what the union makes of them, charged as each outline is
  // read (the outline's own Vectors take more).
  ClipperLib::Paths paths;
  LuaMemoryBudget::Charge work;
  uint64_t points = 0;
  for (luabind::iterator it(outlines), end; it != end; ++it) {
    luabind::object outline = *it;
    if (luabind::type(outline) != LUA_TTABLE) {
      throw Cadmo::Errors::Fatal("[contours_by_nest_level] every outline must be a table of Vectors");
    }
    ClipperLib::Path path;
    for (luabind::iterator p(outline), pend; p != pend; ++p) {
      const lua_Vector &v = *luabind::object_cast<lua_Vector *>(*p);
      path.push_back(ClipperLib::IntPoint(toFixed(v.x), toFixed(v.y), 0));
    }
    points += path.size();
    work.resize(size_t(points * UnionBytesPerPoint + (paths.size() + 1) * UnionBytesPerPath),
                "contours_by_nest_level's union of the outlines");
    paths.push_back(std::move(path));
  }
  ClipperLib::PolyTree tree;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  } catch (const ClipperLib::clipperException &e) {
    throw Cadmo::Errors::Fatal("[contours_by_nest_level] %s", e.what());
  }

  std::map<int, std::vector<const ClipperLib::PolyNode *>> levels;
  std::vector<std::pair<int, const ClipperLib::PolyNode *>> stack;
  stack.emplace_back(0, &tree);
  while (!stack.empty()) {
    auto [level, node] = stack.back();
    stack.pop_back();
    if (node != &tree && !node->Contour.empty()) {
      levels[level].push_back(node);
    }
    for (const ClipperLib::PolyNode *child : node->Childs) {
      stack.emplace_back(level + 1, child);
    }
  }
  uint64_t luaBytes = LuaValueCost::numberList(levels.empty() ? 0 : uint64_t(levels.rbegin()->first) + 1);
  for (const auto &[level, nodes] : levels) {
    luaBytes += LuaValueCost::numberList(nodes.size());
    for (const ClipperLib::PolyNode *node : nodes) {
      luaBytes += LuaValueCost::vectorList(node->Contour.size());
    }
  }
  LuaValueCost::checkRoom(luaBytes, "the outlines contours_by_nest_level sorts");
  luabind::object result = luabind::newtable(L);
  for (const auto &[level, nodes] : levels) {
    std::cerr << "level " << level << ", " << nodes.size() << " contours.\n";
    luabind::object list = luabind::newtable(L);
    for (size_t i = 0; i < nodes.size(); ++i) {
      luabind::object outline = luabind::newtable(L);
      const ClipperLib::Path &contour = nodes[i]->Contour;
      for (size_t k = 0; k < contour.size(); ++k) {
        outline[k + 1] = lua_Vector(float(double(contour[k].X) / k_FixedOne), float(double(contour[k].Y) / k_FixedOne),
                                    0.0f, 0.0f);
      }
      list[i + 1] = outline;
    }
    result[level] = list;
  }
  return result;
}

luabind::object lua_load_image(lua_State *L, const std::string &fileName)
{
  if (!Cadmo::System::File::exists(fileName)) {
    throw Cadmo::Errors::Fatal("[load_image] file '%s' not found", fileName.c_str());
  }
  // The pixels and the table made of them, charged before the first pixel is
  // decoded (an image of floats is refused once read: it makes no table).
  SceneImageCharge charge("load_image", [](const SceneImageCharge::Request &image) {
    return image.componentBytes == 1 ? LuaValueCost::vectorGrid(image.width, image.height) : 0;
  });
  std::unique_ptr<Cadmo::Image::Image> image;
  try {
    image.reset(Cadmo::Image::loadImage(fileName.c_str()));
  } catch (const LuaMemoryRefused &) {
    throw;
  } catch (const Cadmo::Errors::Fatal &e) {
    // The loader's reason stays in the message.
    throw Cadmo::Errors::Fatal("[load_image] error loading file %s: %s", fileName.c_str(), e.message());
  }
  if (image->compSize() != 1) {
    throw Cadmo::Errors::Fatal("[load_image] incompatible format, file %s", fileName.c_str());
  }
  // From here the state counts the table as it grows.
  charge.keep(charge.imageBytes());
  try {
    const uint32_t w = image->w(), h = image->h();
    const int n = image->numComp();
    const unsigned char *bytes = static_cast<const unsigned char *>(image->raw());
    luabind::object result = luabind::newtable(L);
    for (uint32_t i = 0; i < h; ++i) {
      luabind::object row = luabind::newtable(L);
      for (uint32_t j = 0; j < w; ++j) {
        const unsigned char *p = bytes + (size_t(i) * w + j) * size_t(n);
        float c[3] = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < n && k < 3; ++k) {
          c[k] = p[k] / 255.0f;
        }
        row[j] = lua_Vector(c[0], c[1], c[2], 0.0f);
      }
      result[i] = row;
    }
    return result;
  } catch (const Cadmo::Errors::Fatal &e) {
    throw Cadmo::Errors::Fatal("[load_image] error loading file %s: %s", fileName.c_str(), e.message());
  }
}

luabind::object lua_load_skeleton(lua_State *L, const char *fileName)
{
  std::vector<Cadmo::Math::v3f> points;
  std::vector<std::pair<int64_t, int64_t>> segments;
  // The lists, charged before each grows: a record may take two bytes of the
  // file.
  const std::string what = std::string("load_skeleton of '") + fileName + "'";
  LuaMemoryBudget::Charge pointsCharge, segmentsCharge;
  {
    Cadmo::CppHelpers::FileStream in(fileName);
    while (true) {
      const int c = in.readChar();
      if (c < 0) {
        break;
      }
      if (c == 'v') {
        const float x = readSkeletonNumber(in);
        const float y = readSkeletonNumber(in);
        const float z = readSkeletonNumber(in);
        reserveCharged(points, 1, pointsCharge, what.c_str());
        points.emplace_back(x, y, z);
      } else if (c == 's') {
        const int64_t a = readSkeletonIndex(in, segments.size() + 1);
        const int64_t b = readSkeletonIndex(in, segments.size() + 1);
        reserveCharged(segments, 1, segmentsCharge, what.c_str());
        segments.emplace_back(a, b);
      }
    }
  }
  std::cerr << "Loaded skeleton (" << segments.size() << " edges)\n";
  const int64_t count = int64_t(points.size());
  for (size_t k = 0; k < segments.size(); ++k) {
    for (const int64_t n : {segments[k].first, segments[k].second}) {
      if (n < 1 || n > count) {
        throw Cadmo::Errors::Fatal("[load_skeleton] segment %zu names point %lld, but the file has %lld points", k + 1,
                                   (long long)n, (long long)count);
      }
    }
  }
  LuaValueCost::checkRoom(LuaValueCost::vectorList(2 * uint64_t(segments.size())), what.c_str());
  luabind::object result = luabind::newtable(L);
  for (size_t k = 0; k < segments.size(); ++k) {
    const Cadmo::Math::v3f &a = points[size_t(segments[k].first - 1)];
    const Cadmo::Math::v3f &b = points[size_t(segments[k].second - 1)];
    result[2 * k + 1] = lua_Vector(a[0], a[1], a[2], 0.0f);
    result[2 * k + 2] = lua_Vector(b[0], b[1], b[2], 0.0f);
  }
  ScriptHost::runningScript(L).trackFile(fileName);
  return result;
}

std::string lua_plugin_system_version() { return KorvanInterface::PluginInterfaceVersion; }
