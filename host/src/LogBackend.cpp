/*
 * Gives log back-ends their level names, time stamps and a process-wide set of live logger
 * records. A record is registered once built and unregistered on destruction, so a handle can be
 * checked with IsLive before it is used.
 */
#include "jvo/host/LogBackend.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>

namespace jvo {
namespace logbackend {

namespace {

// Never destroyed: loggers of static objects may still be destroyed while the process exits.
struct Registry {
  std::mutex mutex;
  std::set<const void*> live;
};

// The local static is initialised once, even when several threads make the first call.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

const wchar_t* LevelName(int level) {
  switch (level) {
    case 1: return L"FATAL";
    case 2: return L"ERROR";
    case 3: return L"WARN";
    case 4: return L"INFO";
    case 5: return L"DEBUG";
    default: return L"???";
  }
}

Stamp Now() {
  Stamp stamp;
  struct timeval now;
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &stamp.local);
  // Microseconds are cut, not rounded: 1999 gives 1.
  stamp.millis = static_cast<int>(now.tv_usec / 1000);
  stamp.pid = static_cast<int>(getpid());
  stamp.tid = static_cast<int>(static_cast<uint32_t>(gettid()));
  return stamp;
}

void Register(const void* record) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.insert(record);
}

void Unregister(const void* record) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.erase(record);
}

// Compares the address only and never reads through it, so a stale pointer may be asked about.
bool IsLive(const void* record) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.live.count(record) != 0;
}

}  // namespace logbackend
}  // namespace jvo
