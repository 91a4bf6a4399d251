#include "CSGTree_volume.h"

#include "Cadmo/Geometry/TransformBox.h"

using Cadmo::Math::v3f;

CSGTree_volume::CSGTree_volume(const v3f &voxelSize, float threshold, const GridPtr &grid)
    : CSGTree_volume(voxelSize, threshold, grid, grid)
{
}

CSGTree_volume::CSGTree_volume(const v3f &voxelSize, float threshold, const GridPtr &source, const GridPtr &current)
    : m_VoxelSize(voxelSize), m_Threshold(threshold), m_CurrentGrid(current), m_SourceGrid(source)
{
  const VoxelGrid &g = *m_SourceGrid;
  m_Box.mins = v3f(0.0f, 0.0f, 0.0f);
  m_Box.maxs = v3f(float(g.width) * voxelSize[0], float(g.height) * voxelSize[1], float(g.depth) * voxelSize[2]);
}

CSGTree_volume::~CSGTree_volume() = default;

CSGTree *CSGTree_volume::clone() const
{
  CSGTree_volume *copy = new CSGTree_volume(m_VoxelSize, m_Threshold, m_SourceGrid, m_CurrentGrid);
  copy->setTransform(m_Transform);
  return copy;
}

std::string CSGTree_volume::typeTag() const
{
  return "<volume>";
}

CSGTree::Box CSGTree_volume::bbox() const
{
  return transformBox(m_Transform, m_Box);
}
