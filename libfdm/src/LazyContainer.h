// LazyContainer<T>: a standard container (a map or a vector) that takes one
// pointer in its holder until something is put in it. For the tables nearly
// every holder leaves empty (the custom attributes of a Path): an empty one
// costs 8 bytes instead of the container's own 24 to 56.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

template <typename T>
class LazyContainer
{
public:
  using iterator = typename T::iterator;
  using const_iterator = typename T::const_iterator;
  using size_type = typename T::size_type;
  using value_type = typename T::value_type;

  LazyContainer() = default;
  LazyContainer(const LazyContainer &other) : m_Data(other.empty() ? nullptr : std::make_unique<T>(*other.m_Data)) {}
  LazyContainer(LazyContainer &&) noexcept = default;
  LazyContainer &operator=(const LazyContainer &other)
  {
    if (this != &other) {
      m_Data = other.empty() ? nullptr : std::make_unique<T>(*other.m_Data);
    }
    return *this;
  }
  LazyContainer &operator=(LazyContainer &&) noexcept = default;
  // Replaces the contents (an empty value frees the container).
  LazyContainer &operator=(T value)
  {
    m_Data = value.empty() ? nullptr : std::make_unique<T>(std::move(value));
    return *this;
  }

  // The contents; an empty container while nothing was put in.
  const T &get() const { return m_Data ? *m_Data : emptyContainer(); }
  operator const T &() const { return get(); }
  // The contents to change, made on the first call.
  T &edit()
  {
    if (!m_Data) {
      m_Data = std::make_unique<T>();
    }
    return *m_Data;
  }

  bool empty() const { return !m_Data || m_Data->empty(); }
  size_type size() const { return m_Data ? m_Data->size() : 0; }
  const_iterator begin() const { return m_Data ? std::as_const(*m_Data).begin() : const_iterator{}; }
  const_iterator end() const { return m_Data ? std::as_const(*m_Data).end() : const_iterator{}; }
  // (Value-initialised iterators compare equal: an empty range when unmade.)
  iterator begin() { return m_Data ? m_Data->begin() : iterator{}; }
  iterator end() { return m_Data ? m_Data->end() : iterator{}; }
  void clear() { m_Data.reset(); }

  // Vectors.
  template <typename I>
  decltype(auto) at(const I &index) const
  {
    return get().at(index);
  }
  template <typename I>
  decltype(auto) at(const I &index)
  {
    if (!m_Data) {
      (void)emptyContainer().at(index); // std::out_of_range
    }
    return m_Data->at(index);
  }
  decltype(auto) front() const { return get().front(); }
  decltype(auto) front() { return edit().front(); }
  template <typename V>
  void push_back(V &&value)
  {
    edit().push_back(std::forward<V>(value));
  }
  template <typename... A>
  decltype(auto) emplace_back(A &&...args)
  {
    return edit().emplace_back(std::forward<A>(args)...);
  }

  // Maps.
  template <typename K>
  const_iterator find(const K &key) const
  {
    return m_Data ? std::as_const(*m_Data).find(key) : const_iterator{};
  }
  template <typename K>
  size_type count(const K &key) const
  {
    return m_Data ? m_Data->count(key) : 0;
  }
  template <typename... A>
  decltype(auto) emplace(A &&...args)
  {
    return edit().emplace(std::forward<A>(args)...);
  }
  template <typename K>
  decltype(auto) operator[](K &&key)
  {
    return edit()[std::forward<K>(key)];
  }

  friend bool operator==(const LazyContainer &a, const LazyContainer &b) { return a.get() == b.get(); }

private:
  static const T &emptyContainer()
  {
    static const T none;
    return none;
  }

  std::unique_ptr<T> m_Data;
};
