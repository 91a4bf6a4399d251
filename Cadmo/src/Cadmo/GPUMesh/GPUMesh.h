// Cadmo::GPUMesh::GPUMesh<VF>: a vertex-buffer builder in the style of immediate
// drawing: begin a batch with a primitive mode, emit vertices, end (which uploads
// them into a vertex buffer and a vertex array object), render as often as
// needed. VF, the vertex format, lists attributes of the mesh vertex format; each
// is stored and uploaded as a block of its own (all positions, then all values
// of the next attribute, ...) and drawn at the location the programs bind for its
// name (mvf_vertex 0, mvf_normal 2, mvf_color0 3, mvf_color1 4, mvf_texcoordK 8+K).
// The indexed variant adds an index buffer.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Cadmo {
namespace GPUMesh {

// Usage flags.
enum : unsigned {
  // The vertex buffer is GL_DYNAMIC_DRAW and the CPU copy is kept after end
  // (needed to update vertices); otherwise GL_STATIC_DRAW and the copy is
  // dropped.
  GPUMESH_DYNAMIC = 1,
};

// The attribute location of a mesh vertex format binding (Cadmo::Mesh::MVF).
constexpr unsigned attributeLocation(int binding)
{
  return binding == Mesh::MVF::Position ? 0u
       : binding <= Mesh::MVF::Color1   ? unsigned(binding) + 1u
                                        : unsigned(binding - Mesh::MVF::TexCoord0) + 8u;
}

// One attribute: a binding of Cadmo::Mesh::MVF and N floats.
template <int T_Binding, int T_N>
struct MVF_Attribute
{
  static constexpr int binding = T_Binding;
  static constexpr int numComponents = T_N;
  static constexpr unsigned location = attributeLocation(T_Binding);
  static constexpr unsigned size = unsigned(sizeof(float)) * T_N;
  typedef Math::Tuple<float, T_N> value_type;
};

template <class... T_Attributes>
struct VertexFormat
{
  static constexpr int numAttributes = int(sizeof...(T_Attributes));
  // Bytes of one vertex.
  static constexpr unsigned size = (0u + ... + T_Attributes::size);
  static constexpr int bindings[] = {T_Attributes::binding...};
  static constexpr int components[] = {T_Attributes::numComponents...};
  static constexpr unsigned locations[] = {T_Attributes::location...};
  static constexpr unsigned sizes[] = {T_Attributes::size...};

  // Index of a binding in the format, -1 when absent.
  static constexpr int indexOf(int binding)
  {
    for (int i = 0; i < numAttributes; ++i)
      if (bindings[i] == binding)
        return i;
    return -1;
  }
  // Bytes before attribute i in one vertex.
  static constexpr unsigned offsetOf(int i)
  {
    unsigned o = 0;
    for (int k = 0; k < i; ++k)
      o += sizes[k];
    return o;
  }
};

typedef MVF_Attribute<Mesh::MVF::Position, 3> MVF_Position3;
typedef MVF_Attribute<Mesh::MVF::Position, 2> MVF_Position2;
typedef MVF_Attribute<Mesh::MVF::Normal, 3> MVF_Normal3;
typedef MVF_Attribute<Mesh::MVF::Color0, 4> MVF_Color4;
typedef MVF_Attribute<Mesh::MVF::TexCoord0, 1> MVF_TexCoord0_1;

// Positions of three floats (12 bytes a vertex) and of two floats (8 bytes).
typedef VertexFormat<MVF_Position3> MVF_pos3;
typedef VertexFormat<MVF_Position2> MVF_pos2;
// Position and normal, three floats each (24 bytes a vertex).
typedef VertexFormat<MVF_Position3, MVF_Normal3> MVF_pos3_nrm3;
// Position, colour, normal and a clip value in the first texture coordinate
// (44 bytes a vertex).
typedef VertexFormat<MVF_Position3, MVF_Color4, MVF_Normal3, MVF_TexCoord0_1> MVF_pos3_col4_nrm3_clip1;

namespace detail {

// The GL work of the meshes, out of the header.
struct Layout
{
  int numAttributes;
  const unsigned *locations;
  const int *components;
  const unsigned *sizes;
};

void deleteObjects(unsigned &vbo, unsigned &vao, unsigned &ibo);
// Creates the vertex array, a static vertex buffer of vertexBytes and (when
// 'ibo' is not null) an index buffer of indexBytes, their contents undefined.
void allocate(unsigned &vbo, unsigned &vao, unsigned *ibo, size_t vertexBytes, size_t indexBytes);
// Writes bytes at an offset of a buffer (bound to the copy-write target only).
void write(unsigned buffer, size_t offset, size_t bytes, const void *data);
// Creates the vertex array and buffer (and index buffer when 'indices' is not
// null) and uploads the blocks back to back.
void upload(unsigned &vbo, unsigned &vao, unsigned *ibo, bool dynamic, const std::vector<unsigned char> *blocks,
            int numBlocks, const std::vector<uint32_t> *indices);
// Writes the blocks into the existing buffer.
void update(unsigned vbo, const std::vector<unsigned char> *blocks, int numBlocks);
// Draws 'drawCount' vertices (blocks of that many values each), or
// 'indexCount' indices when it is not negative.
void draw(unsigned vao, unsigned vbo, unsigned ibo, const Layout &layout, unsigned mode, int drawCount, int offset,
          int indexCount);

} // namespace detail

template <class VF, bool T_Indexed = false>
class GPUMesh
{
public:
  typedef VF t_VertexFormat;
  static constexpr bool e_Indexed = T_Indexed;
  static constexpr int e_Position = VF::indexOf(Mesh::MVF::Position);
  static_assert(e_Position == 0, "the position comes first in a GPU mesh's vertex format");

  explicit GPUMesh(unsigned flags = 0) : m_Flags(flags) { std::memset(m_Current, 0, sizeof(m_Current)); }
  ~GPUMesh()
  {
    if (!m_NoGLObjects) {
      detail::deleteObjects(m_VBO, m_VAO, m_IBO);
    }
  }
  GPUMesh(const GPUMesh &) = delete;
  GPUMesh &operator=(const GPUMesh &) = delete;

  // Starts a new batch; GL objects of the previous one are deleted at once.
  void begin(unsigned mode)
  {
    if (!m_NoGLObjects) {
      detail::deleteObjects(m_VBO, m_VAO, m_IBO);
      m_NoGLObjects = true;
    }
    m_Update = false;
    m_UpdateCount = 0;
    std::memset(m_Current, 0, sizeof(m_Current));
    for (auto &b : m_Storage.blocks) {
      b.clear();
    }
    m_Storage.count = 0;
    m_Indices.clear();
    m_Mode = int(mode);
  }

  // Room for this many more vertices and indices in the batch being built.
  void reserve(size_t vertices, size_t indices)
  {
    for (int i = 0; i < VF::numAttributes; ++i) {
      m_Storage.blocks[i].reserve(m_Storage.blocks[i].size() + vertices * VF::sizes[i]);
    }
    m_Indices.reserve(m_Indices.size() + indices);
  }

  // Update mode of a dynamic mesh: the next vertices overwrite the stored ones
  // in order; end writes them into the existing buffer.
  void beginUpdate()
  {
    CADMO_ASSERT((m_Flags & GPUMESH_DYNAMIC) != 0);
    m_Update = true;
    m_UpdateCount = 0;
  }

  // Sets an attribute of the current vertex (which vertex() then emits).
  template <int T_Binding>
  void attribute(const Math::Tuple<float, VF::components[VF::indexOf(T_Binding)]> &v)
  {
    constexpr int i = VF::indexOf(T_Binding);
    static_assert(i >= 0, "the vertex format has no such attribute");
    std::memcpy(m_Current + VF::offsetOf(i), v.data(), VF::sizes[i]);
  }
  template <int T_Binding>
  void attribute(float v)
  {
    constexpr int i = VF::indexOf(T_Binding);
    static_assert(i >= 0 && VF::components[i] == 1, "the vertex format has no such one-float attribute");
    std::memcpy(m_Current + VF::offsetOf(i), &v, sizeof(float));
  }
  void normal(const Math::v3f &n) { attribute<Mesh::MVF::Normal>(n); }
  void color(const Math::v4f &c) { attribute<Mesh::MVF::Color0>(c); }
  void texcoord0(float t) { attribute<Mesh::MVF::TexCoord0>(t); }

  // Emits the current vertex at this position: its index, appended or, in
  // update mode, overwritten.
  uint32_t vertex(const Math::Tuple<float, VF::components[0]> &p)
  {
    std::memcpy(m_Current, p.data(), VF::sizes[0]);
    return emit();
  }
  uint32_t vertex(float x, float y, float z)
    requires(VF::components[0] == 3)
  {
    return vertex(Math::v3f(x, y, z));
  }
  uint32_t vertex(float x, float y)
    requires(VF::components[0] == 2)
  {
    return vertex(Math::v2f(x, y));
  }

  // Indexed meshes: one index, or the three indices of a triangle.
  void index(uint32_t i)
    requires T_Indexed
  {
    m_Indices.push_back(i);
  }
  void triangle(uint32_t a, uint32_t b, uint32_t c)
    requires T_Indexed
  {
    m_Indices.push_back(a);
    m_Indices.push_back(b);
    m_Indices.push_back(c);
  }

  // Uploads the batch (or, in update mode, rewrites the vertices).
  void end()
  {
    if (m_Update && !m_NoGLObjects) {
      detail::update(m_VBO, m_Storage.blocks, VF::numAttributes);
      m_Update = false;
      return;
    }
    if (!m_NoGLObjects) {
      // end twice without begin: the earlier objects go first
      detail::deleteObjects(m_VBO, m_VAO, m_IBO);
    }
    m_DrawCount = int(m_Storage.count);
    m_DrawMode = m_Mode;
    m_Offset = 0;
    m_IndexCount = int(m_Indices.size());
    detail::upload(m_VBO, m_VAO, T_Indexed ? &m_IBO : nullptr, (m_Flags & GPUMESH_DYNAMIC) != 0, m_Storage.blocks,
                   VF::numAttributes, T_Indexed ? &m_Indices : nullptr);
    if ((m_Flags & GPUMESH_DYNAMIC) == 0) {
      for (auto &b : m_Storage.blocks) {
        b.clear();
        b.shrink_to_fit();
      }
      m_Storage.count = 0;
    }
    m_Indices.clear();
    m_NoGLObjects = false;
    m_Update = false;
  }

  // A batch written straight into the GL buffers, a run of vertices and
  // indices at a time, instead of built on the CPU whole and then uploaded
  // (end()): allocateBatch sizes the buffers (objects of a previous batch
  // are deleted at once), then writeVertices and writeIndices fill every
  // vertex and index once. The buffers hold what end() would upload for the
  // same vertices and indices. Static meshes only.
  void allocateBatch(unsigned mode, uint32_t numVertices, size_t numIndices)
  {
    CADMO_ASSERT((m_Flags & GPUMESH_DYNAMIC) == 0);
    begin(mode);
    detail::allocate(m_VBO, m_VAO, T_Indexed ? &m_IBO : nullptr, size_t(numVertices) * VF::size,
                     T_Indexed ? numIndices * sizeof(uint32_t) : 0);
    m_DrawCount = int(numVertices);
    m_DrawMode = m_Mode;
    m_Offset = 0;
    m_IndexCount = T_Indexed ? int(numIndices) : 0;
    m_NoGLObjects = false;
  }
  // Vertices first .. first + count - 1: blocks[i] holds their values of
  // attribute i, one after the other.
  void writeVertices(uint32_t first, uint32_t count, const unsigned char *const *blocks)
  {
    size_t blockStart = 0;
    for (int i = 0; i < VF::numAttributes; ++i) {
      detail::write(m_VBO, blockStart + size_t(first) * VF::sizes[i], size_t(count) * VF::sizes[i], blocks[i]);
      blockStart += size_t(m_DrawCount) * VF::sizes[i];
    }
  }
  void writeIndices(size_t first, size_t count, const uint32_t *indices)
    requires T_Indexed
  {
    detail::write(m_IBO, first * sizeof(uint32_t), count * sizeof(uint32_t), indices);
  }

  // Draws the uploaded batch with the program in use; every attribute of the
  // format is set up at its location for the draw and disabled afterwards. A
  // mesh without GL objects (never ended, or between begin and end) draws
  // nothing.
  void render() const
  {
    if (m_NoGLObjects)
      return;
    static const detail::Layout layout = {VF::numAttributes, VF::locations, VF::components, VF::sizes};
    detail::draw(m_VAO, m_VBO, T_Indexed ? m_IBO : 0, layout, unsigned(m_DrawMode), m_DrawCount, m_Offset,
                 T_Indexed ? m_IndexCount : -1);
  }

  // ---- state read by owners and drawing code ----
  unsigned vbo() const { return m_VBO; }
  unsigned vao() const { return m_VAO; }
  unsigned ibo() const { return m_IBO; }
  int drawCount() const { return m_DrawCount; }
  int drawMode() const { return m_DrawMode; }
  int offset() const { return m_Offset; }
  int indexCount() const { return m_IndexCount; }
  // Vertices held on the CPU (the batch being built, or kept by a dynamic mesh).
  uint32_t numVertices() const { return m_Storage.count; }
  // The CPU copy of attribute i of vertex v.
  const float *storedAttribute(int i, uint32_t v) const
  {
    return reinterpret_cast<const float *>(m_Storage.blocks[i].data() + size_t(v) * VF::sizes[i]);
  }
  bool hasGLObjects() const { return !m_NoGLObjects; }
  unsigned flags() const { return m_Flags; }
  int batchMode() const { return m_Mode; }

private:
  uint32_t emit()
  {
    if (m_Update) {
      CADMO_ASSERT(m_UpdateCount < m_Storage.numVertices());
      writeVertex(uint32_t(m_UpdateCount));
      return uint32_t(m_UpdateCount++);
    }
    for (int i = 0; i < VF::numAttributes; ++i) {
      const unsigned char *from = m_Current + VF::offsetOf(i);
      m_Storage.blocks[i].insert(m_Storage.blocks[i].end(), from, from + VF::sizes[i]);
    }
    return m_Storage.count++;
  }
  void writeVertex(uint32_t v)
  {
    for (int i = 0; i < VF::numAttributes; ++i) {
      std::memcpy(m_Storage.blocks[i].data() + size_t(v) * VF::sizes[i], m_Current + VF::offsetOf(i), VF::sizes[i]);
    }
  }

  // The CPU copy: one block per attribute.
  struct Storage
  {
    std::vector<unsigned char> blocks[VF::numAttributes];
    uint32_t count = 0;
    int numVertices() const { return int(count); }
  };

  unsigned m_VBO = 0;
  unsigned m_VAO = 0;
  int m_DrawCount = 0;
  int m_DrawMode = -1;
  int m_Offset = 0;
  unsigned m_IBO = 0;
  int m_IndexCount = 0;
  Storage m_Storage;
  unsigned char m_Current[VF::size];
  int m_Mode = -1;
  bool m_NoGLObjects = true;
  unsigned m_Flags;
  std::vector<uint32_t> m_Indices;
  bool m_Update = false;
  int m_UpdateCount = 0;
};

} // namespace GPUMesh
} // namespace Cadmo
