// CSGTree_mesh: a leaf holding a closed triangle mesh in the node's own frame,
// placed by the node's transform. The mesh is shared by reference count with
// every clone; it is never copied.
#pragma once

#include "CSGTree.h"
#include "SceneMesh.h"

#include <optional>

class CSGTree_mesh : public CSGTree
{
public:
  // name: where the mesh came from ("file,<path>", "box,1.00", "polyhedron");
  // option: kept and copied, read by nobody; hash: content key, empty when the
  // maker gives none.
  CSGTree_mesh(const t_MeshPtr &mesh, const std::string &name, bool option, const std::string &hash);
  ~CSGTree_mesh() override;

  // A new node sharing the mesh, with the same name, option, hash and transform.
  CSGTree *clone() const override;
  std::string typeTag() const override;
  // "<mesh: " + name + ">"
  std::string toString() const override;
  // The box of the vertices the mesh's triangles use (usedCornersBox) under
  // the node's transform (empty when the mesh is flat).
  Box bbox() const override;
  std::string hash() const override;

  const t_MeshPtr &mesh() const { return m_Mesh; }
  const std::string &name() const { return m_Name; }
  // A mesh's name as its messages show it: a loaded file's path without the
  // "file," its name starts with; any other name as it is.
  static std::string shownName(const std::string &name)
  {
    return name.rfind("file,", 0) == 0 ? name.substr(5) : name;
  }
  bool option() const { return m_Option; }

private:
  t_MeshPtr m_Mesh;
  std::string m_Name;
  bool m_Option;
  std::string m_Hash;
  // The mesh's usedCornersBox, made at the first bbox.
  mutable std::optional<Box> m_OwnBox;
};
