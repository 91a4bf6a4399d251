/*
 * Loads COLLADA text into one indexed mesh with a surface per <triangles> element; saving is
 * refused. load() reads the whole file, has the text checked and parsed into an XML tree, and
 * hands the tree to a Reader. readTables() resolves images, effects, materials and their use by
 * geometries, readMesh() appends the vertices and triangles of one <mesh> to shared lists, and
 * build() copies the lists into the final mesh and looks up the texture names. Both reading steps
 * must therefore be finished before build() runs.
 */
#include "Cadmo/Mesh/MeshFormat_dae.h"

#include "Cadmo/CppHelpers/XmlNesting.h"
#include "Cadmo/CppHelpers/XmlText.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"

#include <tinyxml.h>

#include <array>
#include <charconv>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Mesh {

// The one plugin object: registers "dae" when the library is loaded.
static MeshFormat_dae s_MeshFormat_dae;

namespace {

// The defaults describe an effect that was not found: black and without texture. The colour only
// appears in the log line of readTables(); surfaces are always white.
struct Effect
{
  v3f colour = v3f(0.0f);
  std::string texture;
};

// Blank-separated decimal numbers of an element's text.
class Numbers
{
public:
  // An element without text gives a null pointer, which is treated as an empty list. The text is
  // not copied, so it has to outlive this object.
  explicit Numbers(const char *text) : m_P(text ? text : ""), m_End(m_P + strlen(m_P)) {}

  // The most numbers a text of this length can hold.
  size_t capacity() const { return (size_t(m_End - m_P) + 1) / 2; }

  bool next(float &v) { return read(v); }
  bool next(long long &v) { return read(v); }

private:
  template <class T>
  bool read(T &v)
  {
    while (m_P < m_End && (*m_P == ' ' || *m_P == '\t' || *m_P == '\n' || *m_P == '\r')) {
      ++m_P;
    }
    // std::from_chars does not accept a leading plus sign, so it is skipped here.
    if (m_P < m_End && *m_P == '+') {
      ++m_P;
    }
    // Works without the locale, so the decimal separator is always a point. It fails at the end of
    // the text, on anything that is not a number and on a value out of range; the position then
    // stays before the offending text, so later calls fail too.
    const std::from_chars_result r = std::from_chars(m_P, m_End, v);
    if (r.ec != std::errc()) {
      return false;
    }
    m_P = r.ptr;
    return true;
  }

  const char *m_P;
  const char *m_End;
};

// The id a reference names: the text without its first character ("#").
bool referenced(const char *ref, std::string &id)
{
  // "#abc" gives "abc". A missing attribute, an empty one and a lone "#" name nothing, and 'id' is
  // left unchanged.
  if (ref == nullptr || ref[0] == '\0' || ref[1] == '\0') {
    return false;
  }
  id = ref + 1;
  return true;
}

// Collects the content of one document. The tables are keyed by the document's ids, while the
// vertex and triangle lists run on across all its meshes.
class Reader
{
public:
  explicit Reader(const char *path) : m_Path(path) {}

  [[noreturn]] void fail(const char *what) const
  {
    throw Fatal("[MeshFormat_dae::load] - %s in '%s'", what, m_Path);
  }

  const char *required(const TiXmlElement *e, const char *attribute) const
  {
    const char *v = e->Attribute(attribute);
    if (v == nullptr) {
      throw Fatal("[MeshFormat_dae::load] - <%s> without \"%s\" in '%s'", e->Value(), attribute, m_Path);
    }
    return v;
  }
  std::string requiredReference(const TiXmlElement *e, const char *attribute) const
  {
    std::string id;
    if (!referenced(required(e, attribute), id)) {
      throw Fatal("[MeshFormat_dae::load] - <%s> with an empty \"%s\" in '%s'", e->Value(), attribute, m_Path);
    }
    return id;
  }
  long long count(const TiXmlElement *e) const
  {
    Numbers n(required(e, "count"));
    long long c = 0;
    // Refusing negative values here lets callers cast the count to an unsigned type.
    if (!n.next(c) || c < 0) {
      throw Fatal("[MeshFormat_dae::load] - <%s> with an invalid \"count\" in '%s'", e->Value(), m_Path);
    }
    return c;
  }

  void readTables(const TiXmlElement *root);
  void readMesh(const TiXmlElement *mesh);
  MeshFormat_dae::Mesh *build() const;

  // Only the pointer is kept, for the error messages, so the path must outlive the Reader.
  const char *m_Path;
  // The tables form a chain: image id to file name, effect id to Effect, material id to texture
  // file name, geometry id to material id.
  std::map<std::string, std::string> m_Images;
  std::map<std::string, Effect> m_Effects;
  std::map<std::string, std::string> m_Materials;
  std::map<std::string, std::string> m_Bindings;

  // Triangles hold positions in this list, so vertices may only be appended, never moved or
  // removed.
  std::vector<MeshFormat_dae::t_VertexData> m_Vertices;
  std::vector<std::array<uint, 3>> m_Triangles;
  // Per surface: its geometry id and its triangles.
  std::vector<std::string> m_SurfaceGeometry;
  // Runs parallel to m_SurfaceGeometry: readMesh() adds one entry to each per <triangles> element,
  // and build() uses the same index for both.
  std::vector<std::vector<uint>> m_SurfaceTriangles;
};

// The four passes must keep this order, because effects look up images, materials look up effects,
// and bindings look up materials. Incomplete entries are skipped instead of failing the load,
// since they only affect texture names.
void Reader::readTables(const TiXmlElement *root)
{
  for (const TiXmlElement *image : MeshFormat_dae::collectElements(root, "image")) {
    const char *id = image->Attribute("id");
    const TiXmlElement *child = image->FirstChildElement();
    const char *file = child ? child->GetText() : nullptr;
    if (id != nullptr && file != nullptr) {
      m_Images[id] = file;
    }
  }

  for (const TiXmlElement *effect : MeshFormat_dae::collectElements(root, "effect")) {
    const char *id = effect->Attribute("id");
    if (id == nullptr) {
      continue;
    }
    Effect record;
    record.colour = v3f(1.0f);
    const std::vector<const TiXmlElement *> colours = MeshFormat_dae::collectElements(effect, "color");
    // A <color> anywhere in the effect takes precedence, and the effect then has no texture.
    // Components the text does not supply stay at 1.
    if (!colours.empty()) {
      Numbers n(colours[0]->GetText());
      for (int k = 0; k < 3; ++k) {
        float v;
        if (!n.next(v)) {
          break;
        }
        record.colour.data()[k] = v;
      }
    } else {
      const std::vector<const TiXmlElement *> inits = MeshFormat_dae::collectElements(effect, "init_from");
      if (!inits.empty() && inits[0]->GetText() != nullptr) {
        // The text of <init_from> is taken as an image id. If no image has it, the texture stays
        // empty.
        const auto found = m_Images.find(inits[0]->GetText());
        if (found != m_Images.end()) {
          record.texture = found->second;
        }
      }
    }
    m_Effects[id] = record;
  }

  for (const TiXmlElement *material : MeshFormat_dae::collectElements(root, "material")) {
    const char *id = material->Attribute("id");
    const char *name = material->Attribute("name");
    const TiXmlElement *child = material->FirstChildElement();
    std::string effectId;
    if (id == nullptr || name == nullptr || child == nullptr || !referenced(child->Attribute("url"), effectId)) {
      continue;
    }
    const auto found = m_Effects.find(effectId);
    const Effect effect = found != m_Effects.end() ? found->second : Effect();
    // emplace() keeps the first material with a given id, whereas images and effects above are
    // assigned, so there the last one wins.
    m_Materials.emplace(id, effect.texture);
    std::cerr << "material " << name << " id: " << id << " effect: " << effectId << " color: " << effect.colour
              << " texture: " << effect.texture << std::endl;
  }

  for (const TiXmlElement *instance : MeshFormat_dae::collectElements(root, "instance_geometry")) {
    std::string geometryId;
    if (!referenced(instance->Attribute("url"), geometryId)) {
      continue;
    }
    for (const TiXmlElement *bound : MeshFormat_dae::collectElements(instance, "instance_material")) {
      std::string materialId;
      if (!referenced(bound->Attribute("target"), materialId)) {
        continue;
      }
      const auto found = m_Materials.find(materialId);
      // Only one material is bound to a geometry: the first one with a texture. All surfaces of
      // the geometry share it, and a later instance of the same geometry does not replace it.
      if (found != m_Materials.end() && !found->second.empty()) {
        m_Bindings.emplace(geometryId, materialId);
        break;
      }
    }
  }
}

void Reader::readMesh(const TiXmlElement *mesh)
{
  const TiXmlNode *parent = mesh->Parent();
  const TiXmlElement *geometry = parent ? parent->ToElement() : nullptr;
  if (geometry == nullptr) {
    fail("<mesh> outside a geometry");
  }
  const std::string geometryId = required(geometry, "id");

  // Local to this mesh, so an input can only refer to a source of its own <mesh>.
  std::map<std::string, std::vector<float>> sources;
  for (const TiXmlElement *source = mesh->FirstChildElement("source"); source;
       source = source->NextSiblingElement("source")) {
    const TiXmlElement *array = MeshFormat_dae::findChildElement(source, "float_array");
    if (array == nullptr) {
      continue;
    }
    const std::string id = required(source, "id");
    const long long n = count(array);
    Numbers numbers(array->GetText());
    // Checked before the allocation below, so a huge count on a short text is refused instead of
    // reserving memory for it.
    if ((unsigned long long)n > numbers.capacity()) {
      fail("<float_array> whose count exceeds its text");
    }
    std::vector<float> &values = sources[id];
    // Filled with zeros first: if the text stops early or holds something unreadable, the
    // remaining values stay 0.
    values.assign((size_t)n, 0.0f);
    for (long long k = 0; k < n; ++k) {
      if (!numbers.next(values[(size_t)k])) {
        break;
      }
    }
  }

  const TiXmlElement *vertices = MeshFormat_dae::findChildElement(mesh, "vertices");
  if (vertices == nullptr) {
    fail("<mesh> without <vertices>");
  }
  std::string positionId, normalId;
  bool hasPosition = false, hasNormal = false;
  for (const TiXmlElement *input = vertices->FirstChildElement("input"); input;
       input = input->NextSiblingElement("input")) {
    const std::string semantic = required(input, "semantic");
    if (semantic == "POSITION") {
      positionId = requiredReference(input, "source");
      hasPosition = true;
    } else if (semantic == "NORMAL") {
      normalId = requiredReference(input, "source");
      hasNormal = true;
    }
  }
  if (!hasPosition) {
    fail("<vertices> without a POSITION input");
  }
  // Stands in for a source that is named but does not exist. Being empty, it makes the first index
  // that uses it fail the range check below.
  static const std::vector<float> none;
  const auto positionFound = sources.find(positionId);
  const std::vector<float> &positions = positionFound != sources.end() ? positionFound->second : none;
  // Null means that no normals were declared, and they become zero. A declared but missing source
  // points to 'none' instead, so its use is an error.
  const std::vector<float> *normals = nullptr;
  if (hasNormal) {
    const auto found = sources.find(normalId);
    normals = found != sources.end() ? &found->second : &none;
    if (normals->size() % 3 != 0) {
      fail("normal source whose length is not a multiple of 3");
    }
  }

  for (const TiXmlElement *triangles = mesh->FirstChildElement("triangles"); triangles;
       triangles = triangles->NextSiblingElement("triangles")) {
    std::string texId;
    bool hasTex = false;
    for (const TiXmlElement *input = triangles->FirstChildElement("input"); input;
         input = input->NextSiblingElement("input")) {
      const char *semantic = input->Attribute("semantic");
      if (semantic != nullptr && strcmp(semantic, "TEXCOORD") == 0) {
        texId = requiredReference(input, "source");
        hasTex = true;
      }
    }
    const std::vector<float> *texcoords = nullptr;
    if (hasTex) {
      const auto found = sources.find(texId);
      texcoords = found != sources.end() ? &found->second : &none;
    }

    const long long c = count(triangles);
    const TiXmlElement *p = MeshFormat_dae::findChildElement(triangles, "p");
    if (p == nullptr) {
      fail("<triangles> without <p>");
    }
    Numbers numbers(p->GetText());
    // Each corner takes two numbers when there are texture coordinates, position index then
    // texture index, and otherwise one. Two triangles with coordinates need 2 * 3 * 2 = 12
    // numbers, so a text of fewer than 23 characters is refused.
    const unsigned long long stride = hasTex ? 2 : 1;
    if ((unsigned long long)c * 3ull * stride > numbers.capacity()) {
      fail("<p> shorter than its count");
    }
    // Divided by 3 so that the number of triangle corners also fits in 32 bits.
    if (m_Triangles.size() + (size_t)c > (size_t)UINT32_MAX / 3) {
      fail("too many triangles");
    }
    m_SurfaceGeometry.push_back(geometryId);
    std::vector<uint> surface((size_t)c);
    // Vertices are merged within one surface only. Local numbers start at 0 for each surface, and
    // adding 'base' turns them into positions in m_Vertices.
    const uint base = (uint)m_Vertices.size();
    // (position index, texture coordinate index) -> local vertex number.
    std::unordered_map<unsigned long long, uint> local;
    std::vector<std::pair<long long, long long>> order;
    for (long long t = 0; t < c; ++t) {
      std::array<uint, 3> tri;
      for (int corner = 0; corner < 3; ++corner) {
        long long pi = 0, ti = -1;
        if (!numbers.next(pi) || (hasTex && !numbers.next(ti))) {
          fail("<p> shorter than its count");
        }
        // Normals are read with the position index too, so it has to lie inside both lists.
        if (pi < 0 || (unsigned long long)pi >= positions.size() / 3 ||
            (normals != nullptr && (unsigned long long)pi >= normals->size() / 3)) {
          fail("position index past its source");
        }
        if (hasTex && (ti < 0 || (unsigned long long)ti >= texcoords->size() / 2)) {
          fail("texture coordinate index past its source");
        }
        // The position index is in the upper 32 bits and the texture index plus 1 in the lower.
        // The 1 turns the absent index -1 into 0, which would otherwise set all the bits: (2, -1)
        // gives 2 << 32, and (2, 4) gives (2 << 32) | 5.
        const unsigned long long key = ((unsigned long long)pi << 32) | (unsigned long long)(ti + 1);
        // emplace() returns the existing entry for a known pair. Corners A, B, C, A get local
        // numbers 0, 1, 2, 0, and with a base of 100 they are stored as 100, 101, 102, 100.
        const auto [it, added] = local.emplace(key, (uint)order.size());
        if (added) {
          order.emplace_back(pi, ti);
        }
        tri[corner] = base + it->second;
      }
      surface[(size_t)t] = (uint)m_Triangles.size();
      m_Triangles.push_back(tri);
    }
    m_SurfaceTriangles.push_back(std::move(surface));

    // Tested before the vertices are added, so that the base of the next surface still fits in a
    // uint.
    if ((size_t)base + order.size() > (size_t)UINT32_MAX) {
      fail("too many vertices");
    }
    // Goes through the pairs in the order they were numbered, so each vertex lands at base plus
    // its local number.
    for (const auto &[pi, ti] : order) {
      MeshFormat_dae::t_VertexData v;
      // Without normals or texture coordinates those fields keep this zero.
      memset(&v, 0, sizeof(v));
      v.color = v3f(1.0f);
      v.pos = v3f(positions[3 * pi], positions[3 * pi + 1], positions[3 * pi + 2]);
      if (normals != nullptr) {
        v.normal = v3f((*normals)[3 * pi], (*normals)[3 * pi + 1], (*normals)[3 * pi + 2]);
      }
      if (ti >= 0) {
        // The vertical texture coordinate is flipped: 0.25 in the file becomes 0.75.
        v.uv = v2f((*texcoords)[2 * ti], 1.0f - (*texcoords)[2 * ti + 1]);
      }
      m_Vertices.push_back(v);
    }
  }
}

MeshFormat_dae::Mesh *Reader::build() const
{
  CADMO_TRACE_CALLER_BEGIN
  if (m_Vertices.empty() || m_Triangles.empty()) {
    throw Fatal("[MeshFormat_dae::load] - file '%s' has no triangles", m_Path);
  }
  MVF *mvf = MVF::newPositionNormalTexCoord();
  TriangleMesh::MVFPtr mvfPtr(mvf);
  // The base format covers position, normal and texture coordinate; the colour in this vertex type
  // has to be added before the mesh is created with it.
  mvf->addAttribute(MVF::Attribute(MVF::Color0, MVF::Float, 3, 3, 32, 12));
  std::unique_ptr<MeshFormat_dae::Mesh> mesh(new MeshFormat_dae::Mesh(mvfPtr));
  mesh->allocate((uint)m_Vertices.size(), (uint)m_Triangles.size(), (uint)m_SurfaceTriangles.size());
  for (size_t t = 0; t < m_Triangles.size(); ++t) {
    memcpy(mesh->triangleAt((uint)t), m_Triangles[t].data(), 3 * sizeof(uint));
  }
  for (size_t s = 0; s < m_SurfaceTriangles.size(); ++s) {
    TriangleMesh::Surface &surface = mesh->surfaceAt((uint)s);
    std::string name;
    const auto bound = m_Bindings.find(m_SurfaceGeometry[s]);
    if (bound != m_Bindings.end()) {
      const auto material = m_Materials.find(bound->second);
      if (material != m_Materials.end()) {
        name = material->second;
      }
    }
    // A geometry without a textured material has no binding, and its surfaces get this name.
    surface.textureName = name.empty() ? "default" : name;
    surface.colour = v3f(1.0f);
    const std::vector<uint> &list = m_SurfaceTriangles[s];
    surface.triangles.allocate((uint32_t)list.size());
    for (size_t k = 0; k < list.size(); ++k) {
      surface.triangles[(uint32_t)k] = list[k];
    }
  }
  // Copies the records as they are, which needs the mesh to hold the same vertex type and the
  // count passed to allocate() above.
  memcpy(mesh->vertices().data(), m_Vertices.data(), m_Vertices.size() * sizeof(MeshFormat_dae::t_VertexData));
  // Until here the unique_ptr frees the mesh if a step throws; now the caller owns it.
  return mesh.release();
  CADMO_TRACE_CALLER_END
}

} // namespace

MeshFormat_dae::MeshFormat_dae()
{
  registerSelf();
}

// Finds the descendants of 'start' with this name, but neither 'start' itself nor matches nested
// in a match. An explicit stack replaces recursion. The result is not in document order: the last
// pushed child is searched first, so with siblings a and b that each contain a match, the one in b
// comes first.
std::vector<const TiXmlElement *> MeshFormat_dae::collectElements(const TiXmlElement *start, const char *name)
{
  std::vector<const TiXmlElement *> result;
  std::vector<const TiXmlElement *> stack(1, start);
  while (!stack.empty()) {
    const TiXmlElement *e = stack.back();
    stack.pop_back();
    for (const TiXmlElement *child = e->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (strcmp(child->Value(), name) == 0) {
        result.push_back(child);
      } else {
        stack.push_back(child);
      }
    }
  }
  return result;
}

// Looks at direct children only, unlike collectElements(), and returns the first match or null.
const TiXmlElement *MeshFormat_dae::findChildElement(const TiXmlElement *element, const char *name)
{
  return element->FirstChildElement(name);
}

TriangleMesh *MeshFormat_dae::load(const char *path)
{
  CADMO_TRACE_CALLER_BEGIN
  // The parser recurses per nested element: deep documents are refused
  // before it sees them.
  std::string text;
  // Replaces the file helper's error with one that names this loader and the path.
  try {
    text = Cadmo::System::loadFileIntoString(path);
  } catch (const Fatal &) {
    throw Fatal("[MeshFormat_dae::load] - cannot load '%s'", path);
  }
  // Read whole or refused: a second top-level element, a comment never
  // closed or a NUL byte would lose the rest in silence.
  const std::string refusal =
      Cadmo::CppHelpers::prepareXmlText(text, Cadmo::CppHelpers::XmlTopLevel::OneRoot, "a COLLADA file");
  if (!refusal.empty()) {
    throw Fatal("[MeshFormat_dae::load] - cannot load '%s': %s", path, refusal.c_str());
  }
  std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument(path));
  Cadmo::CppHelpers::parseXmlText(*doc, text, true);
  // The tree no longer needs the text. clear() alone would keep the memory, so it is given back
  // before the mesh data is built up.
  text.clear();
  text.shrink_to_fit();
  if (doc->Error()) {
    throw Fatal("[MeshFormat_dae::load] - cannot load '%s'", path);
  }
  const TiXmlElement *root = doc->FirstChildElement();
  if (root == nullptr) {
    throw Fatal("[MeshFormat_dae::load] - cannot load '%s'", path);
  }

  // The Reader works on pointers into the tree, so 'doc' must stay alive until the last readMesh()
  // call is done.
  Reader reader(path);
  reader.readTables(root);
  for (const TiXmlElement *mesh : collectElements(root, "mesh")) {
    reader.readMesh(mesh);
  }
  return reader.build();
  CADMO_TRACE_CALLER_END
}

// Always throws, before any file is opened, so an existing file at the path is left alone.
void MeshFormat_dae::save(const char *, const TriangleMesh &)
{
  throw Fatal("[MeshFormat_dae::save] - not implemented");
}

} // namespace Mesh
} // namespace Cadmo
