// Cadmo::GLHelpers::GLBuffer and GLTexBuffer: one OpenGL buffer object, and a
// buffer that shaders also see as a buffer texture (GL_R32UI unless the owner
// names another format); the storage of the system's large GPU tables. Sizes
// in bytes. Every operation restores the binding points it used to 0.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/Memory/Array.h"

namespace Cadmo {
namespace GLHelpers {

class GLBuffer
{
public:
  static constexpr unsigned DefaultTarget = 0x8C2A; // GL_TEXTURE_BUFFER

  GLBuffer() = default;
  virtual ~GLBuffer();
  GLBuffer(const GLBuffer &) = delete;
  GLBuffer &operator=(const GLBuffer &) = delete;

  // Creates the buffer with an undefined data store of 'size' bytes, bound
  // through 'target' by every later operation. Once only (assertion).
  void init(unsigned size, unsigned target);
  // Deletes the buffer; nothing when there is none.
  virtual void terminate();

  unsigned glId() const { return m_glId; }
  unsigned size() const { return m_Sz; }
  unsigned target() const { return m_Target; }

protected:
  // terminate for destructors: an OpenGL error is reported, not thrown.
  void terminateQuietly();

  unsigned m_glId = 0;
  unsigned m_Sz = 0;
  unsigned m_Target = DefaultTarget;
};

class GLTexBuffer : public GLBuffer
{
public:
  static constexpr unsigned DefaultFormat = 0x8236; // GL_R32UI

  GLTexBuffer() = default;
  GLTexBuffer(unsigned size, unsigned format) { init(size, format); }
  ~GLTexBuffer() override;

  void init(unsigned size) { init(size, DefaultFormat); }
  void init(unsigned size, unsigned format);
  // A new data store of 'size' bytes (contents lost); the buffer and texture
  // names stay, so programs holding them need no new binding.
  void resize(unsigned size);
  // Writes the array at offset 0; what lies past it stays.
  template <typename T, class I, class C>
  void upload(const Memory::Array::Array<T, I, C> &arr)
  {
    static_assert(sizeof(T) == 4, "buffer uploads take four-byte elements");
    CADMO_ASSERT(m_glId != 0);
    CADMO_ASSERT(arr.size()*sizeof(T) <= m_Sz);
    uploadBytes(arr.data(), unsigned(arr.size() * sizeof(T)));
  }
  void terminate() override;

  // Takes the other's buffer and texture names (not its format or target)
  // without creating or deleting anything.
  void copyHandles(const GLTexBuffer &other);
  // Drops the names without deleting the objects: another object must own them.
  void forgetHandles();

  unsigned texId() const { return m_TexId; }
  unsigned format() const { return m_Format; }

private:
  void uploadBytes(const void *data, unsigned bytes);

  unsigned m_TexId = 0;
  unsigned m_Format = 0;
};

} // namespace GLHelpers
} // namespace Cadmo
