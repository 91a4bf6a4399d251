/*
 * Implements a leaf that refers to a shared triangle mesh and reports its name, content key and
 * placed bounds.
 */
#include "CSGTree_mesh.h"

#include "Cadmo/Geometry/TransformBox.h"

CSGTree_mesh::CSGTree_mesh(const t_MeshPtr &mesh, const std::string &name, bool option, const std::string &hash)
    : m_Mesh(mesh), m_Name(name), m_Option(option), m_Hash(hash)
{
}

CSGTree_mesh::~CSGTree_mesh() = default;

CSGTree *CSGTree_mesh::clone() const
{
  CSGTree_mesh *copy = new CSGTree_mesh(m_Mesh, m_Name, m_Option, m_Hash);
  copy->setTransform(m_Transform);
  return copy;
}

std::string CSGTree_mesh::typeTag() const
{
  return "<mesh>";
}

std::string CSGTree_mesh::toString() const
{
  return "<mesh: " + m_Name + ">";
}

CSGTree::Box CSGTree_mesh::bbox() const
{
  // Cached in the mesh's own frame, so a later change of transform needs no new scan; a clone
  // starts without the box.
  if (!m_OwnBox) {
    m_OwnBox = usedCornersBox(*m_Mesh);
  }
  return transformBox(m_Transform, *m_OwnBox);
}

std::string CSGTree_mesh::hash() const
{
  return m_Hash;
}
