// The byte array, vector and iterator of the class libraries, written once.
//
// Each library names its own family through a traits type:
//
//   struct Traits {
//     static constexpr bool kIterable;  // vector has GetIterator, Find and a mutable GetData
//     static constexpr bool kOrdered;   // array has operator<
//     [[noreturn]] static void Bounds();       // index at or beyond the size
//     [[noreturn]] static void Shrink();       // array SetSize below the size
//     [[noreturn]] static void Memory();       // storage cannot be obtained
//     [[noreturn]] static void BadArgument();  // null data with a non-zero count
//     static constexpr unsigned kVectorFeatures;  // optional: VectorFeature bits (default 0)
//   };
//   template <class T> using CryptVector = JVOClassLib::Vector<T, CryptContainerTraits>;
//
// Vectors hold their elements by value: each element is copy-constructed into
// its place, replaced by its assignment and ended by its destructor. New
// storage is always zero-filled.
//
// GrowableArray is the plain-value array of a library whose array is a vector
// with spare capacity (same growth rule) plus range operations; Array is the
// one without spare capacity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

namespace JVOClassLib {

// Members only some libraries' vectors carry.
enum VectorFeature : unsigned {
  // operator[], push_back, Front, Back, Begin, End, Reserve and a constructor from a
  // pointer and a count
  kVectorStd = 1u,
  // the iterator's GetNext gives the element's address instead of a reference
  kVectorPointerIterator = 2u,
};

namespace detail {
template <class Traits, class = void>
struct VectorFeaturesOf {
  static constexpr unsigned value = 0;
};
template <class Traits>
struct VectorFeaturesOf<Traits, std::void_t<decltype(Traits::kVectorFeatures)>> {
  static constexpr unsigned value = Traits::kVectorFeatures;
};
template <class Traits>
constexpr bool HasVectorFeature(unsigned f) {
  return (VectorFeaturesOf<Traits>::value & f) != 0;
}
}  // namespace detail

template <class T, class Traits>
class Vector;

template <class T, class Traits>
class Iterator {
 public:
  using Next = typename std::conditional<detail::HasVectorFeature<Traits>(kVectorPointerIterator),
                                         T*, const T&>::type;
  virtual ~Iterator() {}
  virtual int HasNext() const = 0;
  virtual Next GetNext() = 0;
  virtual void Reset() = 0;
};

// Walks a vector by position; reads the vector's current size on each call.
template <class T, class Traits>
class VectorIterator : public Iterator<T, Traits> {
 public:
  using Next = typename Iterator<T, Traits>::Next;

  explicit VectorIterator(Vector<T, Traits>* vector) : m_nIndex(0), m_pVector(vector) {}

  int HasNext() const override { return m_nIndex < m_pVector->GetSize() ? 1 : 0; }
  // Past the end the position still advances before the bounds error.
  Next GetNext() override {
    const unsigned long at = m_nIndex++;
    return Pass(m_pVector->GetAt(at), std::is_pointer<Next>());
  }
  void Reset() override { m_nIndex = 0; }

 private:
  static T* Pass(T& x, std::true_type) { return &x; }
  static const T& Pass(T& x, std::false_type) { return x; }

  unsigned long m_nIndex;
  Vector<T, Traits>* m_pVector;
};

namespace detail {

// Zero-filled heap storage counted in bytes; the internals both containers share.
template <class T, class Traits>
class Storage {
 protected:
  static unsigned long Bytes(unsigned long places) {
    // No allocator serves more than PTRDIFF_MAX bytes.
    if (places > static_cast<unsigned long>(PTRDIFF_MAX) / sizeof(T)) Traits::Memory();
    return places * sizeof(T);
  }
  // Null for 0 bytes.
  static T* Allocate(unsigned long bytes) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned elements");
    if (bytes == 0) return nullptr;
    void* p = std::calloc(1, bytes);
    if (!p) Traits::Memory();
    return static_cast<T*>(p);
  }
  static void Deallocate(void* p) { std::free(p); }
};

}  // namespace detail

// A plain-value array without spare capacity: every size change replaces
// the storage.
template <class T, class Traits>
class Array : protected detail::Storage<T, Traits> {
  using Storage = detail::Storage<T, Traits>;
  using Storage::Allocate;
  using Storage::Bytes;
  using Storage::Deallocate;

  static_assert(std::is_trivially_copyable<T>::value, "arrays hold plain values");

  template <bool B>
  using If = typename std::enable_if<B, int>::type;

 public:
  Array() : m_nSize(0), m_pData(nullptr) {}
  explicit Array(unsigned long n) : m_nSize(0), m_pData(Allocate(Bytes(n))) { m_nSize = n; }
  Array(const T* p, unsigned long n) : m_nSize(0), m_pData(nullptr) {
    if (n == 0) return;
    if (!p) Traits::BadArgument();
    m_pData = Allocate(Bytes(n));
    std::memcpy(m_pData, p, n * sizeof(T));
    m_nSize = n;
  }
  Array(const Array& other) : Array(other.m_pData, other.m_nSize) {}
  // Takes other's storage; other is left empty.
  Array(Array&& other) noexcept : m_nSize(other.m_nSize), m_pData(other.m_pData) {
    other.m_nSize = 0;
    other.m_pData = nullptr;
  }
  virtual ~Array() { Deallocate(m_pData); }

  T& operator[](unsigned long i) {
    if (i >= m_nSize) Traits::Bounds();
    return m_pData[i];
  }
  const T& operator[](unsigned long i) const {
    if (i >= m_nSize) Traits::Bounds();
    return m_pData[i];
  }

  Array& operator=(const Array& other) {
    if (this == &other) return *this;
    if (m_nSize != other.m_nSize) {
      T* fresh = Allocate(Bytes(other.m_nSize));
      Deallocate(m_pData);
      m_pData = fresh;
      m_nSize = other.m_nSize;
    }
    if (m_nSize) std::memcpy(m_pData, other.m_pData, m_nSize * sizeof(T));
    return *this;
  }
  // Takes other's storage; other is left empty.
  Array& operator=(Array&& other) noexcept {
    if (this == &other) return *this;
    Deallocate(m_pData);
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    other.m_pData = nullptr;
    other.m_nSize = 0;
    return *this;
  }

  bool operator==(const Array& other) const {
    if (this == &other) return true;
    if (m_nSize != other.m_nSize) return false;
    for (unsigned long i = 0; i < m_nSize; ++i) {
      if (!(m_pData[i] == other.m_pData[i])) return false;
    }
    return true;
  }
  bool operator!=(const Array& other) const { return !(*this == other); }

  // Order for map keys: the shorter array first, then the first differing
  // element as unsigned bytes.
  template <bool B = Traits::kOrdered, If<B> = 0>
  bool operator<(const Array& other) const {
    if (m_nSize != other.m_nSize) return m_nSize < other.m_nSize;
    for (unsigned long i = 0; i < m_nSize; ++i) {
      const unsigned char a = static_cast<unsigned char>(m_pData[i]);
      const unsigned char b = static_cast<unsigned char>(other.m_pData[i]);
      if (a != b) return a < b;
    }
    return false;
  }

  // Overwrites the first min(size, other's size) elements; the size stays.
  unsigned long Copy(const Array& other) {
    const unsigned long k = m_nSize < other.m_nSize ? m_nSize : other.m_nSize;
    if (k) std::memmove(m_pData, other.m_pData, k * sizeof(T));
    return k;
  }

  bool IsEmpty() const { return m_nSize == 0; }
  unsigned long GetSize() const { return m_nSize; }
  unsigned long GetUpperBound() const {
    if (m_nSize == 0) Traits::Bounds();
    return m_nSize - 1;
  }
  T* GetData() { return m_pData; }
  const T* GetData() const { return m_pData; }

  // Grows only: the old elements stay in front, new ones are zero.
  void SetSize(unsigned long n) {
    if (n == m_nSize) return;
    if (n < m_nSize) Traits::Shrink();
    T* fresh = Allocate(Bytes(n));
    if (m_nSize) std::memcpy(fresh, m_pData, m_nSize * sizeof(T));
    Deallocate(m_pData);
    m_pData = fresh;
    m_nSize = n;
  }

  // Returns the new upper bound, or 0 when nothing was appended. p may point
  // into this array.
  unsigned long Append(const T* p, unsigned long n) {
    if (n == 0) return 0;
    if (!p) Traits::BadArgument();
    if (n > std::numeric_limits<unsigned long>::max() - m_nSize) Traits::Memory();
    T* fresh = Allocate(Bytes(m_nSize + n));
    if (m_nSize) std::memcpy(fresh, m_pData, m_nSize * sizeof(T));
    std::memcpy(fresh + m_nSize, p, n * sizeof(T));
    Deallocate(m_pData);
    m_pData = fresh;
    m_nSize += n;
    return m_nSize - 1;
  }
  unsigned long Append(const Array& other) { return Append(other.GetData(), other.GetSize()); }

  void RemoveAll() {
    Deallocate(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
  }

 protected:
  unsigned long m_nSize;
  T* m_pData;
};

// A vector growing to 1.25 times its size; places beyond the size are raw.
template <class T, class Traits>
class Vector : protected detail::Storage<T, Traits> {
  using Storage = detail::Storage<T, Traits>;
  using Storage::Allocate;
  using Storage::Bytes;
  using Storage::Deallocate;

  template <bool B>
  using If = typename std::enable_if<B, int>::type;
  template <unsigned F>
  using IfFeature = typename std::enable_if<detail::HasVectorFeature<Traits>(F), int>::type;

 public:
  Vector() : m_nSize(0), m_nCapacity(0), m_pData(nullptr), m_pIterator(nullptr) {}
  explicit Vector(unsigned long n)
      : m_nSize(0), m_nCapacity(0), m_pData(Allocate(Bytes(n))), m_pIterator(nullptr) {
    m_nCapacity = n;
  }
  // Size and capacity n, each element copied from items.
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  Vector(const T* items, unsigned long n)
      : m_nSize(0), m_nCapacity(0), m_pData(nullptr), m_pIterator(nullptr) {
    if (n == 0) return;
    if (!items) Traits::BadArgument();
    m_pData = Allocate(Bytes(n));
    m_nCapacity = n;
    try {
      for (; m_nSize < n; ++m_nSize) ::new (static_cast<void*>(m_pData + m_nSize)) T(items[m_nSize]);
    } catch (...) {
      DestructAll();
      Deallocate(m_pData);
      throw;
    }
  }
  // Takes other's capacity, never its iterator.
  Vector(const Vector& other)
      : m_nSize(0), m_nCapacity(0), m_pData(Allocate(Bytes(other.m_nCapacity))),
        m_pIterator(nullptr) {
    m_nCapacity = other.m_nCapacity;
    try {
      CopyElements(other);
    } catch (...) {
      DestructAll();
      Deallocate(m_pData);
      throw;
    }
  }
  // Takes other's elements and storage, never its iterator; other is left empty.
  Vector(Vector&& other) noexcept
      : m_nSize(other.m_nSize), m_nCapacity(other.m_nCapacity), m_pData(other.m_pData),
        m_pIterator(nullptr) {
    other.m_nSize = 0;
    other.m_nCapacity = 0;
    other.m_pData = nullptr;
  }
  virtual ~Vector() {
    delete m_pIterator;
    DestructAll();
    Deallocate(m_pData);
  }

  // Keeps a larger own capacity; drops the iterator.
  Vector& operator=(const Vector& other) {
    if (this == &other) return *this;
    delete m_pIterator;
    m_pIterator = nullptr;
    DestructAll();
    m_nSize = 0;
    if (m_nCapacity < other.m_nSize) {
      Deallocate(m_pData);
      m_pData = nullptr;
      m_nCapacity = 0;
      m_pData = Allocate(Bytes(other.m_nCapacity));
      m_nCapacity = other.m_nCapacity;
    }
    CopyElements(other);
    return *this;
  }
  // Takes other's elements and storage; drops the own iterator, leaves other's with other.
  Vector& operator=(Vector&& other) noexcept {
    if (this == &other) return *this;
    delete m_pIterator;
    m_pIterator = nullptr;
    DestructAll();
    Deallocate(m_pData);
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    m_nCapacity = other.m_nCapacity;
    other.m_pData = nullptr;
    other.m_nSize = 0;
    other.m_nCapacity = 0;
    return *this;
  }

  void Add(const T& x) {
    if (m_nSize == m_nCapacity && Holds(&x)) {
      const T copy(x);  // growth would release the storage x lives in
      Add(copy);
      return;
    }
    EnsureExtraCapacity(1);
    ::new (static_cast<void*>(m_pData + m_nSize)) T(x);
    ++m_nSize;
  }

  void InsertAt(const T& x, unsigned long i) {
    if (i == m_nSize) {
      Add(x);
      return;
    }
    if (i > m_nSize) Traits::Bounds();
    if (Holds(&x)) {
      const T copy(x);  // the shift below moves the element x refers to
      InsertAt(copy, i);
      return;
    }
    EnsureExtraCapacity(1);
    ::new (static_cast<void*>(m_pData + m_nSize)) T(m_pData[m_nSize - 1]);
    ++m_nSize;
    for (unsigned long k = m_nSize - 2; k > i; --k) m_pData[k] = m_pData[k - 1];
    m_pData[i] = x;
  }

  void SetAt(const T& x, unsigned long i) {
    if (i >= m_nSize) Traits::Bounds();
    m_pData[i] = x;
  }

  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  void push_back(const T& x) {
    Add(x);
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  T& operator[](unsigned long i) {
    return GetAt(i);
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  const T& operator[](unsigned long i) const {
    return GetAt(i);
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  T& Front() {
    return GetAt(0);
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  const T& Front() const {
    return GetAt(0);
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  T& Back() {
    if (m_nSize == 0) Traits::Bounds();
    return m_pData[m_nSize - 1];
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  const T& Back() const {
    if (m_nSize == 0) Traits::Bounds();
    return m_pData[m_nSize - 1];
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  T* Begin() {
    return m_pData;
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  const T* Begin() const {
    return m_pData;
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  T* End() {
    return m_pData + m_nSize;
  }
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  const T* End() const {
    return m_pData + m_nSize;
  }
  // Room for n elements in all; counted from the size, so the growth rule may give more.
  template <unsigned F = kVectorStd, IfFeature<F> = 0>
  void Reserve(unsigned long n) {
    if (m_nCapacity < n) EnsureExtraCapacity(n - m_nSize);
  }
  unsigned long GetCapacity() const { return m_nCapacity; }

  void RemoveAt(unsigned long i) {
    if (i >= m_nSize) Traits::Bounds();
    for (unsigned long k = i; k + 1 < m_nSize; ++k) m_pData[k] = m_pData[k + 1];
    --m_nSize;
    m_pData[m_nSize].~T();
  }

  // Keeps the storage, the capacity and the iterator.
  void RemoveAll() {
    DestructAll();
    m_nSize = 0;
  }

  const T& GetAt(unsigned long i) const {
    if (i >= m_nSize) Traits::Bounds();
    return m_pData[i];
  }
  T& GetAt(unsigned long i) {
    if (i >= m_nSize) Traits::Bounds();
    return m_pData[i];
  }

  template <bool B = Traits::kIterable, If<B> = 0>
  int Find(const T& x) const {
    unsigned long index;
    return Find(x, index, 0);
  }
  template <bool B = Traits::kIterable, If<B> = 0>
  int Find(const T& x, unsigned long& index, unsigned long start) const {
    index = 0;
    for (unsigned long k = start; k < m_nSize; ++k) {
      if (m_pData[k] == x) {
        index = k;
        return 1;
      }
    }
    return 0;
  }

  template <bool B = Traits::kIterable, If<B> = 0>
  T* GetData() {
    return m_pData;
  }
  const T* GetData() const { return m_pData; }

  // The vector owns the iterator until the next GetIterator, an assignment
  // or its destruction.
  template <bool B = Traits::kIterable, If<B> = 0>
  Iterator<T, Traits>* GetIterator() {
    delete m_pIterator;
    m_pIterator = new (std::nothrow) VectorIterator<T, Traits>(this);
    if (!m_pIterator) Traits::Memory();
    return m_pIterator;
  }

  bool IsEmpty() const { return m_nSize == 0; }
  unsigned long GetSize() const { return m_nSize; }
  unsigned long GetUpperBound() const {
    if (m_nSize == 0) Traits::Bounds();
    return m_nSize - 1;
  }

  // Reserves; never changes the size. The request counts from the size, so
  // the capacity afterwards may stay below n.
  void SetSize(unsigned long n) {
    if (m_nCapacity < n) EnsureExtraCapacity(n - m_nCapacity);
  }

 protected:
  // Ends elements 0 .. size - 1; the size stays.
  void DestructAll() {
    for (unsigned long k = 0; k < m_nSize; ++k) m_pData[k].~T();
  }

  void EnsureExtraCapacity(unsigned long n) {
    if (n > std::numeric_limits<unsigned long>::max() - m_nSize) Traits::Memory();
    const unsigned long needed = m_nSize + n;
    if (needed <= m_nCapacity) return;
    const double scaled = static_cast<double>(m_nSize) * 1.25;
    const unsigned long grown =
        scaled >= 18446744073709551615.0 ? std::numeric_limits<unsigned long>::max()
                                         : static_cast<unsigned long>(scaled);
    const unsigned long capacity = needed > grown ? needed : grown;
    T* fresh = Allocate(Bytes(capacity));
    unsigned long built = 0;
    try {
      for (; built < m_nSize; ++built) ::new (static_cast<void*>(fresh + built)) T(m_pData[built]);
    } catch (...) {
      while (built > 0) fresh[--built].~T();
      Deallocate(fresh);
      throw;
    }
    DestructAll();
    Deallocate(m_pData);
    m_pData = fresh;
    m_nCapacity = capacity;
  }

  bool Holds(const T* p) const {
    std::less<const T*> less;
    return m_pData && !less(p, m_pData) && less(p, m_pData + m_nSize);
  }
  // The index of the element p points at, or the size when p points at none.
  unsigned long IndexOf(const T* p) const {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(m_pData);
    if (!m_pData || at < begin || at - begin >= m_nSize * sizeof(T)) return m_nSize;
    return static_cast<unsigned long>((at - begin) / sizeof(T));
  }

  unsigned long m_nSize;
  unsigned long m_nCapacity;
  T* m_pData;
  Iterator<T, Traits>* m_pIterator;

 private:
  // Appends copies of other's elements into the current storage, counting
  // each one as it is built so that a throwing copy leaves a sound vector.
  void CopyElements(const Vector& other) {
    for (unsigned long k = 0; k < other.m_nSize; ++k) {
      ::new (static_cast<void*>(m_pData + k)) T(other.m_pData[k]);
      ++m_nSize;
    }
  }
};

// A vector of plain values with the byte-array operations: sizes that keep the storage,
// range insertion, appending and assigning.
template <class T, class Traits>
class GrowableArray : public Vector<T, Traits> {
  using Base = Vector<T, Traits>;
  using Storage = detail::Storage<T, Traits>;
  static_assert(std::is_trivially_copyable<T>::value, "arrays hold plain values");
  static_assert(detail::HasVectorFeature<Traits>(kVectorStd), "GrowableArray needs kVectorStd");

 public:
  GrowableArray() {}
  explicit GrowableArray(unsigned long n) : Base(n) {}
  GrowableArray(const T* items, unsigned long n) : Base(items, n) {}
  GrowableArray(const GrowableArray& other) : Base(other) {}
  GrowableArray& operator=(const GrowableArray& other) {
    Base::operator=(other);
    return *this;
  }

  // Element by element; the capacities play no part.
  bool operator==(const GrowableArray& other) const {
    if (this == &other) return true;
    if (this->m_nSize != other.m_nSize) return false;
    for (unsigned long i = 0; i < this->m_nSize; ++i) {
      if (!(this->m_pData[i] == other.m_pData[i])) return false;
    }
    return true;
  }
  bool operator!=(const GrowableArray& other) const { return !(*this == other); }

  // Inserts [first, last) before position, an address from Begin() to End(); a position
  // outside raises the bounds error. Storage that is too small is replaced by storage of
  // exactly the new size.
  void Insert(T* position, const T* first, const T* last) {
    if (position < this->m_pData || position > this->m_pData + this->m_nSize) Traits::Bounds();
    if (last <= first) return;
    const unsigned long count = static_cast<unsigned long>(last - first);
    const unsigned long at = static_cast<unsigned long>(position - this->m_pData);
    if (count > std::numeric_limits<unsigned long>::max() - this->m_nSize) Traits::Memory();
    const unsigned long size = this->m_nSize + count;
    if (size > this->m_nCapacity) {
      T* fresh = Storage::Allocate(Storage::Bytes(size));
      if (at) std::memcpy(fresh, this->m_pData, at * sizeof(T));
      std::memcpy(fresh + at, first, count * sizeof(T));
      if (this->m_nSize > at) std::memcpy(fresh + at + count, this->m_pData + at, (this->m_nSize - at) * sizeof(T));
      Storage::Deallocate(this->m_pData);
      this->m_pData = fresh;
      this->m_nCapacity = size;
    } else {
      T* data = this->m_pData;
      std::memmove(data + this->m_nSize, first, count * sizeof(T));
      std::rotate(data + at, data + this->m_nSize, data + size);
    }
    this->m_nSize = size;
  }

  // Growing reserves by the growth rule; shrinking keeps the storage and the values beyond.
  void SetSize(unsigned long n) {
    if (n > this->m_nSize) this->EnsureExtraCapacity(n - this->m_nSize);
    this->m_nSize = n;
  }

  // Returns the new size. items may point into this array.
  unsigned long Append(const T* items, unsigned long n) {
    if (n == 0) return this->m_nSize;
    if (!items) Traits::BadArgument();
    // Items inside this array are found again by their index once the storage has moved; the
    // index is taken before, as a number, so that no pointer into the old storage is used after
    // it is released.
    const unsigned long inside = this->IndexOf(items);
    this->EnsureExtraCapacity(n);
    const T* source = inside < this->m_nSize ? this->m_pData + inside : items;
    std::memmove(this->m_pData + this->m_nSize, source, n * sizeof(T));
    this->m_nSize += n;
    return this->m_nSize;
  }
  unsigned long Append(const GrowableArray& other) {
    return Append(other.m_pData, other.m_nSize);
  }

  // The n elements of items become the whole content. items may point into this array.
  void Assign(const T* items, unsigned long n) {
    if (n && !items) Traits::BadArgument();
    const bool inside = this->Holds(items);
    const unsigned long offset = inside ? static_cast<unsigned long>(items - this->m_pData) : 0;
    if (this->m_nCapacity < n) this->EnsureExtraCapacity(n - this->m_nSize);
    if (n) std::memmove(this->m_pData, inside ? this->m_pData + offset : items, n * sizeof(T));
    this->m_nSize = n;
  }
};

}  // namespace JVOClassLib
