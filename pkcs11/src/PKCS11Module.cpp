#include "jvo/pkcs11/PKCS11Module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CardState.h"
#include "CryptokiCall.h"
#include "jvo/Locations.h"
#include "jvo/LogHelper.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

namespace {

// This copy's own state, where the process's cannot be opened: the copy counts alone. Never
// destroyed: a module object may stop at the process's end.
struct OwnState {
  std::mutex mutex;
  JVO_CardState state{JVO_CARD_STATE_VERSION, sizeof(JVO_CardState), 0, 0, {}};
};
OwnState& Own() {
  static OwnState* own = new OwnState;
  return *own;
}
JVO_CardState* LockOwn() {
  Own().mutex.lock();
  return &Own().state;
}
void UnlockOwn() { Own().mutex.unlock(); }

struct StateAccess {
  JVO_CardStateLockFn lock;
  JVO_CardStateUnlockFn unlock;
};

// The process's card state, from the private library at its installed path (the same file for
// every copy, so one state); it stays loaded for the life of the process.
const StateAccess& Access() {
  static const StateAccess access = [] {
    const StateAccess own{LockOwn, UnlockOwn};
    void* library = dlopen(jvo::locations::CardStateLibrary().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) return own;
    auto lock = reinterpret_cast<JVO_CardStateLockFn>(dlsym(library, JVO_CARD_STATE_LOCK));
    auto unlock = reinterpret_cast<JVO_CardStateUnlockFn>(dlsym(library, JVO_CARD_STATE_UNLOCK));
    if (!lock || !unlock) return own;
    const JVO_CardState* state = lock();
    const bool fits = state->version == JVO_CARD_STATE_VERSION && state->size == sizeof(JVO_CardState);
    unlock();
    return fits ? StateAccess{lock, unlock} : own;
  }();
  return access;
}

// The card state, locked while this object lives.
class SharedState {
 public:
  SharedState() : m_state(Access().lock()) {}
  ~SharedState() { Access().unlock(); }
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  JVO_CardState* operator->() const { return m_state; }
  JVO_CardStateModule* Find(const CK_FUNCTION_LIST* list) const {
    for (JVO_CardStateModule& module : m_state->modules)
      if (module.list == list && module.users != 0) return &module;
    return nullptr;
  }
  // The entry of the module, a free one when it has none; null when every entry is taken.
  JVO_CardStateModule* FindOrAdd(const CK_FUNCTION_LIST* list) const {
    if (JVO_CardStateModule* found = Find(list)) return found;
    for (JVO_CardStateModule& module : m_state->modules) {
      if (module.users != 0) continue;
      module = JVO_CardStateModule{};
      module.list = list;
      return &module;
    }
    return nullptr;
  }

 private:
  JVO_CardState* m_state;
};

// The module objects of this copy, for the card operations' start.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::set<PKCS11Module*>& Registry() {
  static auto* registry = new std::set<PKCS11Module*>;
  return *registry;
}

// The modules this copy started without locking.
std::mutex& UnlockedMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::set<const CK_FUNCTION_LIST*>& Unlocked() {
  static auto* unlocked = new std::set<const CK_FUNCTION_LIST*>;
  return *unlocked;
}

// Several threads of the process reach the module (the signing threads, other code of the
// process): it is asked to lock with the system's primitives, and runs unlocked only when it
// cannot.
CK_RV StartModule(CK_FUNCTION_LIST* functions) {
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = functions->C_Initialize(&args);
  const bool unlocked = rv == CKR_CANT_LOCK;
  if (unlocked) rv = functions->C_Initialize(nullptr);
  if (rv == CKR_OK) {
    std::lock_guard<std::mutex> lock(UnlockedMutex());
    if (unlocked) Unlocked().insert(functions);
    else Unlocked().erase(functions);
  }
  return rv;
}

bool SameToken(const CK_TOKEN_INFO& a, const CK_TOKEN_INFO& b) {
  return std::memcmp(a.label, b.label, sizeof a.label) == 0 &&
         std::memcmp(a.manufacturerID, b.manufacturerID, sizeof a.manufacturerID) == 0 &&
         std::memcmp(a.model, b.model, sizeof a.model) == 0 &&
         std::memcmp(a.serialNumber, b.serialNumber, sizeof a.serialNumber) == 0;
}

// The modules of this copy that failed as a module whose device is gone does, to be started again
// before the next card operation; whether this copy started a module again in the card operation
// under way (once each); whether a start again left a module unstarted (its device unreachable).
struct Recovery {
  std::mutex mutex;
  // How a module failed: its answer, the slot, and whether the slot showed the token then.
  struct Failure {
    CK_RV rv;
    CK_SLOT_ID slot;
    bool tokenShown;
  };
  std::map<const CK_FUNCTION_LIST*, Failure> failing;
  bool restartedInOperation = false;
};
Recovery& Recovering() {
  static Recovery* recovery = new Recovery;
  return *recovery;
}
std::atomic<bool> g_unstarted{false};

// How often a module left unstarted is tried again. A module may keep something of each failed
// C_Initialize (tpm2-pkcs11 its connection to tpm2-abrmd, which serves 27 at most, for all of the
// user's programs): the tries come further apart the longer the device stays away, from one
// second to five minutes.
struct StartTries {
  std::mutex mutex;
  std::chrono::steady_clock::time_point next;
  std::chrono::seconds wait{1};
};
StartTries& Tries() {
  static StartTries* tries = new StartTries;
  return *tries;
}
// Whether a module left unstarted may be tried now.
bool MayTryToStart() {
  StartTries& t = Tries();
  std::lock_guard<std::mutex> lock(t.mutex);
  return std::chrono::steady_clock::now() >= t.next;
}
// A start that failed (the first after a start again: the tries begin), or one that worked.
void StartTried(bool started, bool first) {
  StartTries& t = Tries();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (started || first) t.wait = std::chrono::seconds(1);
  if (started) return;
  t.next = std::chrono::steady_clock::now() + t.wait;
  t.wait = std::min(t.wait * 2, std::chrono::seconds(300));
}

// One line of the token library's log (the program's, through the default domain): a module
// started again, and why.
void LogRestart(const wchar_t* why, CK_RV answer, CK_RV start) {
  JVO_LogHelper log(L"JVOPKCS11.PKCS11Module");
  const int code = PKCS11Exception::ConvertCryptokiErrorCode(answer);
  const char* name = PKCS11Exception::CryptokiName(code);
  const std::wstring answerName = name ? std::wstring(name, name + std::strlen(name)) : L"?";
  if (start == CKR_OK || start == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    log.WarningFormat(L"Card module finalised and started again (%ls after %ls, 0x%lx).", why, answerName.c_str(),
                      static_cast<unsigned long>(answer));
  } else {
    const char* startName = PKCS11Exception::CryptokiName(PKCS11Exception::ConvertCryptokiErrorCode(start));
    const std::wstring startText = startName ? std::wstring(startName, startName + std::strlen(startName)) : L"?";
    log.ErrorFormat(L"Card module finalised, but it does not start again (%ls after %ls, 0x%lx; C_Initialize: %ls, "
                    L"0x%lx): no token until it starts.",
                    why, answerName.c_str(), static_cast<unsigned long>(answer), startText.c_str(),
                    static_cast<unsigned long>(start));
  }
}

// The module that a start again left unstarted has started.
void LogStarted() {
  JVO_LogHelper log(L"JVOPKCS11.PKCS11Module");
  log.Warning(L"Card module started again: it did not start after its device went.");
}

// A user of the module (one that calls it only in card operations, or not) is no user any longer.
void Leave(JVO_CardStateModule* entry, bool forOperations) {
  --entry->users;
  if (!forOperations && entry->wakeful != 0) --entry->wakeful;
}

// How many descriptors the process has open; -1 when it cannot be known.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

std::wstring AnswerName(CK_RV rv) {
  const char* name = PKCS11Exception::CryptokiName(PKCS11Exception::ConvertCryptokiErrorCode(rv));
  return name ? std::wstring(name, name + std::strlen(name)) : L"?";
}

// How long a start its service refuses is tried at most: the programs that hold the service let
// go of it a second after their card operations.
constexpr long kServiceWaitMs = 20000;

// The tries of a module's start while its service refuses it: for kServiceWaitMs, or the card's
// bound when it is shorter, the process's turn handed on between them, so that the programs that
// hold the service can end their card operations.
class ServiceWait {
 public:
  // C_Initialize of list (as StartModule makes it); whether the service refused it: Refused().
  //
  // A service's refusal is CKR_GENERAL_ERROR with nothing of the start kept (CKR_DEVICE_ERROR says
  // the device is gone):
  // tpm2-pkcs11 answers so when tpm2-abrmd serves as many connections as it may, or does not run;
  // when the TPM behind does not answer it keeps the connection of each start, which tries made
  // at once would take anew each time. What the module kept is told by the process's descriptors
  // at the next try: the first start of the process leaves the session bus's connection of its
  // own open, which stays (a connection the broker gave to a start it then refused goes soon);
  // once a second start left more open, the module is not tried again.
  CK_RV Start(CK_FUNCTION_LIST* list) {
    const int before = OpenDescriptors();
    if (m_tries > 0 && before > m_before && m_before >= 0 && ++m_kept > 1) {
      m_refused = false;
      return m_answer;
    }
    m_before = before;
    m_answer = StartModule(list);
    m_refused = m_answer == CKR_GENERAL_ERROR && before >= 0;
    if (m_refused && m_tries++ == 0) m_first = Clock::now();
    return m_answer;
  }
  bool Refused() const { return m_refused; }

  // Waits before the next try; false, with the error line logged, once the bound is over.
  bool Pause() {
    const std::chrono::milliseconds bound(std::min(CardLock::TurnBoundMs(), kServiceWaitMs));
    if (Clock::now() - m_first + m_pause > bound) {
      JVO_LogHelper log(L"JVOPKCS11.PKCS11Module");
      log.ErrorFormat(L"The card module's service does not accept this program: C_Initialize answered %ls (0x%lx) for "
                      L"%ld ms, %d tries (the service is busy with other programs, as tpm2-abrmd with as many "
                      L"connections as it serves, or it does not run); nothing was done on the card.",
                      AnswerName(m_answer).c_str(), static_cast<unsigned long>(m_answer), Waited(), m_tries);
      return false;
    }
    {
      CardLock::TurnPause turn;
      std::this_thread::sleep_for(m_pause);
    }
    m_pause = std::min(m_pause * 2, std::chrono::milliseconds(500));
    return true;
  }

  // The module started: after refusals, logged.
  void Started() const {
    if (m_tries == 0) return;
    JVO_LogHelper log(L"JVOPKCS11.PKCS11Module");
    log.WarningFormat(L"Card module started after its service refused it for %ld ms (%d tries, %ls).", Waited(), m_tries,
                      AnswerName(m_answer).c_str());
  }

 private:
  using Clock = std::chrono::steady_clock;
  long Waited() const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_first).count());
  }

  CK_RV m_answer = CKR_OK;
  bool m_refused = false;
  int m_tries = 0;
  int m_before = -1;  // the descriptors before the last start
  int m_kept = 0;     // starts that left descriptors open
  Clock::time_point m_first;
  std::chrono::milliseconds m_pause{20};
};

// Whether a module may rest: used by the process, only in card operations, started by one of its
// users, and not resting already.
bool MayRest(const JVO_CardStateModule& module) {
  return module.users != 0 && module.wakeful == 0 && module.started && !module.resting;
}

// How long the process's card operations pause before the modules that may rest are finalised: a
// program that signs one document after another keeps its module started, one that ended its
// card operations keeps nothing of the module's service after this.
constexpr std::chrono::milliseconds kIdleBeforeRest(1000);

// The modules that may rest are finalised, unless a card operation is under way (a later one
// rests them), in the user's turn on the card; false when another process has the turn now.
bool RestIdleModules() {
  SharedState state;
  if (state->operations != 0) return true;
  bool any = false;
  for (const JVO_CardStateModule& module : state->modules) any = any || MayRest(module);
  if (!any) return true;
  // No card call of this process falls inside another process's card operation.
  if (!CardLock::TakeIdleTurn()) return false;
  for (JVO_CardStateModule& module : state->modules) {
    if (!MayRest(module)) continue;
    auto* list = const_cast<CK_FUNCTION_LIST*>(static_cast<const CK_FUNCTION_LIST*>(module.list));
    // A module over the process's OpenSSL (SoftHSM2) may queue errors of its own stopping.
    ERR_set_mark();
    list->C_Finalize(nullptr);
    ERR_pop_to_mark();
    module.resting = 1;
    ++module.generation;
  }
  CardLock::EndIdleTurn();
  return true;
}

// The one thread of this copy that finalises the modules that may rest once the card operations
// have paused for kIdleBeforeRest; started with the first operation that ends. Never destroyed: it
// waits until the process ends.
struct IdleRest {
  std::mutex mutex;
  std::condition_variable changed;
  bool due = false;
  std::chrono::steady_clock::time_point at;
  bool running = false;
};
IdleRest& Idle() {
  static IdleRest* idle = new IdleRest;
  return *idle;
}

void RestLoop() {
  IdleRest& idle = Idle();
  std::unique_lock<std::mutex> lock(idle.mutex);
  for (;;) {
    idle.changed.wait(lock, [&] { return idle.due; });
    if (std::chrono::steady_clock::now() < idle.at) {
      idle.changed.wait_until(lock, idle.at);
      continue;
    }
    idle.due = false;
    lock.unlock();
    bool rested = true;
    try {
      rested = RestIdleModules();
    } catch (...) {
    }
    lock.lock();
    // Another process has the turn: again when it may have ended its operation.
    if (!rested && !idle.due) {
      idle.at = std::chrono::steady_clock::now() + kIdleBeforeRest;
      idle.due = true;
    }
  }
}

// The last card operation ended: the modules rest unless another begins within kIdleBeforeRest.
void RestWhenIdle() {
  IdleRest& idle = Idle();
  std::lock_guard<std::mutex> lock(idle.mutex);
  idle.at = std::chrono::steady_clock::now() + kIdleBeforeRest;
  idle.due = true;
  if (!idle.running) {
    std::thread(RestLoop).detach();
    idle.running = true;
  }
  idle.changed.notify_one();
}

}  // namespace

ModuleInfo::ModuleInfo(const CK_INFO& info)
    : m_cryptokiMajor(info.cryptokiVersion.major),
      m_cryptokiMinor(info.cryptokiVersion.minor),
      m_manufacturer(FieldText(info.manufacturerID, sizeof(info.manufacturerID)).c_str()),
      m_description(FieldText(info.libraryDescription, sizeof(info.libraryDescription)).c_str()),
      m_libraryMajor(info.libraryVersion.major),
      m_libraryMinor(info.libraryVersion.minor) {}

PKCS11Module::PKCS11Module(const wchar_t* path)
    : m_library(nullptr),
      m_functions(nullptr),
      m_vendor{nullptr, nullptr},
      m_startedHere(false),
      m_joined(false),
      m_forOperations(false),
      m_generation(0) {
  const std::string file = Utils::WideChar2MultiByte(path, "UTF-8");
  m_library = dlopen(file.c_str(), RTLD_NOW);
  if (!m_library) PKCS11Exception::Throw(PKCS11_SYSTEM_CALL_FAILED, "dlopen");
  // A failed construction leaves nothing loaded.
  struct Unload {
    void*& library;
    ~Unload() {
      if (library) dlclose(library);
    }
  } unload{m_library};

  auto getFunctionList =
      reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_library, "C_GetFunctionList"));
  if (!getFunctionList) PKCS11Exception::Throw(PKCS11_SYSTEM_CALL_FAILED, "dlsym");
  m_vendor.C_GetCardProperty =
      reinterpret_cast<CK_C_GetCardProperty>(dlsym(m_library, "C_GetCardProperty"));
  m_vendor.C_SetCardProperty =
      reinterpret_cast<CK_C_SetCardProperty>(dlsym(m_library, "C_SetCardProperty"));
  Check(getFunctionList(&m_functions), "C_GetfunctionList");
  if (!m_functions) PKCS11Exception::Throw(PKCS11_SYSTEM_CALL_FAILED, "C_GetfunctionList");
  unload.library = nullptr;  // keep it: the module is ours now
  std::lock_guard<std::mutex> registry(RegistryMutex());
  Registry().insert(this);
}

PKCS11Module::~PKCS11Module() {
  {
    std::lock_guard<std::mutex> registry(RegistryMutex());
    Registry().erase(this);
  }
  // The cached slots would otherwise be lost; their sessions close while the module is loaded.
  DeleteSlots();
  // No user any longer, but not finalised: at the process's end the module's own clean-up may
  // have run already.
  if (m_joined) {
    SharedState state;
    if (JVO_CardStateModule* entry = state.Find(m_functions)) Leave(entry, m_forOperations);
  }
  if (m_library) dlclose(m_library);
}

void PKCS11Module::DeleteSlots() {
  for (auto& entry : m_slots) delete entry.second;
  m_slots.clear();
}

CK_RV PKCS11Module::InitializeCall() { return StartModule(m_functions); }

bool PKCS11Module::Initialize(bool forOperations) {
  ServiceWait wait;
  for (;;) {
    {
      // Started and counted in one step: a user that stops meanwhile finalises it before or after.
      SharedState state;
      const CK_RV rv = forOperations ? wait.Start(m_functions) : InitializeCall();
      if (!wait.Refused()) {
        // Started by another user of the process (the other library, OpenSSL's engine, the
        // application): the module is ready.
        const bool started = Check(rv, "C_Initialize", {CKR_CRYPTOKI_ALREADY_INITIALIZED}) == CKR_OK;
        wait.Started();
        g_unstarted = false;
        m_startedHere = m_startedHere || started;
        JVO_CardStateModule* entry = m_joined ? state.Find(m_functions) : state.FindOrAdd(m_functions);
        if (!entry) return started;  // counted nowhere: this object decides alone
        if (!m_joined) {
          ++entry->users;
          m_forOperations = forOperations;
          if (!forOperations) ++entry->wakeful;
          m_generation = entry->generation;
          m_joined = true;
        }
        if (started) entry->started = 1;
        if (started && entry->resting) {
          // Another user's module rested: started now, its sessions went at the rest.
          entry->resting = 0;
          ++entry->generation;
          ++state->restarts;
        }
        return started;
      }
    }
    if (!wait.Pause()) PKCS11Exception::Throw(PKCS11_SERVICE_BUSY, "C_Initialize");
  }
}



void PKCS11Module::Finalize() {
  DeleteSlots();
  SharedState state;
  bool finalize = m_startedHere;
  if (m_joined) {
    JVO_CardStateModule* entry = state.Find(m_functions);
    if (entry) {
      // The last user finalises the module, and only when a user of the process started it.
      Leave(entry, m_forOperations);
      finalize = entry->users == 0 && entry->started;
      if (entry->users == 0) *entry = JVO_CardStateModule{};
    }
  }
  m_joined = false;
  m_startedHere = false;
  // A module another user stopped already is stopped.
  if (finalize) Check(m_functions->C_Finalize(nullptr), "C_Finalize", {CKR_CRYPTOKI_NOT_INITIALIZED});
}

void PKCS11Module::Resync() {
  unsigned long generation = m_generation;
  {
    SharedState state;
    if (const JVO_CardStateModule* entry = state.Find(m_functions)) generation = entry->generation;
  }
  if (generation == m_generation) return;
  m_generation = generation;
  for (auto& entry : m_slots) entry.second->ForgetSession();
}

bool PKCS11Module::Revive(bool evenResting) {
  CK_INFO info;
  if (!m_joined || m_functions->C_GetInfo(&info) != CKR_CRYPTOKI_NOT_INITIALIZED) return false;
  const bool unstarted = g_unstarted;
  if (unstarted && !MayTryToStart()) return false;
  {
    SharedState state;
    // A module that rests starts in the turn of the next card operation (Wake).
    const JVO_CardStateModule* rests = state.Find(m_functions);
    if (!evenResting && rests && rests->resting) return false;
    // Another user may have started it meanwhile; the sessions went all the same.
    ERR_set_mark();
    const CK_RV rv = InitializeCall();
    ERR_pop_to_mark();
    const bool started = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (unstarted) StartTried(started, false);
    if (!started) return false;
    if (g_unstarted.exchange(false)) LogStarted();
    if (JVO_CardStateModule* entry = state.Find(m_functions)) {
      if (rv == CKR_OK) entry->started = 1;
      entry->resting = 0;
      ++entry->generation;
    }
    ++state->restarts;
  }
  Resync();
  return true;
}

CK_RV PKCS11Module::Restart(CK_FUNCTION_LIST* list) {
  CK_RV rv;
  {
    SharedState state;
    JVO_CardStateModule* entry = state.Find(list);
    if (!entry || !entry->started) return CKR_FUNCTION_NOT_SUPPORTED;
    // An operation of this copy's own is counted once, while this thread holds the card.
    if (state->operations > (CardLock::HeldHere() ? 1u : 0u)) return CKR_OPERATION_ACTIVE;
    // A module over the process's OpenSSL (SoftHSM2) may leave errors of its own stopping and
    // starting in this thread's queue, which would hide what the caller's operation queues.
    ERR_set_mark();
    list->C_Finalize(nullptr);
    rv = StartModule(list);
    ERR_pop_to_mark();
    ++entry->generation;
    ++state->restarts;
  }
  const bool started = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
  // Unstarted, the module has no token: its calls answer so until it starts (OperationBegins
  // tries at each card operation).
  g_unstarted = !started;
  StartTried(started, true);
  if (CardLock::HeldHere()) {
    std::lock_guard<std::mutex> lock(Recovering().mutex);
    Recovering().restartedInOperation = true;
  }
  {
    std::lock_guard<std::mutex> registry(RegistryMutex());
    for (PKCS11Module* module : Registry())
      if (module->m_functions == list) module->Resync();
  }
  return started ? CKR_OK : rv;
}

CK_RV PKCS11Module::StartAgain(CK_FUNCTION_LIST* list, CK_SLOT_ID slot) {
  CK_SLOT_INFO slotInfo;
  CK_TOKEN_INFO before, after;
  if (list->C_GetSlotInfo(slot, &slotInfo) != CKR_OK || !(slotInfo.flags & CKF_TOKEN_PRESENT) ||
      list->C_GetTokenInfo(slot, &before) != CKR_OK)
    return CKR_TOKEN_NOT_PRESENT;
  const CK_RV rv = Restart(list);
  if (rv != CKR_OK) return rv;
  // The PIN typed for the card in the slot goes to no other card.
  if (list->C_GetTokenInfo(slot, &after) != CKR_OK) return CKR_TOKEN_NOT_PRESENT;
  return SameToken(before, after) ? CKR_OK : CKR_TOKEN_NOT_RECOGNIZED;
}

bool PKCS11Module::FailureOfTheModule(CK_RV rv) {
  return rv == CKR_GENERAL_ERROR || rv == CKR_DEVICE_ERROR || rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT;
}

CK_RV PKCS11Module::Failed(CK_FUNCTION_LIST* list, CK_SLOT_ID slot, CK_RV rv) {
  const bool general = rv == CKR_GENERAL_ERROR;
  Recovery& recovery = Recovering();
  CK_SLOT_INFO info;
  if (list->C_GetSlotInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_PRESENT)) {
    // No token in the slot: the card is out, or the module does not see the card the reader
    // holds (OpenSC over a pcscd started again with the card in, which it looks for in vain until
    // it is finalised): started again before the next operation, which then sees what is there. A
    // general error says that the card went.
    std::lock_guard<std::mutex> lock(recovery.mutex);
    if (!recovery.restartedInOperation) recovery.failing.emplace(list, Recovery::Failure{rv, slot, false});
    return general ? CKR_TOKEN_NOT_PRESENT : rv;
  }
  {
    std::lock_guard<std::mutex> lock(recovery.mutex);
    // Started again in this operation already: the module still fails after its new start, and
    // the next operation's failure has it started again.
    if (recovery.restartedInOperation) return rv;
    // Outside a card operation: before the next one.
    if (!CardLock::HeldHere()) {
      recovery.failing.emplace(list, Recovery::Failure{rv, slot, true});
      return rv;
    }
  }
  // The module fails while it shows the token (it keeps a connection to a device that went, as
  // tpm2-pkcs11 keeps the TPM's, or OpenSC a pcscd that was restarted): started again now, so that
  // the next operation finds it working, and asked whether the token is left. The call that failed
  // is not made again.
  const CK_RV again = StartAgain(list, slot);
  switch (again) {
    case CKR_OK:
      LogRestart(L"the module failed with the token in its slot", rv, CKR_OK);
      return rv;
    case CKR_OPERATION_ACTIVE: {
      std::lock_guard<std::mutex> lock(recovery.mutex);
      recovery.failing.emplace(list, Recovery::Failure{rv, slot, true});
      return rv;
    }
    case CKR_FUNCTION_NOT_SUPPORTED:
      return rv;
    case CKR_TOKEN_NOT_RECOGNIZED:
      LogRestart(L"the module failed; another token is in the slot now", rv, CKR_OK);
      return general ? CKR_TOKEN_NOT_PRESENT : rv;
    case CKR_TOKEN_NOT_PRESENT:
      LogRestart(L"the module failed; no token is in the slot now", rv, CKR_OK);
      return general ? CKR_TOKEN_NOT_PRESENT : rv;
    default:
      LogRestart(L"the module failed with the token in its slot", rv, again);
      return CKR_TOKEN_NOT_PRESENT;
  }
}

bool PKCS11Module::Unstarted() { return g_unstarted; }

void PKCS11Module::OperationBegins() {
  try {
    {
      SharedState state;
      ++state->operations;
    }
    std::map<const CK_FUNCTION_LIST*, Recovery::Failure> failing;
    {
      std::lock_guard<std::mutex> lock(Recovering().mutex);
      Recovering().restartedInOperation = false;
      failing.swap(Recovering().failing);
    }
    {
      std::lock_guard<std::mutex> registry(RegistryMutex());
      for (PKCS11Module* module : Registry()) {
        if (!module->m_joined) continue;
        module->Revive(false);
        module->Resync();
      }
    }
    // A module that failed as one whose device went, with no other call of the process inside
    // it now: started again before this operation, once. One that showed no token then is
    // started again only while it still shows none (a card put back meanwhile shows: the module
    // sees what is there, and sessions of other code of the process stay).
    for (const auto& noted : failing) {
      auto* list = const_cast<CK_FUNCTION_LIST*>(noted.first);
      if (!noted.second.tokenShown) {
        AskForSlots(list);
        CK_SLOT_INFO info;
        if (list->C_GetSlotInfo(noted.second.slot, &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT)) continue;
      }
      const CK_RV rv = Restart(list);
      if (rv == CKR_OPERATION_ACTIVE) {
        std::lock_guard<std::mutex> lock(Recovering().mutex);
        Recovering().failing.insert(noted);
      } else if (rv != CKR_FUNCTION_NOT_SUPPORTED) {
        LogRestart(L"the module failed in an earlier card operation", noted.second.rv, rv);
      }
    }
  } catch (...) {
    // The operation's own calls report what is wrong.
  }
}

void PKCS11Module::OperationEnds() {
  try {
    bool mayRest = false;
    {
      SharedState state;
      if (state->operations != 0) --state->operations;
      if (state->operations == 0)
        for (const JVO_CardStateModule& module : state->modules) mayRest = mayRest || MayRest(module);
    }
    if (mayRest) RestWhenIdle();
  } catch (...) {
  }
}

void PKCS11Module::Wake() {
  std::vector<CK_FUNCTION_LIST*> resting;
  {
    SharedState state;
    for (const JVO_CardStateModule& module : state->modules)
      if (module.users != 0 && module.resting)
        resting.push_back(const_cast<CK_FUNCTION_LIST*>(static_cast<const CK_FUNCTION_LIST*>(module.list)));
  }
  if (resting.empty()) return;
  for (CK_FUNCTION_LIST* list : resting) WakeModule(list);
  std::lock_guard<std::mutex> registry(RegistryMutex());
  for (PKCS11Module* module : Registry()) module->Resync();
}

void PKCS11Module::WakeModule(CK_FUNCTION_LIST* list) {
  ServiceWait wait;
  for (;;) {
    {
      SharedState state;
      JVO_CardStateModule* entry = state.Find(list);
      if (!entry || !entry->resting) return;  // started meanwhile
      // A module that kept something of a failed start is tried only as one whose device went.
      const bool unstarted = g_unstarted;
      if (unstarted && !MayTryToStart()) return;
      // A module over the process's OpenSSL (SoftHSM2) may queue errors of its start.
      ERR_set_mark();
      const CK_RV rv = wait.Start(list);
      ERR_pop_to_mark();
      if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        entry->resting = 0;
        ++entry->generation;
        ++state->restarts;
        wait.Started();
        if (unstarted) StartTried(true, false);
        if (g_unstarted.exchange(false)) LogStarted();
        return;
      }
      if (!wait.Refused()) {
        // As a module whose device went: no token until it starts, tried again a second later and
        // then further apart.
        const bool first = !g_unstarted.exchange(true);
        StartTried(false, first);
        if (first) {
          JVO_LogHelper log(L"JVOPKCS11.PKCS11Module");
          log.ErrorFormat(L"Card module does not start for the card operation (C_Initialize: %ls, 0x%lx): no token until "
                          L"it starts.",
                          AnswerName(rv).c_str(), static_cast<unsigned long>(rv));
        }
        return;
      }
    }
    if (!wait.Pause()) PKCS11Exception::Throw(PKCS11_SERVICE_BUSY, "C_Initialize");
  }
}

unsigned long PKCS11Module::Restarts() {
  SharedState state;
  return state->restarts;
}

bool PKCS11Module::RunsUnlocked(const CK_FUNCTION_LIST* list) {
  std::lock_guard<std::mutex> lock(UnlockedMutex());
  return Unlocked().count(list) != 0;
}

namespace {
// Attempts to read the slot list while readers keep coming in.
constexpr int kSlotListRounds = 4;
}  // namespace

Slot* PKCS11Module::GetSlot(CK_SLOT_ID id) {
  Resync();
  auto known = m_slots.find(id);
  if (known != m_slots.end()) return known->second;
  PKCS11Vector<Slot*> slots = GetSlots(0);
  for (unsigned long i = 0; i < slots.GetSize(); ++i)
    if (slots.GetAt(i)->GetSlotID() == id) return slots.GetAt(i);
  return nullptr;
}

PKCS11Vector<Slot*> PKCS11Module::GetSlots(int tokenPresent) {
  const CK_BBOOL present = tokenPresent != 0 ? CK_TRUE : CK_FALSE;
  CK_ULONG count = 0;
  Resync();
  CK_RV rv = m_functions->C_GetSlotList(present, nullptr, &count);
  // Finalised by other code of the process (another user of OpenSSL's PKCS#11 engine finishing
  // it), or resting: started again.
  if (rv == CKR_CRYPTOKI_NOT_INITIALIZED && Revive(true)) rv = m_functions->C_GetSlotList(present, nullptr, &count);
  Check(rv, "C_GetSlotList");
  PKCS11Vector<Slot*> result;
  if (count == 0) return result;
  std::vector<CK_SLOT_ID> ids(count);
  // A reader that comes in between the two calls makes the list longer: ask again, a few times.
  // A module that keeps answering "too small" gets its answer reported.
  for (int round = 1;; ++round) {
    rv = m_functions->C_GetSlotList(present, ids.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL && round < kSlotListRounds) {
      ids.resize(count > ids.size() ? count : ids.size() + 1);
      count = ids.size();
      continue;
    }
    Check(rv, "C_GetSlotList");
    break;
  }
  ids.resize(count);
  for (CK_SLOT_ID id : ids) {
    Slot*& slot = m_slots[id];
    if (!slot) slot = new Slot(id, m_functions, m_vendor);
    result.Add(slot);
  }
  return result;
}

ModuleInfo PKCS11Module::GetInfo() {
  CK_INFO info;
  Check(m_functions->C_GetInfo(&info), "C_GetInfo");
  return ModuleInfo(info);
}

CK_RV PKCS11Module::WaitForSlotEvent(CK_SLOT_ID* slot, int doNotBlock) {
  return Check(m_functions->C_WaitForSlotEvent(doNotBlock ? CKF_DONT_BLOCK : 0, slot, nullptr), "C_WaitForSlotEvent",
               {CKR_NO_EVENT});
}

}  // namespace JVOPKCS11Lib
