#include "CSGTree_implicit.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <regex>
#include <sstream>

using Cadmo::Math::v3f;

CSGTree_implicit::CSGTree_implicit(const Box &domain, const std::string &code) : m_Code(code)
{
  m_Domain.mins = v3f(FLT_MAX, FLT_MAX, FLT_MAX);
  m_Domain.maxs = v3f(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  m_Domain = domain;
}

CSGTree_implicit::~CSGTree_implicit() = default;

void CSGTree_implicit::copyInto(CSGTree_implicit &copy) const
{
  copy.m_Progressive = m_Progressive;
  copy.m_ShaderFailed = m_ShaderFailed;
  copy.m_ShaderError = m_ShaderError;
  copy.m_Booleans = m_Booleans;
  copy.m_Scalars = m_Scalars;
  copy.m_Vectors = m_Vectors;
  copy.m_Matrices = m_Matrices;
  copy.m_Volumes = m_Volumes;
  copy.m_Textures = m_Textures;
  copy.setTransform(m_Transform);
}

CSGTree *CSGTree_implicit::clone() const
{
  CSGTree_implicit *copy = new CSGTree_implicit(m_Domain, m_Code);
  copyInto(*copy);
  return copy;
}

std::string CSGTree_implicit::typeTag() const
{
  return "<implicit>";
}

CSGTree::Box CSGTree_implicit::bbox() const
{
  return transformBox(m_Transform, m_Domain);
}

void CSGTree_implicit::setShaderError(const std::string &text, bool failed)
{
  m_ShaderError = text;
  m_ShaderFailed = failed;
}

std::string CSGTree_implicit::volumeCacheKey(const std::string &name, const CSGTree_volume &volume)
{
  return name + "@" + volume.uniqueId().toString();
}

std::string CSGTree_implicit::hash() const
{
  // The default float form of a stream: six significant digits.
  std::ostringstream os;
  os << m_Code;
  os << "(" << m_Domain.mins[0] << "," << m_Domain.mins[1] << "," << m_Domain.mins[2] << ")";
  os << "(" << m_Domain.maxs[0] << "," << m_Domain.maxs[1] << "," << m_Domain.maxs[2] << ")";
  for (const auto &[name, v] : m_Booleans) {
    os << name << "=" << (v ? "true" : "false") << "_";
  }
  for (const auto &[name, v] : m_Scalars) {
    os << name << "=" << v << "_";
  }
  for (const auto &[name, v] : m_Vectors) {
    os << name << "=vec3(" << v[0] << "," << v[1] << "," << v[2] << ")_";
  }
  for (const auto &[name, m] : m_Matrices) {
    os << name << "=mat4(";
    // Column by column, the order of GLSL's mat4 constructor.
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) {
        os << m[4 * r + c] << (c == 3 && r == 3 ? "" : ",");
      }
    }
    os << ")_";
  }
  for (const auto &[name, v] : m_Volumes) {
    // The volume's own key is empty: its identifier tells volumes apart.
    os << name << "=" << v->hash() << "@" << v->uniqueId().toString() << "_";
  }
  for (const auto &[name, t] : m_Textures) {
    os << name << "=" << t.glName << "_";
  }
  return os.str();
}

namespace {

size_t countLineBreaks(const std::string &s, size_t end)
{
  size_t n = 0;
  for (size_t i = 0; i < end && i < s.size(); ++i) {
    n += s[i] == '\n' ? 1 : 0;
  }
  return n;
}

const std::regex &lineReference()
{
  static const std::regex re("0[\\(|:]([0-9]+)(?::|\\)|\\([0-9]+\\):)", std::regex::ECMAScript | std::regex::optimize);
  return re;
}

} // namespace

std::string CSGTree_implicit::mapShaderErrors(const std::string &log, const std::string &source,
                                              const std::string &code)
{
  const size_t marker = source.find("// explicit or implicit");
  const long long M = static_cast<long long>(countLineBreaks(source, marker == std::string::npos ? source.size() : marker)) + 1;
  // The lines that hold the code: after a final line break the next line is
  // the program's own.
  const long long N = static_cast<long long>(countLineBreaks(code, code.size())) + 1 -
                      ((!code.empty() && code.back() == '\n') ? 1 : 0);
  const std::regex &re = lineReference();

  // Compilers differ in what they write around the messages: drop the three
  // leading lines and the part after the last line break only when they hold no
  // line reference (a log of errors alone loses nothing).
  std::string rest = log;
  for (int i = 0; i < 3; ++i) {
    const size_t eol = rest.find('\n');
    if (eol == std::string::npos) {
      break;
    }
    const std::string line = rest.substr(0, eol);
    if (std::regex_search(line, re)) {
      break;
    }
    rest.erase(0, eol + 1);
  }
  const size_t last = rest.rfind('\n');
  if (last != std::string::npos && !std::regex_search(rest.begin() + long(last), rest.end(), re)) {
    rest.erase(last);
  }

  std::string result;
  std::smatch m;
  auto begin = rest.cbegin();
  while (std::regex_search(begin, rest.cend(), m, re)) {
    result.append(m.prefix().first, m.prefix().second);
    // A line of the program around the code (before it, or past its last
    // line, as line numbers past any integer) is no line of the code.
    const std::string digits = m[1].str();
    const long long L = digits.size() > 12 ? LLONG_MAX / 2 : std::stoll(digits);
    const long long l = L - M;
    result += (l >= 1 && l <= N) ? "(" + std::to_string(l) + ")" : std::string("(library)");
    begin = m.suffix().first;
  }
  result.append(begin, rest.cend());
  return result;
}

// ---- solid ----

CSGTree_implicit_solid::CSGTree_implicit_solid(const Box &domain, const std::string &code)
    : CSGTree_implicit(domain, code)
{
}

CSGTree *CSGTree_implicit_solid::clone() const
{
  CSGTree_implicit_solid *copy = new CSGTree_implicit_solid(m_Domain, m_Code);
  copyInto(*copy);
  copy->m_Step = m_Step;
  copy->m_SolidThreshold = m_SolidThreshold;
  return copy;
}

std::string CSGTree_implicit_solid::typeTag() const
{
  return "<implicit_solid>";
}

std::string CSGTree_implicit_solid::hash() const
{
  char steps[256];
  std::snprintf(steps, sizeof(steps), "%f_%f_%f", double(m_Step[0]), double(m_Step[1]), double(m_Step[2]));
  return CSGTree_implicit::hash() + steps;
}
