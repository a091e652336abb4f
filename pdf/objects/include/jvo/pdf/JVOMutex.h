// A recursive POSIX mutex: the owning thread may lock it again.
#pragma once

#include <pthread.h>

namespace JVOPDFCoreLib {

class JVOMutex {
 public:
  JVOMutex();
  ~JVOMutex();
  JVOMutex(const JVOMutex&) = delete;
  JVOMutex& operator=(const JVOMutex&) = delete;

  // POSIX result codes, 0 on success.
  int Lock();
  int Unlock();

 private:
  pthread_mutex_t m_mutex;
};

// Holds a JVOMutex for the life of a scope.
class JVOMutexLocker {
 public:
  explicit JVOMutexLocker(JVOMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~JVOMutexLocker() { m_mutex.Unlock(); }
  JVOMutexLocker(const JVOMutexLocker&) = delete;
  JVOMutexLocker& operator=(const JVOMutexLocker&) = delete;

 private:
  JVOMutex& m_mutex;
};

}  // namespace JVOPDFCoreLib
