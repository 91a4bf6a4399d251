// Cadmo::Memory::Pointer::AutoPtr<T>: the reference-counted holder of meshes,
// images, GPU objects and other shared state; the count is one 32-bit integer
// beside the object (TransferRefCount), changed atomically: holders of one
// object may be made and dropped on several threads (a script's thread and a
// slicing that shares its meshes), as long as the object itself is only read
// there. The object is made by the caller with new and deleted through the
// holder's type T with the last holder.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

namespace Cadmo {
namespace Memory {
namespace Pointer {

// Counting policy: a count lives from the first holder made from a raw pointer
// to the release of the last holder.
class TransferRefCount
{
public:
  // At most 2^31 holders of one object.
  static constexpr uint32_t e_MaxCount = 0x80000000u;

  // Makes dst a holder of (src_counter, src). Throws Fatal, leaving dst empty,
  // when the count is already at its maximum.
  template <typename T>
  static void transfer(uint32_t *src_counter, T *src, uint32_t **dst_counter, T **dst)
  {
    *dst_counter = NULL;
    *dst = NULL;
    if (src_counter == NULL) {
      CADMO_ASSERT(src == NULL);
      return;
    }
    addRef(src_counter);
    *dst_counter = src_counter;
    *dst = src;
  }

  // Counts one more holder of the object of 'counter'.
  static void addRef(uint32_t *counter)
  {
    std::atomic_ref<uint32_t> count(*counter);
    if (count.fetch_add(1, std::memory_order_relaxed) >= e_MaxCount) {
      count.fetch_sub(1, std::memory_order_relaxed);
      throw Cadmo::Errors::Fatal("TransferRefCount - instance counter reached its maximum value!");
    }
  }

  // Drops the holder (*counter, *ptr); the last one frees counter and object.
  template <typename T>
  static void release(uint32_t **counter, T **ptr)
  {
    if ((*counter) == NULL) {
      CADMO_ASSERT((*ptr) == NULL);
      return;
    }
    // The last holder sees every change the others made to the object.
    if (std::atomic_ref<uint32_t>(**counter).fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
    }
    destroy(counter, ptr);
  }

  // Frees counter and object of the last holder. Kept out of line: inlined into
  // a scope with several holders of one object, gcc cannot see that only the
  // last release frees, and warns of a use after free.
  template <typename T>
  [[gnu::noinline]] static void destroy(uint32_t **counter, T **ptr)
  {
    delete (*counter);
    (*counter) = NULL;
    CADMO_ASSERT((*ptr) != NULL);
    T *object = (*ptr);
    (*ptr) = NULL;
    delete object;
  }
};

// The invalid-pointer check of every counted holder. Its message names this
// header and line 78 whatever the caller: callers match on that text.
inline void checkValid(const void *raw)
{
  if (raw == NULL) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, 78);
  }
}

template <typename T, class T_RefPolicy = TransferRefCount>
class AutoPtr
{
public:
  using element_type = T;

  // Empty holder.
  AutoPtr() = default;

  // Takes ownership of p (made with new); a null p gives an empty holder.
  AutoPtr(T *p)
  {
    if (p != NULL) {
      try {
        m_Counter = new uint32_t(1);
      } catch (...) {
        delete p;
        throw;
      }
      m_Raw = p;
    }
  }

  AutoPtr(const AutoPtr &o) { T_RefPolicy::transfer(o.m_Counter, o.m_Raw, &m_Counter, &m_Raw); }

  // From a holder of a derived type: shares its counter.
  template <typename U>
  requires(!std::is_same_v<U, T> && std::is_convertible_v<U *, T *>) AutoPtr(const AutoPtr<U, T_RefPolicy> &o)
  {
    T *raw = o.m_Raw;
    T_RefPolicy::transfer(o.m_Counter, raw, &m_Counter, &m_Raw);
  }

  AutoPtr(AutoPtr &&o) noexcept : m_Counter(o.m_Counter), m_Raw(o.m_Raw)
  {
    o.m_Counter = NULL;
    o.m_Raw = NULL;
  }

  ~AutoPtr() { T_RefPolicy::release(&m_Counter, &m_Raw); }

  // Drops this holder's reference, then shares the source's object. The source
  // is counted first, so it stays valid even when it lives inside the object
  // released here; assigning a holder of the same object changes nothing.
  AutoPtr &operator=(const AutoPtr &o)
  {
    assign(o.m_Counter, o.m_Raw);
    return *this;
  }

  template <typename U>
  requires(!std::is_same_v<U, T> && std::is_convertible_v<U *, T *>) AutoPtr &operator=(const AutoPtr<U, T_RefPolicy> &o)
  {
    assign(o.m_Counter, static_cast<T *>(o.m_Raw));
    return *this;
  }

  AutoPtr &operator=(AutoPtr &&o) noexcept
  {
    if (this != &o) {
      uint32_t *counter = o.m_Counter;
      T *raw = o.m_Raw;
      o.m_Counter = NULL;
      o.m_Raw = NULL;
      T_RefPolicy::release(&m_Counter, &m_Raw);
      m_Counter = counter;
      m_Raw = raw;
    }
    return *this;
  }

  // Access to the object; an empty holder throws "Invalid pointer !".
  T *operator->() const
  {
    checkValid(m_Raw);
    return m_Raw;
  }
  T &operator*() const
  {
    checkValid(m_Raw);
    return *m_Raw;
  }

  // The raw object pointer (null for an empty holder).
  T *raw() const { return m_Raw; }
  T *get() const { return m_Raw; }
  bool isNull() const { return m_Raw == NULL; }
  explicit operator bool() const { return m_Raw != NULL; }

  // Number of holders of the object (0 for an empty holder).
  uint32_t refCount() const
  {
    return m_Counter == NULL ? 0 : std::atomic_ref<uint32_t>(*m_Counter).load(std::memory_order_relaxed);
  }
  // The shared counter itself (null for an empty holder); for diagnostics and tests.
  uint32_t *refCounter() const { return m_Counter; }

  // A holder of the same object as U when it is one (dynamic_cast), else empty.
  template <typename U>
  AutoPtr<U, T_RefPolicy> cast() const
  {
    AutoPtr<U, T_RefPolicy> r;
    U *u = dynamic_cast<U *>(m_Raw);
    if (u != NULL) {
      T_RefPolicy::transfer(m_Counter, u, &r.m_Counter, &r.m_Raw);
    }
    return r;
  }

  static void checkValid(const void *raw) { Pointer::checkValid(raw); }

  template <typename U>
  bool operator==(const AutoPtr<U, T_RefPolicy> &o) const
  {
    return m_Raw == o.raw();
  }
  bool operator==(std::nullptr_t) const { return m_Raw == NULL; }
  template <typename U>
  bool operator<(const AutoPtr<U, T_RefPolicy> &o) const
  {
    return std::less<const void *>()(m_Raw, o.raw());
  }

private:
  template <typename U, class P>
  friend class AutoPtr;

  void assign(uint32_t *counter, T *raw)
  {
    if (counter == m_Counter) {
      return;
    }
    if (counter != NULL) {
      T_RefPolicy::addRef(counter);
    } else {
      CADMO_ASSERT(raw == NULL);
    }
    T_RefPolicy::release(&m_Counter, &m_Raw);
    m_Counter = counter;
    m_Raw = raw;
  }

  uint32_t *m_Counter = NULL;
  T *m_Raw = NULL;
};

} // namespace Pointer
} // namespace Memory
} // namespace Cadmo
