// The stored pieces of the simple drawing programs are generated from their
// .glsl files: each equals the base64 text the programs were first shipped with,
// and decodes to its file byte for byte.
#include "Cadmo/GLHelpers/ShaderSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

// The repository's root, defined by the test executable's generated source.
extern const char *const zzSourceDir;

namespace mesh {
#include "gl/sh_simplemesh_pieces.inc"
}
namespace geometry {
#include "gl/sh_simplegeometry_pieces.inc"
}

namespace {

// Reads the whole file as raw bytes. A file that can't be opened is recorded as a failure here,
// yet the function still returns, with an empty string, so the caller's comparison runs as well.
std::string readFile(const std::string &path)
{
  // Binary mode keeps line ends as they are on disk on every platform; the comparison is byte for
  // byte, so a translated newline would break it.
  std::ifstream in(path, std::ios::binary);
  // An unopened file and an empty one both give an empty string; this check is what tells them
  // apart.
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  // With an empty file this insertion sets failbit on the text stream, which does no harm: str()
  // still returns the empty string.
  text << in.rdbuf();
  return text.str();
}

// One row of the table: it ties a source file to its two encoded forms, so a failure can be
// reported by file name.
struct Piece
{
  const char *file;      // below libcore/src/gl
  const char *generated; // the generated constant
  const char *shipped;   // the base64 text kept by hand before
};

// The test visits only the rows listed here and does not search the folder, so a new .glsl file
// needs its own row. The adjacent literals of a text join without a separator, so the breaks
// between them are not part of the base64.
const Piece Pieces[] = {
  {"sh_simplemesh/vertex_header.glsl", mesh::sh_simplemesh_vertex_header,
   "I3ZlcnNpb24gNDMwIGNvcmUKaW4gdmVjMyBtdmZfdmVydGV4OwppbiB2ZWMzIG12Zl9ub3JtYWw7CmluIHZlYzQgbXZmX2Nv"
   "bG9yMDsKaW4gZmxvYXQgbXZmX3RleGNvb3JkMDsKb3V0IHZlYzQgY29sb3I7Cm91dCB2ZWMzIHZpZXdfbnJtOwpvdXQgZmxv"
   "YXQgdl9jbGlwOwo="},
  {"sh_simplemesh/vertex_body.glsl", mesh::sh_simplemesh_vertex_body,
   "dW5pZm9ybSBtYXQ0IHB2TWF0cml4Owp2b2lkIG1haW4oKQp7CiAgY29sb3IgPSBtdmZfY29sb3IwOwogIHZfY2xpcCA9IG12"
   "Zl90ZXhjb29yZDA7CiAgdmlld19ucm0gPSAocHZNYXRyaXggKiB2ZWM0KG12Zl9ub3JtYWwsIDAuMCkpLnh5ejsKICBnbF9Q"
   "b3NpdGlvbiA9IHB2TWF0cml4ICogdmVjNChtdmZfdmVydGV4LCAxLjApOwp9Cg=="},
  {"sh_simplemesh/fragment_header.glsl", mesh::sh_simplemesh_fragment_header,
   "I3ZlcnNpb24gNDMwIGNvcmUKaW4gdmVjNCBjb2xvcjsKaW4gdmVjMyB2aWV3X25ybTsKaW4gZmxvYXQgdl9jbGlwOwpsYXlv"
   "dXQobG9jYXRpb24gPSAwKSBvdXQgdmVjNCBvdXRfY29sb3I7Cg=="},
  {"sh_simplemesh/fragment_body.glsl", mesh::sh_simplemesh_fragment_body,
   "dW5pZm9ybSBmbG9hdCBhbHBoYTsKdW5pZm9ybSBmbG9hdCBjbGlwOwp1bmlmb3JtIGZsb2F0IGxpZ2h0aW5nOwp2b2lkIG1h"
   "aW4oKQp7CiAgaWYgKHZfY2xpcCA+IGNsaXApCiAgICBkaXNjYXJkOwogIHZlYzMgbiA9IG5vcm1hbGl6ZSh2aWV3X25ybSk7"
   "CiAgZmxvYXQgZGlmZiA9IDAuMyArIDAuOSAqIG1heCgwLjAsIG4ueik7CiAgaWYgKGxpZ2h0aW5nID4gMC4wKQogICAgb3V0"
   "X2NvbG9yID0gdmVjNChjb2xvci5yZ2IgKiBkaWZmLCBjb2xvci5hICogYWxwaGEpOwogIGVsc2UKICAgIG91dF9jb2xvciA9"
   "IHZlYzQoY29sb3IucmdiLCBjb2xvci5hICogYWxwaGEpOwp9Cg=="},
  {"sh_simplemesh/common.glsl", mesh::sh_simplemesh_common,
   ""},
  {"sh_simplegeometry/vertex_header.glsl", geometry::sh_simplegeometry_vertex_header,
   "I3ZlcnNpb24gNDMwIGNvcmUKaW4gdmVjMyBtdmZfdmVydGV4OwpvdXQgdmVjNCBjb2xvcjsK"},
  {"sh_simplegeometry/vertex_body.glsl", geometry::sh_simplegeometry_vertex_body,
   "dW5pZm9ybSBtYXQ0IHRfbWF0cml4Owp1bmlmb3JtIG1hdDQgcF9tYXRyaXg7CnVuaWZvcm0gdmVjNCB1X2NvbG9yOwp2b2lk"
   "IG1haW4oKQp7CiAgY29sb3IgPSB1X2NvbG9yOwogIGdsX1Bvc2l0aW9uID0gcF9tYXRyaXggKiB0X21hdHJpeCAqIHZlYzQo"
   "bXZmX3ZlcnRleCwgMS4wKTsKfQo="},
  {"sh_simplegeometry/fragment_header.glsl", geometry::sh_simplegeometry_fragment_header,
   "I3ZlcnNpb24gNDMwIGNvcmUKaW4gdmVjNCBjb2xvcjsKbGF5b3V0KGxvY2F0aW9uID0gMCkgb3V0IHZlYzQgb3V0X2NvbG9y"
   "Owo="},
  {"sh_simplegeometry/fragment_body.glsl", geometry::sh_simplegeometry_fragment_body,
   "dm9pZCBtYWluKCkKewogIG91dF9jb2xvciA9IGNvbG9yOwp9Cg=="},
  {"sh_simplegeometry/common.glsl", geometry::sh_simplegeometry_common,
   ""},
};

} // namespace

TEST(GlslPieces, GeneratedPiecesEqualTheShippedTextsAndDecodeToTheirFiles)
{
  // Both checks are non-fatal, so one bad row does not hide the result of the rows after it.
  for (const Piece &p : Pieces) {
    // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(p.generated, p.shipped) << p.file;
    EXPECT_EQ(Cadmo::GLHelpers::loadShaderSource(p.generated),
              readFile(std::string(zzSourceDir) + "/libcore/src/gl/" + p.file))
      << p.file;
  }
}
