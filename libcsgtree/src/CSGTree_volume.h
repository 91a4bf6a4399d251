// CSGTree_volume: a leaf of byte voxels placed by the node's transform. Its own
// frame spans [0, dims * voxel size] of the source grid (millimetres). The
// grids are shared with every clone; threshold and flag belong to the node.
#pragma once

#include "CSGTree.h"
#include "VoxelGrid.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

class CSGTree_volume : public CSGTree
{
public:
  using GridPtr = Cadmo::Memory::Pointer::AutoPtr<VoxelGrid>;
  // The bytes of a distance field: 128 on the surface and this many steps a
  // scene unit, fewer inside, more outside (clamped to 0 and 255).
  static constexpr float e_DistanceBytesPerUnit = 32.0f;

  // The grid serves as source and current grid.
  CSGTree_volume(const Cadmo::Math::v3f &voxelSize, float threshold, const GridPtr &grid);
  CSGTree_volume(const Cadmo::Math::v3f &voxelSize, float threshold, const GridPtr &source, const GridPtr &current);
  ~CSGTree_volume() override;

  // Shares both grids; progressive rendering on whatever this node's flag.
  CSGTree *clone() const override;
  std::string typeTag() const override;
  Box bbox() const override;

  const Cadmo::Math::v3f &voxelSize() const { return m_VoxelSize; }
  // The extent in the node's own frame.
  const Box &box() const { return m_Box; }
  float threshold() const { return m_Threshold; }
  // Sets the threshold only.
  void setThresholdValue(float t) { m_Threshold = t; }
  // Sets the threshold and fills every enclosed empty region of the source
  // grid: of the empty voxels (byte >= t * 255) only the largest 6-connected
  // region stays empty. The result is a new current grid; the source is kept.
  // Progress on the console's progress line.
  void setThreshold(float t);
  bool progressiveRendering() const { return m_ProgressiveRendering; }
  void setProgressiveRendering(bool on) { m_ProgressiveRendering = on; }
  const GridPtr &currentGrid() const { return m_CurrentGrid; }
  const GridPtr &sourceGrid() const { return m_SourceGrid; }

private:
  Cadmo::Math::v3f m_VoxelSize;
  Box m_Box;
  float m_Threshold;
  bool m_ProgressiveRendering = true;
  GridPtr m_CurrentGrid;
  GridPtr m_SourceGrid;
};
