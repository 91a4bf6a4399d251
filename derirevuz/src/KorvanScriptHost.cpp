/*
 * Fills a table of brush colours during construction and checks the index on each access to it.
 * Interface colours come from one lookup function shared by all hosts. It affects a host only if
 * installed before construction or before another initBrushColors call, which also overwrites
 * colours set by setBrushColor.
 */
#include "KorvanScriptHost.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Random.h"

namespace {

KorvanScriptHost::ColorLookup &interfaceColorLookup()
{
  // Created on first use, so it is ready even for calls made during static initialisation.
  static KorvanScriptHost::ColorLookup lookup;
  return lookup;
}

} // namespace

KorvanScriptHost::KorvanScriptHost(Application *application, bool serviceMode)
  : ScriptHost(application),
    m_Colors(new Cadmo::Math::v3f[e_NumBrushes]),
    m_NumColors(e_NumBrushes),
    m_ColorCapacity(e_NumBrushes),
    m_ServiceMode(serviceMode)
{
  initBrushColors();
  addBinder(&KorvanScriptHost::bindApplicationApi);
  if (serviceMode) {
    addBinder(&KorvanScriptHost::bindServiceApi);
  }
}

KorvanScriptHost::~KorvanScriptHost() { delete[] m_Colors; }

const Cadmo::Math::v3f &KorvanScriptHost::brushColor(int brush) const
{
  if (brush < 0 || brush >= m_NumColors) {
    throw Cadmo::Errors::Fatal("[brush color] brush id %d outside the range 0-255", brush);
  }
  // The reference points into the table, so a later setBrushColor shows through it.
  return m_Colors[brush];
}

void KorvanScriptHost::setBrushColor(int brush, const Cadmo::Math::v3f &color)
{
  if (brush < 0 || brush >= m_NumColors) {
    throw Cadmo::Errors::Fatal("[brush color] brush id %d outside the range 0-255", brush);
  }
  m_Colors[brush] = color;
}

// Later passes win: brush 1 takes a table colour, then blue, then the registry's colour if there
// is one.
void KorvanScriptHost::initBrushColors()
{
  for (int i = 0; i < m_NumColors; ++i) {
    m_Colors[i] = Cadmo::Math::randomPointTable(i);
  }
  static const float fixed[5][3] = {{0.6f, 0.6f, 0.8f}, {0.0f, 0.0f, 1.0f}, {0.6f, 0.4f, 0.3f}, {0.5f, 0.0f, 0.5f},
                                    {1.0f, 1.0f, 0.0f}};
  for (int i = 0; i < 5; ++i) {
    m_Colors[i] = Cadmo::Math::v3f(fixed[i][0], fixed[i][1], fixed[i][2]);
  }
  for (int i = 0; i < m_NumColors; ++i) {
    std::array<float, 4> c = lookupInterfaceColor("brushes", std::to_string(i));
    // Black counts as no entry, so the registry cannot turn a brush black; alpha is ignored.
    if (c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f) {
      m_Colors[i] = Cadmo::Math::v3f(c[0], c[1], c[2]);
    }
  }
}

void KorvanScriptHost::setInterfaceColorLookup(const ColorLookup &lookup) { interfaceColorLookup() = lookup; }

std::array<float, 4> KorvanScriptHost::lookupInterfaceColor(const std::string &group, const std::string &entry)
{
  const ColorLookup &lookup = interfaceColorLookup();
  if (!lookup) {
    return {0.0f, 0.0f, 0.0f, 0.0f};
  }
  return lookup(group, entry);
}
