/*
 * Searches this process's writable memory for a secret in three encodings and reports where it was
 * found. The secret is held XORed with a mask, and comparisons unmask memory one byte at a time,
 * so the search leaves no plain copy of its own to be found. ScanOwnMemory lists the mappings,
 * lets a Scanner copy them in chunks through /proc/self/mem, and collects the hits. Under
 * AddressSanitizer it can also print where a found heap block was allocated and freed.
 */
#include "jvo_testkit/MemoryScan.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

// AddressSanitizer's interface, when the program runs under it.
extern "C" void __asan_get_shadow_mapping(size_t* scale, size_t* offset) __attribute__((weak));
// Weak symbols are null in a program without AddressSanitizer, so each must be tested before it is
// called.
extern "C" size_t __asan_get_alloc_stack(void* address, void** trace, size_t size, int* thread)
    __attribute__((weak));
extern "C" size_t __asan_get_free_stack(void* address, void** trace, size_t size, int* thread)
    __attribute__((weak));
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, size_t size)
    __attribute__((weak));

namespace jvo_testkit {

namespace {

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Form {
  const char* name;
  std::vector<unsigned char> masked;  // the form's bytes, each XOR the mask
};

struct Range {
  uintptr_t begin, end;
  std::string line;
};

// The readable and writable mappings, without AddressSanitizer's shadow (metadata only, and
// terabytes of reserved address space) and without device memory.
std::vector<Range> WritableMappings() {
  std::ifstream maps("/proc/self/maps");
  if (!maps) throw std::runtime_error("ScanOwnMemory: cannot read /proc/self/maps");
  uintptr_t shadowBegin = 0, shadowEnd = 0;
  if (__asan_get_shadow_mapping) {
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    shadowBegin = offset;
    // With a scale of 3, 2^47 bytes of user space need 2^44 bytes of shadow; the shift works on
    // 2^47 - 1, so the 1 is added at the end.
    shadowEnd = offset + (~uintptr_t(0) >> 17 >> scale) + 1;  // the shadow of 47-bit user space
  }
  std::vector<Range> ranges;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string span, perms, offset, device, inode, path;
    in >> span >> perms >> offset >> device >> inode;
    std::getline(in, path);
    const size_t dash = span.find('-');
    if (dash == std::string::npos || perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    // Linux shows shared anonymous memory as /dev/zero, so that one stays in the search.
    if (path.find("/dev/") != std::string::npos && path.find("/dev/zero") == std::string::npos) continue;
    Range r{std::stoull(span.substr(0, dash), nullptr, 16), std::stoull(span.substr(dash + 1), nullptr, 16), line};
    if (shadowEnd && r.begin >= shadowBegin && r.end <= shadowEnd) continue;
    ranges.push_back(r);
  }
  return ranges;
}

// Owns the descriptor and the buffer, hence no copying. Scan may be called for many ranges, and
// the hits add up until Hits reads them.
class Scanner {
 public:
  Scanner(const MaskedSecret& secret) : m_mask(secret.mask) {
    Form ascii{"ascii", secret.masked}, utf16{"utf16", {}}, utf32{"utf32", {}};
    for (unsigned char m : secret.masked) {
      // The wider forms pad each byte with zeros, and a masked zero is the mask itself: 0x61 under
      // mask 0x5a is 3b, in utf16 3b 5a and in utf32 3b 5a 5a 5a. This fits little-endian text of
      // ASCII characters.
      utf16.masked.insert(utf16.masked.end(), {m, m_mask});
      utf32.masked.insert(utf32.masked.end(), {m, m_mask, m_mask, m_mask});
    }
    m_forms = {ascii, utf16, utf32};
    m_longest = utf32.masked.size();
    // Reading through this file turns an unreadable page into an error, where touching it through
    // a pointer would raise a signal.
    m_fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error("ScanOwnMemory: cannot open /proc/self/mem");
    // The copy of memory being searched lives here and is left out of the search.
    m_size = kChunk + m_longest;
    void* buffer = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED) {
      close(m_fd);
      throw std::runtime_error("ScanOwnMemory: no buffer");
    }
    m_buffer = static_cast<unsigned char*>(buffer);
  }
  ~Scanner() {
    // The buffer has held plain memory, maybe the secret too. explicit_bzero is not optimized
    // away, as a memset before munmap could be.
    explicit_bzero(m_buffer, m_size);
    munmap(m_buffer, m_size);
    close(m_fd);
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  void Scan(const Range& r) {
    const uintptr_t own = reinterpret_cast<uintptr_t>(m_buffer);
    // A range that overlaps the buffer is split into the parts before and after it. Neither part
    // overlaps any more, so the recursion ends after one step.
    if (own < r.end && own + m_size > r.begin) {
      if (r.begin < own) Scan(Range{r.begin, own, r.line});
      if (own + m_size < r.end) Scan(Range{own + m_size, r.end, r.line});
      return;
    }
    // Chunks that overlap by the longest form, so that no hit is cut in two.
    for (uintptr_t at = r.begin; at < r.end;) {
      const size_t want = static_cast<size_t>(std::min<uintptr_t>(m_size, r.end - at));
      ReadAndSearch(at, want, r.line);
      // The last chunk must end the loop here: stepping back by the overlap would read the tail
      // over and over.
      if (at + want >= r.end) break;
      // For a secret of 10 bytes the longest form has 40, so chunks of 1048616 bytes start 1048576
      // apart. A hit inside the overlap is found twice, and the set keeps one.
      at += want - m_longest;
    }
  }

  std::vector<MemoryHit> Hits() const {
    std::vector<MemoryHit> hits;
    for (const auto& hit : m_hits) hits.push_back(MemoryHit{hit.first.second, hit.first.first, hit.second});
    return hits;
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  static constexpr size_t kPage = 4096;

  // Reads [at, at + length) into the buffer, page by page where a whole read fails (a page that
  // cannot be read ends one run and the next page starts another).
  void ReadAndSearch(uintptr_t at, size_t length, const std::string& line) {
    if (Read(0, at, length)) {
      Search(length, at, line);
      return;
    }
    size_t run = 0;
    // Readable pages are packed at the front of the buffer and searched as one run, with runStart
    // as the address of its first byte. If the third of four pages fails, 8192 bytes are searched
    // at once and the next run starts at at + 12288.
    uintptr_t runStart = at;
    for (size_t done = 0; done < length; done += kPage) {
      const size_t piece = std::min(kPage, length - done);
      if (Read(run, at + done, piece)) {
        run += piece;
        continue;
      }
      Search(run, runStart, line);
      run = 0;
      runStart = at + done + piece;
    }
    Search(run, runStart, line);
  }

  bool Read(size_t into, uintptr_t at, size_t length) {
    size_t got = 0;
    while (got < length) {
      const ssize_t n = pread(m_fd, m_buffer + into + got, length - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      // A failed read may leave part of a piece in the buffer; the caller does not count it in the
      // run.
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  // Every form starts with the secret's first byte: memchr finds the places worth comparing.
  void Search(size_t length, uintptr_t base, const std::string& line) {
    // An empty secret would match everywhere, so it finds nothing.
    if (m_forms[0].masked.empty()) return;
    const int first = m_forms[0].masked[0] ^ m_mask;
    for (size_t i = 0; i < length;) {
      const void* at = memchr(m_buffer + i, first, length - i);
      if (!at) break;
      i = static_cast<size_t>(static_cast<const unsigned char*>(at) - m_buffer);
      for (const Form& form : m_forms) {
        const size_t n = form.masked.size();
        // A form that runs past the end is skipped here; where more of the range follows, the next
        // chunk's overlap covers it.
        if (i + n > length) continue;
        // memchr has already matched the first byte, so comparing starts at the second.
        size_t k = 1;
        while (k < n && (m_buffer[i + k] ^ m_mask) == form.masked[k]) ++k;
        if (k == n) m_hits.insert({{base + i, form.name}, line});
      }
      ++i;
    }
    // Wipes the copied memory at once, so no plain copy of the secret outlives the search of its
    // chunk.
    explicit_bzero(m_buffer, length);
  }

  unsigned char m_mask;
  std::vector<Form> m_forms;
  size_t m_longest = 0;
  int m_fd = -1;
  unsigned char* m_buffer = nullptr;
  size_t m_size = 0;
  // Ordered by address, then form, then mapping line; Hits returns them in that order.
  std::set<std::pair<std::pair<uintptr_t, std::string>, std::string>> m_hits;
};

// AddressSanitizer's records of the heap block at a hit: the stacks that allocated and freed it.
void DescribeHeapBlock(const MemoryHit& hit) {
  if (!__asan_get_alloc_stack || !__asan_get_free_stack || !__sanitizer_symbolize_pc) return;
  void* address = reinterpret_cast<void*>(hit.address);
  struct Stack {
    const char* what;
    size_t (*get)(void*, void**, size_t, int*);
  } stacks[] = {{"allocated", __asan_get_alloc_stack}, {"freed", __asan_get_free_stack}};
  for (const Stack& stack : stacks) {
    void* trace[24];
    int thread = -1;
    const size_t frames = stack.get(address, trace, 24, &thread);
    // No frames means no such record, for example for a block that was not freed or an address
    // outside the heap.
    if (frames == 0) continue;
    std::fprintf(stderr, "%s at %#lx %s by thread %d:\n", hit.form.c_str(), static_cast<unsigned long>(hit.address),
                 stack.what, thread);
    for (size_t i = 0; i < frames; ++i) {
      char line[512];
      __sanitizer_symbolize_pc(trace[i], "%p %F %L", line, sizeof line);
      std::fprintf(stderr, "    #%zu %s\n", i, line);
    }
  }
}

}  // namespace

// Reads the mask as two hex digits, a colon and the masked bytes: "5a:3b" is mask 0x5a and the
// single byte 0x61. Malformed text gives a default MaskedSecret, not an exception, so the caller
// has to check for an empty result.
MaskedSecret MaskedSecret::Parse(const std::string& text) {
  MaskedSecret secret;
  if (text.size() < 3 || text[2] != ':' || (text.size() - 3) % 2 != 0) return secret;
  const int hi = HexDigit(text[0]), lo = HexDigit(text[1]);
  if (hi < 0 || lo < 0) return secret;
  secret.mask = static_cast<unsigned char>(hi * 16 + lo);
  for (size_t i = 3; i < text.size(); i += 2) {
    const int a = HexDigit(text[i]), b = HexDigit(text[i + 1]);
    // Starts afresh, so that the bytes read before the bad digit are not taken for a whole secret.
    if (a < 0 || b < 0) return MaskedSecret();
    secret.masked.push_back(static_cast<unsigned char>(a * 16 + b));
  }
  return secret;
}

// Writes the text that Parse reads. A mask of 0 would leave the bytes plain, and the scanner's own
// copies would then count as hits.
std::string MaskedSecret::Masked(const std::string& secret, unsigned char mask) {
  std::string text = {kHex[mask >> 4], kHex[mask & 15], ':'};
  for (unsigned char c : secret) {
    const unsigned char m = static_cast<unsigned char>(c ^ mask);
    text += kHex[m >> 4];
    text += kHex[m & 15];
  }
  return text;
}

std::vector<MemoryHit> ScanOwnMemory(const MaskedSecret& secret) {
  const std::vector<Range> ranges = WritableMappings();
  std::vector<MemoryHit> hits;
  {
    // The mappings were listed before the scanner made its buffer. The block ends the scanner,
    // which wipes that buffer, before any hit is described.
    Scanner scanner(secret);
    for (const Range& r : ranges) scanner.Scan(r);
    hits = scanner.Hits();
  }
  // Where a hit in the heap was allocated and freed, on request.
  const char* describe = std::getenv("JVO_MEMSCAN_DESCRIBE");
  if (describe && *describe == '1')
    for (const MemoryHit& hit : hits) DescribeHeapBlock(hit);
  return hits;
}

}  // namespace jvo_testkit
