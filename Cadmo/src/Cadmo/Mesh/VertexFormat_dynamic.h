// Cadmo::Mesh::MVF: the run-time description of a mesh vertex record (which
// attributes it holds, their component count and type, byte offset and size).
#pragma once

#include <cstdio>
#include <map>
#include <ostream>
#include <vector>

namespace Cadmo {
namespace Mesh {

class MVF
{
public:
  // Attribute bindings; the GLSL inputs mvf_position (0), mvf_normal (2),
  // mvf_color0 (3), mvf_color1 (4), mvf_texcoord0..7 (8..15).
  enum Binding {
    Position  = 0,
    Normal    = 1,
    Color0    = 2,
    Color1    = 3,
    TexCoord0 = 4,
    TexCoord1 = 5,
    TexCoord2 = 6,
    TexCoord3 = 7,
    TexCoord4 = 8,
    TexCoord5 = 9,
    TexCoord6 = 10,
    TexCoord7 = 11,
  };

  // Component type codes. Only Float is created by the system; other codes
  // are carried and compared.
  enum Type {
    Invalid = -1,
    Float   = 1,
  };

  // One attribute: six signed 32-bit integers (24 bytes, also the file form).
  struct Attribute
  {
    int binding       = -1;
    int type          = -1;
    int numComponents = -1;
    int index         = -1;
    int offset        = -1;
    int size          = -1;

    Attribute() = default;
    Attribute(int binding_, int type_, int numComponents_, int index_, int offset_, int size_)
      : binding(binding_), type(type_), numComponents(numComponents_), index(index_), offset(offset_), size(size_)
    {}
  };
  static_assert(sizeof(Attribute) == 24, "MVF::Attribute is six 32-bit integers");

  MVF() = default;
  MVF(const MVF &) = default;
  MVF &operator=(const MVF &) = default;

  // Refuses a non-valid record and a binding already present (Fatal).
  void addAttribute(const Attribute &a);

  // Record size in bytes: the sum of the attribute sizes (saturating at
  // INT_MAX; checkFits refuses a format that large).
  int size() const;

  int numAttributes() const { return (int)m_Attributes.size(); }
  const Attribute &attribute(int i) const { return m_Attributes[i]; }
  // The record of a binding, or nullptr.
  const Attribute *find(int binding) const;

  // Pointer to an attribute inside a record; the attribute must exist with
  // exactly this type and component count (Fatal otherwise).
  void *attr(void *record, int type, int binding, int numComponents) const;
  const void *attr(const void *record, int type, int binding, int numComponents) const;
  bool hasAttribute(int type, int binding, int numComponents) const;

  // The position: three floats (Fatal otherwise).
  float *pos3(void *record) const;
  const float *pos3(const void *record) const;

  // Copies the attributes of 'src' (laid out by 'srcmvf') that this format
  // also holds into 'dst' (laid out by this format); bytes of attributes the
  // source lacks are left as they are. Both formats are checked first.
  void convert(void *dst, const void *src, const MVF *srcmvf) const;
  // Same without the checks, for callers that checked both formats once.
  void convertUnchecked(void *dst, const void *src, const MVF *srcmvf) const;

  // Checks that every attribute lies inside a record of 'recordSize' bytes
  // (and a float attribute is large enough for its components); Fatal
  // otherwise. 'what' names the checking operation in the message.
  void checkFits(int recordSize, const char *what) const;

  // File form: 32-bit count, then the records. load() returns false when not
  // even the count could be read (the format is then unchanged).
  bool load(FILE *f);
  void save(FILE *f) const;

  static std::ostream &bindingName(std::ostream &os, int binding);

  // New formats on the heap, owned by the caller.
  static MVF *newPosition();        // Position (12 bytes)
  static MVF *newPositionNormal();  // Position, Normal (24 bytes)
  // Position, Normal, TexCoord0 (two floats; 32 bytes)
  static MVF *newPositionNormalTexCoord();

private:
  // The sum of the attribute sizes, without overflow.
  long long totalSize() const;

  std::vector<Attribute> m_Attributes;
  std::map<int, int>     m_Bindings;
};

} // namespace Mesh
} // namespace Cadmo
