/*
 * Checks MVF, the list of attributes that tells where each part of a vertex lies in its record and
 * how large it is. The tests build formats with addAttribute, look attributes up in plain float
 * arrays, convert records from one format to another, and save and load formats through temporary
 * files. Loading adds its records through addAttribute as well, so the same refusals show up
 * there. After a refusal the tests also look at what the format or the destination still holds.
 */
#include "Cadmo/Mesh/VertexFormat_dynamic.h"

#include "Cadmo/Errors/Fatal.h"

#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using MeshTest::fatalOf;
using Cadmo::Errors::Fatal;
using Cadmo::Mesh::MVF;
typedef MVF::Attribute A;

namespace {

// Packed without gaps: position in bytes 0 to 12, normal to 24, texture coordinate to 32.
MVF objLayout()
{
  MVF m;
  m.addAttribute(A(MVF::Position, MVF::Float, 3, 0, 0, 12));
  m.addAttribute(A(MVF::Normal, MVF::Float, 3, 1, 12, 12));
  m.addAttribute(A(MVF::TexCoord0, MVF::Float, 2, 2, 24, 8));
  return m;
}

// The colour follows the 32 bytes of objLayout and brings the record to 44.
MVF colladaLayout()
{
  MVF m = objLayout();
  m.addAttribute(A(MVF::Color0, MVF::Float, 3, 3, 32, 12));
  return m;
}

// A temporary file holding a format's count followed by the given records.
FILE *formatFile(unsigned int count, const std::vector<A> &records)
{
  // The count is written as given, not taken from the records, so a test can announce more records
  // than the file holds. The caller must close the file, which also removes it.
  FILE *f = tmpfile();
  fwrite(&count, 4, 1, f);
  for (const A &a : records) {
    fwrite(&a, sizeof(A), 1, f);
  }
  // Without this, load would start at the end of the file and find nothing.
  rewind(f);
  return f;
}

} // namespace

TEST(MeshVertexFormat, AddingRefusesDuplicatesAndInvalidRecords)
{
  std::unique_ptr<MVF> m(MVF::newPositionNormal());
  // Offset and size would fit behind the normal, so the repeated binding is the only reason to
  // refuse.
  EXPECT_EQ(fatalOf([&] { m->addAttribute(A(MVF::Position, MVF::Float, 3, 2, 24, 12)); }),
            "MVF::addAttribute - binding 'Position' already defined in MVF");
  // Here the offset is -1; in the next case it is the binding.
  EXPECT_EQ(fatalOf([&] { m->addAttribute(A(MVF::Color0, MVF::Float, 3, 2, -1, 12)); }),
            "MVF::addAttribute - adding a non-valid attribute!");
  EXPECT_EQ(fatalOf([&] { m->addAttribute(A(-1, MVF::Float, 3, 2, 24, 12)); }),
            "MVF::addAttribute - adding a non-valid attribute!");
  EXPECT_EQ(m->numAttributes(), 2); // refused records leave the format unchanged

  // Any binding and type other than -1 are accepted.
  m->addAttribute(A(40, 7, 3, 2, 24, 12));
  EXPECT_EQ(m->numAttributes(), 3);
  std::ostringstream name;
  MVF::bindingName(name, MVF::TexCoord7);
  EXPECT_EQ(name.str(), "TexCoord7");
}

TEST(MeshVertexFormat, SizesOfTheSystemLayouts)
{
  EXPECT_EQ(MVF().size(), 0);
  EXPECT_EQ(std::unique_ptr<MVF>(MVF::newPosition())->size(), 12);
  EXPECT_EQ(std::unique_ptr<MVF>(MVF::newPositionNormal())->size(), 24);
  EXPECT_EQ(objLayout().size(), 32);
  EXPECT_EQ(colladaLayout().size(), 44);
}

TEST(MeshVertexFormat, AttributeLookup)
{
  std::unique_ptr<MVF> pn(MVF::newPositionNormal());
  float rec[6] = {1, 2, 3, 4, 5, 6};
  // attr returns an address inside the record, not a copy: the normal starts at byte 12, which is
  // three floats in.
  EXPECT_EQ(pn->attr(rec, MVF::Float, MVF::Normal, 3), (void *)(rec + 3));
  EXPECT_EQ(fatalOf([&] { pn->attr(rec, MVF::Float, MVF::Normal, 4); }),
            "MVF::attr - attribute has incorrect number of components: 3");
  EXPECT_EQ(fatalOf([&] { pn->attr(rec, 2, MVF::Normal, 3); }), "MVF::attr - attribute type mismatch");
  EXPECT_EQ(fatalOf([&] { pn->attr(rec, MVF::Float, MVF::Color0, 3); }), "MVF::attr - attribute not found in MVF");

  EXPECT_TRUE(colladaLayout().hasAttribute(MVF::Float, MVF::Color0, 3));
  EXPECT_FALSE(objLayout().hasAttribute(MVF::Float, MVF::Color0, 3));
  // TexCoord0 is there, but with two components; type, binding and component count must all match.
  EXPECT_FALSE(objLayout().hasAttribute(MVF::Float, MVF::TexCoord0, 3));

  float rec8[8];
  EXPECT_EQ(objLayout().pos3(rec8), rec8);
}

TEST(MeshVertexFormat, PositionErrors)
{
  float rec[8] = {};
  MVF none;
  none.addAttribute(A(MVF::Normal, MVF::Float, 3, 0, 0, 12));
  EXPECT_EQ(fatalOf([&] { none.pos3(rec); }), "MVF::pos3 - no position in MVF");
  MVF two;
  // Both the type and the component count are wrong here, and the message shows that the count is
  // checked first.
  two.addAttribute(A(MVF::Position, 2, 2, 0, 0, 8));
  EXPECT_EQ(fatalOf([&] { two.pos3(rec); }), "MVF::pos3 - position has 2 components, not 3");
  MVF ints;
  // With three components the count passes and the type check is reached.
  ints.addAttribute(A(MVF::Position, 2, 3, 0, 0, 12));
  EXPECT_EQ(fatalOf([&] { ints.pos3(rec); }), "MVF::pos3 - position type is not float");
}

TEST(MeshVertexFormat, ConvertCopiesSharedAttributes)
{
  std::unique_ptr<MVF> p(MVF::newPosition());
  std::unique_ptr<MVF> pn(MVF::newPositionNormal());
  MVF obj = objLayout();

  float src32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float dst12[3] = {0, 0, 0};
  // The call is made on the destination's format, and the source's format is the last argument.
  // Only the position is common to both, so 12 of the 32 source bytes are copied.
  p->convert(dst12, src32, &obj);
  EXPECT_EQ(memcmp(dst12, src32, 12), 0);

  float src24[6] = {1, 2, 3, 4, 5, 6};
  // The -1 values make floats that convert does not write recognisable afterwards.
  float dst32[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  obj.convert(dst32, src24, pn.get());
  EXPECT_EQ(memcmp(dst32, src24, 24), 0);
  EXPECT_EQ(dst32[6], -1.0f); // TexCoord0 absent from the source: untouched
  EXPECT_EQ(dst32[7], -1.0f);

  // One binding with different sizes: the smaller is copied.
  MVF small, large;
  small.addAttribute(A(MVF::Position, MVF::Float, 2, 0, 0, 8));
  large.addAttribute(A(MVF::Position, MVF::Float, 3, 0, 0, 12));
  float from[3] = {1, 2, 3}, to[3] = {0, 0, 0};
  // Only the 8 bytes of the two-component position are copied, so to[2] keeps its 0.
  large.convert(to, from, &small);
  EXPECT_EQ(to[0], 1.0f);
  EXPECT_EQ(to[1], 2.0f);
  EXPECT_EQ(to[2], 0.0f);
}

TEST(MeshVertexFormat, ConvertRefusesAttributesOutsideTheRecord)
{
  // The sizes add up to 12 but the record spans 16 bytes.
  MVF bad;
  bad.addAttribute(A(MVF::Position, MVF::Float, 3, 0, 4, 12));
  std::unique_ptr<MVF> p(MVF::newPosition());
  float src[3] = {1, 2, 3}, dst[3] = {0, 0, 0};
  std::string msg = fatalOf([&] { p->convert(dst, src, &bad); });
  EXPECT_NE(msg.find("does not fit in a vertex of 12 bytes"), std::string::npos) << msg;
  // The check comes before the copying, so the destination is untouched.
  EXPECT_EQ(dst[0], 0.0f);
}

TEST(MeshVertexFormat, SaveAndLoad)
{
  MVF obj = objLayout();
  FILE *f = tmpfile();
  obj.save(f);
  // A count of 4 bytes and three records of 24 bytes each, 76 in all.
  EXPECT_EQ(ftell(f), 4 + 3 * 24);
  rewind(f);
  MVF back;
  ASSERT_TRUE(back.load(f));
  ASSERT_EQ(back.numAttributes(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(memcmp(&back.attribute(i), &obj.attribute(i), sizeof(A)), 0);
  }
  // At the end of the file nothing is read and nothing changes.
  EXPECT_FALSE(back.load(f));
  EXPECT_EQ(back.numAttributes(), 3);
  fclose(f);
}

TEST(MeshVertexFormat, LoadOfATruncatedFormatKeepsTheRecordsBefore)
{
  // The count announces two records but only one follows.
  FILE *f = formatFile(2, {A(MVF::Position, MVF::Float, 3, 0, 0, 12)});
  MVF m;
  // The record that cannot be read reaches addAttribute as a non-valid one, which is why the
  // message names that method and not load.
  EXPECT_EQ(fatalOf([&] { m.load(f); }), "MVF::addAttribute - adding a non-valid attribute!");
  EXPECT_EQ(m.numAttributes(), 1);
  fclose(f);
}

TEST(MeshVertexFormat, LoadRefusesAFormatWhoseAttributesLeaveTheRecord)
{
  // The sizes add up to 12 bytes, but the attribute would cover bytes 100 to 112.
  FILE *f = formatFile(1, {A(MVF::Position, MVF::Float, 3, 0, 100, 12)});
  MVF m;
  std::string msg = fatalOf([&] { m.load(f); });
  EXPECT_EQ(msg.rfind("MVF::load - attribute 'Position'", 0), 0u) << msg;
  fclose(f);
}

TEST(MeshVertexFormat, LoadRefusesSizesAddingUpPastTheIntRange)
{
  // Each size is the largest int, 2147483647. Their sum, 4294967294, does not fit in an int, so
  // load must add in a wider type to report it.
  FILE *f = formatFile(2, {A(MVF::Position, MVF::Float, 3, 0, 0, 0x7fffffff),
                           A(MVF::Normal, MVF::Float, 3, 1, 0, 0x7fffffff)});
  MVF m;
  EXPECT_EQ(fatalOf([&] { m.load(f); }), "MVF::load - the attributes add up to 4294967294 bytes, too many for a vertex");
  EXPECT_EQ(m.size(), 0x7fffffff); // saturated, not wrapped
  fclose(f);
}
