// Small fixtures shared by the mesh and image tests: files written byte by
// byte, the files kept in tests_mesh/fixtures, a 10 mm cube as binary STL,
// the message of a Fatal, and string checks.
#pragma once

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Tuple.h"
#include "GzipFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern const char *const zzSourceDir;

namespace MeshTest {

// The message of the Fatal that f throws, or "<no Fatal>".
inline std::string fatalOf(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "<no Fatal>";
}

using Cadmo::CppHelpers::startsWith;

inline bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// How many times 'what' stands in 's', overlapping runs counted.
inline int countOf(const std::string &s, const std::string &what)
{
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Vertex records of the layouts the tests build: position (12 bytes),
// position and normal (24), position, normal and texture coordinate (32).
struct Pos
{
  Cadmo::Math::Tuple<float, 3> pos;
};
struct PosNormal
{
  Cadmo::Math::Tuple<float, 3> pos;
  Cadmo::Math::Tuple<float, 3> normal;
};
struct PosNormalUV
{
  Cadmo::Math::Tuple<float, 3> pos;
  Cadmo::Math::Tuple<float, 3> normal;
  float uv[2];
};

inline void writeFile(const std::string &path, const std::string &bytes)
{
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::string readFile(const std::string &path)
{
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    return s;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    s.append(buf, n);
  }
  fclose(f);
  return s;
}

// The bytes of tests_mesh/fixtures/<name> (files that a loader once
// mishandled), or the empty text when there is no such file.
inline std::string fixture(const std::string &name)
{
  return readFile(std::string(zzSourceDir) + "/Cadmo/tests_mesh/fixtures/" + name);
}

// The decompressed bytes of tests_mesh/fixtures/<name>.gz (fixtures that are
// large once decompressed), or the empty text.
inline std::string gzFixture(const std::string &name)
{
  return test_support::gunzipFile(std::string(zzSourceDir) + "/Cadmo/tests_mesh/fixtures/" + name + ".gz");
}

struct Facet
{
  float n[3];
  float v[3][3];
};

inline void appendFloat(std::string &s, float f)
{
  char b[4];
  memcpy(b, &f, 4);
  s.append(b, 4);
}

inline std::string binaryStl(const std::vector<Facet> &facets, const std::string &header = "")
{
  std::string s(80, '\0');
  memcpy(&s[0], header.data(), header.size() < 80 ? header.size() : 80);
  uint32_t n = (uint32_t)facets.size();
  s.append((const char *)&n, 4);
  for (const Facet &f : facets) {
    for (int k = 0; k < 3; ++k) {
      appendFloat(s, f.n[k]);
    }
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) {
        appendFloat(s, f.v[c][k]);
      }
    }
    s.append(2, '\0');
  }
  return s;
}

inline std::string asciiStl(const std::vector<Facet> &facets)
{
  std::string s = "solid test\n";
  char line[256];
  for (const Facet &f : facets) {
    snprintf(line, sizeof(line), "  facet normal %g %g %g\n    outer loop\n", f.n[0], f.n[1], f.n[2]);
    s += line;
    for (int c = 0; c < 3; ++c) {
      snprintf(line, sizeof(line), "      vertex %.9g %.9g %.9g\n", f.v[c][0], f.v[c][1], f.v[c][2]);
      s += line;
    }
    s += "    endloop\n  endfacet\n";
  }
  s += "endsolid test\n";
  return s;
}

// The 12 facets of the cube (0,0,0)-(size,size,size), wound outward, with
// normals that are deliberately wrong (the reader recomputes them).
inline std::vector<Facet> cubeFacets(float size = 10.0f)
{
  const float s = size;
  const float c[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  std::vector<Facet> facets;
  for (const auto &q : quads) {
    const int tris[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
    for (const auto &t : tris) {
      Facet f;
      f.n[0] = 9;
      f.n[1] = 9;
      f.n[2] = 9;
      for (int k = 0; k < 3; ++k) {
        memcpy(f.v[k], c[t[k]], sizeof(f.v[k]));
      }
      facets.push_back(f);
    }
  }
  return facets;
}

} // namespace MeshTest
