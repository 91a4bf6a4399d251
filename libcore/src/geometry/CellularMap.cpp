/*
 * Traces the borders between differently labelled cells of a grid as chains of unit steps along
 * the cell edges. A sweep goes through the columns from left to right and holds, for each grid
 * row, the chains that can still grow there, in one slot table for the left side of the column and
 * one for its right side. Each border step extends such a chain, starts a new one, or links two,
 * which is only noted as a join. After the last column, the noted joins are carried out by
 * concatenating step lists. Borders with the outside are not traced, so a chain may stay open at
 * the map's edge.
 */
#include "geometry/CellularMap.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>

// Record 0 is a placeholder, so that index 0 can mean an empty slot or no chain found.
CellularMap::CellularMap(bool relaxedMatch) : m_RelaxedMatch(relaxedMatch) { m_Paths.emplace_back(); }

// Grid rows count downwards, so up is -1 in y.
v2i CellularMap::edgeVector(int code)
{
  switch (code) {
  case e_Up:
    return v2i(0, -1);
  case e_Down:
    return v2i(0, 1);
  case e_Left:
    return v2i(-1, 0);
  case e_Right:
    return v2i(1, 0);
  default:
    CADMO_ASSERT(false);
    return v2i(0, 0);
  }
}

namespace {

// What a chain holds beside its record, as the allocator's chunks: the step
// list's map of 8 pointers and first node of 512 bytes.
constexpr uint64_t ChainListBytes = 80 + 528;
// A step: its byte in a node of 512 (with the node's share of the map), and
// once more while joined chains are concatenated.
constexpr uint64_t StepBytes = 3;

} // namespace

// Runs the plain sweep, but has reserve called with an estimate of the bytes held each time the
// chain table is about to grow.
void CellularMap::compute(const int32_t *labels, int xsize, int ysize, const Reserve &reserve)
{
  if (xsize <= 0 || ysize <= 0) {
    return;
  }
  // Every step lies on a border between two different labels.
  const int64_t xs = xsize;
  // Each cell is compared with its right and lower neighbours only, so a border counts once: the
  // single row 1 1 2 gives one step.
  uint64_t steps = 0;
  for (int64_t y = 0; y < ysize; ++y) {
    const int32_t *row = labels + y * xs;
    for (int64_t x = 0; x < xs; ++x) {
      steps += (x + 1 < xs && row[x] != row[x + 1]) + (y + 1 < ysize && row[x] != row[x + xs]);
    }
  }
  m_FixedBytes = steps * StepBytes + 2 * (uint64_t(ysize) + 1) * sizeof(Slots);
  m_Reserve = &reserve;
  try {
    compute(labels, xsize, ysize);
  } catch (...) {
    // The pointer refers to the caller's object and must not outlive this call, even when the
    // sweep or the callback throws.
    m_Reserve = nullptr;
    throw;
  }
  m_Reserve = nullptr;
}

uint64_t CellularMap::heldBytes(uint64_t capacity, uint64_t previous) const
{
  // The chain records (old and new table while it grows), each chain's list,
  // its join and its entry in the joins' union-find.
  return (capacity + previous) * sizeof(Path) +
         capacity * (ChainListBytes + 3 * sizeof(std::pair<int, int>) + sizeof(int)) + m_FixedBytes;
}

void CellularMap::compute(const int32_t *labels, int xsize, int ysize)
{
  // The sweep needs no second row or column: a strip's borders are all
  // horizontal (one column) or all vertical (one row).
  if (xsize <= 0 || ysize <= 0) {
    return;
  }
  m_XSize = xsize;
  m_YSize = ysize;
  // One more entry than there are cell rows, as ysize cells have ysize + 1 grid rows and the sweep
  // looks at y + 1.
  m_Previous.assign(size_t(ysize) + 1, Slots{0, 0, 0, 0});
  m_Column = 0;
  while (!sweepColumn(labels)) {
  }
  m_Previous.clear();
  m_Previous.shrink_to_fit();
  m_Current.clear();
  m_Current.shrink_to_fit();
  m_Column = -1;
  mergeJoins();
}

// Returns the first chain open at row y with these labels, or 0. Relaxed matching compares the
// smaller label only, so a chain can go on while the larger one changes; its lbl_B stays that of
// its first step.
int CellularMap::findOpen(const std::vector<Slots> &slots, int y, int32_t a, int32_t b) const
{
  for (int p : slots[y]) {
    if (p == 0) {
      break;
    }
    const Path &path = m_Paths[p];
    if (path.lbl_A == a && (m_RelaxedMatch || path.lbl_B == b)) {
      return p;
    }
  }
  return 0;
}

void CellularMap::addSlot(std::vector<Slots> &slots, int y, int path)
{
  CADMO_ASSERT(path != 0);
  for (int &s : slots[y]) {
    if (s == 0) {
      s = path;
      return;
    }
  }
  CADMO_ASSERT(false);
}

// Closes the gap and fills up with zeros, because findOpen stops at the first 0.
void CellularMap::removeSlot(std::vector<Slots> &slots, int y, int path)
{
  Slots &s = slots[y];
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    if (s[k] != path) {
      s[n++] = s[k];
    }
  }
  for (; n < 4; ++n) {
    s[n] = 0;
  }
}

int CellularMap::newPath(int32_t a, int32_t b, int x, int y, int code)
{
  if (m_Reserve != nullptr && m_Paths.size() == m_Paths.capacity()) {
    // The estimate is announced before the memory is taken, so a callback that throws leaves the
    // table as it was.
    const size_t grown = std::max<size_t>(2 * m_Paths.capacity(), 1024);
    (*m_Reserve)(heldBytes(grown, m_Paths.capacity()));
    m_Paths.reserve(grown);
  }
  Path p;
  p.lbl_A = a;
  p.lbl_B = b;
  p.edges.push_back(uint8_t(code));
  switch (code) {
  case e_Right:
    p.start = v2i(x, y);
    p.end = v2i(x + 1, y);
    break;
  case e_Left:
    p.start = v2i(x + 1, y);
    p.end = v2i(x, y);
    break;
  case e_Down:
    p.start = v2i(x, y);
    p.end = v2i(x, y + 1);
    break;
  case e_Up:
    p.start = v2i(x, y + 1);
    p.end = v2i(x, y);
    break;
  default:
    break;
  }
  m_Paths.push_back(std::move(p));
  CADMO_ASSERT(m_Paths.back().end - m_Paths.back().start == edgeVector(code));
  return int(m_Paths.size()) - 1;
}

void CellularMap::prependEdge(int path, int code)
{
  Path &p = m_Paths[path];
  p.edges.push_front(uint8_t(code));
  p.start -= edgeVector(code);
}

void CellularMap::appendEdge(int path, int code)
{
  Path &p = m_Paths[path];
  p.edges.push_back(uint8_t(code));
  p.end += edgeVector(code);
}

// Handles one column and returns true after the last. With rows 1 1 and 1 2, column 0 starts a
// chain going up from (1,2) to (1,1), and column 1 appends a step right to (2,1).
bool CellularMap::sweepColumn(const int32_t *labels)
{
  const int x = m_Column;
  const int64_t xs = m_XSize;
  auto label = [&](int px, int py) { return labels[px + int64_t(py) * xs]; };

  m_Current.assign(size_t(m_YSize) + 1, Slots{0, 0, 0, 0});

  // Horizontal borders inside column x, on grid row y.
  for (int y = 1; y < m_YSize; ++y) {
    const int32_t above = label(x, y - 1), below = label(x, y);
    if (above == below) {
      continue;
    }
    const int32_t a = std::min(above, below), b = std::max(above, below);
    CADMO_ASSERT(a < b);
    // The direction keeps the smaller label on the left of travel, here and for vertical steps. It
    // thus decides whether a step goes on a chain's end or before its start.
    const int code = above < below ? e_Right : e_Left;
    int p = findOpen(m_Previous, y, a, b);
    if (p != 0) {
      if (code == e_Right) {
        appendEdge(p, code);
      } else {
        prependEdge(p, code);
      }
    } else {
      p = newPath(a, b, x, y, code);
    }
    addSlot(m_Current, y, p);
  }

  std::fill(m_Previous.begin(), m_Previous.end(), Slots{0, 0, 0, 0});

  // Vertical borders between columns x and x + 1, on grid column x + 1.
  if (x + 1 < m_XSize) {
    // Top to bottom matters: a step moves the open end to row y + 1, where the next cell's border
    // looks for it.
    for (int y = 0; y < m_YSize; ++y) {
      const int32_t left = label(x, y), right = label(x + 1, y);
      if (left == right) {
        continue;
      }
      const int32_t a = std::min(left, right), b = std::max(left, right);
      const int code = left < right ? e_Up : e_Down;
      const int p = findOpen(m_Current, y, a, b);
      const int q = findOpen(m_Current, y + 1, a, b);
      // The step goes to q and makes it meet p at row y, so neither can grow there any more. When
      // p and q are the same chain, this closes a loop.
      if (p != 0 && q != 0) {
        if (code == e_Up) {
          appendEdge(q, code);
        } else {
          prependEdge(q, code);
        }
        m_Joins.emplace_back(p, q);
        removeSlot(m_Current, y, p);
        removeSlot(m_Current, y + 1, q);
      } else if (p != 0) {
        if (code == e_Up) {
          prependEdge(p, code);
        } else {
          appendEdge(p, code);
        }
        removeSlot(m_Current, y, p);
        // A chain whose ends have met is a finished loop and gets no slot.
        if (m_Paths[p].start != m_Paths[p].end) {
          addSlot(m_Current, y + 1, p);
        }
      } else if (q != 0) {
        if (code == e_Up) {
          appendEdge(q, code);
        } else {
          prependEdge(q, code);
        }
        removeSlot(m_Current, y + 1, q);
        if (m_Paths[q].start != m_Paths[q].end) {
          addSlot(m_Current, y, q);
        }
      } else {
        const int n = newPath(a, b, x + 1, y, code);
        addSlot(m_Current, y, n);
        addSlot(m_Current, y + 1, n);
      }
    }
  }

  std::swap(m_Previous, m_Current);
  m_Column = x + 1;
  return m_Column == m_XSize;
}

// Union-find maps each absorbed chain to the one now holding its steps, as later joins still use
// the old indices. Absorbed records stay in the table with no steps, so indices remain valid.
void CellularMap::mergeJoins()
{
  std::vector<int> parent(m_Paths.size());
  for (size_t i = 0; i < parent.size(); ++i) {
    parent[i] = int(i);
  }
  auto root = [&](int i) {
    int r = i;
    while (parent[r] != r) {
      r = parent[r];
    }
    while (parent[i] != r) { // shorten the walk for later look-ups
      const int next = parent[i];
      parent[i] = r;
      i = next;
    }
    return r;
  };
  // dst's steps followed by src's, kept in dst; moves the shorter list.
  auto concatenate = [&](Path &dst, Path &src) {
    if (src.edges.size() > dst.edges.size()) {
      // After the swap, src holds dst's old steps, which belong in front.
      std::swap(dst.edges, src.edges);
      dst.edges.insert(dst.edges.begin(), src.edges.begin(), src.edges.end());
    } else {
      dst.edges.insert(dst.edges.end(), src.edges.begin(), src.edges.end());
    }
    src.edges.clear();
    src.edges.shrink_to_fit();
    dst.end = src.end;
  };
  for (const auto &[pj, qj] : m_Joins) {
    const int p = root(pj), q = root(qj);
    // Already one chain: a loop closed on itself, or two chains that met at both ends and were
    // merged by the earlier join.
    if (p == q) {
      continue;
    }
    Path &pp = m_Paths[p];
    Path &qp = m_Paths[q];
    if (pp.end == qp.start) {
      concatenate(pp, qp);
      parent[q] = p;
    } else if (qp.end == pp.start) {
      concatenate(qp, pp);
      parent[p] = q;
    } else {
      CADMO_ASSERT(false);
    }
  }
  m_Joins.clear();
}
