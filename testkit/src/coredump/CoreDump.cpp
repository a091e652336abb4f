// A core file of a running process as the kernel's core dump takes it (test equipment, never
// installed): every readable mapping that is not marked "dd" (MADV_DONTDUMP) or "io" in
// /proc/PID/smaps, read through /proc/PID/mem, one after the other into the file. gdb's gcore
// also writes mappings marked "dd" of a process under AddressSanitizer (its shadow, terabytes), so
// the tests take their cores with this. The process is not stopped: it is waiting meanwhile (the
// card module's stand-in runs this just before a call).
//   jvo_core_dump PID FILE
// Exit status 0 once written; 1, with the reason on standard error, when the process's memory
// cannot be read or would take more than 4 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Region {
  uint64_t begin = 0, end = 0;
  bool readable = false;
  bool excluded = false;
};

constexpr uint64_t kLimit = uint64_t(4) << 30;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string pid = argv[1];
  std::ifstream smaps("/proc/" + pid + "/smaps");
  if (!smaps) {
    std::fprintf(stderr, "cannot read /proc/%s/smaps\n", pid.c_str());
    return 1;
  }
  std::vector<Region> regions;
  std::string line;
  while (std::getline(smaps, line)) {
    std::istringstream in(line);
    std::string first, perms;
    in >> first >> perms;
    const size_t dash = first.find('-');
    if (dash != std::string::npos && perms.size() == 4 && first.find(':') == std::string::npos) {
      Region r;
      r.begin = std::stoull(first.substr(0, dash), nullptr, 16);
      r.end = std::stoull(first.substr(dash + 1), nullptr, 16);
      r.readable = perms[0] == 'r';
      regions.push_back(r);
    } else if (first == "VmFlags:" && !regions.empty()) {
      std::string flag;
      while (in >> flag)
        if (flag == "dd" || flag == "io") regions.back().excluded = true;
    }
  }
  const int mem = open(("/proc/" + pid + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mem < 0 || out < 0) {
    std::fprintf(stderr, "cannot open the memory of %s or %s\n", pid.c_str(), argv[2]);
    return 1;
  }
  uint64_t total = 0;
  std::vector<char> buffer(1 << 20);
  for (const Region& r : regions) {
    if (!r.readable || r.excluded) continue;
    total += r.end - r.begin;
    if (total > kLimit) {
      std::fprintf(stderr, "more than 4 GiB to dump\n");
      return 1;
    }
    for (uint64_t at = r.begin; at < r.end;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), r.end - at));
      const ssize_t n = pread(mem, buffer.data(), want, static_cast<off_t>(at));
      // A page the kernel cannot give (a guard page) is left out, as its dump leaves it.
      if (n <= 0) {
        at += 4096;
        continue;
      }
      if (write(out, buffer.data(), static_cast<size_t>(n)) != n) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
      }
      at += static_cast<uint64_t>(n);
    }
  }
  close(mem);
  return close(out) == 0 ? 0 : 1;
}
