// Cadmo::Mesh::Scan3DS: a structural check of a 3D Studio file, run before
// lib3ds reads it. lib3ds trusts the file: it loops forever on a chunk
// shorter than its header and reads and writes through face and material
// group indices it never checks; and each file it refuses leaves its
// process-wide chunk nesting text longer, until a later load overflows it.
// The scan walks the chunks lib3ds walks, refuses every file lib3ds would
// refuse and such files, lists the materials and triangle meshes in the
// file's order (lib3ds returns both sorted by name), and writes the file
// lib3ds is given: only the chunks the mesh is built from, all checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Cadmo {
namespace Mesh {

struct Scan3DS
{
  struct MeshEntry
  {
    std::string name;
    uint32_t points = 0;
    uint32_t faces = 0;
    uint32_t texels = 0;
  };

  // Material names and triangle meshes, in file order.
  std::vector<std::string> materials;
  std::vector<MeshEntry> meshes;
  // What lib3ds reads: an M3DMAGIC chunk holding one MDATA chunk with the
  // file's materials (names and diffuse colours) and named objects (names
  // and triangle meshes: points, texture coordinates, faces, smoothing and
  // material groups), in file order, copied as stored.
  std::vector<unsigned char> reader;

  // Reads and checks 'path'. Fatal "[MeshFormat_3DS::load] - file '%s' not
  // found" when it cannot be opened, "[MeshFormat_3DS::load] - file '%s' is
  // damaged: <what>" when lib3ds must not read it.
  static Scan3DS scan(const char *path);
};

} // namespace Mesh
} // namespace Cadmo
