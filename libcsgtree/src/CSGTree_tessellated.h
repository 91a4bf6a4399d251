// CSGTree_tessellated: base of the leaves that carry no geometry of their own
// (spheres and cones): a unit shape placed by the node's transform, turned into
// a unit-frame triangle mesh on demand at a resolution that follows the node's
// scale and the process-wide tessellation factor. Consumers take the mesh with
// getMesh and apply the node's transform themselves.
#pragma once

#include "CSGTree.h"
#include "SceneMesh.h"

class CSGTree_tessellated : public CSGTree
{
public:
  CSGTree_tessellated();
  // Releases the hash and the mesh reference (the cache keeps its own).
  ~CSGTree_tessellated() override;

  // The hash of the last tessellation: equal for nodes sharing a cached mesh;
  // empty until the first tessellation.
  std::string hash() const override;

  // The unit-frame mesh for the resolution that m calls for; writes the mesh's
  // identity text into 'hash'.
  virtual t_MeshPtr tessellate(const Cadmo::Math::m4x4f &m, std::string &hash) const = 0;

  // Keeps the mesh when the factor is unchanged and the scale (cube root of
  // |det|) changed by at most a factor 1.1; tessellates again otherwise.
  void updateTessellation(const Cadmo::Math::m4x4f &m) const;
  // The node's mesh, tessellated first when there is none yet or when the
  // process-wide factor changed since.
  t_MeshPtr getMesh() const;
  // The mesh of the last tessellation, null before the first one.
  const t_MeshPtr &cachedMesh() const { return m_Mesh; }

  // The process-wide tessellation factor (initially 1).
  static void setTessellationFactor(float f);
  static float tessellationFactor();

private:
  mutable float m_TessellationFactorUsed = 0.0f;
  mutable t_MeshPtr m_Mesh;
  mutable Cadmo::Math::m4x4f m_TessellationMatrix;
  mutable std::string m_Hash;

  static inline float s_TessellationFactor = 1.0f;
};
