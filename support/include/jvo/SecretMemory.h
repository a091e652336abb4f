// Memory for secrets (PINs): pages of their own that core dumps leave out (MADV_DONTDUMP) and that
// stay out of swap where the process may lock them (mlock; without the right they are still left
// out of dumps), wiped before they are given back.
#pragma once

#include <cstddef>

namespace jvo {

// Owns one secret of a fixed size; movable, not copyable. Its bytes are valid until it is cleared,
// replaced or destroyed; a buffer of size 0 still has bytes to point at.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  // Throws std::bad_alloc when no pages can be had.
  explicit SecretBuffer(size_t size);
  SecretBuffer(const unsigned char* data, size_t size);
  ~SecretBuffer() { Clear(); }
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // Wipes and releases the bytes; the buffer is empty and holds none afterwards.
  void Clear() noexcept;

 private:
  unsigned char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_mapped = 0;
};

}  // namespace jvo
