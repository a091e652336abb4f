#include "jvo/SecretMemory.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace jvo {

namespace {

size_t PageRounded(size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  return (size / unit + 1) * unit;
}

}  // namespace

SecretBuffer::SecretBuffer(size_t size) : m_size(size), m_mapped(PageRounded(size)) {
  void* pages = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  // Left out of core dumps in any case; locked where the limit allows (RLIMIT_MEMLOCK).
  madvise(pages, m_mapped, MADV_DONTDUMP);
  mlock(pages, m_mapped);
  m_data = static_cast<unsigned char*>(pages);
}

SecretBuffer::SecretBuffer(const unsigned char* data, size_t size) : SecretBuffer(size) {
  if (size) std::memcpy(m_data, data, size);
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_mapped(other.m_mapped) {
  other.m_data = nullptr;
  other.m_size = other.m_mapped = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    Clear();
    m_data = other.m_data;
    m_size = other.m_size;
    m_mapped = other.m_mapped;
    other.m_data = nullptr;
    other.m_size = other.m_mapped = 0;
  }
  return *this;
}

void SecretBuffer::Clear() noexcept {
  if (!m_data) return;
  OPENSSL_cleanse(m_data, m_mapped);
  munlock(m_data, m_mapped);
  munmap(m_data, m_mapped);
  m_data = nullptr;
  m_size = m_mapped = 0;
}

}  // namespace jvo
