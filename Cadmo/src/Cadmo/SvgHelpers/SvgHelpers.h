// Cadmo::SvgHelpers: writes SVG drawing elements (circles and polygonal
// paths) to a file, for diagnostic pictures of 2D data. Points go through a
// transform (only its first two rows are used); sizes are in SVG pixels.
#pragma once

#include "Cadmo/Math/Matrix4x4.h"

#include <fstream>
#include <string>

namespace Cadmo {

class SvgHelpers
{
public:
  // No file open: every drawing operation fails its assertion until open().
  SvgHelpers();
  // Opens the file and writes the document head (see open()).
  SvgHelpers(const std::string &fileName, float width, float height);
  // Closes the document when it is open.
  ~SvgHelpers();

  SvgHelpers(const SvgHelpers &) = delete;
  SvgHelpers &operator=(const SvgHelpers &) = delete;

  // Creates the file and writes the XML declaration and the opening svg
  // element of the given size. Throws Fatal when the file cannot be created.
  void open(const std::string &fileName, float width, float height);
  // Writes the closing svg element and closes the file.
  void close();
  bool isOpen() const { return m_File.is_open(); }

  void setFillColor(const std::string &color) { m_FillColor = color; }
  void setStrokeColor(const std::string &color) { m_StrokeColor = color; }
  void setStrokeWidth(float width) { m_StrokeWidth = width; }
  void setTransform(const m4x4f &transform) { m_Transform = transform; }

  // A circle at the transformed (x, y); the radius is not transformed.
  void circle(float x, float y, float radius);
  // A path: beginPath, one pathPoint per vertex, endPath (false closes it).
  void beginPath();
  void pathPoint(float x, float y);
  void endPath(bool open);

  std::ofstream m_File;

private:
  float transformedX(float x, float y) const;
  float transformedY(float x, float y) const;

  std::string m_FillColor = "#000000";
  std::string m_StrokeColor = "#000000";
  float m_StrokeWidth = 1.0f;
  m4x4f m_Transform = m4x4f::identity();
};

} // namespace Cadmo
