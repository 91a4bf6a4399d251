#include "SceneMesh.h"

#include "Cadmo/Mesh/VertexFormat_dynamic.h"

t_SceneMesh *newSceneMesh(unsigned nv, unsigned nt)
{
  return new t_SceneMesh(nv, nt, 0, Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPosition()));
}
