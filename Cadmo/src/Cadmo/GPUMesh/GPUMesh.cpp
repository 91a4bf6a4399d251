/*
 * Makes the GL calls behind the mesh template, so a GL context must be current. Buffers are either
 * created and filled in one step by upload, or sized by allocate and filled piecewise by write;
 * draw then sets the attribute pointers anew each time, since creation records none in the vertex
 * array. All of them rely on the same arrangement: one tightly packed block per attribute, in
 * format order.
 */
#include "Cadmo/GPUMesh/GPUMesh.h"

#include "glimt/glimt.h"

namespace Cadmo {
namespace GPUMesh {
namespace detail {

void deleteObjects(unsigned &vbo, unsigned &vao, unsigned &ibo)
{
  // Zero means no object; resetting the names below makes a second call do nothing.
  if (vbo != 0)
    glDeleteBuffersARB(1, &vbo);
  if (ibo != 0)
    glDeleteBuffersARB(1, &ibo);
  if (vao != 0)
    glDeleteVertexArrays(1, &vao);
  vbo = 0;
  ibo = 0;
  vao = 0;
}

namespace {

void writeBlocks(const std::vector<unsigned char> *blocks, int numBlocks)
{
  // Needs the target buffer bound to GL_ARRAY_BUFFER. Four vertices with three-float positions and
  // normals give two 48-byte blocks, written at offsets 0 and 48.
  GLintptr offset = 0;
  for (int i = 0; i < numBlocks; ++i) {
    GLsizeiptr bytes = GLsizeiptr(blocks[i].size());
    if (bytes > 0)
      glBufferSubDataARB(GL_ARRAY_BUFFER, offset, bytes, blocks[i].data());
    offset += bytes;
  }
}

GLsizeiptr totalBytes(const std::vector<unsigned char> *blocks, int numBlocks)
{
  GLsizeiptr n = 0;
  for (int i = 0; i < numBlocks; ++i)
    n += GLsizeiptr(blocks[i].size());
  return n;
}

} // namespace

void upload(unsigned &vbo, unsigned &vao, unsigned *ibo, bool dynamic, const std::vector<unsigned char> *blocks, int numBlocks, const std::vector<uint32_t> *indices)
{
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffersARB(1, &vbo);
  glBindBufferARB(GL_ARRAY_BUFFER, vbo);
  glBufferDataARB(GL_ARRAY_BUFFER, totalBytes(blocks, numBlocks), nullptr,
                  dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  writeBlocks(blocks, numBlocks);
  if (ibo && indices) {
    // Bound while the vertex array is, so that the vertex array records it.
    glGenBuffersARB(1, ibo);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, *ibo);
    glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices->size() * sizeof(uint32_t)),
                    indices->empty() ? nullptr : indices->data(), GL_STATIC_DRAW);
  }
  // The index buffer binding is left alone: clearing it while the vertex array is bound would
  // erase it from that vertex array.
  glBindBufferARB(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

void allocate(unsigned &vbo, unsigned &vao, unsigned *ibo, size_t vertexBytes, size_t indexBytes)
{
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffersARB(1, &vbo);
  glBindBufferARB(GL_ARRAY_BUFFER, vbo);
  glBufferDataARB(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), nullptr, GL_STATIC_DRAW);
  if (ibo) {
    // Bound while the vertex array is, so that the vertex array records it.
    glGenBuffersARB(1, ibo);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, *ibo);
    glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexBytes), nullptr, GL_STATIC_DRAW);
  }
  glBindBufferARB(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

void write(unsigned buffer, size_t offset, size_t bytes, const void *data)
{
  if (bytes == 0)
    return;
  // The copy-write target is not vertex array state, so even an index buffer can be written
  // without changing a vertex array's binding.
  glBindBufferARB(GL_COPY_WRITE_BUFFER, buffer);
  glBufferSubDataARB(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes), data);
  glBindBufferARB(GL_COPY_WRITE_BUFFER, 0);
}

void update(unsigned vbo, const std::vector<unsigned char> *blocks, int numBlocks)
{
  // The buffer is not resized, so the blocks must fit the size it was created with.
  glBindBufferARB(GL_ARRAY_BUFFER, vbo);
  writeBlocks(blocks, numBlocks);
  glBindBufferARB(GL_ARRAY_BUFFER, 0);
}

void draw(unsigned vao, unsigned vbo, unsigned ibo, const Layout &layout, unsigned mode, int drawCount, int offset,
          int indexCount)
{
  glBindVertexArray(vao);
  glBindBufferARB(GL_ARRAY_BUFFER, vbo);
  // Each attribute's block follows the previous ones: drawCount values each.
  size_t blockOffset = size_t(offset);
  for (int i = 0; i < layout.numAttributes; ++i) {
    // The pointer is a byte offset into the bound vertex buffer, and stride 0 means tightly
    // packed. With 100 vertices of position and normal, positions start at 0 and normals at 1200.
    glVertexAttribPointer(layout.locations[i], layout.components[i], GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void *>(blockOffset));
    glEnableVertexAttribArray(layout.locations[i]);
    blockOffset += size_t(drawCount) * layout.sizes[i];
  }
  // Zero still takes the indexed path and draws nothing; only a negative count selects the
  // unindexed draw.
  if (indexCount >= 0) {
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glDrawElements(mode, indexCount, GL_UNSIGNED_INT, nullptr);
  } else {
    glDrawArrays(mode, 0, drawCount);
  }
  for (int i = 0; i < layout.numAttributes; ++i)
    glDisableVertexAttribArray(layout.locations[i]);
  glBindBufferARB(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

} // namespace detail
} // namespace GPUMesh
} // namespace Cadmo
