#include "jvo/pkcs11/CardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "jvo/LogHelper.h"
#include "jvo/pkcs11/PKCS11Exception.h"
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

bool TryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// What the holder of the turn keeps at the start of the lock file: its process id and how often
// its card calls answered, so that those who wait see it move on.
struct TurnRecord {
  uint32_t magic;
  int32_t pid;
  uint64_t moves;
};
constexpr uint32_t kRecordMagic = 0x4a564f54;  // "JVOT"

std::atomic<uint64_t> g_moves{0};

void WriteRecord(int fd) {
  const TurnRecord record{kRecordMagic, static_cast<int32_t>(getpid()), ++g_moves};
  // Only a hint for those who wait: a short write changes nothing of the turn itself.
  if (pwrite(fd, &record, sizeof record, 0) < 0) return;
}

TurnRecord ReadRecord(int fd) {
  TurnRecord record{};
  if (pread(fd, &record, sizeof record, 0) != static_cast<ssize_t>(sizeof record) || record.magic != kRecordMagic)
    return TurnRecord{};
  return record;
}

// The process that holds the flock on the lock file, as /proc/locks names it; 0 when it names
// none (a process of another PID namespace).
long LockHolder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters' lines carry "->".
    std::istringstream fields(line);
    std::string number, type, kind, mode, file;
    long pid = 0;
    if (!(fields >> number >> type) || type != "FLOCK" || !(fields >> kind >> mode >> pid >> file)) continue;
    if (file == wanted && pid > 0) return pid;
  }
  return 0;
}

// A process's state letter (/proc/PID/stat, after the command's closing parenthesis); 0 when it
// cannot be read.
char ProcessState(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

std::string CommandName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

long BoundMs() {
  const char* text = std::getenv("JVO_CARD_TURN_WAIT_MS");
  if (text && *text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end && *end == '\0' && value >= 0) return value;
  }
  return 60000;
}

void SleepFor(std::chrono::microseconds pause) {
  timespec t{static_cast<time_t>(pause.count() / 1000000), static_cast<long>(pause.count() % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

thread_local CardLock::Holder t_refusedBy;

// Waits for the turn while its holder moves on (its card calls answer, or the turn passes on):
// true once this process has it; false, with the holder in *holder, when the holder is stopped or
// has not moved on for the bound.
bool WaitForTurn(int fd, CardLock::Holder* holder) {
  if (TryLock(fd)) return true;
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds bound(BoundMs());
  Clock::time_point moved = Clock::now();
  long seenPid = -1;
  TurnRecord seen = ReadRecord(fd);
  std::chrono::microseconds pause(200);
  for (;;) {
    const long pid = LockHolder(fd);
    const TurnRecord record = ReadRecord(fd);
    if (pid != seenPid || record.pid != seen.pid || record.moves != seen.moves) {
      moved = Clock::now();
      seenPid = pid;
      seen = record;
    }
    const char state = pid > 0 && pid != getpid() ? ProcessState(pid) : 0;
    const bool stopped = state == 'T' || state == 't';
    if (stopped || Clock::now() - moved >= bound) {
      // Its last look: the holder may have gone meanwhile.
      if (TryLock(fd)) return true;
      holder->pid = pid;
      holder->command = pid > 0 ? CommandName(pid) : std::string();
      holder->stopped = stopped;
      return false;
    }
    SleepFor(pause);
    if (TryLock(fd)) return true;
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// The refusal's log line; the card is not touched.
void LogRefusal(const CardLock::Holder& holder, bool goesOn) {
  JVO_LogHelper log(L"JVOPKCS11.CardLock");
  const std::string who = holder.pid > 0 ? CardLock::Describe(holder) : std::string("a process that cannot be named");
  const std::wstring name(who.begin(), who.end());
  const std::wstring why = holder.stopped ? std::wstring(L"it is stopped")
                                          : L"its card calls have not answered for " + std::to_wstring(BoundMs()) + L" ms";
  if (goesOn)
    log.WarningFormat(L"Another program is using the card (%ls): %ls; the operation goes on without waiting.", name.c_str(),
                      why.c_str());
  else
    log.ErrorFormat(L"Another program is using the card (%ls): %ls; nothing was done on the card.", name.c_str(),
                    why.c_str());
}

// The holding thread's Scopes (it alone changes them) and whether it has the turn now.
unsigned long g_turns = 0;
std::atomic<bool> g_turnHeld{false};

// Takes the turn, within the bound; on a refusal the turn is not held, and a required one raises.
void Take(int fd, bool required) {
  CardLock::Holder holder;
  if (WaitForTurn(fd, &holder)) {
    g_turnHeld = true;
    WriteRecord(fd);
    return;
  }
  t_refusedBy = holder;
  LogRefusal(holder, !required);
  if (required) PKCS11Exception::Throw(PKCS11_CARD_IN_USE, "CardLock::TakeTurn");
}

}  // namespace

void CardLock::TakeTurn(bool required) {
  if (g_turns++ != 0) return;
  const int fd = TurnFile();
  try {
    if (fd >= 0) Take(fd, required);
    // The modules that rest between card operations start in the operation's turn.
    if (required) PKCS11Module::Wake();
  } catch (...) {
    EndTurn();
    throw;
  }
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

void CardLock::TurnPause::Resume() {
  if (!m_paused) return;
  m_paused = false;
  Take(TurnFile(), true);
}

CardLock::TurnPause::~TurnPause() {
  if (!m_paused) return;
  try {
    Take(TurnFile(), false);
  } catch (...) {
  }
}

bool CardLock::TakeIdleTurn() {
  const int fd = TurnFile();
  return fd < 0 || TryLock(fd);
}

void CardLock::EndIdleTurn() {
  const int fd = TurnFile();
  if (fd >= 0) Lock(fd, LOCK_UN);
}

void CardLock::CardCallAnswered() {
  if (!g_turnHeld.load(std::memory_order_relaxed)) return;
  const int fd = TurnFile();
  if (fd >= 0) WriteRecord(fd);
}

long CardLock::TurnBoundMs() { return BoundMs(); }

CardLock::Holder CardLock::RefusedBy() { return t_refusedBy; }

std::string CardLock::Describe(const Holder& holder) {
  if (holder.pid <= 0) return std::string();
  std::string text = "process " + std::to_string(holder.pid);
  if (!holder.command.empty()) text += " (" + holder.command + ")";
  if (holder.stopped) text += ", stopped";
  return text;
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
