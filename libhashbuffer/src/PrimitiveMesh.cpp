/*
 * Turns a mesh leaf into one indexed draw inside a running pass. load picks the mesh by the node's
 * type, takes its box and builds the GPU copy that render reads. render sets no program and no
 * uniform, so its caller must have both in place.
 */
#include "PrimitiveMesh.h"

#include "CSGTree_mesh.h"
#include "CSGTree_tessellated.h"

#include "Cadmo/Errors/Fatal.h"

#include "glimt/glimt.h"

#include <memory>

namespace DexelRessources {

PrimitiveMesh::~PrimitiveMesh()
{
  // Members die in reverse order of declaration, which would drop the mesh before the renderer
  // built from it; these resets turn that order round.
  m_GPUMesh = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::MeshRenderer<>>();
  m_Mesh = t_MeshPtr();
}

RasterizablePrimitives *PrimitiveMesh::create(CSGTree::Holder node)
{
  if (node.isNull()) {
    return nullptr;
  }
  std::unique_ptr<PrimitiveMesh> primitive(new PrimitiveMesh());
  primitive->load(node);
  return primitive.release();
}

void PrimitiveMesh::load(CSGTree::Holder node)
{
  if (const CSGTree_mesh *leaf = dynamic_cast<const CSGTree_mesh *>(node.raw())) {
    m_Mesh = leaf->mesh();
  } else if (const CSGTree_tessellated *round = dynamic_cast<const CSGTree_tessellated *>(node.raw())) {
    m_Mesh = round->getMesh();
  } else {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  if (m_Mesh.isNull()) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  m_Box = m_Mesh->bbox();
  m_GPUMesh = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::MeshRenderer<>>(new Cadmo::Mesh::MeshRenderer<>(*m_Mesh));
  node.release();
}

int PrimitiveMesh::render(DexelCSGProcessor &, PrimitiveRecord &, bool, float, float)
{
  const auto &gpu = m_GPUMesh->gpuMesh();
  if (gpu.isNull() || !gpu->hasGLObjects() || gpu->indexCount() <= 0) {
    return 0;
  }
  glBindVertexArray(gpu->vao());
  glBindBuffer(GL_ARRAY_BUFFER, gpu->vbo());
  // Stride 0 means tightly packed positions, 3 floats or 12 bytes apart, starting offset() bytes
  // into the buffer.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void *>(intptr_t(gpu->offset())));
  glEnableVertexAttribArray(0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu->ibo());
  glDrawElements(GLenum(gpu->drawMode()), gpu->indexCount(), GL_UNSIGNED_INT, nullptr);
  glDisableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  // The index buffer binding belongs to the bound vertex array, so it is cleared only after that
  // array is unbound; otherwise the array would lose its indices.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  return 0;
}

} // namespace DexelRessources
