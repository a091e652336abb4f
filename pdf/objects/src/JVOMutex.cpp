#include "jvo/pdf/JVOMutex.h"

namespace JVOPDFCoreLib {

JVOMutex::JVOMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

JVOMutex::~JVOMutex() { pthread_mutex_destroy(&m_mutex); }

int JVOMutex::Lock() { return pthread_mutex_lock(&m_mutex); }

int JVOMutex::Unlock() { return pthread_mutex_unlock(&m_mutex); }

}  // namespace JVOPDFCoreLib
