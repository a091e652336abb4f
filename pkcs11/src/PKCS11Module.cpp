#include "jvo/pkcs11/PKCS11Module.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CardState.h"
#include "CryptokiCall.h"
#include "jvo/Locations.h"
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
      module = JVO_CardStateModule{list, 0, 0, 0};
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
    if (JVO_CardStateModule* entry = state.Find(m_functions)) --entry->users;
  }
  if (m_library) dlclose(m_library);
}

void PKCS11Module::DeleteSlots() {
  for (auto& entry : m_slots) delete entry.second;
  m_slots.clear();
}

CK_RV PKCS11Module::InitializeCall() { return StartModule(m_functions); }

bool PKCS11Module::Initialize() {
  // Started and counted in one step: a user that stops meanwhile finalises it before or after.
  SharedState state;
  // Started by another user of the process (the other library, OpenSSL's engine, the
  // application): the module is ready.
  const bool started = Check(InitializeCall(), "C_Initialize", {CKR_CRYPTOKI_ALREADY_INITIALIZED}) == CKR_OK;
  m_startedHere = m_startedHere || started;
  JVO_CardStateModule* entry = m_joined ? state.Find(m_functions) : state.FindOrAdd(m_functions);
  if (!entry) return started;  // counted nowhere: this object decides alone
  if (!m_joined) {
    ++entry->users;
    m_generation = entry->generation;
    m_joined = true;
  }
  if (started) entry->started = 1;
  return started;
}

void PKCS11Module::Finalize() {
  DeleteSlots();
  SharedState state;
  bool finalize = m_startedHere;
  if (m_joined) {
    JVO_CardStateModule* entry = state.Find(m_functions);
    if (entry) {
      // The last user finalises the module, and only when a user of the process started it.
      finalize = --entry->users == 0 && entry->started;
      if (entry->users == 0) *entry = JVO_CardStateModule{nullptr, 0, 0, 0};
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

bool PKCS11Module::Revive() {
  CK_INFO info;
  if (!m_joined || m_functions->C_GetInfo(&info) != CKR_CRYPTOKI_NOT_INITIALIZED) return false;
  {
    SharedState state;
    // Another user may have started it meanwhile; the sessions went all the same.
    const CK_RV rv = InitializeCall();
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return false;
    if (JVO_CardStateModule* entry = state.Find(m_functions)) {
      if (rv == CKR_OK) entry->started = 1;
      ++entry->generation;
    }
    ++state->restarts;
  }
  Resync();
  return true;
}

CK_RV PKCS11Module::StartAgain(CK_FUNCTION_LIST* list, CK_SLOT_ID slot) {
  CK_SLOT_INFO slotInfo;
  CK_TOKEN_INFO before, after;
  if (list->C_GetSlotInfo(slot, &slotInfo) != CKR_OK || !(slotInfo.flags & CKF_TOKEN_PRESENT) ||
      list->C_GetTokenInfo(slot, &before) != CKR_OK)
    return CKR_TOKEN_NOT_PRESENT;
  {
    SharedState state;
    JVO_CardStateModule* entry = state.Find(list);
    if (!entry || !entry->started) return CKR_FUNCTION_NOT_SUPPORTED;
    // An operation of this copy's own is counted once, while this thread holds the card.
    if (state->operations > (CardLock::HeldHere() ? 1u : 0u)) return CKR_OPERATION_ACTIVE;
    list->C_Finalize(nullptr);
    const CK_RV rv = StartModule(list);
    ++entry->generation;
    ++state->restarts;
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return rv;
  }
  {
    std::lock_guard<std::mutex> registry(RegistryMutex());
    for (PKCS11Module* module : Registry())
      if (module->m_functions == list) module->Resync();
  }
  // The PIN typed for the card in the slot goes to no other card.
  if (list->C_GetTokenInfo(slot, &after) != CKR_OK) return CKR_TOKEN_NOT_PRESENT;
  return SameToken(before, after) ? CKR_OK : CKR_TOKEN_NOT_RECOGNIZED;
}

void PKCS11Module::OperationBegins() {
  try {
    {
      SharedState state;
      ++state->operations;
    }
    std::lock_guard<std::mutex> registry(RegistryMutex());
    for (PKCS11Module* module : Registry()) {
      if (!module->m_joined) continue;
      module->Revive();
      module->Resync();
    }
  } catch (...) {
    // The operation's own calls report what is wrong.
  }
}

void PKCS11Module::OperationEnds() {
  try {
    SharedState state;
    if (state->operations != 0) --state->operations;
  } catch (...) {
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
  // it): started again.
  if (rv == CKR_CRYPTOKI_NOT_INITIALIZED && Revive()) rv = m_functions->C_GetSlotList(present, nullptr, &count);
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
