/*
 * Draws circles and paths into SVG files in the working directory and compares the whole text with
 * what is expected, so a change in spacing, attribute order or number format fails a test. Style
 * and transform are set on the writer first and apply to the shapes drawn after them. The file has
 * to be closed before it is read back.
 */
#include "Cadmo/SvgHelpers/SvgHelpers.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string readFile(const std::string &name)
{
  std::ifstream f(name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const char *const k_Head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"100\" height=\"50\">\n";

} // namespace

TEST(SvgHelpers, Circle)
{
  {
    // The inner block ends the writer's life before the file is read; its destruction writes the
    // closing tag.
    Cadmo::SvgHelpers svg("circle.svg", 100, 50);
    svg.setFillColor("#00FF00");
    svg.setStrokeColor("#00FF00");
    svg.setStrokeWidth(1);
    svg.circle(2, 3, 1);
    m4x4f scale = m4x4f::identity();
    scale.at(0, 0) = 200;
    scale.at(1, 1) = 200;
    svg.setTransform(scale);
    svg.circle(2, 3, 1.5f);
  }
  const std::string style = "style=\"fill:#00FF00;fill-rule:evenodd;stroke:#00FF00;stroke-width:1px;"
                            "stroke-linecap:butt;stroke-linejoin:miter;stroke-opacity:1\"\n";
  // The transform moves the centre, (2·200, 3·200) = (400, 600), but leaves the radius at 1.5.
  EXPECT_EQ(readFile("circle.svg"), std::string(k_Head) + "<circle     " + style +
                                        "    cx=\"2\"\n    cy=\"3\"\n    r=\"1\" />\n" + "<circle     " + style +
                                        "    cx=\"400\"\n    cy=\"600\"\n    r=\"1.5\" />\n" + "</svg>\n");
}

TEST(SvgHelpers, Paths)
{
  Cadmo::SvgHelpers svg("path.svg", 100, 50);
  svg.setFillColor("#FF0000");
  svg.setStrokeColor("#000000");
  svg.setStrokeWidth(0.5f);
  svg.setTransform(Cadmo::Math::translationMatrix(v3f(10, 20, 0)));
  svg.beginPath();
  svg.pathPoint(0, 0);
  // Translated by (10,20), this point is written as 11.25,20.
  svg.pathPoint(1.25f, 0);
  svg.pathPoint(1, 1);
  svg.endPath(false);
  svg.beginPath();
  svg.pathPoint(0, 0);
  svg.pathPoint(1, 0);
  // True leaves the path open; false above ends it with Z.
  svg.endPath(true);
  // The writer is still in scope here, so it is closed explicitly.
  svg.close();
  const std::string style = "style=\"fill:#FF0000;fill-rule:nonzero;stroke:#000000;stroke-width:0.5px;"
                            "stroke-linecap:butt;stroke-linejoin:miter;stroke-opacity:1\"\n";
  EXPECT_EQ(readFile("path.svg"), std::string(k_Head) + "<path \n" + style + "d=\"M 10,20 11.25,20 11,21 Z \"\n/>\n" +
                                      "<path \n" + style + "d=\"M 10,20 11,20 \"\n/>\n" + "</svg>\n");
}

TEST(SvgHelpers, Errors)
{
  EXPECT_THROW(Cadmo::SvgHelpers("no/such/folder/x.svg", 10, 10), Cadmo::Errors::Fatal);
  Cadmo::SvgHelpers svg;
  EXPECT_FALSE(svg.isOpen());
  // Drawing without an open file ends the process, so the check runs in a child process and
  // matches its error output.
  EXPECT_EXIT(svg.circle(0, 0, 1), ::testing::ExitedWithCode(255), "m_File.is_open\\(\\)");
}
