// CSGTreeDexelMesher: turns a CSG shape into a triangle-mesh node by drawing
// it into the dexel buffer along the three axes. The shape is classified on a
// cubic voxel grid, every grid edge the surface crosses gets the exact
// crossing from the lists, and the cells next to those edges are meshed by a
// subclass (marching cubes, dual contouring). The work is cut into steps:
// set m_Step to 1 and call mesh until it returns true. Lengths in
// millimetres; needs the OpenGL context, on its thread.
#pragma once

#include "CSGTree.h"
#include "DexelBuffer.h"
#include "SolidGrid.h"
#include "SceneMesh.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "LuaLimits.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

class CSGTreeDexelMesher
{
public:
  // Two neighbouring voxels (A, B), A the lower along their axis.
  typedef std::array<int, 6> t_EdgeKey;
  // The cell whose corners are the centres of voxels (x..x+1, y..y+1, z..z+1).
  typedef std::array<int, 3> t_Cell;

  CSGTreeDexelMesher(const std::string &name, const std::string &title, const std::string &description,
                     int numSteps);
  virtual ~CSGTreeDexelMesher();
  CSGTreeDexelMesher(const CSGTreeDexelMesher &) = delete;
  CSGTreeDexelMesher &operator=(const CSGTreeDexelMesher &) = delete;

  // Runs step m_Step and advances it; true once 'result' is set. Fatal
  // "Unknown step when making mesh" for a step outside 1 to m_NumSteps.
  virtual bool mesh(CSGTree::Holder scene, float vs, CSGTree::Holder &result) = 0;
  // (m_Step - 1) / m_Step during the steps, 0 otherwise.
  virtual float progress();
  // Empties the crossings, the active cells and the outputs.
  virtual void clear() = 0;
  // The mesh of a mesh node; Fatal "[CSGTreeDexelMesher] result is not a
  // mesh" for any other node.
  virtual t_MeshPtr checkResult(CSGTree::Holder result);

  // (A, B) ordered along the axis on which they differ (assertion
  // "delta[2] != 0" for equal voxels).
  static t_EdgeKey orderedEdge(const Cadmo::Math::v3i &A, const Cadmo::Math::v3i &B);
  // Every brush of the tree (walked without recursion) gets 'index'.
  static void setBrushIndex(CSGTree::Holder tree, int index);

  std::string m_Name;
  std::string m_Title;
  std::string m_Description;
  int m_NumSteps;
  int m_Step = 0;
};

// Corner n of a cell as an offset, and the two corners of edge e.
extern const int e_CellCorners[8][3];
extern const int e_CellEdges[12][2];

// Steps 1 to 3, shared by both meshers: set-up, the scan of the three passes
// into the solid grids and the crossings, the active cells. The crossing
// holds a point in voxel coordinates and, for dual contouring, the unit
// normal in voxel axes ((0, 0, 0) when undefined).
class CSGTreeDexelGridMesher : public CSGTreeDexelMesher
{
public:
  struct Crossing
  {
    Cadmo::Math::v3d point;
    Cadmo::Math::v3d normal;
  };

  using CSGTreeDexelMesher::CSGTreeDexelMesher;

  void clear() override;

  // The bytes of a node of the ordered tables holding 'payload' bytes: the
  // tree's links and the allocator's header, in blocks of 16.
  static uint64_t treeNodeBytes(uint64_t payload) { return (32 + payload + 8 + 15) / 16 * 16; }

  // The memory of the tables below (and of the subclasses' outputs), charged
  // to the running script's budget before they grow; first, so that it goes
  // after them.
  LuaMemoryBudget::Charge m_Work;
  int m_Res = 0;
  Cadmo::Math::v3f m_Center = Cadmo::Math::v3f(0, 0, 0);
  float m_BoxSize = 0.0f;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> m_DexelBuffer;
  unsigned m_CubeSize = 0;
  unsigned m_HalfCubeSize = 0;
  std::map<t_EdgeKey, Crossing> m_Crossings;
  SolidGrid m_SolidGrids[3];
  std::set<t_Cell> m_ActiveCells;

protected:
  // Makes the work's charge 'bytes': refused with "not enough memory" when
  // the script's memory limit leaves less.
  void chargeWork(uint64_t bytes);
  // What the solid grids hold now; with the crossings and the active cells.
  uint64_t gridBytes() const;
  uint64_t tableBytes() const;
  // Makes room in a subclass's output list for 'more' items. When the list
  // must grow it moves whole: the old and the new block are charged, with
  // the tables and 'besides' bytes, before it does.
  template <class T> void reserveCharged(std::vector<T> &list, size_t more, uint64_t besides)
  {
    if (list.size() + more > list.capacity()) {
      const size_t room = std::max<size_t>(2 * list.capacity(), 1024);
      chargeWork(tableBytes() + besides + (list.capacity() + room) * sizeof(T));
      list.reserve(room);
    }
  }
  // Step 1; true when it ended with an empty node in 'result'.
  bool setUp(CSGTree::Holder scene, float vs, CSGTree::Holder &result);
  // Step 2. withNormals: the crossings carry the normals of the data words,
  // in double precision (dual contouring).
  void scan(bool withNormals);
  // Step 3.
  void collectActiveCells();
  // Corner values of a cell (+1 inside, -1 outside; the majority of the
  // three grids) and which corners the grids disagree on; returns the case.
  int cornerValues(const t_Cell &c, int value[8], bool ambiguous[8]) const;
  // The crossing of the edge between two voxels, in either order; null when
  // the surface does not cross it.
  const Crossing *findCrossing(const Cadmo::Math::v3i &a, const Cadmo::Math::v3i &b) const;
};
