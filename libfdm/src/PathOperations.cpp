// The geometry operations of Path: append, subdivide, rotateStart, and the
// reversal of a list of paths. Per-vertex values stay with their vertices.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Cadmo/Errors/Assert.h"

#include "Path.h"

namespace {

// Repeats the names that Path.cpp lists in c_PathAttributeNames; a new built-in attribute has to
// be added in both places, or append would compare its stale table copy as if it were custom.
bool isBuiltinPathAttribute(const std::string &name)
{
  return name == "flow_multiplier" || name == "speed_multiplier";
}

bool isBuiltinPerVertexAttribute(const std::string &name)
{
  return name == "flow_multiplier" || name == "zoffset" || name == "slopeA" || name == "slopeB" || name == "slopeC";
}

// Appends 'other' (other.size() == otherCount or empty) to 'mine'
// (mine.size() == myCount or empty); an array only one side carries is
// completed with 'neutral'.
template <typename T>
void appendValues(std::vector<T> &mine, size_t myCount, const std::vector<T> &other, size_t otherCount, T neutral)
{
  // With both sides empty the array must stay empty, meaning no values. Otherwise the gap is
  // filled: an empty 'mine' with myCount 3, other {5, 6} and neutral 0 gives {0, 0, 0, 5, 6}.
  if (mine.empty() && other.empty()) {
    return;
  }
  if (mine.empty()) {
    mine.assign(myCount, neutral);
  }
  if (other.empty()) {
    mine.insert(mine.end(), otherCount, neutral);
  } else {
    mine.insert(mine.end(), other.begin(), other.end());
  }
}

} // namespace

// Holds only between operations: while an array or the outline is being replaced the sizes differ,
// so callers check before they start or after everything has been updated.
void Path::checkPerVertexArrays()
{
  for (const std::vector<double> &a : m_PerVertexAttribValues) {
    CADMO_ASSERT(a.empty() || a.size() == m_Outline.size());
  }
  CADMO_ASSERT(m_ZOffset.empty() || m_ZOffset.size() == m_Outline.size());
  CADMO_ASSERT(m_Flow.empty() || m_Flow.size() == m_Outline.size());
  CADMO_ASSERT(m_SlopeA.empty() || m_SlopeA.size() == m_Outline.size());
  CADMO_ASSERT(m_SlopeB.empty() || m_SlopeB.size() == m_Outline.size());
  CADMO_ASSERT(m_SlopeC.empty() || m_SlopeC.size() == m_Outline.size());
}

void Path::append(const Path &other)
{
  // Custom attributes must match; the built-in entries of the tables are
  // construction-time copies, never compared.
  for (const auto &attrb : other.m_Attribs) {
    if (isBuiltinPathAttribute(attrb.first)) {
      continue;
    }
    if (m_Attribs.count(attrb.first) == 0) {
      CADMO_ASSERT(false);
    }
    // The two paths may number the same attribute differently, so each value is looked up through
    // its own path's index.
    CADMO_ASSERT(m_AttribValues.at(m_Attribs.at(attrb.first)) == other.m_AttribValues.at(attrb.second));
  }
  for (const auto &attrb : other.m_PerVertexAttribs) {
    if (!isBuiltinPerVertexAttribute(attrb.first) && m_PerVertexAttribs.count(attrb.first) == 0) {
      CADMO_ASSERT(false);
    }
  }

  // Both counts are taken before anything grows; the filling below needs the old lengths.
  const size_t myCount = m_Outline.size();
  const size_t otherCount = other.m_Outline.size();

  // Inner vectors of the table, matched by name (built-in copies included).
  for (const auto &attrb : m_PerVertexAttribs) {
    std::vector<double> &mine = m_PerVertexAttribValues.at(attrb.second);
    const auto found = other.m_PerVertexAttribs.find(attrb.first);
    static const std::vector<double> none;
    // A name the other path does not have is treated as an empty array, so its vertices receive
    // the neutral value.
    const std::vector<double> &theirs =
      found == other.m_PerVertexAttribs.end() ? none : other.m_PerVertexAttribValues.at(found->second);
    const double neutral = attrb.first == "flow_multiplier" ? 1.0 : 0.0;
    if (mine.empty() && theirs.empty()) {
      continue;
    }
    appendValues(mine, myCount, theirs, otherCount, neutral);
  }

  appendValues(m_Flow, myCount, other.m_Flow, otherCount, 1.0f);
  appendValues(m_ZOffset, myCount, other.m_ZOffset, otherCount, 0.0);
  appendValues(m_SlopeA, myCount, other.m_SlopeA, otherCount, 0.0);
  appendValues(m_SlopeB, myCount, other.m_SlopeB, otherCount, 0.0);
  appendValues(m_SlopeC, myCount, other.m_SlopeC, otherCount, 0.0);
  m_Outline.insert(m_Outline.end(), other.m_Outline.begin(), other.m_Outline.end());

  checkPerVertexArrays();
}

void Path::subdivide(double step)
{
  // The negated comparison also rejects a NaN step. Ruling out an empty outline keeps n - 1 below
  // from wrapping around.
  if (!(step > 0.0) || !std::isfinite(step) || m_Outline.empty()) {
    return;
  }
  checkPerVertexArrays();

  // Piece count per segment; one that does not fit 32 bits leaves the path as it is.
  const size_t n = m_Outline.size();
  std::vector<int32_t> pieces(n - 1);
  // Starts at 1 for the last vertex, which no segment contributes.
  size_t total = 1;
  for (size_t i = 0; i + 1 < n; ++i) {
    // Subtracting as doubles avoids the overflow that 32-bit differences of distant points could
    // cause.
    const double dx = double(m_Outline[i + 1][0]) - double(m_Outline[i][0]);
    const double dy = double(m_Outline[i + 1][1]) - double(m_Outline[i][1]);
    const double m = std::floor(std::sqrt(dx * dx + dy * dy) / step);
    // All counts are worked out before the path is touched, so returning here leaves nothing half
    // done.
    if (!(m <= double(std::numeric_limits<int32_t>::max()))) {
      return;
    }
    pieces[i] = static_cast<int32_t>(m);
    // A segment shorter than step has 0 pieces but still contributes its start vertex.
    total += std::max<size_t>(1, pieces[i]);
  }
  if (total == n) {
    return; // no segment is cut
  }

  std::vector<v2i> outline;
  outline.reserve(total);
  for (size_t i = 0; i + 1 < n; ++i) {
    const v2i &a = m_Outline[i];
    const v2i &b = m_Outline[i + 1];
    outline.push_back(a);
    const int32_t m = pieces[i];
    const double dx = double(b[0]) - double(a[0]);
    const double dy = double(b[1]) - double(a[1]);
    // Inserts m - 1 vertices. A segment from x = 0 to 10 with step 3 has floor(3.33) = 3 pieces,
    // giving new vertices at round(3.33) = 3 and round(6.67) = 7. Pieces are thus never shorter
    // than step, apart from rounding.
    for (int32_t j = 1; j < m; ++j) {
      outline.emplace_back(static_cast<int32_t>(std::round(double(a[0]) + dx * j / m)),
                           static_cast<int32_t>(std::round(double(a[1]) + dy * j / m)));
    }
  }
  outline.push_back(m_Outline[n - 1]);

  forEachPerVertexArray([&](auto &array) {
    if (array.empty()) {
      return;
    }
    using T = typename std::decay_t<decltype(array)>::value_type;
    std::vector<T> values;
    values.reserve(total);
    // Walks the same piece counts as the outline loop, so each array ends with exactly 'total'
    // values. Original vertices keep their exact value; only inserted ones are interpolated.
    for (size_t i = 0; i + 1 < n; ++i) {
      const double a = array[i];
      const double b = array[i + 1];
      values.push_back(array[i]);
      const int32_t m = pieces[i];
      for (int32_t j = 1; j < m; ++j) {
        values.push_back(static_cast<T>(a + (b - a) * (double(j) / m)));
      }
    }
    values.push_back(array[n - 1]);
    array.swap(values);
  });
  m_Outline.swap(outline);

  checkPerVertexArrays();
}

void Path::rotateStart(int k)
{
  CADMO_ASSERT(isCyclic());
  // k may name the closing vertex, which already starts the same loop.
  CADMO_ASSERT(k >= 0 && k < (int)m_Outline.size());
  if (k == (int)m_Outline.size() - 1) {
    return;
  }
  auto rotate = [k](auto &array) {
    if (array.empty()) {
      return;
    }
    // The closing element repeats the first, so it is dropped, the rest rotated, and the new first
    // repeated: A B C A with k = 1 becomes A B C, then B C A, then B C A B. In a per-vertex array
    // the closing vertex's own value is lost and replaced by that of the new first vertex.
    array.pop_back();
    if (k != 0) {
      std::rotate(array.begin(), array.begin() + k, array.end());
    }
    array.push_back(array.front());
  };
  rotate(m_Outline);
  forEachPerVertexArray(rotate);
  checkPerVertexArrays();
}

void reversePaths(std::vector<Path::Ptr> &paths)
{
  // A separate pass, so that a null entry is found before the list or any path has been altered.
  for (const Path::Ptr &path : paths) {
    Path::Ptr::checkValid(path.raw());
  }
  std::reverse(paths.begin(), paths.end());
  for (const Path::Ptr &path : paths) {
    // A path listed twice would be reversed twice and end up in its old direction, so entries
    // should be distinct.
    std::reverse(path->m_Outline.begin(), path->m_Outline.end());
    // Only the order of the values changes; slopes and offsets keep their sign.
    path->forEachPerVertexArray([](auto &array) { std::reverse(array.begin(), array.end()); });
    path->m_Reversed = !path->m_Reversed;
  }
}
