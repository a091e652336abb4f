#include "jvo/pkcs11/CardLock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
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

}  // namespace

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
