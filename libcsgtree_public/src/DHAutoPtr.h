// DHAutoPtr: the reference-counted holder of CSG tree nodes. When the last
// holder of a node lets go, the node and every node below it that nothing else
// holds are destroyed by one loop (TransferRefCountFlatDestructor), so the
// native stack never grows with the depth of the tree. Counts are plain
// integers: holders of one tree are used on one thread.
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Cadmo {
namespace Memory {
namespace Pointer {

// Count block shared by all holders of one node. While 'locked' is set (only
// during a flat destruction) releasing a holder of the node does nothing.
struct DHRefCount
{
  int32_t count = 1;
  uint8_t locked = 0;
};

template <class T>
class DHAutoPtr;

template <class B>
std::vector<DHRefCount *> flatDestructWalk(B *root, std::vector<DHAutoPtr<B> *> &doomed);

template <class T>
class TransferRefCountFlatDestructor
{
public:
  // Destroys the node of 'holder', whose count just reached 0, and everything
  // below it that is no longer held elsewhere. Afterwards 'holder' is empty.
  static void flatDestructHierarchy(DHAutoPtr<T> &holder);
};

template <class T>
class DHAutoPtr
{
public:
  DHAutoPtr() { ++s_NumLive; }

  // Takes ownership of a node just created with new (null gives an empty holder).
  explicit DHAutoPtr(T *node) : m_Raw(node)
  {
    ++s_NumLive;
    if (m_Raw != nullptr) {
      m_Count = new DHRefCount;
    }
  }

  DHAutoPtr(const DHAutoPtr &other)
  {
    ++s_NumLive;
    share(other.m_Count, other.m_Raw);
  }

  DHAutoPtr(DHAutoPtr &&other) noexcept : m_Count(other.m_Count), m_Raw(other.m_Raw)
  {
    ++s_NumLive;
    other.m_Count = nullptr;
    other.m_Raw = nullptr;
  }

  // Up-cast (a holder of a derived kind to a holder of one of its bases).
  template <class U>
  requires(!std::is_same_v<U, T> && std::is_convertible_v<U *, T *>)
  DHAutoPtr(const DHAutoPtr<U> &other)
  {
    ++s_NumLive;
    share(other.m_Count, static_cast<T *>(other.m_Raw));
  }

  // Down-cast: the dynamic cast of the source's node. A failed cast gives an
  // empty holder that takes no reference, so the order in which it and the
  // source are released does not matter.
  template <class U>
  requires(!std::is_same_v<U, T> && !std::is_convertible_v<U *, T *> && std::is_base_of_v<U, T>)
  explicit DHAutoPtr(const DHAutoPtr<U> &other)
  {
    ++s_NumLive;
    if (other.m_Count == nullptr) {
      const U *src = other.m_Raw;
      CADMO_ASSERT(src == nullptr);
      return;
    }
    T *cast = dynamic_cast<T *>(other.m_Raw);
    if (cast != nullptr) {
      share(other.m_Count, cast);
    }
  }

  ~DHAutoPtr()
  {
    release();
    --s_NumLive;
  }

  // Takes the new reference before giving up the old one, so assigning a
  // holder to itself or from a holder owned by the node being released is safe.
  DHAutoPtr &operator=(const DHAutoPtr &other)
  {
    DHAutoPtr keep(other);
    swap(keep);
    return *this;
  }

  DHAutoPtr &operator=(DHAutoPtr &&other) noexcept
  {
    if (this != &other) {
      DHAutoPtr keep(std::move(other));
      swap(keep);
    }
    return *this;
  }

  // Gives up this holder's reference; the holder is empty afterwards.
  void release()
  {
    T **ptr = &m_Raw;
    if (m_Count == nullptr) {
      CADMO_ASSERT((*ptr) == nullptr);
      return;
    }
    if (m_Count->locked) {
      // A flat destruction already accounted for this holder.
      m_Count = nullptr;
      m_Raw = nullptr;
      return;
    }
    m_Count->count -= 1;
    if (m_Count->count == 0) {
      TransferRefCountFlatDestructor<T>::flatDestructHierarchy(*this);
    } else {
      m_Count = nullptr;
      m_Raw = nullptr;
    }
  }

  // Hands the node over to the caller without destroying it; the holder must
  // be its only holder and is empty afterwards.
  T *detach()
  {
    CADMO_ASSERT(m_Count == nullptr || m_Count->count == 1);
    T *node = m_Raw;
    delete m_Count;
    m_Count = nullptr;
    m_Raw = nullptr;
    return node;
  }

  bool isNull() const { return m_Raw == nullptr; }

  // Guarded access: an empty holder throws "Invalid pointer !".
  T *operator->() const
  {
    checkValid(m_Raw);
    return m_Raw;
  }
  T &operator*() const { return *operator->(); }

  // Unchecked access (null for an empty holder).
  T *raw() const { return m_Raw; }

  // Number of holders of the node (0 for an empty holder). Diagnostic.
  int32_t refCount() const { return m_Count ? m_Count->count : 0; }
  // The shared count block, or null. Diagnostic and for tests.
  const DHRefCount *countBlock() const { return m_Count; }

  bool operator==(const DHAutoPtr &o) const { return m_Raw == o.m_Raw; }
  bool operator!=(const DHAutoPtr &o) const { return m_Raw != o.m_Raw; }

  void swap(DHAutoPtr &o) noexcept
  {
    std::swap(m_Count, o.m_Count);
    std::swap(m_Raw, o.m_Raw);
  }

  // Live holders of this instantiation (empty ones included). Diagnostic.
  static long numLiveHolders() { return s_NumLive; }

private:
  template <class U>
  friend class DHAutoPtr;
  template <class U>
  friend class TransferRefCountFlatDestructor;
  template <class U>
  friend std::vector<DHRefCount *> flatDestructWalk(U *, std::vector<DHAutoPtr<U> *> &);

  void share(DHRefCount *count, T *raw)
  {
    if (count == nullptr) {
      T *src = raw;
      CADMO_ASSERT(src == nullptr);
      return;
    }
    m_Count = count;
    m_Raw = raw;
    m_Count->count += 1;
  }

  DHRefCount *m_Count = nullptr;
  T *m_Raw = nullptr;

  static inline long s_NumLive = 0;
};

// The walk below the node 'root' whose last reference just went. Appends to
// 'doomed' the holders whose nodes are to be destroyed, in the order they were
// found (every holder after the holder of its parent), and leaves the count
// blocks of surviving children lowered. Blocks stay locked until the doomed
// nodes are deleted; the caller unlocks them through the returned list.
template <class B>
std::vector<DHRefCount *> flatDestructWalk(B *root, std::vector<DHAutoPtr<B> *> &doomed)
{
  std::vector<B *> stack;
  stack.push_back(root);
  // Holders of surviving children, by count block. A node held twice by the
  // destroyed part (op(a, a)) first lands here and reaches 0 at a later holder;
  // then the earlier holders are cleared and the block leaves the list, so no
  // holder ever reads a freed block.
  std::unordered_map<DHRefCount *, std::vector<DHAutoPtr<B> *>> survivors;

  while (!stack.empty()) {
    B *x = stack.back();
    stack.pop_back();
    x->forEachChild([&](DHAutoPtr<B> &h) {
      DHRefCount *block = h.m_Count;
      if (block == nullptr) {
        return;
      }
      const bool wasLocked = block->locked != 0;
      block->locked = 1;
      block->count -= 1;
      if (block->count == 0) {
        stack.push_back(h.m_Raw);
        doomed.push_back(&h);
        if (wasLocked) {
          auto it = survivors.find(block);
          if (it != survivors.end()) {
            for (DHAutoPtr<B> *earlier : it->second) {
              earlier->m_Count = nullptr;
              earlier->m_Raw = nullptr;
            }
            survivors.erase(it);
          }
        }
      } else {
        survivors[block].push_back(&h);
      }
    });
  }

  std::vector<DHRefCount *> locked;
  locked.reserve(survivors.size());
  for (auto &entry : survivors) {
    locked.push_back(entry.first);
  }
  return locked;
}

template <class T>
void TransferRefCountFlatDestructor<T>::flatDestructHierarchy(DHAutoPtr<T> &holder)
{
  using B = typename T::NodeBase;
  T *node = holder.m_Raw;
  std::vector<DHAutoPtr<B> *> doomed;
  std::vector<DHRefCount *> survivors = flatDestructWalk<B>(static_cast<B *>(node), doomed);

  // Children before parents: every node goes after all nodes found below it.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    DHAutoPtr<B> *h = *it;
    delete h->m_Count;
    h->m_Count = nullptr;
    B *child = h->m_Raw;
    h->m_Raw = nullptr;
    delete child;
  }

  delete holder.m_Count;
  holder.m_Count = nullptr;
  holder.m_Raw = nullptr;
  delete node;

  for (DHRefCount *block : survivors) {
    block->locked = 0;
  }
}

} // namespace Pointer
} // namespace Memory
} // namespace Cadmo
