// Tex3d, the scripts' 3D textures, and the tex3d_ functions that make them.
#include "luabindings.h"

#include "LuaLimits.h"
#include "LuaValueCost.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

using GLTexture = Cadmo::GPUTex::Tex3D_interface<Cadmo::GPUTex::GL_APIPolicy>;

// Counts State objects, not script-side handles: several lua_Texture3d copies on one State add 1
// here. State's constructor and destructor are the only places that change it.
int s_NumLive = 0;

// Bytes per voxel of the CPU copy, by kind.
size_t voxelBytes(int kind)
{
  // The three-channel kinds take as much room as the four-channel ones (16 or 4 bytes), because
  // upload sends both as GL_RGBA. This table, the texel types chosen in the constructor and the
  // format chosen in upload have to agree, or GL would read the shadow with the wrong stride.
  static const size_t bytes[6] = {16, 4, 4, 1, 16, 4};
  return bytes[kind];
}

// Decides both how set stores a component (raw float or rounded byte) and which GL type upload
// names. The other three kinds hold bytes.
bool isFloatKind(int kind)
{
  return kind == lua_Texture3d::e_RGB32F || kind == lua_Texture3d::e_R32F || kind == lua_Texture3d::e_RGBA32F;
}

// A zeroed GL texture of the texel type; its sizes are read back from it.
template <class T_Texel>
GLTexture *makeTexture(uint32_t w, uint32_t h, uint32_t d, unsigned &glId, uint32_t sizes[3])
{
  // The caller takes ownership of the returned pointer. The zeroed array lives only for this call.
  Cadmo::Memory::Array::Array3D<T_Texel> zeros(w, h, d);
  std::memset(static_cast<void *>(zeros.data()), 0, sizeof(T_Texel) * size_t(w) * h * d);
  auto *texture = new Cadmo::GPUTex::Tex3D<T_Texel>(zeros, 0);
  glId = texture->glId();
  sizes[0] = texture->width();
  sizes[1] = texture->height();
  sizes[2] = texture->depth();
  return texture;
}

// Maps 0..1 to 0..255 with rounding and clamps the rest: 0.5 gives 127.5 and so 128, 2.0 gives 510
// and so 255, -0.1 gives 0. The clamp comes before the cast because converting an out-of-range
// float to uint8_t is undefined.
uint8_t toByte(float c)
{
  // NaN reads as 0.
  const float r = std::roundf(c * 255.0f);
  return r > 0.0f ? (r < 255.0f ? uint8_t(r) : uint8_t(255)) : uint8_t(0);
}

} // namespace

// All that the copies of one texture share. The shadow is what set writes; the GL texture catches
// up in upload, and dirty is true while the two may differ.
struct lua_Texture3d::State
{
  // The CPU copy and the GL texture (held in host memory by a software
  // renderer), counted in the running script's memory budget; first, so that
  // it goes after them.
  LuaMemoryBudget::Charge charge;
  lua_Texture3d::Kind kind = e_R8F;
  Cadmo::Memory::Pointer::AutoPtr<GLTexture> texture;
  unsigned glId = 0;
  uint32_t sizes[3] = {0, 0, 0};
  bool dirty = false;
  int uploads = 0;
  std::vector<uint8_t> shadow;

  State() { ++s_NumLive; }
  ~State() { --s_NumLive; }
  State(const State &) = delete;
  State &operator=(const State &) = delete;
};

// Checks kind and size, charges the budget, then allocates, so a refused request has made neither
// GL texture nor shadow. If a later step throws, the local pointer releases the State and its
// charge with it.
lua_Texture3d::lua_Texture3d(int width, int height, int depth, int kind)
{
  // Has to come first: voxelBytes below indexes a table of six entries with this value.
  if (kind < 0 || kind > 5) {
    throw Cadmo::Errors::Fatal("Texture3d: unkonwn type");
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);
  const auto fits = [maxSize](int s) { return s >= 1 && s <= maxSize; };
  // Negative sizes count as 0 here, so they can't turn into huge unsigned factors; fits rejects
  // them afterwards. The total must stay below 4 GiB: 1024 x 1024 x 256 voxels of 16 bytes are
  // exactly 2^32 and are refused.
  const uint64_t bytes = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) *
                         uint64_t(depth > 0 ? depth : 0) * voxelBytes(kind);
  if (!fits(width) || !fits(height) || !fits(depth) || bytes > UINT32_MAX) {
    throw Cadmo::Errors::Fatal("Texture3d: invalid size %d x %d x %d", width, height, depth);
  }
  Cadmo::Memory::Pointer::AutoPtr<State> state(new State());
  // Twice the bytes, for the shadow and the GL texture: 64 x 64 x 64 voxels of 16 bytes are 4 MiB,
  // charged as 8 MiB.
  state->charge = LuaValueCost::chargeFor(2 * bytes, "a 3D texture of %d x %d x %d", width, height, depth);
  state->kind = Kind(kind);
  const uint32_t w = uint32_t(width), h = uint32_t(height), d = uint32_t(depth);
  try {
    GLTexture *texture = nullptr;
    switch (kind) {
    case e_RGB32F:
    case e_RGBA32F:
      texture = makeTexture<Cadmo::Math::Tuple<float, 4>>(w, h, d, state->glId, state->sizes);
      break;
    case e_RGB8F:
    case e_RGBA8F:
      texture = makeTexture<Cadmo::Math::Tuple<unsigned char, 4>>(w, h, d, state->glId, state->sizes);
      break;
    case e_R32F:
      texture = makeTexture<Cadmo::Math::Tuple<float, 1>>(w, h, d, state->glId, state->sizes);
      break;
    default:
      texture = makeTexture<Cadmo::Math::Tuple<unsigned char, 1>>(w, h, d, state->glId, state->sizes);
      break;
    }
    state->texture = Cadmo::Memory::Pointer::AutoPtr<GLTexture>(texture);
    // Sized from what the texture reports rather than from the arguments, since set and upload use
    // those same sizes. The zero fill matches the zeroed texture, so a new object starts out not
    // dirty.
    state->shadow.assign(size_t(state->sizes[0]) * state->sizes[1] * state->sizes[2] * voxelBytes(kind), 0);
  } catch (const std::bad_alloc &) {
    throw Cadmo::Errors::Fatal("Texture3d: not enough memory for %d x %d x %d", width, height, depth);
  }
  m_State = state;
}

// A copy takes over the pointer, not the voxels: State can't be copied, so a set through one copy
// shows in the other, and one upload serves both.
lua_Texture3d::lua_Texture3d(const lua_Texture3d &other) = default;
lua_Texture3d &lua_Texture3d::operator=(const lua_Texture3d &other) = default;
lua_Texture3d::~lua_Texture3d() = default;

// Changes only the shadow; the GL texture keeps its old voxels until upload. Coordinates start at
// 0.
void lua_Texture3d::set(int x, int y, int z, const lua_Vector &value)
{
  State &s = *m_State;
  if (x < 0 || y < 0 || z < 0 || uint32_t(x) >= s.sizes[0] || uint32_t(y) >= s.sizes[1] ||
      uint32_t(z) >= s.sizes[2]) {
    throw Cadmo::Errors::Fatal("Texture3D: access out of bounds");
  }
  // x runs fastest, then y, then z, the order glTexSubImage3D expects. In a 4 x 3 x 2 texture,
  // voxel (1, 2, 1) is 1 + 4 * (2 + 3 * 1) = 21.
  const size_t i = size_t(x) + size_t(s.sizes[0]) * (size_t(y) + size_t(s.sizes[1]) * size_t(z));
  uint8_t *voxel = s.shadow.data() + i * voxelBytes(s.kind);
  const float c[4] = {value.x, value.y, value.z, value.w};
  // For the three-channel kinds value.w is dropped, and the fourth component stays at the 0 it got
  // in the constructor.
  const int channels = s.kind == e_R32F || s.kind == e_R8F ? 1 : s.kind == e_RGB32F || s.kind == e_RGB8F ? 3 : 4;
  if (isFloatKind(s.kind)) {
    std::memcpy(voxel, c, sizeof(float) * size_t(channels));
  } else {
    for (int k = 0; k < channels; ++k) {
      voxel[k] = toByte(c[k]);
    }
  }
  s.dirty = true;
}

// Sends the whole volume, however few voxels changed, so scripts and callers do best to finish
// their set calls first. Needs a current GL context, and leaves texture unit 0 active with this
// texture bound.
void lua_Texture3d::upload()
{
  State &s = *m_State;
  if (!s.dirty) {
    return;
  }
  CADMO_GL_CHECK_ERROR;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_3D, s.glId);
  const bool single = s.kind == e_R32F || s.kind == e_R8F;
  const GLenum format = single ? GL_RED : GL_RGBA;
  const GLenum type = isFloatKind(s.kind) ? GL_FLOAT : GL_UNSIGNED_BYTE;
  // Rows in the shadow are packed without padding. With GL's default alignment of 4, an R8F
  // texture 5 voxels wide would be read as 8 bytes a row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, GLsizei(s.sizes[0]), GLsizei(s.sizes[1]), GLsizei(s.sizes[2]), format,
                  type, s.shadow.data());
  CADMO_GL_CHECK_ERROR;
  s.dirty = false;
  ++s.uploads;
}

int lua_Texture3d::w() const { return int(m_State->sizes[0]); }
int lua_Texture3d::h() const { return int(m_State->sizes[1]); }
int lua_Texture3d::d() const { return int(m_State->sizes[2]); }
lua_Texture3d::Kind lua_Texture3d::kind() const { return m_State->kind; }
unsigned lua_Texture3d::glId() const { return m_State->glId; }
bool lua_Texture3d::dirty() const { return m_State->dirty; }
// Points into the shared State, so it's valid only while some copy of the texture lives. It shows
// set calls at once, even before an upload.
const uint8_t *lua_Texture3d::shadow() const { return m_State->shadow.data(); }
size_t lua_Texture3d::bytesPerVoxel() const { return voxelBytes(m_State->kind); }
int lua_Texture3d::numUploads() const { return m_State->uploads; }
int lua_Texture3d::numLive() { return s_NumLive; }

namespace {

// Puts the [tex3d] prefix on failures. The LuaMemoryRefused handler stands first so that a budget
// refusal keeps its reason; other Fatal errors are reduced to the general message.
lua_Texture3d makeForScript(int w, int h, int d, int kind)
{
  try {
    return lua_Texture3d(w, h, d, kind);
  } catch (const LuaMemoryRefused &e) {
    throw Cadmo::Errors::Fatal("[tex3d] could not create 3d texture: %s", e.message());
  } catch (const Cadmo::Errors::Fatal &) {
    throw Cadmo::Errors::Fatal("[tex3d] could not create 3d texture");
  }
}

} // namespace

lua_Texture3d lua_tex3d_rgb32f(int w, int h, int d) { return makeForScript(w, h, d, lua_Texture3d::e_RGB32F); }
lua_Texture3d lua_tex3d_rgb8f(int w, int h, int d) { return makeForScript(w, h, d, lua_Texture3d::e_RGB8F); }
lua_Texture3d lua_tex3d_r32f(int w, int h, int d) { return makeForScript(w, h, d, lua_Texture3d::e_R32F); }
lua_Texture3d lua_tex3d_r8f(int w, int h, int d) { return makeForScript(w, h, d, lua_Texture3d::e_R8F); }
lua_Texture3d lua_tex3d_rgba32f(int w, int h, int d) { return makeForScript(w, h, d, lua_Texture3d::e_RGBA32F); }
lua_Texture3d lua_tex3d_rgba8f(int w, int h, int d) { return makeForScript(w, h, d, lua_Texture3d::e_RGBA8F); }
