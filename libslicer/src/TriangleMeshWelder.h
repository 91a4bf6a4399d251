// TriangleMeshWelder: positions (mm) welded within a tolerance (mm) on every
// axis, in the order they come: each takes a welded position within the
// tolerance of it, or becomes one. Among several it takes the first one met
// as if the positions were filed in cells of eight times the tolerance, the
// vertex looking in its own cell and in the neighbours it lies within the
// tolerance of (by x, then y, then z, from below), in a cell the newest
// position first (the order). They are filed in larger cells, shifted off
// round coordinates, so that a vertex looks in fewer (coordinates written
// round, as 2.0 mm, lie on the faces of the order's cells): it takes the
// same position. A cell's slot holds a tag of its hash, its entry the cell
// and its newest position, each position the next one of its cell (a
// look-up touches few cache lines: the vertices of a mesh strewn about, as
// loose triangles, are each in a cell of their own).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class TriangleMeshWelder
{
  using Cell = std::array<int64_t, 3>;

public:
  // 'n': about how many positions; 'filing': the cells' size in tolerances
  // (8 or more: the larger, the fewer cells a vertex looks in and the more
  // positions a cell holds where they lie dense).
  TriangleMeshWelder(size_t n, double tolerance, double filing) : m_Tolerance(tolerance), m_Filing(filing * tolerance)
  {
    size_t size = 16;
    while (size < 2 * n + 2) {
      size *= 2;
    }
    m_Slots.assign(size, Slot{});
    m_Cells.reserve(n);
    m_Nodes.reserve(n);
  }

  // The welded position that 'p' takes, or the new one appended to
  // 'positions' (which holds the positions this welder made, in order).
  uint32_t weld(const float *p, std::vector<std::array<float, 3>> &positions)
  {
    // Where the order looks, and the cells the positions it may take are
    // filed in.
    int64_t oc[3];
    int olo[3], ohi[3];
    const bool far = orderCell(p, oc, olo, ohi);
    int64_t c[3];
    int lo[3], hi[3];
    filingCell(p, c, lo, hi);
    if (2 * (m_Cells.size() + 1) > m_Slots.size()) {
      grow();
    }
    // The slot of the vertex's own cell, found on the way (or the free slot
    // it takes); the position taken, and its rank in the order (the cell
    // looked in, 0 to 26).
    size_t own = SIZE_MAX;
    int32_t taken = -1;
    int rank = 27;
    for (int dx = lo[0]; dx <= hi[0]; ++dx) {
      for (int dy = lo[1]; dy <= hi[1]; ++dy) {
        for (int dz = lo[2]; dz <= hi[2]; ++dz) {
          const size_t slot = findSlot(Cell{c[0] + dx, c[1] + dy, c[2] + dz});
          if (dx == 0 && dy == 0 && dz == 0) {
            own = slot;
          }
          const int32_t id = m_Slots[slot].entry;
          if (id < 0) {
            continue;
          }
          for (int32_t v = m_Cells[size_t(id)].newest; v >= 0; v = m_Nodes[size_t(v)].next) {
            const float *q = m_Nodes[size_t(v)].p;
            if (!(far ? (q[0] == p[0] && q[1] == p[1] && q[2] == p[2])
                      : (std::fabs(double(q[0]) - double(p[0])) <= m_Tolerance &&
                         std::fabs(double(q[1]) - double(p[1])) <= m_Tolerance &&
                         std::fabs(double(q[2]) - double(p[2])) <= m_Tolerance))) {
              continue;
            }
                    int64_t qc[3];
            int unused[6];
            orderCell(q, qc, unused, unused + 3);
            int r = 0;
            for (int a = 0; a < 3 && r >= 0; ++a) {
              const int64_t d = qc[a] - oc[a];
              r = d < olo[a] || d > ohi[a] ? -1 : 3 * r + int(d + 1);
            }
            if (r >= 0 && (r < rank || (r == rank && v > taken))) {
              taken = v;
              rank = r;
            }
          }
        }
      }
    }
    if (taken >= 0) {
      return uint32_t(taken);
    }
    const uint32_t v = uint32_t(positions.size());
    positions.push_back({p[0], p[1], p[2]});
    Slot &s = m_Slots[own];
    if (s.entry < 0) {
      s.entry = int32_t(m_Cells.size());
      s.tag = tagOf(hashOf(Cell{c[0], c[1], c[2]}));
      m_Cells.push_back({{c[0], c[1], c[2]}, -1});
    }
    Entry &e = m_Cells[size_t(s.entry)];
    m_Nodes.push_back({{p[0], p[1], p[2]}, e.newest});
    e.newest = int32_t(v);
    return v;
  }

private:
  // The order's cell of a position, and its neighbours (-1, 0 or 1 on each
  // axis) looked in; true when a coordinate lies beyond what a cell number
  // holds (the cell numbers from there on are 0, no neighbour is looked in,
  // and positions are taken only when equal).
  bool orderCell(const float *p, int64_t c[3], int lo[3], int hi[3]) const
  {
    const double cell = 8.0 * m_Tolerance;
    bool far = false;
    for (int a = 0; a < 3; ++a) {
      const double q = double(p[a]) / cell;
      far = far || !(std::fabs(q) < 1e15);
      const double fl = far ? 0.0 : std::floor(q);
      c[a] = int64_t(fl);
      const double f = (q - fl) * cell;
      lo[a] = !far && f < m_Tolerance ? -1 : 0;
      hi[a] = !far && cell - f < m_Tolerance ? 1 : 0;
    }
    if (far) {
      std::fill(lo, lo + 3, 0);
      std::fill(hi, hi + 3, 0);
    }
    return far;
  }
  // The filing cell of a position, and the neighbours that hold every
  // position within the tolerance of it (a hair more: the rounding of the
  // cell's numbers).
  void filingCell(const float *p, int64_t c[3], int lo[3], int hi[3]) const
  {
    // Shifted by an irrational share of a cell.
    constexpr double shift = 0.3819660112501051;
    bool far = false;
    for (int a = 0; a < 3; ++a) {
      const double q = double(p[a]) / m_Filing + shift;
      far = far || !(std::fabs(q) < 1e15);
      const double fl = far ? 0.0 : std::floor(q);
      c[a] = int64_t(fl);
      const double f = (q - fl) * m_Filing;
      const double margin = m_Tolerance + 1e-12 * (std::fabs(double(p[a])) + m_Filing);
      lo[a] = !far && f < margin ? -1 : 0;
      hi[a] = !far && m_Filing - f < margin ? 1 : 0;
    }
    if (far) {
      std::fill(lo, lo + 3, 0);
      std::fill(hi, hi + 3, 0);
    }
  }

  struct Slot
  {
    uint32_t tag = 0;
    int32_t entry = -1;
  };
  struct Entry
  {
    Cell cell;
    int32_t newest;
  };
  struct Node
  {
    float p[3];
    int32_t next;
  };

  static uint64_t hashOf(const Cell &k)
  {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int64_t v : k) {
      h ^= uint64_t(v);
      h ^= h >> 33;
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 33;
    }
    return h;
  }
  static uint32_t tagOf(uint64_t h) { return uint32_t(h >> 32); }

  // The slot holding the cell, or the free slot where it would go.
  size_t findSlot(const Cell &k) const
  {
    const uint64_t h = hashOf(k);
    const uint32_t tag = tagOf(h);
    const size_t mask = m_Slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot &s = m_Slots[i];
      if (s.entry < 0) {
        return i;
      }
      if (s.tag == tag) {
        const Cell &q = m_Cells[size_t(s.entry)].cell;
        if (q[0] == k[0] && q[1] == k[1] && q[2] == k[2]) {
          return i;
        }
      }
    }
  }

  void grow()
  {
    size_t size = m_Slots.empty() ? 16 : 2 * m_Slots.size();
    while (size < 2 * (m_Cells.size() + 1)) {
      size *= 2;
    }
    m_Slots.assign(size, Slot{});
    const size_t mask = size - 1;
    for (size_t id = 0; id < m_Cells.size(); ++id) {
      const uint64_t h = hashOf(m_Cells[id].cell);
      size_t i = h & mask;
      while (m_Slots[i].entry >= 0) {
        i = (i + 1) & mask;
      }
      m_Slots[i] = Slot{tagOf(h), int32_t(id)};
    }
  }

  double m_Tolerance;
  double m_Filing; // mm
  std::vector<Slot> m_Slots;
  std::vector<Entry> m_Cells;
  std::vector<Node> m_Nodes;
};
