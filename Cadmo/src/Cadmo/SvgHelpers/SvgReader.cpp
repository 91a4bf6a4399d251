/*
 * Turns SVG text into a Drawing whose shapes are cubic paths in millimetres. parseSvg checks the
 * resolution and the XML, then a Reader walks the elements, giving each child a copy of its
 * parent's Style. A drawable element fills a PathBuilder in user units, and takePaths maps the
 * points through the accumulated transform. Malformed path data or transform lists keep what was
 * read before the error, while an out-of-range number or coordinate refuses the whole document.
 * The root's size and viewBox are read before the children, because percentages and the base
 * transform depend on them.
 */
#include "Cadmo/SvgHelpers/SvgReader.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/XmlNesting.h"
#include "Cadmo/CppHelpers/XmlText.h"
#include "Cadmo/Errors/Fatal.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Cadmo {
namespace Svg {

using Cadmo::Math::v2f;

namespace {

constexpr double k_Pi = 3.14159265358979323846;
// Control distance of a quarter circle of radius 1 drawn as one cubic.
constexpr double k_Kappa = 0.5522847493;

// A 2D affine map: x' = a x + c y + e, y' = b x + d y + f.
struct Affine
{
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // This map after 'o' (points go through o first).
  Affine operator*(const Affine &o) const
  {
    Affine r;
    // With this map a translation by 10 and o a scaling by 2, r.a is 2 and r.e is 10, so x = 1
    // goes to 12. Swapping the operands would give 22.
    r.a = a * o.a + c * o.b;
    r.b = b * o.a + d * o.b;
    r.c = a * o.c + c * o.d;
    r.d = b * o.c + d * o.d;
    r.e = a * o.e + c * o.f + e;
    r.f = b * o.e + d * o.f + f;
    return r;
  }
  std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // The mean scale, for widths.
  double scale() const { return std::sqrt(std::fabs(a * d - b * c)); }

  static Affine translation(double x, double y)
  {
    Affine r;
    r.e = x;
    r.f = y;
    return r;
  }
  static Affine scaling(double x, double y)
  {
    Affine r;
    r.a = x;
    r.d = y;
    return r;
  }
};

// A number beyond the range of doubles, or a coordinate whose arithmetic
// leaves the range of floats: thrown while an element is read, and turned
// into the file's refusal with the element's position. 'number' is the text of
// a number that is not finite; 'command' the path command whose coordinates
// overflow (empty for the coordinates of a basic shape or a transform).
struct OutOfRange
{
  std::string number;
  std::string command;
};

// A coordinate as a float, or the refusal of one that is not finite or
// passes the float range.
float toFloat(double v)
{
  // Written as a negated <= so that NaN, for which every comparison is false, is refused along
  // with infinities and values too large for a float.
  if (!(std::fabs(v) <= double(FLT_MAX))) {
    throw OutOfRange();
  }
  return float(v);
}

// ---- numbers and lengths ------------------------------------------------------

bool isSeparator(char ch) { return ch == ',' || std::isspace(static_cast<unsigned char>(ch)); }

void skipSeparators(const char *&p)
{
  while (*p != 0 && isSeparator(*p)) {
    ++p;
  }
}

// Reads an SVG number (sign, digits, fraction, exponent) at p; false when
// there is none. "1.5.5" reads as 1.5 then .5.
bool readNumber(const char *&p, double &value)
{
  // Separators are consumed even when no number follows, so on failure p rests on the first
  // character that is not a separator. A sign without digits is not consumed.
  skipSeparators(p);
  const char *s = p;
  const char *q = p;
  if (*q == '+' || *q == '-') {
    ++q;
  }
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*q))) {
    ++q;
    digits = true;
  }
  if (*q == '.') {
    ++q;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
      ++q;
      digits = true;
    }
  }
  if (!digits) {
    return false;
  }
  // The exponent is taken only when a digit follows the e and its optional sign. In "2em" the
  // number therefore ends after 2 and "em" is left for parseLength to read as the unit.
  if (*q == 'e' || *q == 'E') {
    const char *r = q + 1;
    if (*r == '+' || *r == '-') {
      ++r;
    }
    if (std::isdigit(static_cast<unsigned char>(*r))) {
      while (std::isdigit(static_cast<unsigned char>(*r))) {
        ++r;
      }
      q = r;
    }
  }
  Cadmo::CppHelpers::readNumber(s, q, value);
  // Digits alone can overflow, as in "1e999". The exception carries the text of the number so that
  // the message can quote it.
  if (!std::isfinite(value)) {
    throw OutOfRange{std::string(s, q), std::string()};
  }
  p = q;
  return true;
}

// An arc flag: a single 0 or 1, which may touch the next number.
bool readFlag(const char *&p, double &value)
{
  // Reading one character matters for compact arcs: in "015" the flags are 0 and 1 and the next
  // number is 5, where readNumber would take all three digits as 15.
  skipSeparators(p);
  if (*p == '0' || *p == '1') {
    value = *p - '0';
    ++p;
    return true;
  }
  return false;
}

// A length in user units (pixels); 'reference' gives percentages their base.
double parseLength(const char *text, double dpi, double reference, double fallback)
{
  // A missing attribute and one that does not start with a number both give the fallback, so
  // callers choose it to mean "not given" or "keep the present value".
  if (text == nullptr) {
    return fallback;
  }
  const char *p = text;
  double value = 0.0;
  if (!readNumber(p, value)) {
    return fallback;
  }
  // Everything after the number counts as the unit once white space is removed, so "10 mm" equals
  // "10mm". The comparisons below are case-sensitive, and an unknown unit leaves the number as it
  // is.
  std::string unit(p);
  unit.erase(std::remove_if(unit.begin(), unit.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
             unit.end());
  if (unit.empty() || unit == "px") {
    return value;
  }
  // Absolute units go through the inch: at 96 dpi, 25.4mm gives 96 pixels and 12pt gives 16.
  if (unit == "mm") {
    return value * dpi / 25.4;
  }
  if (unit == "cm") {
    return value * dpi / 2.54;
  }
  if (unit == "in") {
    return value * dpi;
  }
  if (unit == "pt") {
    return value * dpi / 72.0;
  }
  if (unit == "pc") {
    return value * dpi / 6.0;
  }
  // Font-relative units use a fixed 16 pixel em and 8 pixel ex; no font size is tracked in Style.
  if (unit == "em") {
    return value * 16.0;
  }
  if (unit == "ex") {
    return value * 8.0;
  }
  if (unit == "%") {
    return value / 100.0 * reference;
  }
  return value;
}

// ---- colours and styles ---------------------------------------------------------

struct NamedColor
{
  const char *name;
  uint8_t r, g, b;
};

// Names must be in lower case, because colorOf lowers the value before comparing. A name not
// listed here yields no colour.
const NamedColor k_Colors[] = {
  {"black", 0, 0, 0},          {"white", 255, 255, 255},     {"red", 255, 0, 0},
  {"green", 0, 128, 0},        {"blue", 0, 0, 255},          {"yellow", 255, 255, 0},
  {"cyan", 0, 255, 255},       {"aqua", 0, 255, 255},        {"magenta", 255, 0, 255},
  {"fuchsia", 255, 0, 255},    {"gray", 128, 128, 128},      {"grey", 128, 128, 128},
  {"silver", 192, 192, 192},   {"maroon", 128, 0, 0},        {"olive", 128, 128, 0},
  {"purple", 128, 0, 128},     {"teal", 0, 128, 128},        {"navy", 0, 0, 128},
  {"lime", 0, 255, 0},         {"orange", 255, 165, 0},      {"brown", 165, 42, 42},
  {"pink", 255, 192, 203},     {"darkgray", 169, 169, 169},  {"darkgrey", 169, 169, 169},
  {"lightgray", 211, 211, 211}, {"lightgrey", 211, 211, 211}, {"darkred", 139, 0, 0},
  {"darkgreen", 0, 100, 0},    {"darkblue", 0, 0, 139},      {"gold", 255, 215, 0},
  {"violet", 238, 130, 238},   {"indigo", 75, 0, 130},       {"coral", 255, 127, 80},
  {"salmon", 250, 128, 114},   {"tan", 210, 180, 140},       {"beige", 245, 245, 220},
  {"khaki", 240, 230, 140},    {"crimson", 220, 20, 60},     {"turquoise", 64, 224, 208},
  {"skyblue", 135, 206, 235},  {"steelblue", 70, 130, 180},  {"orchid", 218, 112, 214},
};

// Text made only of white space gives an empty string, since the second loop stops at b.
std::string trim(const std::string &s)
{
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
    ++b;
  }
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
    --e;
  }
  return s.substr(b, e - b);
}

int hexDigit(char ch)
{
  if (ch >= '0' && ch <= '9') {
    return ch - '0';
  }
  ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (ch >= 'a' && ch <= 'f') {
    return ch - 'a' + 10;
  }
  return -1;
}

uint8_t clampByte(double v)
{
  // The negated test sends NaN to 0 together with negative values. Above 0 the value is rounded,
  // so 127.5 becomes 128, and the upper bound is tested before the conversion to a byte.
  if (!(v > 0.0)) {
    return 0;
  }
  return v >= 255.0 ? 255 : uint8_t(std::lround(v));
}

// The inherited presentation of an element.
struct Style
{
  // Maps user units of the element to pixels of the whole drawing; readShape extends it with each
  // element's own transform.
  Affine transform;
  Paint fill;
  Paint stroke;
  double strokeWidth = 1.0; // user units
  bool displayed = true;
};

// Declared early because applyProperty needs it; the definition further down sits in the same
// unnamed namespace.
Paint colorOf(const std::string &value);

void applyProperty(Style &style, const std::string &name, const std::string &rawValue, double dpi, double diagonal)
{
  const std::string value = trim(rawValue);
  // The style started as a copy of the parent's, so leaving it untouched is what keeps an
  // inherited value.
  if (value == "inherit") {
    return;
  }
  if (name == "fill") {
    style.fill = colorOf(value);
  } else if (name == "stroke") {
    style.stroke = colorOf(value);
  } else if (name == "stroke-width") {
    // Percentages refer to the diagonal, and a width that cannot be read keeps the present one.
    style.strokeWidth = parseLength(value.c_str(), dpi, diagonal, style.strokeWidth);
  } else if (name == "display") {
    style.displayed = value != "none";
  }
}

void applyStyleAttribute(Style &style, const char *text, double dpi, double diagonal)
{
  if (text == nullptr) {
    return;
  }
  std::string s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    // Declarations are applied in order, so a later one for the same property wins. An item
    // without a colon is skipped, and only the first colon splits, which leaves further colons in
    // the value.
    size_t end = s.find(';', pos);
    if (end == std::string::npos) {
      end = s.size();
    }
    const std::string item = s.substr(pos, end - pos);
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      applyProperty(style, trim(item.substr(0, colon)), item.substr(colon + 1), dpi, diagonal);
    }
    // When no semicolon was left, end is the string's size, so this step passes it and ends the
    // loop.
    pos = end + 1;
  }
}

// A transform list: matrix, translate, scale, rotate, skewX, skewY, applied
// left to right.
Affine parseTransform(const char *text)
{
  Affine result;
  if (text == nullptr) {
    return result;
  }
  const char *p = text;
  while (true) {
    skipSeparators(p);
    if (*p == 0) {
      break;
    }
    const char *nameStart = p;
    while (std::isalpha(static_cast<unsigned char>(*p))) {
      ++p;
    }
    const std::string name(nameStart, p);
    skipSeparators(p);
    if (name.empty() || *p != '(') {
      break; // malformed: what was read so far stays
    }
    ++p;
    double v[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    // Reading stops at six numbers. A seventh then stands where ')' is expected, which ends the
    // list and drops this entry but keeps the earlier ones.
    while (n < 6 && readNumber(p, v[n])) {
      ++n;
    }
    skipSeparators(p);
    if (*p != ')') {
      break;
    }
    ++p;
    // Stays the identity when the name is unknown or has too few numbers, so such an entry has no
    // effect and the list goes on.
    Affine t;
    if (name == "matrix" && n == 6) {
      t.a = v[0];
      t.b = v[1];
      t.c = v[2];
      t.d = v[3];
      t.e = v[4];
      t.f = v[5];
    } else if (name == "translate" && n >= 1) {
      // A missing y means no vertical shift, whereas for scale below a missing y repeats x to keep
      // proportions.
      t = Affine::translation(v[0], n >= 2 ? v[1] : 0.0);
    } else if (name == "scale" && n >= 1) {
      t = Affine::scaling(v[0], n >= 2 ? v[1] : v[0]);
    } else if (name == "rotate" && n >= 1) {
      const double r = v[0] * k_Pi / 180.0;
      Affine rot;
      rot.a = std::cos(r);
      rot.b = std::sin(r);
      rot.c = -std::sin(r);
      rot.d = std::cos(r);
      if (n >= 3) {
        // Moves the centre to the origin, turns, and moves it back. For "rotate(90 10 0)" the
        // point (11, 0) becomes (1, 0), then (0, 1), then (10, 1), while (10, 0) stays in place.
        t = Affine::translation(v[1], v[2]) * rot * Affine::translation(-v[1], -v[2]);
      } else {
        t = rot;
      }
    } else if (name == "skewX" && n >= 1) {
      t.c = std::tan(v[0] * k_Pi / 180.0);
    } else if (name == "skewY" && n >= 1) {
      t.b = std::tan(v[0] * k_Pi / 180.0);
    }
    // The new entry goes on the right, so the last one written acts on the points first:
    // "translate(10) scale(2)" sends x = 1 to 12.
    result = result * t;
  }
  return result;
}

// ---- paths ------------------------------------------------------------------------

// Builds sub-paths of cubics in user units.
class PathBuilder
{
public:
  void moveTo(double x, double y)
  {
    // Stores the sub-path in progress first. A move followed directly by another move thus leaves
    // a path of a single point.
    finish();
    m_Current.points.clear();
    m_Current.closed = false;
    m_Current.points.push_back(point(x, y));
    m_X = m_StartX = x;
    m_Y = m_StartY = y;
    m_Open = true;
  }
  void lineTo(double x, double y)
  {
    ensureOpen();
    // Lines are stored as cubics with control points at the thirds, so every segment has the same
    // form. From 0 to 9 they lie at 3 and 6, which also keeps the speed along the line even.
    cubicTo(m_X + (x - m_X) / 3.0, m_Y + (y - m_Y) / 3.0, x - (x - m_X) / 3.0, y - (y - m_Y) / 3.0, x, y);
  }
  void cubicTo(double x1, double y1, double x2, double y2, double x, double y)
  {
    ensureOpen();
    m_Current.points.push_back(point(x1, y1));
    m_Current.points.push_back(point(x2, y2));
    m_Current.points.push_back(point(x, y));
    m_X = x;
    m_Y = y;
  }
  void quadTo(double qx, double qy, double x, double y)
  {
    // Raises the quadratic to an equal cubic: each control point lies two thirds of the way from
    // an end to the quadratic's control. With ends 0 and 6 and control 3 they are 2 and 4.
    cubicTo(m_X + 2.0 / 3.0 * (qx - m_X), m_Y + 2.0 / 3.0 * (qy - m_Y), x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y),
            x, y);
  }
  // The elliptical arc of the path syntax, as cubics of at most a quarter turn.
  void arcTo(double rx, double ry, double angle, bool largeArc, bool sweep, double x, double y)
  {
    // Must come before the current point is used as the start of the arc, since a new sub-path may
    // have to be begun after a close.
    ensureOpen();
    const double x1 = m_X, y1 = m_Y;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // Equal end points do not determine an ellipse, so the arc is left out; a zero radius below
    // degenerates to a straight line.
    if ((x1 == x && y1 == y)) {
      return;
    }
    if (rx == 0.0 || ry == 0.0) {
      lineTo(x, y);
      return;
    }
    const double phi = angle * k_Pi / 180.0;
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    // The chord's half vector is turned into the axes of the ellipse, where the centre can be
    // found without the rotation.
    const double dx = (x1 - x) / 2.0, dy = (y1 - y) / 2.0;
    const double x1p = cphi * dx + sphi * dy;
    const double y1p = -sphi * dx + cphi * dy;
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // Radii too small to span the chord are enlarged just enough. From (0, 0) to (4, 0) with radii
    // of 1, lambda is 4, so both become 2 and the centre falls on (2, 0).
    if (lambda > 1.0) {
      const double s = std::sqrt(lambda);
      rx *= s;
      ry *= s;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // Zero when the centre is the middle of the chord; the test on num also absorbs a slightly
    // negative value from rounding, which would make the root NaN.
    double coef = den > 0.0 && num > 0.0 ? std::sqrt(num / den) : 0.0;
    // Two ellipses pass through both ends, and the sign picks the centre that suits the flags.
    if (largeArc == sweep) {
      coef = -coef;
    }
    const double cxp = coef * rx * y1p / ry;
    const double cyp = -coef * ry * x1p / rx;
    const double cx = cphi * cxp - sphi * cyp + (x1 + x) / 2.0;
    const double cy = sphi * cxp + cphi * cyp + (y1 + y) / 2.0;
    auto angleOf = [](double ux, double uy, double vx, double vy) {
      return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const double theta1 = angleOf(1.0, 0.0, ux, uy);
    double delta = angleOf(ux, uy, vx, vy);
    // Checked before the segment count, because converting a NaN or infinite value to int is
    // undefined.
    for (double v : {rx, ry, cx, cy, theta1, delta}) {
      if (!std::isfinite(v)) {
        throw OutOfRange();
      }
    }
    // atan2 gives an angle between -pi and pi; a full turn is added or taken away so that its sign
    // agrees with the sweep flag.
    if (!sweep && delta > 0.0) {
      delta -= 2.0 * k_Pi;
    } else if (sweep && delta < 0.0) {
      delta += 2.0 * k_Pi;
    }
    // The small subtraction keeps a quarter turn that rounding made slightly too long in one
    // piece. A half turn gives two segments.
    const int segments = std::max(1, int(std::ceil(std::fabs(delta) / (k_Pi / 2.0) - 1e-9)));
    const double step = delta / segments;
    // Handle length relative to the tangent for one step. For a quarter turn it is 4/3 tan(pi/8),
    // about 0.5523, the same as k_Kappa; a negative step makes it negative and so reverses the
    // handles.
    const double t = 4.0 / 3.0 * std::tan(step / 4.0);
    // Gives the point at angle th and the derivative there, both turned back into user axes.
    auto onEllipse = [&](double th, double &px, double &py, double &tx, double &ty) {
      const double ex = rx * std::cos(th), ey = ry * std::sin(th);
      px = cphi * ex - sphi * ey + cx;
      py = sphi * ex + cphi * ey + cy;
      const double dex = -rx * std::sin(th), dey = ry * std::cos(th);
      tx = cphi * dex - sphi * dey;
      ty = sphi * dex + cphi * dey;
    };
    double th = theta1;
    double px, py, tx, ty;
    onEllipse(th, px, py, tx, ty);
    for (int i = 0; i < segments; ++i) {
      const double th2 = (i + 1 == segments) ? theta1 + delta : th + step;
      double qx, qy, sx, sy;
      onEllipse(th2, qx, qy, sx, sy);
      // The last segment ends on the given point itself rather than the computed one, so rounding
      // cannot open a gap or shift later relative commands.
      const double ex = (i + 1 == segments) ? x : qx;
      const double ey = (i + 1 == segments) ? y : qy;
      cubicTo(px + t * tx, py + t * ty, ex - t * sx, ey - t * sy, ex, ey);
      px = qx;
      py = qy;
      tx = sx;
      ty = sy;
      th = th2;
    }
  }
  void close()
  {
    if (!m_Open) {
      return;
    }
    // The closing edge is added as a real segment unless the path already ends exactly on its
    // start, so readers of the points need not derive it from the closed flag.
    if (m_X != m_StartX || m_Y != m_StartY) {
      lineTo(m_StartX, m_StartY);
    }
    m_Current.closed = true;
    finish();
    m_X = m_StartX;
    m_Y = m_StartY;
  }
  void finish()
  {
    if (m_Open && !m_Current.points.empty()) {
      m_Paths.push_back(std::move(m_Current));
    }
    // A moved-from path has no dependable content, so it is replaced by a fresh one before reuse.
    m_Current = Path();
    m_Open = false;
  }
  double x() const { return m_X; }
  double y() const { return m_Y; }

  // Ends the open sub-path, maps all points from user units to millimetres and hands the paths
  // over. The builder is spent afterwards; readShape makes a new one for each element.
  std::vector<Path> takePaths(const Affine &m, double toMm)
  {
    finish();
    for (Path &path : m_Paths) {
      for (v2f &p : path.points) {
        const auto [x, y] = m.apply(p[0], p[1]);
        p = v2f(toFloat(x * toMm), toFloat(y * toMm));
      }
    }
    return std::move(m_Paths);
  }

private:
  // After a close, drawing goes on from the start point in a new sub-path.
  void ensureOpen()
  {
    // Before any move the current point is (0, 0), so path data starting with a line draws from
    // the origin.
    if (!m_Open) {
      const double x = m_X, y = m_Y;
      moveTo(x, y);
    }
  }
  static v2f point(double x, double y) { return v2f(toFloat(x), toFloat(y)); }

  // Each path holds its start point followed by three points per cubic: two controls and the end.
  std::vector<Path> m_Paths;
  Path m_Current;
  bool m_Open = false;
  // The current point is kept in double, so relative commands do not add up the float rounding of
  // the stored points.
  double m_X = 0, m_Y = 0, m_StartX = 0, m_StartY = 0;
};

void parsePathData(const char *d, PathBuilder &b)
{
  if (d == nullptr) {
    return;
  }
  const char *p = d;
  // Kept between rounds so that numbers without a letter repeat the last command. 'previous' is
  // the one already drawn and decides whether S and T may reflect.
  char command = 0;
  char previous = 0;
  // The control point that S and T reflect.
  double lastCx = 0, lastCy = 0;
  // Where the command being read starts, for the message of an overflow.
  const char *start = p;
  try {
    while (true) {
      skipSeparators(p);
      if (*p == 0) {
        break;
      }
      start = p;
      if (std::isalpha(static_cast<unsigned char>(*p))) {
        command = *p++;
        if (command == 'Z' || command == 'z') {
          b.close();
          previous = command;
          continue;
        }
      } else if (command == 0 || command == 'Z' || command == 'z') {
        // A close takes no numbers, so it cannot be repeated by leaving out the letter.
        break; // numbers without a command: the rest is ignored
      }
      const bool rel = std::islower(static_cast<unsigned char>(command)) != 0;
      // The origin is fixed before the numbers are read, so all pairs of one relative curve count
      // from the point where it starts.
      const double ox = rel ? b.x() : 0.0, oy = rel ? b.y() : 0.0;
      double v[7];
      auto read = [&](int n) {
        for (int i = 0; i < n; ++i) {
          // Only the fourth and fifth values of an arc are flags; the others are ordinary numbers.
          bool ok = (command == 'A' || command == 'a') && (i == 3 || i == 4) ? readFlag(p, v[i]) : readNumber(p, v[i]);
          if (!ok) {
            return false;
          }
        }
        return true;
      };
      const char upper = char(std::toupper(static_cast<unsigned char>(command)));
      bool ok = true;
      switch (upper) {
      case 'M':
        if ((ok = read(2))) {
          b.moveTo(ox + v[0], oy + v[1]);
          // Further pairs are lines.
          command = rel ? 'l' : 'L';
        }
        break;
      case 'L':
        if ((ok = read(2))) {
          b.lineTo(ox + v[0], oy + v[1]);
        }
        break;
      case 'H':
        if ((ok = read(1))) {
          b.lineTo(ox + v[0], b.y());
        }
        break;
      case 'V':
        if ((ok = read(1))) {
          b.lineTo(b.x(), oy + v[0]);
        }
        break;
      case 'C':
        if ((ok = read(6))) {
          lastCx = ox + v[2];
          lastCy = oy + v[3];
          b.cubicTo(ox + v[0], oy + v[1], lastCx, lastCy, ox + v[4], oy + v[5]);
        }
        break;
      case 'S':
        if ((ok = read(4))) {
          const char pu = char(std::toupper(static_cast<unsigned char>(previous)));
          double c1x = b.x(), c1y = b.y();
          // Reflects the last control point about the current point: at x = 10 with the control at
          // 8 the new one is 12. After anything but a cubic, the current point itself serves as
          // control.
          if (pu == 'C' || pu == 'S') {
            c1x = 2 * b.x() - lastCx;
            c1y = 2 * b.y() - lastCy;
          }
          lastCx = ox + v[0];
          lastCy = oy + v[1];
          b.cubicTo(c1x, c1y, lastCx, lastCy, ox + v[2], oy + v[3]);
        }
        break;
      case 'Q':
        if ((ok = read(4))) {
          lastCx = ox + v[0];
          lastCy = oy + v[1];
          b.quadTo(lastCx, lastCy, ox + v[2], oy + v[3]);
        }
        break;
      case 'T':
        if ((ok = read(2))) {
          const char pu = char(std::toupper(static_cast<unsigned char>(previous)));
          double qx = b.x(), qy = b.y();
          if (pu == 'Q' || pu == 'T') {
            qx = 2 * b.x() - lastCx;
            qy = 2 * b.y() - lastCy;
          }
          // The reflected point is remembered, so a run of T commands keeps reflecting from one to
          // the next.
          lastCx = qx;
          lastCy = qy;
          b.quadTo(qx, qy, ox + v[0], oy + v[1]);
        }
        break;
      case 'A':
        if ((ok = read(7))) {
          b.arcTo(v[0], v[1], v[2], v[3] != 0.0, v[4] != 0.0, ox + v[5], oy + v[6]);
        }
        break;
      default:
        ok = false;
        break;
      }
      if (!ok) {
        break; // a path stops at its first error, keeping what came before
      }
      previous = command;
    }
  } catch (OutOfRange &e) {
    // An overflow in the arithmetic has no number to show, so the text from the command's start up
    // to p is quoted, without trailing separators. The bare throw passes on this same altered
    // exception.
    if (e.number.empty()) {
      const char *end = p;
      while (end > start && isSeparator(end[-1])) {
        --end;
      }
      e.command.assign(start, end);
    }
    throw;
  }
}

void ellipsePath(PathBuilder &b, double cx, double cy, double rx, double ry)
{
  const double kx = rx * k_Kappa, ky = ry * k_Kappa;
  // Starts at the right end and runs through (cx, cy + ry). The last cubic ends on the same
  // expression as this move, so close() adds no extra line.
  b.moveTo(cx + rx, cy);
  b.cubicTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  b.cubicTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  b.cubicTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  b.cubicTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  b.close();
}

// ---- the document -------------------------------------------------------------------

class Reader
{
public:
  // The division relies on parseSvg having refused a resolution that is not positive. At 96 dpi
  // one pixel is about 0.2646 mm.
  Reader(double dpi) : m_Dpi(dpi), m_ToMm(25.4 / dpi) {}

  Drawing read(TiXmlElement *root)
  {
    try {
      return readRoot(root);
    } catch (const OutOfRange &e) {
      // Reached for the root's own attributes; a child's OutOfRange has already become a Fatal in
      // readElement, with the child's position.
      throw refusal(e, root);
    }
  }

private:
  // The refusal of an element whose number or coordinates are out of range.
  static Cadmo::Errors::Fatal refusal(const OutOfRange &e, const TiXmlElement *element)
  {
    std::string what;
    if (!e.number.empty()) {
      what = "the number '" + e.number + "' is not finite";
    } else if (!e.command.empty()) {
      what = "the coordinates of '" + e.command + "' overflow";
    } else {
      what = "the coordinates overflow";
    }
    return Cadmo::Errors::Fatal("SVG - %s (<%s> at row %d, column %d)", what.c_str(), element->Value(),
                                element->Row(), element->Column());
  }

  Drawing readRoot(TiXmlElement *root)
  {
    const char *vb = root->Attribute("viewBox");
    double view[4] = {0, 0, 0, 0};
    bool hasView = false;
    if (vb != nullptr) {
      const char *p = vb;
      int n = 0;
      while (n < 4 && readNumber(p, view[n])) {
        ++n;
      }
      // A viewBox counts only with four numbers and a positive size, which also protects the
      // divisions below.
      hasView = n == 4 && view[2] > 0.0 && view[3] > 0.0;
    }
    // Without a viewBox, -1 marks a size that is missing or unreadable. With one, the view's size
    // stands in and also serves as the base of percentages: "50%" of a view 200 wide is 100.
    double width = parseLength(root->Attribute("width"), m_Dpi, hasView ? view[2] : 0.0, hasView ? view[2] : -1.0);
    double height = parseLength(root->Attribute("height"), m_Dpi, hasView ? view[3] : 0.0, hasView ? view[3] : -1.0);
    m_Width = width > 0.0 ? width : (hasView ? view[2] : 0.0);
    m_Height = height > 0.0 ? height : (hasView ? view[3] : 0.0);
    Style style;
    if (hasView && m_Width > 0.0 && m_Height > 0.0) {
      // Uniform scale, centred (the default aspect-ratio rule).
      const double s = std::min(m_Width / view[2], m_Height / view[3]);
      // For a 400 by 400 picture of the view 0 0 200 100, s is min(2, 4) = 2, tx is 0 and ty is
      // 100, so the view fills the rows from 100 to 300.
      const double tx = (m_Width - view[2] * s) / 2.0, ty = (m_Height - view[3] * s) / 2.0;
      style.transform = Affine::translation(tx, ty) * Affine::scaling(s, s) * Affine::translation(-view[0], -view[1]);
      // The base for percentages that belong to neither axis, such as radii and stroke widths. It
      // has to be set before applyPresentation, which uses it.
      m_Diagonal = std::sqrt((view[2] * view[2] + view[3] * view[3]) / 2.0);
      m_ViewW = view[2];
      m_ViewH = view[3];
    } else {
      m_Diagonal = std::sqrt((m_Width * m_Width + m_Height * m_Height) / 2.0);
      m_ViewW = m_Width;
      m_ViewH = m_Height;
    }
    style.fill.isColor = true; // black
    applyPresentation(style, root);
    if (style.displayed) {
      readChildren(root, style);
    }
    Drawing drawing;
    drawing.shapes = std::move(m_Shapes);
    if (width > 0.0 && height > 0.0) {
      drawing.width = toFloat(m_Width * m_ToMm);
      drawing.height = toFloat(m_Height * m_ToMm);
    } else if (!hasView) {
      // No size at all: the extent of what is drawn, from the origin.
      float w = 0.0f, h = 0.0f;
      // The points are already in millimetres, so no factor is applied. Control points count too,
      // and the extent may therefore exceed the visible curve.
      for (const Shape &shape : drawing.shapes) {
        for (const Path &path : shape.paths) {
          for (const v2f &p : path.points) {
            w = std::max(w, p[0]);
            h = std::max(h, p[1]);
          }
        }
      }
      drawing.width = w;
      drawing.height = h;
    } else {
      drawing.width = toFloat(m_Width * m_ToMm);
      drawing.height = toFloat(m_Height * m_ToMm);
    }
    return drawing;
  }

  void applyPresentation(Style &style, TiXmlElement *e)
  {
    for (const char *name : {"fill", "stroke", "stroke-width", "display"}) {
      const char *value = e->Attribute(name);
      if (value != nullptr) {
        applyProperty(style, name, value, m_Dpi, m_Diagonal);
      }
    }
    // Applied after the attributes, so a property in style overrides the attribute of the same
    // name.
    applyStyleAttribute(style, e->Attribute("style"), m_Dpi, m_Diagonal);
  }

  // Depth is bounded by the nesting check made before parsing.
  void readChildren(TiXmlElement *parent, const Style &parentStyle)
  {
    for (TiXmlElement *e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
      readElement(e, parentStyle);
    }
  }

  double length(TiXmlElement *e, const char *name, double reference) const
  {
    return parseLength(e->Attribute(name), m_Dpi, reference, 0.0);
  }

  void readElement(TiXmlElement *e, const Style &parentStyle)
  {
    // Wraps each element separately so that the refusal names the innermost element at fault.
    try {
      readShape(e, parentStyle);
    } catch (const OutOfRange &range) {
      throw refusal(range, e);
    }
  }

  void readShape(TiXmlElement *e, const Style &parentStyle)
  {
    // A namespace prefix is dropped, so "svg:rect" is handled as "rect".
    std::string tag = e->ValueStr();
    const size_t colon = tag.find(':');
    if (colon != std::string::npos) {
      tag = tag.substr(colon + 1);
    }
    Style style = parentStyle;
    // The parent's map stands on the left, so points pass through the element's own transform
    // first.
    style.transform = parentStyle.transform * parseTransform(e->Attribute("transform"));
    applyPresentation(style, e);
    if (!style.displayed) {
      // Leaving before the children are read hides the whole subtree; a child cannot switch
      // display on again.
      return;
    }
    if (tag == "g" || tag == "a" || tag == "switch") {
      readChildren(e, style);
      return;
    }
    if (tag == "svg") {
      style.transform = style.transform * Affine::translation(length(e, "x", m_ViewW), length(e, "y", m_ViewH));
      readChildren(e, style);
      return;
    }
    PathBuilder b;
    if (tag == "path") {
      parsePathData(e->Attribute("d"), b);
    } else if (tag == "rect") {
      const double x = length(e, "x", m_ViewW), y = length(e, "y", m_ViewH);
      const double w = length(e, "width", m_ViewW), h = length(e, "height", m_ViewH);
      if (!(w > 0.0 && h > 0.0)) {
        return;
      }
      // -1 marks a radius that is not given, so it can take the other one's value. When both are
      // missing they end up as 0 and the corners are square.
      double rx = e->Attribute("rx") != nullptr ? length(e, "rx", m_ViewW) : -1.0;
      double ry = e->Attribute("ry") != nullptr ? length(e, "ry", m_ViewH) : -1.0;
      if (rx < 0.0 && ry >= 0.0) {
        rx = ry;
      }
      if (ry < 0.0 && rx >= 0.0) {
        ry = rx;
      }
      // Radii are limited to half the side: a width of 10 with rx 8 uses 5, so opposite corners
      // meet but never overlap.
      rx = std::min(std::max(rx, 0.0), w / 2.0);
      ry = std::min(std::max(ry, 0.0), h / 2.0);
      if (rx == 0.0 || ry == 0.0) {
        b.moveTo(x, y);
        b.lineTo(x + w, y);
        b.lineTo(x + w, y + h);
        b.lineTo(x, y + h);
        b.close();
      } else {
        // Distance of the handles from the corner rather than from the arc's end, hence 1 -
        // k_Kappa.
        const double kx = rx * (1.0 - k_Kappa), ky = ry * (1.0 - k_Kappa);
        b.moveTo(x + rx, y);
        b.lineTo(x + w - rx, y);
        b.cubicTo(x + w - kx, y, x + w, y + ky, x + w, y + ry);
        b.lineTo(x + w, y + h - ry);
        b.cubicTo(x + w, y + h - ky, x + w - kx, y + h, x + w - rx, y + h);
        b.lineTo(x + rx, y + h);
        b.cubicTo(x + kx, y + h, x, y + h - ky, x, y + h - ry);
        b.lineTo(x, y + ry);
        b.cubicTo(x, y + ky, x + kx, y, x + rx, y);
        b.close();
      }
    } else if (tag == "circle") {
      const double r = length(e, "r", m_Diagonal);
      if (!(r > 0.0)) {
        return;
      }
      ellipsePath(b, length(e, "cx", m_ViewW), length(e, "cy", m_ViewH), r, r);
    } else if (tag == "ellipse") {
      const double rx = length(e, "rx", m_ViewW), ry = length(e, "ry", m_ViewH);
      if (!(rx > 0.0 && ry > 0.0)) {
        return;
      }
      ellipsePath(b, length(e, "cx", m_ViewW), length(e, "cy", m_ViewH), rx, ry);
    } else if (tag == "line") {
      b.moveTo(length(e, "x1", m_ViewW), length(e, "y1", m_ViewH));
      b.lineTo(length(e, "x2", m_ViewW), length(e, "y2", m_ViewH));
    } else if (tag == "polyline" || tag == "polygon") {
      const char *p = e->Attribute("points");
      if (p == nullptr) {
        return;
      }
      double x, y;
      bool first = true;
      // Points are taken in pairs until one is incomplete, so an odd last number is dropped.
      while (readNumber(p, x) && readNumber(p, y)) {
        if (first) {
          b.moveTo(x, y);
          first = false;
        } else {
          b.lineTo(x, y);
        }
      }
      if (first) {
        return;
      }
      if (tag == "polygon") {
        b.close();
      }
    } else {
      return; // definitions, text, images and unknown elements draw nothing here
    }
    Shape shape;
    shape.paths = b.takePaths(style.transform, m_ToMm);
    // Nothing was drawn, for example by a path without data, so no shape is recorded.
    if (shape.paths.empty()) {
      return;
    }
    const char *id = e->Attribute("id");
    shape.id = id != nullptr ? id : "";
    shape.fill = style.fill;
    shape.stroke = style.stroke;
    // A stroke has a single width, so an uneven scale is averaged: a width of 2 under scale(2, 8)
    // is multiplied by 4, giving 8 pixels or about 2.12 mm at 96 dpi.
    shape.strokeWidth = toFloat(style.strokeWidth * style.transform.scale() * m_ToMm);
    m_Shapes.push_back(std::move(shape));
  }

  double m_Dpi;
  double m_ToMm;
  // Set once by readRoot; the view sizes are in the root's user units and serve as the base for
  // percentages in x and y.
  double m_Width = 0.0, m_Height = 0.0, m_ViewW = 0.0, m_ViewH = 0.0, m_Diagonal = 0.0;
  std::vector<Shape> m_Shapes;
};

} // namespace

namespace {

Paint colorOf(const std::string &raw)
{
  Paint paint;
  const std::string value = trim(raw);
  if (value.empty() || value == "none" || value.compare(0, 4, "url(") == 0) {
    // The paint is returned before isColor is set, the result shared by "none", references and
    // values that cannot be read.
    return paint;
  }
  if (value[0] == '#') {
    const std::string hex = value.substr(1);
    int d[6];
    // Fills d only as far as there are digits; it is read below just for lengths of 3 and 6, where
    // all the entries needed are set.
    for (size_t i = 0; i < hex.size() && i < 6; ++i) {
      d[i] = hexDigit(hex[i]);
      if (d[i] < 0) {
        return paint;
      }
    }
    if (hex.size() == 3) {
      // Multiplying by 17 doubles the digit, so "#f80" becomes 255, 136, 0, the same as "#ff8800".
      paint.r = uint8_t(d[0] * 17);
      paint.g = uint8_t(d[1] * 17);
      paint.b = uint8_t(d[2] * 17);
    } else if (hex.size() == 6) {
      paint.r = uint8_t(d[0] * 16 + d[1]);
      paint.g = uint8_t(d[2] * 16 + d[3]);
      paint.b = uint8_t(d[4] * 16 + d[5]);
    } else {
      return paint;
    }
    paint.isColor = true;
    return paint;
  }
  if (value.compare(0, 4, "rgb(") == 0) {
    const char *p = value.c_str() + 4;
    double c[3];
    for (int i = 0; i < 3; ++i) {
      if (!readNumber(p, c[i])) {
        return paint;
      }
      skipSeparators(p);
      // Each component may be a percentage on its own: 50% gives 127.5, which clampByte rounds to
      // 128.
      if (*p == '%') {
        c[i] = c[i] * 255.0 / 100.0;
        ++p;
      }
    }
    paint.r = clampByte(c[0]);
    paint.g = clampByte(c[1]);
    paint.b = clampByte(c[2]);
    paint.isColor = true;
    return paint;
  }
  std::string lower = value;
  for (char &ch : lower) {
    ch = char(std::tolower(static_cast<unsigned char>(ch)));
  }
  for (const NamedColor &named : k_Colors) {
    if (lower == named.name) {
      paint.r = named.r;
      paint.g = named.g;
      paint.b = named.b;
      paint.isColor = true;
      return paint;
    }
  }
  return paint;
}

} // namespace

Paint parseColor(const std::string &value)
{
  try {
    return colorOf(value);
  } catch (const OutOfRange &e) {
    // Called outside the reading of an element, so there is no position to report and the value
    // itself is quoted instead.
    throw Cadmo::Errors::Fatal("SVG - the number '%s' is not finite (colour '%s')", e.number.c_str(), value.c_str());
  }
}

Drawing parseSvg(const std::string &text, float dpi)
{
  // The negated comparison refuses NaN as well as zero and negative values.
  if (!(dpi > 0.0f) || !std::isfinite(dpi)) {
    throw Cadmo::Errors::Fatal("SVG - the resolution must be a positive number of dots per inch");
  }
  // Read whole or refused: what stands beside the root, a comment never
  // closed or a NUL byte would lose the rest in silence.
  std::string prepared = text;
  // Runs on a copy before parsing; an empty result means the text may be parsed, otherwise it
  // holds the reason for the refusal.
  const std::string refusal =
      Cadmo::CppHelpers::prepareXmlText(prepared, Cadmo::CppHelpers::XmlTopLevel::OneRoot, "a drawing");
  if (!refusal.empty()) {
    throw Cadmo::Errors::Fatal("SVG - %s", refusal.c_str());
  }
  TiXmlDocument doc;
  Cadmo::CppHelpers::parseXmlText(doc, prepared, true);
  if (doc.Error()) {
    throw Cadmo::Errors::Fatal("SVG - not a valid XML document: %s (row %d)", doc.ErrorDesc(), doc.ErrorRow());
  }
  TiXmlElement *root = doc.RootElement();
  // A missing root gives an empty tag and fails the test below, so Reader never receives a null
  // element.
  std::string tag = root != nullptr ? root->ValueStr() : std::string();
  const size_t colon = tag.find(':');
  if (colon != std::string::npos) {
    tag = tag.substr(colon + 1);
  }
  if (tag != "svg") {
    throw Cadmo::Errors::Fatal("SVG - the document has no svg root element");
  }
  return Reader(dpi).read(root);
}

} // namespace Svg
} // namespace Cadmo
