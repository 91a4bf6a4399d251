/*
 * Streams an SVG document straight to a file, so elements appear in call order and nothing is kept
 * for later change. Colours, stroke width and transform are state that each element picks up as it
 * is written. open() has to come before any drawing, and close() adds the end tag that completes
 * the document.
 */
#include "Cadmo/SvgHelpers/SvgHelpers.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

namespace Cadmo {

SvgHelpers::SvgHelpers() = default;

SvgHelpers::SvgHelpers(const std::string &fileName, float width, float height) { open(fileName, width, height); }

SvgHelpers::~SvgHelpers()
{
  if (m_File.is_open()) {
    close();
  }
}

void SvgHelpers::open(const std::string &fileName, float width, float height)
{
  // Ends the earlier document with its closing tag before the stream is reused.
  if (m_File.is_open()) {
    close();
  }
  m_File.open(fileName, std::ios::out | std::ios::trunc);
  if (!m_File.is_open()) {
    throw Errors::Fatal("[SvgHelpers] cannot create the file '%s'", fileName.c_str());
  }
  m_File << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << width << "\" height=\""
         << height << "\">\n";
}

void SvgHelpers::close()
{
  CADMO_ASSERT(m_File.is_open());
  m_File << "</svg>\n";
  m_File.close();
}

// The first index of at() is the column here, so column 3 holds the translation. Column 2 is
// skipped, which takes z as 0.
float SvgHelpers::transformedX(float x, float y) const
{
  return m_Transform.at(0, 0) * x + m_Transform.at(1, 0) * y + m_Transform.at(3, 0);
}

float SvgHelpers::transformedY(float x, float y) const
{
  return m_Transform.at(0, 1) * x + m_Transform.at(1, 1) * y + m_Transform.at(3, 1);
}

void SvgHelpers::circle(float x, float y, float radius)
{
  CADMO_ASSERT(m_File.is_open());
  const char q = '"';
  m_File << "<circle     style=" << q << "fill:" << m_FillColor << ";fill-rule:evenodd;stroke:" << m_StrokeColor
         << ";stroke-width:" << m_StrokeWidth
         << "px;stroke-linecap:butt;stroke-linejoin:miter;stroke-opacity:1" << q << '\n'
         << "    cx=" << q << transformedX(x, y) << q << '\n'
         << "    cy=" << q << transformedY(x, y) << q << '\n'
         << "    r=" << q << radius << q << " />" << '\n';
}

void SvgHelpers::beginPath()
{
  CADMO_ASSERT(m_File.is_open());
  const char q = '"';
  // Leaves the d attribute unterminated; nothing but pathPoint may write until endPath supplies
  // the closing quote.
  m_File << "<path " << '\n'
         << "style=" << q << "fill:" << m_FillColor << ";fill-rule:nonzero;stroke:" << m_StrokeColor
         << ";stroke-width:" << m_StrokeWidth << "px;stroke-linecap:butt;stroke-linejoin:miter;stroke-opacity:1" << q
         << '\n'
         << "d=" << q << "M ";
}

void SvgHelpers::pathPoint(float x, float y)
{
  CADMO_ASSERT(m_File.is_open());
  // The first pair completes the "M " of beginPath; SVG reads the following pairs as lines.
  m_File << transformedX(x, y) << ',' << transformedY(x, y) << ' ';
}

void SvgHelpers::endPath(bool open)
{
  CADMO_ASSERT(m_File.is_open());
  if (!open) {
    m_File << "Z ";
  }
  m_File << '"' << '\n' << "/>" << '\n';
}

} // namespace Cadmo
