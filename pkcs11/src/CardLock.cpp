#include "jvo/pkcs11/CardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "jvo/pkcs11/PKCS11Module.h"

namespace JVOPKCS11Lib {

namespace {

// A count of holds with their thread: unlike a recursive mutex, a hold given back by another
// thread than the one that took it is no undefined behaviour.
struct CardState {
  std::mutex mutex;
  std::condition_variable free;
  std::thread::id owner;
  unsigned long holds = 0;
};

// Never destroyed: a store that goes at process exit may still give back its hold.
CardState& State() {
  static CardState* state = new CardState;
  return *state;
}

std::atomic<unsigned long> g_sessionsLost{0};

// The lock file of the user's turns on the card, opened once: in the user's runtime folder when
// it is his alone (an absolute path, a folder he owns that nobody else may write to); -1 without.
int TurnFile() {
  static const int fd = [] {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (!folder || folder[0] != '/' || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return -1;
    const std::string path = std::string(folder) + "/jvo-card.lock";
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) return -1;
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(file);
      return -1;
    }
    return file;
  }();
  return fd;
}

void Lock(int fd, int operation) {
  while (flock(fd, operation) != 0 && errno == EINTR) {
  }
}

// The holding thread's Scopes (it alone changes them) and whether it has the turn now.
unsigned long g_turns = 0;
bool g_turnHeld = false;

}  // namespace

void CardLock::TakeTurn() {
  if (g_turns++ != 0) return;
  const int fd = TurnFile();
  if (fd < 0) return;
  Lock(fd, LOCK_EX);
  g_turnHeld = true;
}

void CardLock::EndTurn() {
  if (g_turns == 0 || --g_turns != 0 || !g_turnHeld) return;
  g_turnHeld = false;
  Lock(TurnFile(), LOCK_UN);
}

CardLock::TurnPause::TurnPause() : m_paused(HeldHere() && g_turnHeld) {
  if (!m_paused) return;
  g_turnHeld = false;
  Lock(TurnFile(), LOCK_UN);
}

CardLock::TurnPause::~TurnPause() {
  if (!m_paused) return;
  Lock(TurnFile(), LOCK_EX);
  g_turnHeld = true;
}

void CardLock::Acquire() {
  CardState& s = State();
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.holds != 0 && s.owner == me) {
    ++s.holds;
    return;
  }
  s.free.wait(lock, [&] { return s.holds == 0; });
  s.owner = me;
  s.holds = 1;
  lock.unlock();
  // A card operation of this copy begins.
  PKCS11Module::OperationBegins();
}

void CardLock::Release() {
  CardState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.holds == 0) return;
  if (s.holds == 1) {
    // Ended before another thread of this copy can begin one.
    lock.unlock();
    PKCS11Module::OperationEnds();
    lock.lock();
  }
  if (--s.holds == 0) {
    s.owner = std::thread::id();
    s.free.notify_one();
  }
}

bool CardLock::HeldHere() {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.holds != 0 && s.owner == std::this_thread::get_id();
}

unsigned long SessionsLost() { return g_sessionsLost.load(); }

void NoteSessionsLost() { ++g_sessionsLost; }

}  // namespace JVOPKCS11Lib
