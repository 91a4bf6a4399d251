/*
 * Keeps a run-time description of a vertex record as an attribute list plus a map from binding to
 * list position, and uses it to locate, check and copy bytes in raw records. Attributes enter
 * through addAttribute, whether from the preset formats or from load, and lookups go through find.
 * Records carry no layout of their own, so checkFits has to pass before convertUnchecked may copy
 * between two formats; convert does both.
 */
#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <climits>
#include <cstring>
#include <sstream>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Mesh {

// Indexed by binding value, so the order must follow the Binding enum: entry 4 is TexCoord0.
static const char *const s_BindingNames[] = {
  "Position", "Normal", "Color0", "Color1",
  "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3",
  "TexCoord4", "TexCoord5", "TexCoord6", "TexCoord7",
};

std::ostream &MVF::bindingName(std::ostream &os, int binding)
{
  if (binding >= 0 && binding < (int)(sizeof(s_BindingNames) / sizeof(s_BindingNames[0]))) {
    os << s_BindingNames[binding];
  } else {
    os << "Binding" << binding;
  }
  return os;
}

void MVF::addAttribute(const Attribute &a)
{
  if (a.binding == -1 || a.type == -1 || a.numComponents < 0 || a.index < 0 || a.offset < 0 || a.size < 0) {
    throw Fatal("MVF::addAttribute - adding a non-valid attribute!");
  }
  if (m_Bindings.find(a.binding) != m_Bindings.end()) {
    std::ostringstream name;
    bindingName(name, a.binding);
    throw Fatal("MVF::addAttribute - binding '%s' already defined in MVF", name.str().c_str());
  }
  // The index is taken before the push, so it is the new attribute's position. List and map must
  // change together, as find relies on their agreement.
  m_Bindings[a.binding] = (int)m_Attributes.size();
  m_Attributes.push_back(a);
}

long long MVF::totalSize() const
{
  long long total = 0;
  for (const Attribute &a : m_Attributes) {
    total += a.size;
  }
  return total;
}

int MVF::size() const
{
  // Sizes read from a file may add up past the int range: the sum saturates,
  // and checkFits refuses such a format.
  const long long total = totalSize();
  return total > INT_MAX ? INT_MAX : (int)total;
}

const MVF::Attribute *MVF::find(int binding) const
{
  auto it = m_Bindings.find(binding);
  if (it == m_Bindings.end()) {
    return nullptr;
  }
  // Points into the vector, so a later addAttribute or load on this format can invalidate it.
  const Attribute *a = &m_Attributes[it->second];
  CADMO_ASSERT(a->binding == binding);
  return a;
}

const void *MVF::attr(const void *record, int type, int binding, int numComponents) const
{
  const Attribute *a = find(binding);
  if (a == nullptr) {
    throw Fatal("MVF::attr - attribute not found in MVF");
  }
  if (a->numComponents != numComponents) {
    throw Fatal("MVF::attr - attribute has incorrect number of components: %i", a->numComponents);
  }
  if (a->type != type) {
    throw Fatal("MVF::attr - attribute type mismatch");
  }
  return (const unsigned char *)record + a->offset;
}

void *MVF::attr(void *record, int type, int binding, int numComponents) const
{
  return const_cast<void *>(attr((const void *)record, type, binding, numComponents));
}

bool MVF::hasAttribute(int type, int binding, int numComponents) const
{
  // Makes the same three tests as attr, so true means attr will not throw for these arguments.
  const Attribute *a = find(binding);
  return a != nullptr && a->numComponents == numComponents && a->type == type;
}

const float *MVF::pos3(const void *record) const
{
  const Attribute *a = find(Position);
  if (a == nullptr) {
    throw Fatal("MVF::pos3 - no position in MVF");
  }
  if (a->numComponents != 3) {
    throw Fatal("MVF::pos3 - position has %d components, not 3", a->numComponents);
  }
  // The size is not tested here; checkFits is what ensures 12 bytes for three floats.
  if (a->type != Float) {
    throw Fatal("MVF::pos3 - position type is not float");
  }
  return (const float *)((const unsigned char *)record + a->offset);
}

float *MVF::pos3(void *record) const
{
  return const_cast<float *>(pos3((const void *)record));
}

void MVF::checkFits(int recordSize, const char *what) const
{
  // Tested first because size() saturates: against INT_MAX each attribute could pass the test
  // below on its own.
  if (totalSize() > INT_MAX) {
    throw Fatal("%s - the attributes add up to %lld bytes, too many for a vertex", what, totalSize());
  }
  for (const Attribute &a : m_Attributes) {
    // Summed in 64 bits so that large offsets cannot wrap. In a 32-byte record, offset 24 with
    // size 8 just fits; offset 28 gives 36 and is refused.
    bool fits = (long long)a.offset + (long long)a.size <= (long long)recordSize;
    if (fits && a.type == Float) {
      fits = (long long)a.numComponents * 4 <= (long long)a.size;
    }
    if (!fits) {
      std::ostringstream name;
      bindingName(name, a.binding);
      throw Fatal("%s - attribute '%s' (%d components, offset %d, size %d) does not fit in a vertex of %d bytes",
                  what, name.str().c_str(), a.numComponents, a.offset, a.size, recordSize);
    }
  }
}

void MVF::convertUnchecked(void *dst, const void *src, const MVF *srcmvf) const
{
  for (const Attribute &a : m_Attributes) {
    const Attribute *b = srcmvf->find(a.binding);
    if (b == nullptr) {
      continue;
    }
    // Attributes are matched by binding alone and copied as raw bytes, without type conversion.
    // The smaller size bounds both sides: 12 source bytes into an 8-byte attribute copy the first
    // 8.
    int n = b->size < a.size ? b->size : a.size;
    memcpy((unsigned char *)dst + a.offset, (const unsigned char *)src + b->offset, (size_t)n);
  }
}

void MVF::convert(void *dst, const void *src, const MVF *srcmvf) const
{
  CADMO_ASSERT(dst != NULL);
  CADMO_ASSERT(src != NULL);
  CADMO_ASSERT(srcmvf != NULL);
  checkFits(size(), "MVF::convert");
  srcmvf->checkFits(srcmvf->size(), "MVF::convert");
  convertUnchecked(dst, src, srcmvf);
}

bool MVF::load(FILE *f)
{
  unsigned int n = 0;
  if (fread(&n, sizeof(n), 1, f) != 1) {
    return false;
  }
  // Cleared only once the count is read, which keeps the old format intact when load returns
  // false.
  m_Attributes.clear();
  m_Bindings.clear();
  for (unsigned int i = 0; i < n; ++i) {
    Attribute a; // every field -1: a record the file does not supply is invalid
    size_t got = fread(&a, 1, sizeof(Attribute), f);
    if (got < sizeof(Attribute)) {
      // keep what was read and mark the rest invalid
      int fields[6];
      memcpy(fields, &a, sizeof(fields));
      // Only whole fields survive: 10 bytes read keep fields 0 and 1, and 2 to 5 become -1. A
      // short record loses at least its size field, so addAttribute throws and a count larger than
      // the file ends at the first missing record.
      for (size_t k = got / sizeof(int); k < 6; ++k) {
        fields[k] = -1;
      }
      memcpy(&a, fields, sizeof(fields));
    }
    addAttribute(a);
  }
  // Has to wait for the last record, since the record size is the sum over all attributes.
  checkFits(size(), "MVF::load");
  return true;
}

void MVF::save(FILE *f) const
{
  unsigned int n = (unsigned int)m_Attributes.size();
  fwrite(&n, sizeof(n), 1, f);
  for (const Attribute &a : m_Attributes) {
    fwrite(&a, sizeof(Attribute), 1, f);
  }
}

MVF *MVF::newPosition()
{
  MVF *mvf = new MVF();
  mvf->addAttribute(Attribute(Position, Float, 3, 0, 0, 12));
  return mvf;
}

MVF *MVF::newPositionNormal()
{
  MVF *mvf = new MVF();
  mvf->addAttribute(Attribute(Position, Float, 3, 0, 0, 12));
  // Offset 12 starts right after the position. Attributes must be packed, because size() adds
  // sizes and ignores gaps: at offset 16 the normal would end at 28, beyond the 24 bytes counted,
  // and checkFits would refuse it.
  mvf->addAttribute(Attribute(Normal, Float, 3, 1, 12, 12));
  return mvf;
}

MVF *MVF::newPositionNormalTexCoord()
{
  MVF *mvf = newPositionNormal();
  mvf->addAttribute(Attribute(TexCoord0, Float, 2, 2, 24, 8));
  return mvf;
}

} // namespace Mesh
} // namespace Cadmo
