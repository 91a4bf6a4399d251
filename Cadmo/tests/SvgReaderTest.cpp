// The SVG reader: path commands as cubics, basic shapes, groups with
// transforms, styles, colours, units and the refusal of broken or too deeply
// nested documents.
#include "Cadmo/SvgHelpers/SvgReader.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using Cadmo::Math::v2f;
using namespace Cadmo::Svg;

namespace {

// A document of 100 x 100 px at 25.4 dpi: one px is one millimetre.
Drawing drawingOf(const std::string &body, const std::string &attributes = "width=\"100\" height=\"100\"")
{
  return parseSvg("<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + body + "</svg>", 25.4f);
}

// The single path of a document with one shape.
Path onlyPath(const std::string &body)
{
  Drawing d = drawingOf(body);
  EXPECT_EQ(d.shapes.size(), 1u);
  if (d.shapes.empty() || d.shapes[0].paths.empty()) {
    return Path();
  }
  EXPECT_EQ(d.shapes[0].paths.size(), 1u);
  return d.shapes[0].paths[0];
}

void expectPoint(const v2f &p, float x, float y, float tolerance = 1e-4f)
{
  EXPECT_NEAR(p[0], x, tolerance);
  EXPECT_NEAR(p[1], y, tolerance);
}

// The end points of the path's segments (the start point first).
std::vector<v2f> ends(const Path &path)
{
  std::vector<v2f> r;
  for (size_t i = 0; i < path.points.size(); i += 3) {
    r.push_back(path.points[i]);
  }
  return r;
}

} // namespace

TEST(SvgReader, StraightCommandsGiveCubicsWithControlsAtTheirThirds)
{
  const Path p = onlyPath("<path d=\"M 0 0 L 30 0 h 30 v 30 H 0 V 60 l 3,-6 z\"/>");
  ASSERT_EQ(p.points.size() % 3, 1u);
  EXPECT_TRUE(p.closed);
  expectPoint(p.points[1], 10, 0);
  expectPoint(p.points[2], 20, 0);
  const std::vector<v2f> e = ends(p);
  const float expected[][2] = {{0, 0}, {30, 0}, {60, 0}, {60, 30}, {0, 30}, {0, 60}, {3, 54}, {0, 0}};
  ASSERT_EQ(e.size(), std::size(expected));
  for (size_t i = 0; i < e.size(); ++i) {
    expectPoint(e[i], expected[i][0], expected[i][1]);
  }
}

TEST(SvgReader, SubPathsImplicitLinesAndCompactNumbers)
{
  const Drawing d = drawingOf("<path d=\"M0,0 10,0 10-10ZM20 20l5.5.5 z m1 1 l1 0\"/>");
  ASSERT_EQ(d.shapes.size(), 1u);
  ASSERT_EQ(d.shapes[0].paths.size(), 3u);
  const std::vector<v2f> a = ends(d.shapes[0].paths[0]);
  ASSERT_EQ(a.size(), 4u);
  expectPoint(a[1], 10, 0);
  expectPoint(a[2], 10, -10);
  expectPoint(a[3], 0, 0);
  const std::vector<v2f> b = ends(d.shapes[0].paths[1]);
  ASSERT_EQ(b.size(), 3u);
  expectPoint(b[1], 25.5f, 20.5f);
  // After a close, a relative move starts from the closed path's start.
  const std::vector<v2f> c = ends(d.shapes[0].paths[2]);
  expectPoint(c[0], 21, 21);
  expectPoint(c[1], 22, 21);
  EXPECT_FALSE(d.shapes[0].paths[2].closed);

  // A path stops at its first error, keeping what came before.
  const Path broken = onlyPath("<path d=\"M 0 0 L 10 0 L 5 x 7\"/>");
  EXPECT_EQ(ends(broken).size(), 2u);
  // A lone start point stays a path of one point.
  EXPECT_EQ(onlyPath("<path d=\"M 4 5\"/>").points.size(), 1u);
}

TEST(SvgReader, CurvesAndReflections)
{
  const Path c = onlyPath("<path d=\"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0\"/>");
  ASSERT_EQ(c.points.size(), 7u);
  expectPoint(c.points[4], 10, -10); // reflected control point
  expectPoint(c.points[6], 20, 0);

  const Path q = onlyPath("<path d=\"M 0 0 Q 15 30 30 0 T 60 0\"/>");
  ASSERT_EQ(q.points.size(), 7u);
  expectPoint(q.points[1], 10, 20);
  expectPoint(q.points[2], 20, 20);
  // The reflected quadratic control point is (45, -30).
  expectPoint(q.points[4], 40, -20);
  expectPoint(q.points[5], 50, -20);

  const Path relative = onlyPath("<path d=\"M 10 10 c 0 10 10 10 10 0 s 10 -10 10 0 q 5 5 10 0 t 10 0\"/>");
  expectPoint(relative.points.back(), 50, 10);
}

TEST(SvgReader, ArcsFollowTheirEllipse)
{
  // Half a circle of radius 10 around (10, 0), then a quarter back.
  const Path p = onlyPath("<path d=\"M 0 0 A 10 10 0 0 1 20 0 a 10 10 0 0 1 -10 10\"/>");
  const std::vector<v2f> e = ends(p);
  expectPoint(e.back(), 10, 10);
  for (size_t i = 1; i < p.points.size(); i += 3) {
    // End points lie on the circle; the midpoint of each cubic nearly so.
    const v2f a = p.points[i - 1], b = p.points[i], c = p.points[i + 1], d = p.points[i + 2];
    const float mx = (a[0] + 3 * b[0] + 3 * c[0] + d[0]) / 8, my = (a[1] + 3 * b[1] + 3 * c[1] + d[1]) / 8;
    EXPECT_NEAR(std::hypot(d[0] - 10, d[1]), 10.0f, 1e-4f);
    EXPECT_NEAR(std::hypot(mx - 10, my), 10.0f, 2e-3f);
  }
  // Sweeping clockwise on screen (flag 1) from (0,0) to (20,0) passes y < 0.
  EXPECT_LT(p.points[2][1], 0.0f);
  // Radii too small are scaled up; zero radii give a straight segment.
  expectPoint(ends(onlyPath("<path d=\"M 0 0 A 1 1 0 0 0 20 0\"/>")).back(), 20, 0);
  EXPECT_EQ(onlyPath("<path d=\"M 0 0 A 0 5 0 0 0 20 0\"/>").points.size(), 4u);
}

TEST(SvgReader, BasicShapes)
{
  const Drawing d = drawingOf("<rect x=\"1\" y=\"2\" width=\"10\" height=\"5\"/>"
                              "<rect width=\"10\" height=\"10\" rx=\"2\"/>"
                              "<circle cx=\"50\" cy=\"50\" r=\"10\"/>"
                              "<ellipse cx=\"50\" cy=\"50\" rx=\"20\" ry=\"5\"/>"
                              "<line x1=\"0\" y1=\"0\" x2=\"5\" y2=\"5\"/>"
                              "<polyline points=\"0,0 10,0 10,10\"/>"
                              "<polygon points=\"0 0 10 0 10 10\"/>"
                              "<rect width=\"0\" height=\"10\"/>"
                              "<defs><rect width=\"10\" height=\"10\"/></defs>");
  ASSERT_EQ(d.shapes.size(), 7u);
  const std::vector<v2f> rect = ends(d.shapes[0].paths[0]);
  ASSERT_EQ(rect.size(), 5u);
  expectPoint(rect[0], 1, 2);
  expectPoint(rect[2], 11, 7);
  EXPECT_TRUE(d.shapes[0].paths[0].closed);
  EXPECT_EQ(ends(d.shapes[1].paths[0]).size(), 9u); // four sides and four corners
  const std::vector<v2f> circle = ends(d.shapes[2].paths[0]);
  ASSERT_EQ(circle.size(), 5u);
  for (const v2f &p : circle) {
    EXPECT_NEAR(std::hypot(p[0] - 50, p[1] - 50), 10.0f, 1e-4f);
  }
  expectPoint(ends(d.shapes[3].paths[0])[1], 50, 55);
  EXPECT_FALSE(d.shapes[4].paths[0].closed);
  EXPECT_EQ(ends(d.shapes[5].paths[0]).size(), 3u);
  EXPECT_FALSE(d.shapes[5].paths[0].closed);
  EXPECT_EQ(ends(d.shapes[6].paths[0]).size(), 4u);
  EXPECT_TRUE(d.shapes[6].paths[0].closed);
}

TEST(SvgReader, GroupsTransformsAndStyles)
{
  const Drawing d = drawingOf("<g transform=\"translate(10,20)\" fill=\"blue\" stroke=\"#0f0\" stroke-width=\"2\">"
                              "  <g transform=\"scale(2)\" style=\"fill:rgb(255,0,0)\">"
                              "    <path d=\"M 1 1 L 2 1\"/>"
                              "    <path d=\"M 0 0 L 1 0\" transform=\"rotate(90)\" fill=\"none\" style=\"stroke:none\"/>"
                              "  </g>"
                              "  <path d=\"M 0 0 L 1 0\" transform=\"matrix(1 0 0 1 5 5) skewX(45)\"/>"
                              "  <path d=\"M 0 0\" display=\"none\"/>"
                              "  <g style=\"display: none\"><path d=\"M 0 0\"/></g>"
                              "</g>");
  ASSERT_EQ(d.shapes.size(), 3u);
  const Shape &a = d.shapes[0];
  expectPoint(a.paths[0].points[0], 12, 22);
  expectPoint(a.paths[0].points.back(), 14, 22);
  EXPECT_TRUE(a.fill.isColor);
  EXPECT_EQ(a.fill.r, 255);
  EXPECT_EQ(a.fill.b, 0);
  EXPECT_TRUE(a.stroke.isColor);
  EXPECT_EQ(a.stroke.g, 255);
  EXPECT_FLOAT_EQ(a.strokeWidth, 4.0f); // scaled with the group
  const Shape &b = d.shapes[1];
  expectPoint(b.paths[0].points.back(), 10, 22);
  EXPECT_FALSE(b.fill.isColor);
  EXPECT_FALSE(b.stroke.isColor);
  const Shape &c = d.shapes[2];
  EXPECT_EQ(c.fill.b, 255);
  expectPoint(c.paths[0].points.back(), 16, 25);
}

TEST(SvgReader, ColoursUnitsAndViewBoxes)
{
  struct ColorCase
  {
    const char *text;
    bool isColor;
    int r, g, b;
  };
  const ColorCase colors[] = {
    {"#ff8000", true, 255, 128, 0}, {"#F80", true, 255, 136, 0},     {"rgb(10, 20, 30)", true, 10, 20, 30},
    {"rgb(100%,0%,50%)", true, 255, 0, 128}, {" Red ", true, 255, 0, 0}, {"none", false, 0, 0, 0},
    {"url(#gradient)", false, 0, 0, 0},  {"#12", false, 0, 0, 0},      {"nosuchcolour", false, 0, 0, 0},
  };
  for (const ColorCase &c : colors) {
    SCOPED_TRACE(c.text);
    const Paint p = parseColor(c.text);
    EXPECT_EQ(p.isColor, c.isColor);
    EXPECT_EQ(int(p.r), c.r);
    EXPECT_EQ(int(p.g), c.g);
    EXPECT_EQ(int(p.b), c.b);
  }

  // Pixels are 1/dpi inch; absolute units keep their size.
  Drawing px = parseSvg("<svg width=\"96\" height=\"48px\"><path d=\"M 96 0\"/></svg>", 96.0f);
  EXPECT_FLOAT_EQ(px.width, 25.4f);
  EXPECT_FLOAT_EQ(px.height, 12.7f);
  EXPECT_NEAR(px.shapes[0].paths[0].points[0][0], 25.4f, 1e-4f);
  Drawing mm = parseSvg("<svg width=\"10mm\" height=\"1in\"/>", 96.0f);
  EXPECT_NEAR(mm.width, 10.0f, 1e-4f);
  EXPECT_NEAR(mm.height, 25.4f, 1e-4f);

  // A view box maps its user units onto the document's size.
  Drawing vb = drawingOf("<path d=\"M 10 10 L 20 20\"/>", "width=\"100mm\" height=\"50mm\" viewBox=\"10 10 20 10\"");
  EXPECT_NEAR(vb.width, 100.0f, 1e-4f);
  expectPoint(vb.shapes[0].paths[0].points[0], 0, 0);
  expectPoint(vb.shapes[0].paths[0].points.back(), 50, 50);
}

TEST(SvgReader, RefusesBrokenAndTooDeepDocuments)
{
  EXPECT_THROW(parseSvg("<svg><path></svg>", 96.0f), Cadmo::Errors::Fatal);
  EXPECT_THROW(parseSvg("", 96.0f), Cadmo::Errors::Fatal);
  EXPECT_THROW(parseSvg("<html/>", 96.0f), Cadmo::Errors::Fatal);
  EXPECT_THROW(parseSvg("<svg/>", 0.0f), Cadmo::Errors::Fatal);

  auto nested = [](int depth) {
    std::string text = "<svg>";
    for (int i = 0; i < depth; ++i) {
      text += "<g>";
    }
    text += "<path d=\"M 1 2 L 3 4\"/>";
    for (int i = 0; i < depth; ++i) {
      text += "</g>";
    }
    return text + "</svg>";
  };
  EXPECT_EQ(parseSvg(nested(200), 25.4f).shapes.size(), 1u);
  try {
    parseSvg(nested(100000), 25.4f);
    FAIL() << "a document nested 100,000 deep was parsed";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "SVG - elements nested deeper than 256 levels");
  }
}

// A stylesheet instruction and a document type before the root are read
// past; what would lose part of the drawing in silence (a second root, a
// comment never closed, a NUL byte, a bare "&") is refused with its line, and
// an upper-case declaration with its own cause.
TEST(SvgReader, ReadWholeOrRefusedWithTheLineAndTheCause)
{
  const std::string path = "<path d=\"M 1 2 L 3 4\"/>";
  const std::string read[] = {
    "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/css\" href=\"a>b.css\"?>\n<svg>" + path + "</svg>\n",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
    "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg>" + path + "</svg>\n<!-- end -->\n",
  };
  for (const std::string &text : read) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseSvg(text, 25.4f).shapes.size(), 1u);
  }
  const std::pair<std::string, std::string> refused[] = {
    {"<svg>" + path + "</svg>\n<svg>" + path + "</svg>",
     "SVG - line 2: '<svg><path d=\"M 1 2 L 3 4\"/></svg>' stands outside the root element, where a drawing holds one "
     "element, with only comments, instructions and blanks around it"},
    {"<svg>\n<!-- " + path + "\n</svg>", "SVG - line 2: a comment never closed: no '-->' follows its '<!--', which "
                                          "would hide everything after it"},
    {std::string("<svg>\n\0", 7) + path + "</svg>", "SVG - line 2: a NUL byte"},
    {"<svg>" + path + "</svg>\n" + std::string(1, '\0'), "SVG - line 2: a NUL byte"},
    {"<svg>\n<text>AT&T</text></svg>", "SVG - line 2: a bare '&' in 'AT&T'"},
    {"<?XML version=\"1.0\"?>\n<svg/>", "SVG - line 1: an XML declaration written '<?XML', where XML writes '<?xml' "
                                        "in lower case"},
    {"<?xml version=\"1.0\" ENCODING=\"UTF-8\"?>\n<svg/>",
     "SVG - line 1: an XML declaration naming 'ENCODING', where XML writes 'encoding' in lower case"},
  };
  for (const auto &[text, refusal] : refused) {
    SCOPED_TRACE(text);
    try {
      parseSvg(text, 25.4f);
      ADD_FAILURE() << "read";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()).rfind(refusal, 0), 0u) << e.message();
    }
  }
}

// A drawing that ends inside a UTF-8 sequence, as the COLLADA document of the
// mesh tests does: refused, nothing reading past the text (the valgrind run
// of this test shows it).
TEST(SvgReader, DocumentEndingInsideACharacter)
{
  for (const char *lead : {"\xC3", "\xE2", "\xF0", "\xE2\x82", "\xF0\x9F\x98"}) {
    const std::string text = std::string("<?xml version=\"1.0\"?>\n<svg>") + lead;
    try {
      parseSvg(text, 96.0f);
      ADD_FAILURE() << "a drawing ending inside a character was read";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()), "SVG - line 2: the element '<svg>' is never closed: the file ends before its "
                                          "'</svg>'");
    }
  }
}

// A number beyond the range of doubles, or coordinates whose arithmetic
// leaves the range of floats, refuse the drawing with the number's or the
// command's text and the element's position; no point that is not finite is
// ever handed on. The first three are the files of a report.
TEST(SvgReader, NumbersAndCoordinatesOutOfRangeAreRefused)
{
  struct Case
  {
    const char *text;
    const char *message;
  } cases[] = {
      {"<svg><path d=\"M 0 0 A 5 5 0 1 1 1e999 10\"/></svg>",
       "SVG - the number '1e999' is not finite (<path> at row 1, column 6)"},
      {"<svg><path d=\"M 0 0 A 1e200 1e200 0 1 1 10 10\"/></svg>",
       "SVG - the coordinates of 'A 1e200 1e200 0 1 1 10 10' overflow (<path> at row 1, column 6)"},
      {"<svg width=\"10mm\" height=\"10mm\"><g transform=\"scale(1e30)\"><rect x=\"0\" y=\"0\" width=\"1e20\" "
       "height=\"1e20\"/></g></svg>",
       "SVG - the coordinates overflow (<rect> at row 1, column 60)"},
      // Coordinates beyond the float range; an infinite rotation.
      {"<svg>\n<path d=\"M 0 0 L 1 1 L -1.7e308 0\"/></svg>",
       "SVG - the coordinates of 'L -1.7e308 0' overflow (<path> at row 2, column 1)"},
      {"<svg><g transform=\"rotate(-1E+400)\"><path d=\"M 0 0 L 1 1\"/></g></svg>",
       "SVG - the number '-1E+400' is not finite (<g> at row 1, column 6)"},
      // A relative line past the float range, a line back from it.
      {"<svg><path d=\"M 0 0 l 3e38 0 3e38 0\"/></svg>",
       "SVG - the coordinates of '3e38 0' overflow (<path> at row 1, column 6)"},
      {"<svg><polygon points=\"0,0 10,0 1e999,5\"/></svg>",
       "SVG - the number '1e999' is not finite (<polygon> at row 1, column 6)"},
      {"<svg viewBox=\"0 0 1e999 10\"/>", "SVG - the number '1e999' is not finite (<svg> at row 1, column 1)"},
      {"<svg width=\"1e300in\" height=\"1\"/>", "SVG - the coordinates overflow (<svg> at row 1, column 1)"},
      {"<svg><path stroke-width=\"3e38\" transform=\"scale(2)\" d=\"M 0 0 L 1 1\"/></svg>",
       "SVG - the coordinates overflow (<path> at row 1, column 6)"},
      {"<svg><circle cx=\"0\" cy=\"0\" r=\"5\" fill=\"rgb(1e999,0,0)\"/></svg>",
       "SVG - the number '1e999' is not finite (<circle> at row 1, column 6)"},
  };
  for (const Case &c : cases) {
    try {
      const Drawing d = parseSvg(c.text, 25.4f);
      ADD_FAILURE() << c.text << ": read with " << d.shapes.size() << " shapes";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), c.message) << c.text;
    }
  }
  EXPECT_THROW(parseColor("rgb(0,1e400,0)"), Cadmo::Errors::Fatal);

  // Large numbers within the range are read as they are.
  const Path big = onlyPath("<path d=\"M 0 0 L 3e38 -3e38\"/>");
  ASSERT_EQ(big.points.size(), 4u);
  expectPoint(big.points[3], 3e38f, -3e38f, 1e32f);
}
