/*
 * Builds small COLLADA documents as strings, writes them to disk, loads them and checks either the
 * mesh that comes out or the text of the refusal. The helpers nest: document() wraps what
 * geometry() returns, geometry() wraps a triangles element, and scene() and instance() add the
 * bindings to the entries in Materials. The pieces are tied together by ids derived from the
 * geometry number, so geometry 1 is "g1" and its sources are "g1-pos", "g1-nor" and "g1-uv";
 * changing a suffix in one helper means changing it in the others and in the tests that edit the
 * text.
 */
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/Mesh/MeshFormat_dae.h"

#include "MeshQuietLoad.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

using namespace Cadmo::Mesh;
typedef MeshFormat_dae::Mesh DaeMesh;

using MeshTest::contains;

namespace {

std::unique_ptr<DaeMesh> load(const std::string &path, std::string *err = nullptr)
{
  return MeshTest::loadAs<DaeMesh>(path, err);
}

std::string fatalOf(const std::string &path)
{
  return MeshTest::fatalOf([&] { load(path); });
}

// A geometry of 'n' positions (x = 10 * id + k), normals along z and one
// triangles element given by its inputs, count and p list.
std::string geometry(int id, int n, const std::string &triangles, bool normals = true)
{
  std::string pos, nor;
  for (int k = 0; k < n; ++k) {
    // Position k of geometry id is (10 * id + k, k % 2, 0), so x alone tells where a loaded vertex
    // came from: 21 is position 1 of geometry 2. This holds while n is at most 10; beyond that the
    // ranges of neighbouring ids overlap.
    pos += std::to_string(10 * id + k) + " " + std::to_string(k % 2) + " 0 ";
    nor += "0 0 1 ";
  }
  const std::string g = "g" + std::to_string(id);
  std::string s = "<geometry id=\"" + g + "\"><mesh>"
                  "<source id=\"" + g + "-pos\"><float_array count=\"" + std::to_string(3 * n) + "\">" + pos +
                  "</float_array></source>";
  if (normals) {
    s += "<source id=\"" + g + "-nor\"><float_array count=\"" + std::to_string(3 * n) + "\">" + nor + "</float_array></source>";
  }
  // Four (s, t) pairs, whatever n is: (0, 0), (1, 0), (0.25, 0.75) and (1, 1). Texture indices 0
  // to 3 are therefore valid and 4 is the first one past the end. The source is written even when
  // no triangles element refers to it.
  s += "<source id=\"" + g + "-uv\"><float_array count=\"8\">0 0 1 0 0.25 0.75 1 1</float_array></source>"
       "<vertices id=\"" + g + "-v\"><input semantic=\"POSITION\" source=\"#" + g + "-pos\"/>";
  // Goes with the source written above under the same flag: an input without its source would be a
  // dangling reference, not a mesh without normals.
  if (normals) {
    s += "<input semantic=\"NORMAL\" source=\"#" + g + "-nor\"/>";
  }
  return s + "</vertices>" + triangles + "</mesh></geometry>";
}

// With a single input each number of p is one corner, so p needs 3 * count numbers. The tests
// expect these documents to load although geometry() writes the vertices id as "g1-v" and not "v".
std::string plainTriangles(const std::string &p = "0 1 2", int count = 1)
{
  return "<triangles count=\"" + std::to_string(count) + "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" +
         p + "</p></triangles>";
}

// Two inputs at offsets 0 and 1 make p a list of (position, texture coordinate) pairs, 6 * count
// numbers in all: "0 0 1 1 2 2" is one triangle. gid has to be the id of the geometry that will
// hold the element, or the "-uv" source is not found there.
std::string texturedTriangles(const std::string &gid, const std::string &p, int count)
{
  return "<triangles count=\"" + std::to_string(count) +
         "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"TEXCOORD\" source=\"#" + gid + "-uv\" offset=\"1\"/><p>" + p + "</p></triangles>";
}

// Both effects name the image "img", but only red-fx also has a diffuse colour. That lets a test
// tell apart an effect that yields a texture from one whose colour wins over it.
const std::string Materials =
    "<library_images><image id=\"img\"><init_from>tex.png</init_from></image></library_images>"
    "<library_effects>"
    "<effect id=\"tex-fx\"><profile_COMMON><newparam><surface><init_from>img</init_from></surface></newparam>"
    "</profile_COMMON></effect>"
    "<effect id=\"red-fx\"><profile_COMMON><technique><phong><diffuse><color>1 0 0 1</color></diffuse>"
    "<texture texture=\"img\"/><init_from>img</init_from></phong></technique></profile_COMMON></effect>"
    "</library_effects>"
    "<library_materials><material id=\"tex-mat\" name=\"Tex\"><instance_effect url=\"#tex-fx\"/></material>"
    "<material id=\"red-mat\" name=\"Red\"><instance_effect url=\"#red-fx\"/></material></library_materials>";

std::string scene(const std::string &instances)
{
  return "<library_visual_scenes><visual_scene id=\"s\">" + instances + "</visual_scene></library_visual_scenes>";
}

// The symbol "m" is the same in every instance; only the target material varies.
std::string instance(const std::string &geometryId, const std::string &materialId)
{
  return "<node><instance_geometry url=\"#" + geometryId + "\"><bind_material><technique_common>"
         "<instance_material symbol=\"m\" target=\"#" + materialId + "\"/></technique_common></bind_material>"
         "</instance_geometry></node>";
}

// 'rest' comes before the geometries. The axis is stated because COLLADA's default is Y_UP, while
// the tests expect positions and normals just as written.
std::string document(const std::string &geometries, const std::string &rest = "")
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA version=\"1.4.1\"><asset><up_axis>Z_UP</up_axis></asset>" +
         rest + "<library_geometries>" + geometries + "</library_geometries></COLLADA>\n";
}

} // namespace

TEST(MeshDae, TwoGeometriesComeLastFirst)
{
  MeshTest::writeFile("two.dae", document(geometry(1, 3, plainTriangles()) + geometry(2, 4, plainTriangles("0 1 2 0 2 3", 2))));
  auto m = load("two.dae");
  EXPECT_EQ(m->numVertices(), 7u);
  EXPECT_EQ(m->numTriangles(), 3u);
  ASSERT_EQ(m->numSurfaces(), 2u);
  EXPECT_EQ(m->surfaceNumTriangles(0), 2u);
  EXPECT_EQ(m->surfaceNumTriangles(1), 1u);
  // The document has neither materials nor a scene, so no texture name can be found.
  EXPECT_EQ(m->surfaceAt(0).textureName, "default");
  // The second geometry's vertices first.
  EXPECT_FLOAT_EQ(m->vertex(0).pos.x(), 20.0f);
  EXPECT_FLOAT_EQ(m->vertex(4).pos.x(), 10.0f);
  // Triangle 2 is the first geometry's only one. Its corners 0 1 2 are shifted by the 4 vertices
  // of the second geometry, stored before it, and become 4 5 6.
  const uint *t = m->triangleAt(2);
  EXPECT_EQ(t[0], 4u);
  EXPECT_EQ(t[2], 6u);
  // Normals as given, colour white, no texture coordinate.
  EXPECT_FLOAT_EQ(m->vertex(3).normal.z(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(3).color.y(), 1.0f);
  EXPECT_FLOAT_EQ(m->vertex(3).uv.y(), 0.0f);
}

TEST(MeshDae, CornerPairsShareVerticesWithinAnElement)
{
  MeshTest::writeFile("pairs.dae", document(geometry(1, 3, texturedTriangles("g1", "0 0 1 1 2 2", 1))));
  auto m = load("pairs.dae");
  EXPECT_EQ(m->numVertices(), 3u);
  // (s, t) -> (s, 1 - t).
  EXPECT_FLOAT_EQ(m->vertex(2).uv.x(), 0.25f);
  // Texture index 2 is (0.25, 0.75), so v is 1 - 0.75 = 0.25.
  EXPECT_FLOAT_EQ(m->vertex(2).uv.y(), 0.25f);

  // The same pair again reuses its vertex; another texture index does not.
  MeshTest::writeFile("pairs.dae", document(geometry(1, 3, texturedTriangles("g1", "0 0 1 1 2 2 0 0 2 2 1 3", 2))));
  m = load("pairs.dae");
  // The second triangle has the pairs (0, 0), (2, 2) and (1, 3). The first two exist already as
  // vertices 0 and 2; position 1 was seen only with texture index 1, so (1, 3) becomes vertex 3.
  EXPECT_EQ(m->numVertices(), 4u);
  EXPECT_EQ(m->triangleAt(1)[0], 0u);
  EXPECT_EQ(m->triangleAt(1)[1], 2u);
  EXPECT_EQ(m->triangleAt(1)[2], 3u);
  // Without normals in the vertices element the normal is zero.
  MeshTest::writeFile("nonormal.dae", document(geometry(1, 3, plainTriangles(), false)));
  m = load("nonormal.dae");
  EXPECT_FLOAT_EQ(m->vertex(0).normal.z(), 0.0f);
}

TEST(MeshDae, SurfacesAreNamedAfterTheBoundTexture)
{
  // g1 is instanced twice, first with tex-mat and then with red-mat. The name expected for its
  // surface is that of the first binding.
  MeshTest::writeFile("mat.dae", document(geometry(1, 3, plainTriangles()) + geometry(2, 3, plainTriangles()),
                                          Materials + scene(instance("g1", "tex-mat") + instance("g2", "red-mat") +
                                                            instance("g1", "red-mat"))));
  std::string err;
  auto m = load("mat.dae", &err);
  // Each geometry is read once, however often it is instanced.
  EXPECT_EQ(m->numTriangles(), 2u);
  ASSERT_EQ(m->numSurfaces(), 2u);
  EXPECT_EQ(m->surfaceAt(0).textureName, "default"); // g2: its effect has a colour
  EXPECT_EQ(m->surfaceAt(1).textureName, "tex.png");
  // The texture is logged as empty although red-fx names the image, and an effect without a colour
  // is logged as white.
  EXPECT_TRUE(contains(err, "material Red id: red-mat effect: red-fx color: (1,0,0) texture: \n")) << err;
  EXPECT_TRUE(contains(err, "material Tex id: tex-mat effect: tex-fx color: (1,1,1) texture: tex.png\n")) << err;
}

TEST(MeshDae, SaveAndBrokenDocuments)
{
  DaeMesh mesh;
  EXPECT_EQ(MeshTest::fatalOf([&] { saveTriangleMesh("o.dae", mesh); }), "[MeshFormat_dae::save] - not implemented");

  MeshTest::writeFile("x.dae", "<COLLADA><library_geometries>");
  // Messages of refused loads go on after "[caller] file " with text that is not compared here,
  // hence the checks on the start only.
  std::string msg = fatalOf("x.dae");
  EXPECT_TRUE(MeshTest::startsWith(msg, "[MeshFormat_dae::load] - cannot load 'x.dae': line 1: the element "
                                        "'<COLLADA>' is never closed: the file ends before its '</COLLADA>'\n  [caller] "
                                        "file "))
      << msg;
  // A second top-level element, a comment never closed or a NUL byte would
  // lose what follows in silence: refused with its line.
  const std::pair<std::string, std::string> broken[] = {
    {"<COLLADA/>\n<COLLADA><library_geometries/></COLLADA>\n",
     "line 2: '<COLLADA><library_geometries/></COLLADA>' stands outside the root element, where a COLLADA file "
     "holds one element, with only comments, instructions and blanks around it"},
    {"<COLLADA/>\n<!-- <COLLADA/>", "line 2: a comment never closed"},
    {std::string("<COLLADA/>\n\0<x/>", 16), "line 2: a NUL byte"},
  };
  // The text with the NUL is built with its length, 10 + 1 + 1 + 4 = 16 bytes; from the bare
  // literal the string would end before the NUL and hold a well-formed document.
  for (const auto &[text, refusal] : broken) {
    MeshTest::writeFile("two.dae", text);
    msg = fatalOf("two.dae");
    EXPECT_TRUE(MeshTest::startsWith(msg, "[MeshFormat_dae::load] - cannot load 'two.dae': " + refusal)) << msg;
  }
  EXPECT_TRUE(MeshTest::startsWith(fatalOf("missing.dae"), "[MeshFormat_dae::load] - cannot load 'missing.dae'"));

  // Nested beyond what the parser may recurse into.
  std::string deep;
  for (int k = 0; k < 300; ++k) {
    deep += "<a>";
  }
  MeshTest::writeFile("deep.dae", deep);
  EXPECT_TRUE(MeshTest::startsWith(fatalOf("deep.dae"), "[MeshFormat_dae::load] - cannot load 'deep.dae'"));

  // Polylists are not read: nothing to build.
  MeshTest::writeFile("poly.dae", document(geometry(1, 3, "<polylist count=\"1\"><vcount>3</vcount><p>0 1 2</p></polylist>")));
  msg = fatalOf("poly.dae");
  EXPECT_TRUE(MeshTest::startsWith(msg, "[MeshFormat_dae::load] - file 'poly.dae' has no triangles\n  [caller] file ")) << msg;
  // One line break stands before "[caller]" and one more after it: the caller is named once and no
  // further line is added.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 2) << msg;
}

TEST(MeshDae, DamagedMeshesAreRefused)
{
  // Changes the first occurrence only. A pattern that is not found fails the test, since the case
  // would otherwise load an undamaged document after a helper's text has changed.
  auto replaced = [](std::string s, const std::string &from, const std::string &to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const std::string good = document(geometry(1, 3, texturedTriangles("g1", "0 0 1 1 2 2", 1)));
  struct Case
  {
    std::string text;
    // The reason between the loader's prefix and the file name; empty stands for "<mesh> without
    // <vertices>".
    std::string message;
  };
  // The sound document has positions 0 to 2 and texture indices 0 to 3, so 3 and 4 are the first
  // bad ones, and a negative index is reported like one too large. A count of 1000000000 triangles
  // asks for 6000000000 numbers, more than 32 bits can hold, and must still be found larger than
  // the text. Renaming both vertices tags keeps the XML well-formed, so the refusal comes from the
  // mesh and not from the parser.
  const Case cases[] = {
      {replaced(good, "semantic=\"POSITION\"", "semantic=\"COLOR\""), "<vertices> without a POSITION input"},
      {replaced(good, "<source id=\"g1-nor\"><float_array count=\"9\">", "<source id=\"g1-nor\"><float_array count=\"8\">"),
       "normal source whose length is not a multiple of 3"},
      {replaced(replaced(good, "<vertices id=\"g1-v\">", "<vertices2>"), "</vertices>", "</vertices2>"), ""},
      {replaced(good, "0 0 1 1 2 2", "0 0 1 1 2"), "<p> shorter than its count"},
      {replaced(good, "0 0 1 1 2 2", "0 0 1 1 3 2"), "position index past its source"},
      {replaced(good, "0 0 1 1 2 2", "0 0 1 1 2 4"), "texture coordinate index past its source"},
      {replaced(good, "0 0 1 1 2 2", "0 0 1 1 -2 2"), "position index past its source"},
      {replaced(good, "source=\"#g1-pos\"", "source=\"#\""), "<input> with an empty \"source\""},
      {replaced(good, "<float_array count=\"8\">", "<float_array count=\"100000000000\">"),
       "<float_array> whose count exceeds its text"},
      {replaced(good, "<triangles count=\"1\">", "<triangles count=\"1000000000\">"), "<p> shorter than its count"},
      {replaced(good, "<triangles count=\"1\">", "<triangles>"), "<triangles> without \"count\""},
      {replaced(good, "<geometry id=\"g1\">", "<geometry>"), "<geometry> without \"id\""},
      {replaced(good, "<p>0 0 1 1 2 2</p>", ""), "<triangles> without <p>"},
  };
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    MeshTest::writeFile("bad.dae", cases[k].text);
    const std::string msg = fatalOf("bad.dae");
    const std::string expected = cases[k].message.empty()
                                     ? "[MeshFormat_dae::load] - <mesh> without <vertices> in 'bad.dae'"
                                     : "[MeshFormat_dae::load] - " + cases[k].message + " in 'bad.dae'";
    EXPECT_TRUE(MeshTest::startsWith(msg, expected + "\n  [caller] file ")) << k << ": " << msg;
  }
}

TEST(MeshDae, CollectElementsSearchesSiblingSubtreesLastFirst)
{
  TiXmlDocument doc;
  // b's subtree is searched before a's, giving 3 first, while 1 and 2, siblings inside a, keep
  // their order. The element "x" lies inside a match and is not collected, hence three results.
  doc.Parse("<r><a><m id=\"1\"/><m id=\"2\"/></a><b><m id=\"3\"><m id=\"x\"/></m></b></r>");
  const auto found = MeshFormat_dae::collectElements(doc.FirstChildElement(), "m");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_STREQ(found[0]->Attribute("id"), "3");
  EXPECT_STREQ(found[1]->Attribute("id"), "1");
  EXPECT_STREQ(found[2]->Attribute("id"), "2");
  EXPECT_EQ(MeshFormat_dae::findChildElement(doc.FirstChildElement(), "b"), doc.FirstChildElement()->LastChild());
}

// A document that ends inside a UTF-8 sequence (an XML declaration,
// "<COLLADA>", then the first byte of a four-byte sequence): refused,
// nothing reading past the text (the valgrind run of this test shows it).
TEST(MeshDae, DocumentEndingInsideACharacter)
{
  const std::string bytes = MeshTest::fixture("dae-utf8-lead-byte-at-end.dae");
  // Size and last byte are checked first, so that an altered fixture fails here instead of testing
  // something else. The cast is needed because a signed char holding 0xF0 compares as -16.
  ASSERT_EQ(bytes.size(), 32u);
  ASSERT_EQ((unsigned char)bytes.back(), 0xF0);
  MeshTest::writeFile("lead_byte_at_end.dae", bytes);
  const std::string msg = fatalOf("lead_byte_at_end.dae");
  EXPECT_TRUE(MeshTest::startsWith(msg, "[MeshFormat_dae::load] - cannot load 'lead_byte_at_end.dae': line 2: the "
                                        "element '<COLLADA>' is never closed"))
      << msg;
}
