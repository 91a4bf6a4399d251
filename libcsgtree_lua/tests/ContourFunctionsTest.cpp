// The contour, image and file functions: outlines of drawings and images, the
// nesting sort, the pixels of an image, skeleton files and the plugin version.
#include "ScriptTestHelpers.h"

#include "../../Cadmo/tests/CommaLocale.h"

#include "luabindings.h"

#include "Cadmo/Image/Image.h"

#include <cstdint>
#include <cstdio>

namespace {

// Writes a w x h RGB image, black except the white pixels (rows counted from
// the bottom of the picture, as image_contouring sees them).
void writePng(const std::string &path, int w, int h, const std::vector<std::pair<int, int>> &white)
{
  // The third argument fills the image with black, so only the listed pixels need to be written.
  Cadmo::Image::ImageRGB image(uint32_t(w), uint32_t(h), 0);
  for (const auto &[x, y] : white) {
    // Stored rows run from the top, so the row is mirrored: in a 16-row image the pixel (0, 0)
    // goes to stored row 15. The flip must match the bottom-up counting of image_contouring, or
    // the coordinates expected from the outlines no longer hold.
    image.pixel(x, h - 1 - y) = Cadmo::Image::ImageRGB::Pixel(255);
  }
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save(path.c_str(), image);
}

} // namespace

// Runs three drawings through svg_contouring: filled straight lines, a stroked circle with a lone
// point, and XML that cannot be parsed; a missing file comes last. The Lua asserts check the
// geometry inside the script, so a wrong coordinate shows up as a failed run whose message is
// streamed by the ASSERT.
TEST_F(ScriptTest, SvgContouringReadsPathsWithTheirColours)
{
  const std::string svg = writeFile("<svg width=\"254\" height=\"127\">"
                                    "<path d=\"M 0 127 L 254 127 L 254 0\" fill=\"#ff0000\" stroke=\"none\"/>"
                                    "</svg>",
                                    ".svg");
  ::testing::internal::CaptureStdout();
  // With 25.4 as the second argument lengths come out unscaled, while y is turned to point up: the
  // start (0, 127) becomes y = 127 - 127 = 0 and the last point (254, 0) becomes y = 127. The path
  // has no closing Z, and the outline still holds just its three points.
  bool failed = runScript("local c = svg_contouring('" + svg +
                         "', 25.4)\n"
                         "assert(#c == 1)\n"
                         "local o = c[1]:outline()\n"
                         "assert(#o == 3, #o)\n"
                         "assert(o[1] == v(0,0,0,0) and o[2] == v(254,0,0,0) and o[3] == v(254,127,0,0), o[3]:toString())\n"
                         "local f = c[1]:fill()\n"
                         "assert(f[1] == 1 and f[2] == 0 and f[3] == 0)\n"
                         "assert(c[1]:hasFill() and not c[1]:hasStroke())\n"
                         "emit(sphere(1),0)\n");
  // Takes the captured text back before the ASSERT, which returns from the test on failure. A
  // capture left open would break the next CaptureStdout, as googletest allows one stdout capture
  // at a time.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed) << script->errorMessage();
  EXPECT_NE(out.find("SVG size: 254.000000 x 127.000000"), std::string::npos) << out;
  // The size line goes to standard output, while the loading line is looked for in err, so the two
  // have to be checked separately.
  EXPECT_NE(err.find("[loading] " + svg + "\n...\n"), std::string::npos) << err;
  EXPECT_EQ(script->trackedFiles().count(svg), 1u);

  // Curves are flattened; a lone start point is an outline of one point.
  const std::string curves = writeFile("<svg width=\"100\" height=\"100\"><g style=\"stroke:blue;stroke-width:2\">"
                                       "<circle cx=\"50\" cy=\"50\" r=\"20\" fill=\"none\"/>"
                                       "<path d=\"M 5 5\"/></g></svg>",
                                       ".svg");
  ::testing::internal::CaptureStdout();
  // The drawing is 100 high, yet the expected heights are 50 - y and not 100 - y: the circle's
  // centre at y = 50 comes out at 0, and the lone point at y = 5 comes out at 45. The offset
  // therefore does not follow from the height attribute. The 0.1 tolerance on the radius allows
  // for flattening. Stroke colour and width are set on the group alone, so these checks also cover
  // inheritance.
  failed = runScript("local c = svg_contouring('" + curves +
                         "', 25.4)\n"
                         "assert(#c == 2)\n"
                         "local o = c[1]:outline()\n"
                         "assert(#o > 16, #o)\n"
                         "for i = 1, #o do local r = length(o[i] - v(50, 0, 0, 0))\n"
                         "  assert(math.abs(r - 20) < 0.1, r) end\n"
                         "assert(not c[1]:hasFill() and c[1]:hasStroke() and c[1]:stroke()[3] == 1)\n"
                         "assert(c[1]:strokeWidth() == 2)\n"
                         "assert(#c[2]:outline() == 1 and c[2]:outline()[1] == v(5,45,0,0))\n"
                         "emit(sphere(1),0)\n");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed) << script->errorMessage();

  // The path element is never closed, so the closing svg tag does not match and the XML is
  // malformed.
  const std::string broken = writeFile("<svg><path d=\"M 0 0\"></svg>", ".svg");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nsvg_contouring('" + broken + "', 96)\n"));
  // rfind with position 0 can match only at the start, so this is a prefix test; the text after
  // the prefix is left open. The same idiom serves the skeleton errors below.
  EXPECT_EQ(script->errorMessage().rfind("[svg_contouring] cannot read the drawing", 0), 0u) << script->errorMessage();
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nsvg_contouring('ScriptTest_missing.svg', 96)\n"));
  EXPECT_EQ(script->errorMessage(), "[svg] file not found");
}

TEST_F(ScriptTest, ImageContouringOutlinesTheRegions)
{
  std::vector<std::pair<int, int>> square;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      square.emplace_back(x, y);
    }
  }
  writePng("ScriptTest_square.png", 16, 16, square);
  writePng("ScriptTest_pixel.png", 16, 16, {{0, 0}});
  // Pixel i spans (i + 1) * 0.5 to (i + 2) * 0.5, so pixels 0 to 9 reach from 0.5 to 5.5. The
  // square touches the bottom of the picture; counted from the top it would span 3.5 to 8.5 in y
  // instead. The first and third corners are fixed, but the second and fourth may swap, which
  // leaves the direction of travel open. A single pixel yields two opposite corners, (0.5, 0.5)
  // and (1, 1), instead of four. The black background adds no contour of its own.
  ASSERT_FALSE(runScript("local c = image_contouring('ScriptTest_square.png', 0.5)\n"
                         "assert(#c == 1, #c)\n"
                         "local o = c[1]:outline()\n"
                         "assert(#o == 4, #o)\n"
                         "assert(o[1] == v(0.5,0.5,0,0), o[1]:toString())\n"
                         "assert(o[2] == v(5.5,0.5,0,0) or o[2] == v(0.5,5.5,0,0), o[2]:toString())\n"
                         "assert(o[3] == v(5.5,5.5,0,0), o[3]:toString())\n"
                         "assert(o[4] ~= o[2] and (o[4] == v(5.5,0.5,0,0) or o[4] == v(0.5,5.5,0,0)))\n"
                         "local col = c[1]:color()\n"
                         "assert(col[1] == 1 and col[2] == 1 and col[3] == 1)\n"
                         "local p = image_contouring('ScriptTest_pixel.png', 0.5)[1]:outline()\n"
                         "assert(#p == 2 and p[1] == v(0.5,0.5,0,0) and p[2] == v(1,1,0,0), #p)\n"
                         "emit(sphere(1),0)\n"))
    << script->errorMessage() << err;
  EXPECT_NE(err.find("[image_contouring] loading 'ScriptTest_square.png' ... \n"), std::string::npos) << err;
  EXPECT_EQ(script->trackedFiles().count("ScriptTest_square.png"), 1u);

  EXPECT_TRUE(runScript("emit(sphere(1),0)\nimage_contouring('ScriptTest_missing.png', 1)\n"));
  EXPECT_EQ(script->errorMessage(), "[image_contouring] file not found");
  // Only three-component byte images are read.
  Cadmo::Image::ImageRGBA rgba(4, 4, 255);
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save("ScriptTest_rgba.png", rgba);
  // The PNG itself is well formed, so the refusal comes from its fourth component, and the message
  // carries the prefix of the image loader, not that of image_contouring.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nimage_contouring('ScriptTest_rgba.png', 1)\n"));
  EXPECT_EQ(script->errorMessage(), "loadImage<> - Image format mismatch! (ScriptTest_rgba.png)");
}

TEST_F(ScriptTest, LoadImageGivesRowsOfPixels)
{
  Cadmo::Image::ImageRGB image(2, 1, 0);
  image.pixel(1, 0) = Cadmo::Image::ImageRGB::Pixel(255, 0, 51);
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save("ScriptTest_two.png", image);
  // The table is indexed by row, then column, both from 0, unlike ordinary Lua arrays. The image
  // is two wide and one high, so t[0][1] exists and t[1] is nil; swapped indices would fail here.
  // Channels are scaled to the range 0 to 1: 51 / 255 = 0.2.
  ASSERT_FALSE(runScript("local t = load_image('ScriptTest_two.png')\n"
                         "assert(t[0][0] == v(0,0,0,0))\n"
                         "assert(t[0][1] == v(1,0,0.2,0), t[0][1]:toString())\n"
                         "assert(t[1] == nil)\n"
                         "emit(sphere(1),0)\n"))
    << script->errorMessage();

  std::unique_ptr<Cadmo::Image::Image> floats(Cadmo::Image::newImageFloat(2, 2, 3));
  Cadmo::Image::ImageFormatManager::instance().getPlugin("pfm")->save("ScriptTest_float.pfm", *floats);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a script opens it.
  std::ofstream("ScriptTest_bad.png") << "not an image";
  struct Case
  {
    const char *call;
    const char *message;
  };
  const Case cases[] = {
    {"load_image('ScriptTest_missing.png')", "[load_image] file 'ScriptTest_missing.png' not found"},
    {"load_image('ScriptTest_float.pfm')", "[load_image] incompatible format, file ScriptTest_float.pfm"},
    // The loader's reason follows the file name.
    {"load_image('ScriptTest_bad.png')",
     "[load_image] error loading file ScriptTest_bad.png: ImageFormat_PNG::load - Not a PNG file (ScriptTest_bad.png)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    // The sphere is emitted ahead of the failing call, so a missing shape cannot be the cause of
    // the error.
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
  }
}

namespace {

// A PNG chunk: length, type, data and the CRC-32 of type and data.
std::string pngChunk(const std::string &type, const std::string &data)
{
  // The checksum covers the type and the data but not the length, so these two are joined first.
  const std::string body = type + data;
  uint32_t crc = 0xFFFFFFFFu;
  // Reading the bytes as unsigned keeps values from 0x80 up from being sign-extended into the
  // upper bits of crc.
  for (unsigned char byte : body) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) {
      // The subtraction gives all ones when the low bit is set and zero otherwise, so the
      // polynomial is applied only for a set bit, without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  crc ^= 0xFFFFFFFFu;
  std::string s;
  // Both numbers share one big-endian writer: a length of 13 becomes 00 00 00 0D. After the first
  // pass s holds exactly four bytes, which is the moment to insert the body; after the second it
  // holds at least twelve, so the body goes in once, between length and checksum.
  for (uint32_t v : {uint32_t(data.size()), crc}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      s.push_back(char((v >> shift) & 255));
    }
    if (s.size() == 4) {
      s += body;
    }
  }
  return s;
}

} // namespace

// A grey PNG declaring 20,000 x 20,000 pixels: refused by the loader from its
// header, with the loader's reason, before a pixel (or a Lua table) is made.
TEST_F(ScriptTest, LoadImageRefusesOversizedImages)
{
  // The explicit length is required: the literal starts with a zero byte, and a string built from
  // the bare pointer would be empty.
  const std::string ihdr = std::string("\0\0\x4E\x20\0\0\x4E\x20\x08\0\0\0\0", 13); // 20000 x 20000, 8-bit grey
  // One stored deflate block of three zero bytes.
  const std::string idat("\x78\x01\x01\x03\x00\xFC\xFF\x00\x00\x00\x00\x03\x00\x01", 14);
  // Binary mode keeps the line-end bytes of the signature from being translated on Windows.
  std::ofstream("ScriptTest_huge.png", std::ios::binary)
      << std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nload_image('ScriptTest_huge.png')\n"));
  // 20000 * 20000 = 400000000 exceeds the limit of 268435456. The image data holds only three
  // bytes, so getting this message and not one about short data shows that the size is checked
  // first.
  EXPECT_EQ(script->errorMessage(), "[load_image] error loading file ScriptTest_huge.png: ImageFormat_PNG::load - image "
                                    "of 20000 x 20000 pixels is too large: 400000000 pixels, the limit is 268435456 "
                                    "(ScriptTest_huge.png)");
}

// Checks that contours_by_nest_level returns a table keyed by depth from 1, each entry a list of
// outlines, and that it rejects arguments of the wrong shape.
TEST_F(ScriptTest, ContoursByNestLevelSortsByDepth)
{
  // The square 2 to 8 lies inside 0 to 10 and so lands on level 2. The x values are sorted before
  // comparison because the start corner and direction of a returned outline are not fixed. Two
  // identical squares cancel and leave an empty table, while two separate ones share level 1.
  ASSERT_FALSE(runScript("local function sq(a, b) return {v(a,a,0,0), v(b,a,0,0), v(b,b,0,0), v(a,b,0,0)} end\n"
                         "local r = contours_by_nest_level({sq(0,10), sq(2,8)})\n"
                         "assert(#r[1] == 1 and #r[2] == 1 and r[3] == nil)\n"
                         "local xs = {}\n"
                         "for _, p in ipairs(r[1][1]) do xs[#xs + 1] = p.x end\n"
                         "table.sort(xs)\n"
                         "assert(xs[1] == 0 and xs[4] == 10)\n"
                         "for _, p in ipairs(r[2][1]) do assert(p.x == 2 or p.x == 8) end\n"
                         "local twice = contours_by_nest_level({sq(0,10), sq(0,10)})\n"
                         "assert(next(twice) == nil)\n"
                         "local apart = contours_by_nest_level({sq(0,1), sq(5,6)})\n"
                         "assert(#apart[1] == 2 and apart[2] == nil)\n"
                         // Beyond the range of 32-bit fixed point.
                         "local far = contours_by_nest_level({sq(40000,50000)})\n"
                         "assert(far[1][1][1].x >= 40000, far[1][1][1].x)\n"
                         "emit(sphere(1),0)\n"))
    << script->errorMessage();
  EXPECT_NE(err.find("level 1, 1 contours.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("level 2, 1 contours.\n"), std::string::npos) << err;

  struct Case
  {
    const char *call;
    const char *message;
  };
  const Case cases[] = {
    {"contours_by_nest_level(5)", "[contours_by_nest_level] expecting a table of outlines"},
    {"contours_by_nest_level({5})", "[contours_by_nest_level] every outline must be a table of Vectors"},
    {"contours_by_nest_level({{v(0,0,0,0), v(1/0,0,0,0), v(1,1,0,0)}})",
     "[contours_by_nest_level] coordinate inf is out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
  }
}

// Checks that load_skeleton returns a flat list with two points per segment, then goes through its
// errors for bad point numbers, cut-off input and overlong numbers.
TEST_F(ScriptTest, LoadSkeletonReadsSegments)
{
  const std::string file = writeFile("v 0 0 0 v 0 0 10 v 0 5 10 s 1 2 s 2 3", ".skel");
  // Segment k fills entries 2k - 1 and 2k, so the two segments give four entries and the shared
  // point 2 appears twice, as s[2] and s[3]. The input stands on a single line, so records need no
  // line breaks between them.
  ASSERT_FALSE(runScript("local s = load_skeleton('" + file +
                         "')\n"
                         "assert(#s == 4)\n"
                         "assert(s[1] == v(0,0,0,0) and s[2] == v(0,0,10,0))\n"
                         "assert(s[3] == v(0,0,10,0) and s[4] == v(0,5,10,0))\n"
                         "assert(plugin_system_version() == '0.13')\n"
                         "emit(sphere(1),0)\n"))
    << script->errorMessage();
  EXPECT_NE(err.find("Loaded skeleton (2 edges)\n"), std::string::npos) << err;
  EXPECT_EQ(script->trackedFiles().count(file), 1u);

  struct Case
  {
    const char *text;
    const char *message;
  };
  // Point numbers start at 1, which makes 0, -1 and 3 invalid in a file of two points. Segments
  // are counted from 1 too, so the second case blames segment 2 after a valid first one. The last
  // number is too big for a 64-bit integer and must still be reported as out of range, not wrap
  // round to a point that exists.
  const Case cases[] = {
    {"v 0 0 0\nv 1 1 1\ns 1 3\n", "[load_skeleton] segment 1 names point 3, but the file has 2 points"},
    {"v 0 0 0\nv 1 1 1\ns 1 2\ns 0 1\n", "[load_skeleton] segment 2 names point 0, but the file has 2 points"},
    {"v 0 0 0\nv 1 1 1\ns -1 2\n", "[load_skeleton] segment 1 names point -1, but the file has 2 points"},
    {"v 0 0 0\nv 1 1 1\ns 99999999999999999999999 2\n",
     "[load_skeleton] segment 1 names point 9999999999999, but the file has 2 points"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string bad = writeFile(c.text, ".skel");
    EXPECT_TRUE(runScript("emit(sphere(1),0)\nload_skeleton('" + bad + "')\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
  }
  const std::string cut = writeFile("v 0 0 0 s 1", ".skel");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nload_skeleton('" + cut + "')\n"));
  EXPECT_EQ(script->errorMessage().rfind("[load_skeleton] segment 1 lacks a point number", 0), 0u)
    << script->errorMessage();
  // 1024 digits are one more than the longest number accepted.
  const std::string longNumber = writeFile("v " + std::string(1024, '1') + " 0 0", ".skel");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nload_skeleton('" + longNumber + "')\n"));
  EXPECT_EQ(script->errorMessage().rfind("[load_skeleton] number longer than 1023 characters", 0), 0u)
    << script->errorMessage();
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nload_skeleton('ScriptTest_missing.skel')\n"));
  // This message comes from the file stream and has no [load_skeleton] prefix.
  EXPECT_EQ(script->errorMessage(), "Cadmo::CppHelpers::FileStream - cannot open 'ScriptTest_missing.skel'");
}

// Under a comma-decimal locale set after start-up, drawings and skeleton files
// read their numbers the same, also when the script's functions are called by
// the host after the run.
TEST_F(ScriptTest, SvgAndSkeletonNumbersIgnoreTheProcessLocale)
{
  const std::string svg =
    writeFile("<svg width=\"10\" height=\"10\"><path d=\"M 0 0 L 1.5 0 L 1.5 2.25 Z\"/></svg>", ".svg");
  const std::string skeleton = writeFile("v 1.5 0 2.25\nv 0 0.5 0\ns 1 2\n", ".skel");
  // The fractions matter: a parser that follows a comma locale stops at the point and reads 1.5 as
  // 1 and 2.25 as 2. The check is a global function so that it can be looked up again once the
  // script has ended.
  const std::string check = "function check()\n"
                            "  local o = svg_contouring('" + svg + "', 25.4)[1]:outline()\n"
                            "  assert(o[2] == v(1.5, 0, 0, 0), 'svg 1.5')\n"
                            "  assert(o[3] == v(1.5, -2.25, 0, 0), 'svg 2.25')\n"
                            "  local s = load_skeleton('" + skeleton + "')\n"
                            "  assert(s[1] == v(1.5, 0, 2.25, 0) and s[2] == v(0, 0.5, 0, 0), 'skeleton')\n"
                            "end\n";
  // Stays in scope until the end of the test, so it covers both the script run and the later call
  // from the host.
  CommaLocale comma;
  ::testing::internal::CaptureStdout();
  const bool failed = runScript(check + "check()\nemit(sphere(1),0)\n");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed) << script->errorMessage();

  lua_State *L = script->luaState();
  ASSERT_NE(L, nullptr);
  lua_getglobal(L, "check");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Called directly on the Lua state and not through runScript, so both streams are captured here.
  // Without a message handler, a failure leaves its error value on top of the stack, to be read
  // below before the stack is cleared.
  const int status = lua_pcall(L, 0, 0, 0);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << (status != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
  lua_settop(L, 0);
}
