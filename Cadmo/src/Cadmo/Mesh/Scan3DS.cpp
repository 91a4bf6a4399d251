/*
 * Loads a file whole, walks its tree of chunks and throws Fatal at the first one that breaks a
 * rule, while building a second, reduced chunk file in memory. Scanner::top leads through mdata to
 * material and namedObject, and from there to triObject and faceArray, each handling the byte
 * range that children hands it. The handlers share the input bytes, the ChunkWriter and the
 * result, so a chunk has to be opened in the writer before its parts are copied and closed after
 * them. Parts that are checked but not needed for the mesh, such as the keyframer, write nothing.
 * The writer's bytes become the result's 'reader' once the walk has ended without a throw.
 */
#include "Cadmo/Mesh/Scan3DS.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/MeshFileHelpers.h"

#include <lib3ds/chunk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Mesh {

namespace {

// lib3ds reads names into buffers of 64 bytes, terminator included (the
// keyframer's own name into one of 13, morph key names into 11).
const size_t NameBuffer = 64;
const size_t KeyframerNameBuffer = 13;
const size_t MorphNameBuffer = 11;

// The file handed to lib3ds, written chunk by chunk: a chunk's size is
// filled in when it is closed.
class ChunkWriter
{
public:
  // Appends a header with the id low byte first and a size of zero. The returned value is an
  // offset, not a pointer, because the vector may move its storage as more bytes are added; close
  // needs it to find the header again.
  size_t open(uint16_t id)
  {
    const size_t at = m_Bytes.size();
    const unsigned char header[6] = {(unsigned char)(id & 0xff), (unsigned char)(id >> 8), 0, 0, 0, 0};
    m_Bytes.insert(m_Bytes.end(), header, header + 6);
    return at;
  }
  void close(size_t at)
  {
    // The size counts from the header's first byte, so it includes the six header bytes and
    // whatever was nested since: a chunk closed right after opening gets 6. A parent must
    // therefore not be closed until its last child is written.
    const uint32_t size = uint32_t(m_Bytes.size() - at);
    for (int k = 0; k < 4; ++k) {
      m_Bytes[at + 2 + k] = (unsigned char)(size >> (8 * k));
    }
  }
  void copy(const std::vector<unsigned char> &from, size_t begin, size_t end)
  {
    m_Bytes.insert(m_Bytes.end(), from.begin() + begin, from.begin() + end);
  }
  // Moves the bytes out, so this is the last call to make on a writer.
  std::vector<unsigned char> take() { return std::move(m_Bytes); }

private:
  std::vector<unsigned char> m_Bytes;
};

// Works on offsets into m_Bytes. A handler receives a content range [b, e) that children has
// already proved to lie inside the file, and has to compare e - b with what it is about to read
// before it calls word or dword, as those two do not check bounds.
class Scanner
{
public:
  Scanner(const char *path, std::vector<unsigned char> bytes) : m_Path(path), m_Bytes(std::move(bytes)) {}

  [[noreturn]] void damaged(const char *what) const
  {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' is damaged: %s", m_Path, what);
  }

  uint16_t word(size_t at) const { return uint16_t(m_Bytes[at] | (m_Bytes[at + 1] << 8)); }
  uint32_t dword(size_t at) const
  {
    return uint32_t(m_Bytes[at]) | (uint32_t(m_Bytes[at + 1]) << 8) | (uint32_t(m_Bytes[at + 2]) << 16) |
           (uint32_t(m_Bytes[at + 3]) << 24);
  }

  // A name at 'at' ending before 'end': its text; 'next' is past its
  // terminator.
  std::string name(size_t at, size_t end, size_t &next, size_t buffer = NameBuffer) const
  {
    // The terminator has to lie both before 'end' and within 'buffer' bytes: with 64, a name of 63
    // characters passes and one of 64 is refused. An empty range is refused too, since it holds no
    // terminator.
    for (size_t k = at; k < end && k - at < buffer; ++k) {
      if (m_Bytes[k] == 0) {
        next = k + 1;
        return std::string((const char *)&m_Bytes[at], k - at);
      }
    }
    const std::string what = "a name is not terminated within " + std::to_string(buffer - 1) + " characters";
    damaged(what.c_str());
  }
  // Only checked: lib3ds refuses the file when such a name is not whole.
  void checkName(size_t at, size_t end, size_t buffer = NameBuffer) const
  {
    size_t next;
    name(at, end, next, buffer);
  }

  // The bytes [begin, end) of the file, copied into what lib3ds reads.
  void copy(size_t begin, size_t end) { m_Out.copy(m_Bytes, begin, end); }
  // A whole chunk, its content being [b, e).
  void copyChunk(size_t b, size_t e) { copy(b - 6, e); }

  // The children of the chunk whose content is [begin, end): each header
  // complete, at least its own size and within the parent. Like lib3ds, the
  // walk ends at a child whose id is 0.
  template <class F>
  void children(size_t begin, size_t end, F &&f)
  {
    size_t at = begin;
    while (at < end) {
      // 'at' is below 'end' here, so the unsigned difference cannot wrap. Even an id of 0 needs
      // six bytes after it: three zero bytes left at the end of a parent are refused.
      if (end - at < 6) {
        damaged("a chunk header runs past its parent");
      }
      const uint16_t id = word(at);
      if (id == 0) {
        return;
      }
      const uint32_t size = dword(at + 2);
      // A size of 0 would leave 'at' where it is and the walk would never end.
      if (size < 6) {
        damaged("a chunk is shorter than its header");
      }
      // Compared with the room left rather than by adding size to 'at', so a size near the 32-bit
      // limit cannot wrap the sum.
      if (size > end - at) {
        damaged("a chunk runs past its parent");
      }
      f(id, at + 6, at + size);
      at += size;
    }
  }

  // Children of containers whose own children are data only.
  void leaves(size_t begin, size_t end)
  {
    // The callback is empty because the header tests in children are the whole check.
    children(begin, end, [](uint16_t, size_t, size_t) {});
  }

  // The whole file; what lib3ds will read is written as one M3DMAGIC chunk
  // holding one MDATA chunk.
  void top()
  {
    if (m_Bytes.size() < 6) {
      damaged("the file is shorter than a chunk header");
    }
    const uint16_t id = word(0);
    const uint32_t size = dword(2);
    if (id != LIB3DS_MDATA && id != LIB3DS_M3DMAGIC && id != LIB3DS_MLIBMAGIC && id != LIB3DS_CMAGIC) {
      damaged("the main chunk is not a 3D Studio one");
    }
    if (size < 6) {
      damaged("a chunk is shorter than its header");
    }
    // A main chunk smaller than the file is accepted; the bytes after it are not looked at.
    if (size > m_Bytes.size()) {
      damaged("the main chunk runs past the end of the file");
    }
    // Both output chunks stay open during the whole walk, so a file with several MDATA chunks has
    // their contents joined in one.
    const size_t magic = m_Out.open(LIB3DS_M3DMAGIC);
    const size_t data = m_Out.open(LIB3DS_MDATA);
    // A file may start with MDATA itself, without an outer chunk; its content then begins right
    // after the first header and there is no keyframer to check.
    if (id == LIB3DS_MDATA) {
      mdata(6, size);
    } else {
      children(6, size, [&](uint16_t cid, size_t b, size_t e) {
        if (cid == LIB3DS_MDATA) {
          mdata(b, e);
        } else if (cid == LIB3DS_KFDATA) {
          kfdata(b, e);
        }
      });
    }
    // Closing adds no bytes, so the outer size is the inner one plus 6: with no material and no
    // object they are 12 and 6.
    m_Out.close(data);
    m_Out.close(magic);
  }

  void viewport(uint16_t id, size_t b, size_t e)
  {
    if (id == LIB3DS_VIEWPORT_LAYOUT) {
      // A layout too short for its 14 fixed bytes is passed over, not refused.
      if (e - b >= 14) {
        leaves(b + 14, e);
      }
    } else if (id == LIB3DS_DEFAULT_VIEW) {
      leaves(b, e);
    }
  }

  // Containers that hold data before their children.
  void withPrefix(size_t prefix, size_t b, size_t e)
  {
    // Without this test b + prefix could lie past e, and the walk would end at once without
    // refusing anything.
    if (e - b < prefix) {
      damaged("a chunk is shorter than its fixed part");
    }
    leaves(b + prefix, e);
  }

  // Material and named object chunks add to the output; the other cases are checked and dropped.
  // An unknown id is skipped, its header having been checked by children.
  void mdata(size_t begin, size_t end)
  {
    children(begin, end, [&](uint16_t id, size_t b, size_t e) {
      switch (id) {
      case LIB3DS_VIEWPORT_LAYOUT:
      case LIB3DS_DEFAULT_VIEW:
        viewport(id, b, e);
        break;
      case LIB3DS_AMBIENT_LIGHT:
      case LIB3DS_SOLID_BGND:
        leaves(b, e);
        break;
      case LIB3DS_BIT_MAP:
        checkName(b, e);
        break;
      case LIB3DS_V_GRADIENT:
        withPrefix(4, b, e);
        break;
      case LIB3DS_FOG:
      case LIB3DS_LAYER_FOG:
      case LIB3DS_DISTANCE_CUE:
        withPrefix(16, b, e);
        break;
      case LIB3DS_MAT_ENTRY:
        material(b, e);
        break;
      case LIB3DS_NAMED_OBJECT:
        namedObject(b, e);
        break;
      default:
        break;
      }
    });
  }

  // A material; lib3ds gets its names and diffuse colours.
  void material(size_t begin, size_t end)
  {
    // Stays empty when the entry has no name chunk, and the last name wins when it has several.
    // One string is pushed per entry either way, so positions in m_Result.materials follow the
    // entries of the file.
    std::string materialName;
    const size_t entry = m_Out.open(LIB3DS_MAT_ENTRY);
    children(begin, end, [&](uint16_t id, size_t b, size_t e) {
      switch (id) {
      case LIB3DS_MAT_NAME: {
        size_t next;
        materialName = name(b, e, next);
        // Copied after name has accepted the text, so an unterminated name never reaches the
        // output.
        copyChunk(b, e);
        break;
      }
      case LIB3DS_MAT_DIFFUSE:
        leaves(b, e);
        copyChunk(b, e);
        break;
      case LIB3DS_MAT_AMBIENT:
      case LIB3DS_MAT_SPECULAR:
      case LIB3DS_MAT_SHININESS:
      case LIB3DS_MAT_SHIN2PCT:
      case LIB3DS_MAT_TRANSPARENCY:
      case LIB3DS_MAT_XPFALL:
      case LIB3DS_MAT_SELF_ILPCT:
      case LIB3DS_MAT_REFBLUR:
        leaves(b, e);
        break;
      case LIB3DS_MAT_TEXMAP:
      case LIB3DS_MAT_TEXMASK:
      case LIB3DS_MAT_TEX2MAP:
      case LIB3DS_MAT_TEX2MASK:
      case LIB3DS_MAT_OPACMAP:
      case LIB3DS_MAT_OPACMASK:
      case LIB3DS_MAT_BUMPMAP:
      case LIB3DS_MAT_BUMPMASK:
      case LIB3DS_MAT_SPECMAP:
      case LIB3DS_MAT_SPECMASK:
      case LIB3DS_MAT_SHINMAP:
      case LIB3DS_MAT_SHINMASK:
      case LIB3DS_MAT_SELFIMAP:
      case LIB3DS_MAT_SELFIMASK:
      case LIB3DS_MAT_REFLMAP:
      case LIB3DS_MAT_REFLMASK:
        children(b, e, [&](uint16_t mid, size_t mb, size_t me) {
          if (mid == LIB3DS_MAT_MAPNAME) {
            checkName(mb, me);
          }
        });
        break;
      default:
        break;
      }
    });
    m_Out.close(entry);
    m_Result.materials.push_back(materialName);
  }

  // A named object; lib3ds gets its name and triangle meshes.
  void namedObject(size_t begin, size_t end)
  {
    size_t at;
    const std::string objectName = name(begin, end, at);
    const size_t object = m_Out.open(LIB3DS_NAMED_OBJECT);
    // 'at' is now one past the terminator, so this copies the name with its zero byte, and the
    // object's children start there.
    copy(begin, at);
    children(at, end, [&](uint16_t id, size_t b, size_t e) {
      switch (id) {
      case LIB3DS_N_TRI_OBJECT:
        triObject(objectName, b, e);
        break;
      case LIB3DS_N_DIRECT_LIGHT:
        // The light's fixed 12 bytes, and the spotlight's 20 further down, are tested before they
        // are skipped, as in withPrefix. The walk goes this deep to reach the projector's name.
        if (e - b < 12) {
          damaged("a chunk is shorter than its fixed part");
        }
        children(b + 12, e, [&](uint16_t lid, size_t lb, size_t le) {
          if (lid == LIB3DS_DL_SPOTLIGHT) {
            if (le - lb < 20) {
              damaged("a chunk is shorter than its fixed part");
            }
            children(lb + 20, le, [&](uint16_t sid, size_t sb, size_t se) {
              if (sid == LIB3DS_DL_SPOT_PROJECTOR) {
                checkName(sb, se);
              }
            });
          }
        });
        break;
      case LIB3DS_N_CAMERA:
        withPrefix(32, b, e);
        break;
      default:
        break;
      }
    });
    m_Out.close(object);
  }

  void triObject(const std::string &meshName, size_t begin, size_t end)
  {
    // One entry is made per triangle object, so a named object holding two of them gives two
    // entries of the same name.
    Scan3DS::MeshEntry entry;
    entry.name = meshName;
    uint32_t highestIndex = 0;
    const size_t tri = m_Out.open(LIB3DS_N_TRI_OBJECT);
    children(begin, end, [&](uint16_t id, size_t b, size_t e) {
      switch (id) {
      case LIB3DS_POINT_ARRAY: {
        // The count is read when its two bytes exist; the test after it refuses the chunk
        // otherwise. A point takes 12 bytes, so 8 points need 2 + 96 = 98 bytes of content. Extra
        // bytes are accepted.
        const uint32_t n = e - b >= 2 ? word(b) : 0;
        if (e - b < 2 || e - b - 2 < 12ull * n) {
          damaged("a point list is longer than its chunk");
        }
        entry.points = n;
        copyChunk(b, e);
        break;
      }
      case LIB3DS_TEX_VERTS: {
        // Same scheme with 8 bytes per coordinate pair: 100 pairs need 802 bytes.
        const uint32_t n = e - b >= 2 ? word(b) : 0;
        if (e - b < 2 || e - b - 2 < 8ull * n) {
          damaged("a texture coordinate list is longer than its chunk");
        }
        entry.texels = n;
        copyChunk(b, e);
        break;
      }
      case LIB3DS_FACE_ARRAY:
        highestIndex = faceArray(b, e, entry.faces);
        break;
      default:
        break;
      }
    });
    // Tested after the walk because the face list may come before the point list. With 4 points
    // the highest index allowed is 3. The test on faces lets an empty mesh through, where
    // highestIndex and points are both 0.
    if (entry.faces > 0 && highestIndex >= entry.points) {
      damaged("a face uses a point its mesh does not have");
    }
    m_Out.close(tri);
    m_Result.meshes.push_back(entry);
  }

  // The faces and their material groups; returns the highest point index.
  uint32_t faceArray(size_t begin, size_t end, uint32_t &faces)
  {
    if (end - begin < 2) {
      damaged("a face list is longer than its chunk");
    }
    // Each face record is 8 bytes: three point indices, then a fourth word that is copied but not
    // checked. Corner 1 of face 2 is thus read at begin + 2 + 16 + 2.
    const uint32_t n = word(begin);
    if (end - begin - 2 < 8ull * n) {
      damaged("a face list is longer than its chunk");
    }
    faces = n;
    uint32_t highest = 0;
    for (uint32_t f = 0; f < n; ++f) {
      for (int c = 0; c < 3; ++c) {
        const uint32_t index = word(begin + 2 + 8 * size_t(f) + 2 * c);
        highest = index > highest ? index : highest;
      }
    }
    const size_t list = m_Out.open(LIB3DS_FACE_ARRAY);
    // Copies the count and the face records but not what follows them; the groups are added one by
    // one below, inside the same open chunk, once each has been checked.
    copy(begin, begin + 2 + 8 * size_t(n));
    if (n == 0) {
      m_Out.close(list);
      return 0; // lib3ds reads no groups then
    }
    children(begin + 2 + 8 * size_t(n), end, [&](uint16_t id, size_t b, size_t e) {
      if (id == LIB3DS_SMOOTH_GROUP) {
        // lib3ds reads one group word per face, wherever it ends.
        if (e - b < 4ull * n) {
          damaged("a smoothing group list is shorter than its faces");
        }
        copyChunk(b, e);
        return;
      }
      if (id == LIB3DS_MSH_BOXMAP) {
        size_t at = b;
        for (int k = 0; k < 6; ++k) {
          // 'at' goes in by value and comes back past the terminator, so the six names are read
          // one after the other.
          name(at, e, at);
        }
        return;
      }
      if (id != LIB3DS_MSH_MAT_GROUP) {
        return;
      }
      size_t at;
      name(b, e, at);
      if (e - at < 2) {
        damaged("a material group is longer than its chunk");
      }
      // The count follows the name directly, and name never returns an offset past e, so e - at
      // cannot wrap. With 12 faces in the list, the group may name faces 0 to 11; one higher index
      // refuses the file.
      const uint32_t k = word(at);
      if (e - at - 2 < 2ull * k) {
        damaged("a material group is longer than its chunk");
      }
      for (uint32_t i = 0; i < k; ++i) {
        if (word(at + 2 + 2 * size_t(i)) >= n) {
          damaged("a material group names a face its mesh does not have");
        }
      }
      copyChunk(b, e);
    });
    m_Out.close(list);
    return highest;
  }

  // A morph track: flags, two unused words, the key count, then per key
  // its frame, its flags, one float per flag of the five lowest bits, and
  // a name.
  void morphTrack(size_t begin, size_t end)
  {
    if (end - begin < 14) {
      damaged("a chunk is shorter than its fixed part");
    }
    // The count fills the last four of the 14 fixed bytes. It is signed, so a negative one means
    // no keys. A huge one cannot run on: each key uses at least seven bytes, and the track's end
    // stops the loop.
    const int32_t keys = int32_t(dword(begin + 10));
    size_t at = begin + 14;
    for (int32_t k = 0; k < keys; ++k) {
      if (end - at < 6) {
        damaged("a key runs past its track");
      }
      const uint16_t flags = word(at + 4);
      at += 6;
      // Flags of 0x05 mean two floats, so that key's name starts 6 + 8 = 14 bytes after the key
      // does.
      for (int bit = 0; bit < 5; ++bit) {
        at += (flags >> bit) & 1 ? 4 : 0;
      }
      if (at > end) {
        damaged("a key runs past its track");
      }
      name(at, end, at, MorphNameBuffer);
    }
  }

  // The keyframer: checked only, lib3ds is not given it.
  void kfdata(size_t begin, size_t end)
  {
    children(begin, end, [&](uint16_t id, size_t b, size_t e) {
      switch (id) {
      case LIB3DS_KFHDR:
        if (e - b < 2) {
          damaged("a chunk is shorter than its fixed part");
        }
        // The name comes after a two-byte word, whose presence was just tested.
        checkName(b + 2, e, KeyframerNameBuffer);
        break;
      case LIB3DS_VIEWPORT_LAYOUT:
      case LIB3DS_DEFAULT_VIEW:
        viewport(id, b, e);
        break;
      case LIB3DS_OBJECT_NODE_TAG:
        // Object nodes are the ones whose instance names and morph tracks are checked; for the
        // node kinds below, the header name is enough.
        children(b, e, [&](uint16_t nid, size_t nb, size_t ne) {
          if (nid == LIB3DS_NODE_HDR || nid == LIB3DS_INSTANCE_NAME) {
            checkName(nb, ne);
          } else if (nid == LIB3DS_MORPH_TRACK_TAG) {
            morphTrack(nb, ne);
          }
        });
        break;
      case LIB3DS_AMBIENT_NODE_TAG:
      case LIB3DS_CAMERA_NODE_TAG:
      case LIB3DS_TARGET_NODE_TAG:
      case LIB3DS_LIGHT_NODE_TAG:
      case LIB3DS_L_TARGET_NODE_TAG:
      case LIB3DS_SPOTLIGHT_NODE_TAG:
        children(b, e, [&](uint16_t nid, size_t nb, size_t ne) {
          if (nid == LIB3DS_NODE_HDR) {
            checkName(nb, ne);
          }
        });
        break;
      default:
        break;
      }
    });
  }

  // Borrowed from the caller of scan and used for messages, so it has to outlive the scanner.
  const char *m_Path;
  std::vector<unsigned char> m_Bytes;
  ChunkWriter m_Out;
  Scan3DS m_Result;
};

} // namespace

Scan3DS Scan3DS::scan(const char *path)
{
  FileHelpers::FilePtr f(fopen(path, "rb"));
  if (!f) {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' not found", path);
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), f.get())) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
  // partly read file is not scanned as if it were complete.
  if (ferror(f.get())) {
    throw Fatal("[MeshFormat_3DS::load] - file '%s' not found", path);
  }
  Scanner scanner(path, std::move(bytes));
  scanner.top();
  // Must follow top, which closes the chunks and so fills in their sizes, and must come before
  // m_Result is moved out.
  scanner.m_Result.reader = scanner.m_Out.take();
  // The explicit move is needed: returning a member of a local object would copy its vectors.
  return std::move(scanner.m_Result);
}

} // namespace Mesh
} // namespace Cadmo
