// One caller at a time in the PKI library: every exported entry point (C, JSON, Java natives)
// runs its body while holding this lock, so callers on several threads take turns. Re-entrant.
#pragma once

#include <mutex>

namespace JVOPkiLib {

inline std::recursive_mutex& LibraryLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace JVOPkiLib
