// CellularMap: extracts the borders between the regions of a labelled pixel
// image as chains of unit steps along pixel edges (grid units: pixel (x, y)
// spans grid points (x, y) to (x + 1, y + 1), rows growing downwards).
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array2D.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class CellularMap
{
public:
  // Edge codes, one unit step each.
  enum EdgeCode : uint8_t {
    e_Up = 1,    // (0, -1)
    e_Down = 2,  // (0, +1)
    e_Left = 3,  // (-1, 0)
    e_Right = 4, // (+1, 0)
  };

  // One border chain between the labels lbl_A < lbl_B; the smaller label lies
  // left of every step (rows down). end = start + the sum of the steps.
  struct Path
  {
    int32_t lbl_A = 0;
    int32_t lbl_B = 0;
    std::deque<uint8_t> edges;
    v2i start = v2i(0, 0);
    v2i end = v2i(0, 0);
  };

  // With 'relaxedMatch', an open chain is continued on lbl_A alone.
  explicit CellularMap(bool relaxedMatch = false);

  // Sweeps the labelling (once per map) and fills m_Paths. Images of one row
  // or one column are handled; an empty image gives no chain.
  template <typename T_Init, typename T_Check>
  void compute(const Cadmo::Memory::Array::Array2D<int32_t, T_Init, T_Check> &labelling)
  {
    compute(labelling.raw(), int(labelling.xsize()), int(labelling.ysize()));
  }
  // The same over xsize * ysize labels, x fastest.
  void compute(const int32_t *labels, int xsize, int ysize);

  // The memory of a sweep, told to its caller: before the table of chains
  // grows, the most bytes the map holds until it grows again (its chains,
  // their steps and its working tables). A reserve that throws ends the
  // sweep; the map then holds what it made so far.
  using Reserve = std::function<void(uint64_t bytes)>;
  void compute(const int32_t *labels, int xsize, int ysize, const Reserve &reserve);

  // The step of an edge code.
  static v2i edgeVector(int code);

  // Index 0 is a placeholder; chains merged into others have no edges left.
  std::vector<Path> m_Paths;

private:
  using Slots = std::array<int, 4>;

  bool sweepColumn(const int32_t *labels);
  int findOpen(const std::vector<Slots> &slots, int y, int32_t a, int32_t b) const;
  static void addSlot(std::vector<Slots> &slots, int y, int path);
  static void removeSlot(std::vector<Slots> &slots, int y, int path);
  int newPath(int32_t a, int32_t b, int x, int y, int code);
  void prependEdge(int path, int code);
  void appendEdge(int path, int code);
  void mergeJoins();

  // The bytes a table of 'capacity' chains and everything else the map holds
  // take at most, while the table grows from 'previous'.
  uint64_t heldBytes(uint64_t capacity, uint64_t previous) const;

  std::vector<std::pair<int, int>> m_Joins;
  const Reserve *m_Reserve = nullptr;
  // The steps of all chains and the sweep's slots, in bytes.
  uint64_t m_FixedBytes = 0;
  std::vector<Slots> m_Previous;
  std::vector<Slots> m_Current;
  int m_XSize = 0;
  int m_YSize = 0;
  int m_Column = -1;
  bool m_RelaxedMatch = false;
};
