#include "jvo/pkcs11/PKCS11Module.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "CryptokiCall.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

ModuleInfo::ModuleInfo(const CK_INFO& info)
    : m_cryptokiMajor(info.cryptokiVersion.major),
      m_cryptokiMinor(info.cryptokiVersion.minor),
      m_manufacturer(FieldText(info.manufacturerID, sizeof(info.manufacturerID)).c_str()),
      m_description(FieldText(info.libraryDescription, sizeof(info.libraryDescription)).c_str()),
      m_libraryMajor(info.libraryVersion.major),
      m_libraryMinor(info.libraryVersion.minor) {}

PKCS11Module::PKCS11Module(const wchar_t* path)
    : m_library(nullptr), m_functions(nullptr), m_vendor{nullptr, nullptr}, m_startedHere(false) {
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
}

PKCS11Module::~PKCS11Module() {
  // The cached slots would otherwise be lost; their sessions close while the module is loaded.
  DeleteSlots();
  if (m_library) dlclose(m_library);
}

void PKCS11Module::DeleteSlots() {
  for (auto& entry : m_slots) delete entry.second;
  m_slots.clear();
}

bool PKCS11Module::Initialize() {
  // Several threads of the process reach the module (the signing threads, OpenSSL's PKCS#11
  // engine): it is asked to lock with the system's primitives, and runs unlocked only when it
  // cannot.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = m_functions->C_Initialize(&args);
  if (rv == CKR_CANT_LOCK) rv = m_functions->C_Initialize(nullptr);
  // Started by another user of the process (the other library, OpenSSL's engine, the
  // application): the module is ready.
  m_startedHere = Check(rv, "C_Initialize", {CKR_CRYPTOKI_ALREADY_INITIALIZED}) == CKR_OK;
  return m_startedHere;
}

void PKCS11Module::Finalize() { Finalize(m_startedHere); }

void PKCS11Module::Finalize(bool finalizeModule) {
  DeleteSlots();
  m_startedHere = false;
  // A module another user stopped already is stopped.
  if (finalizeModule) Check(m_functions->C_Finalize(nullptr), "C_Finalize", {CKR_CRYPTOKI_NOT_INITIALIZED});
}

namespace {
// Attempts to read the slot list while readers keep coming in.
constexpr int kSlotListRounds = 4;
}  // namespace

PKCS11Vector<Slot*> PKCS11Module::GetSlots(int tokenPresent) {
  const CK_BBOOL present = tokenPresent != 0 ? CK_TRUE : CK_FALSE;
  CK_ULONG count = 0;
  Check(m_functions->C_GetSlotList(present, nullptr, &count), "C_GetSlotList");
  PKCS11Vector<Slot*> result;
  if (count == 0) return result;
  std::vector<CK_SLOT_ID> ids(count);
  // A reader that comes in between the two calls makes the list longer: ask again, a few times.
  // A module that keeps answering "too small" gets its answer reported.
  for (int round = 1;; ++round) {
    CK_RV rv = m_functions->C_GetSlotList(present, ids.data(), &count);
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
