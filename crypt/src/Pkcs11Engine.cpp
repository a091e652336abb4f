// The one file of the library that uses OpenSSL's ENGINE interface (deprecated in OpenSSL 3,
// still the only route to a PKCS#11 token there); built with OPENSSL_SUPPRESS_DEPRECATED.
#include "jvo/crypt/Pkcs11Engine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/ui.h>
#include <p11-kit/pkcs11.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CardRefusal.h"
#include "CardUsers.h"
#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/Slot.h"

namespace JVOCrypt2Lib {

void* Pkcs11Engine::m_hEnginePinLib = nullptr;
JVO_EnginePINCbFn Pkcs11Engine::fnEnginePINCb = nullptr;

namespace {

const char kEngineId[] = "pkcs11";

// libp11 reports its failures under two error libraries that it registers at run time, so they
// are known by name: Cryptoki return values (the reason is the CKR_ value) and the engine's own.
const char kCryptokiErrorLibrary[] = "PKCS#11 module";
const char kEngineErrorLibrary[] = "pkcs11 engine";
const int kEngineObjectNotFound = 101;

void ReleaseEngine(ENGINE* engine) { ENGINE_free(engine); }
// A structural reference to an engine.
using EngineRef = JVOClassLib::Owned<ENGINE, ReleaseEngine>;
using Key = JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free>;

// Whether this copy of the library uses the engine (a Load since the last Finish).
bool g_joined = false;
// Set by the PIN reader when the user cancels the PIN entry of the current key load.
thread_local bool t_pinCancelled = false;
// Set while a key is loaded whose login the caller made: the PIN reader asks nobody.
thread_local bool t_afterLogin = false;

// What Load loaded or found, for a fresh instance of the same engine.
std::string g_soPath;
std::string g_modulePath;
// Descriptors of the private images of the engine file that the fresh instances run from; kept
// open, so that no later image gets the name of a loaded one.
std::vector<int> g_images;
// JVOPKCS11Lib::SessionsLost() when the engine in the list was loaded.
unsigned long g_lostAt = 0;
// The engine in the list came from a renewal after a failed key load and has loaded no key
// since: a key that is not on the card does not renew it again and again.
bool g_renewedOnFailure = false;

// The engine with this id from OpenSSL's list, with a structural reference. Unlike ENGINE_by_id
// this never loads an engine file of OpenSSL's own engines folder in its place.
EngineRef FindInList(const char* id) {
  for (ENGINE* e = ENGINE_get_first(); e; e = ENGINE_get_next(e)) {
    const char* eid = ENGINE_get_id(e);
    if (eid && std::strcmp(eid, id) == 0) return EngineRef(e);
  }
  return EngineRef();
}

// What the copies of this library in one process share. The PKI library and the signing library
// each carry a copy, and callers load them with local symbols, so neither sees the other's
// variables; both reach the card module, whose one function list a module hands every caller
// alike (p11-kit's proxy hands each its own), and OpenSSL's PKCS#11 engine, whose instances each
// finalise the module when they are finished. So the module is finalised, and the engine's
// instances finished, only when the last user in the process lets go.
//
// The state lies in memory that is never given back, found through OpenSSL's engine list: the
// one list the copies share, which refuses a second engine of the same id under OpenSSL's lock.
// An engine without methods carries it there; its id and name point into the state itself, so
// they stay valid when the copy that added it is unloaded.
struct SharedCard {
  char id[32];
  uint32_t version;  // the layout's; a copy that finds another one shares nothing
  uint32_t size;
  char name[64];
  pthread_mutex_t mutex;
  struct Module {
    CK_FUNCTION_LIST* list;
    unsigned long users;  // JoinModule minus LeaveModule
    bool started;         // a copy of this library started it
  } modules[16];
  unsigned long engineUsers;  // copies that use the engine (Load minus Finish)
  ENGINE* current;            // the instance in OpenSSL's list that a copy loaded, with its
                              // functional reference; null when none (or another's is there)
  size_t retiredCount;
  // Instances a fresh one replaced, each with its functional reference; one more than these (a
  // card taken out so often in one process) is never finished.
  ENGINE* retired[256];
};

const char kSharedId[] = "jvo-card-users";
const uint32_t kSharedVersion = 1;

SharedCard* Prepare(SharedCard* shared) {
  std::strcpy(shared->id, kSharedId);
  std::strcpy(shared->name, "JVO card users (no methods)");
  shared->version = kSharedVersion;
  shared->size = sizeof(SharedCard);
  pthread_mutex_init(&shared->mutex, nullptr);
  return shared;
}

// Memory of its own, never given back (null when there is none).
SharedCard* MakeShared() {
  void* memory = mmap(nullptr, sizeof(SharedCard), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : Prepare(new (memory) SharedCard());
}

// The state of this copy alone, where none can be shared.
SharedCard* PrivateState() {
  static SharedCard* const own = Prepare(new SharedCard());
  return own;
}

// The state of the process: the one another copy put into OpenSSL's list, else a new one put
// there; a private one when the copy there has another layout.
SharedCard* Shared() {
  static SharedCard* const shared = [] {
    for (;;) {
      if (EngineRef carrier = FindInList(kSharedId)) {
        auto* found = reinterpret_cast<SharedCard*>(const_cast<char*>(ENGINE_get_id(carrier.get())));
        return found->version == kSharedVersion && found->size == sizeof(SharedCard) ? found : PrivateState();
      }
      SharedCard* made = MakeShared();
      if (!made) return PrivateState();
      ENGINE* carrier = ENGINE_new();
      if (!carrier) return made;
      const bool added = ENGINE_set_id(carrier, made->id) && ENGINE_set_name(carrier, made->name) && ENGINE_add(carrier);
      ENGINE_free(carrier);
      ERR_clear_error();
      if (added) return made;
      // Another copy added its state meanwhile: that one is found next.
      pthread_mutex_destroy(&made->mutex);
      munmap(made, sizeof(SharedCard));
    }
  }();
  return shared;
}

class SharedLock {
 public:
  SharedLock() : m_shared(Shared()) { pthread_mutex_lock(&m_shared->mutex); }
  ~SharedLock() { pthread_mutex_unlock(&m_shared->mutex); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  SharedCard* operator->() const { return m_shared; }
  SharedCard* Get() const { return m_shared; }

 private:
  SharedCard* m_shared;
};

SharedCard::Module* FindModule(SharedCard* shared, CK_FUNCTION_LIST* list) {
  for (SharedCard::Module& module : shared->modules)
    if (module.users != 0 && module.list == list) return &module;
  return nullptr;
}

// Finishes every instance of the engine once nobody in the process uses it or the module. Under
// the shared lock.
void FinishUnusedInstances(SharedCard* shared) {
  if (shared->engineUsers != 0) return;
  for (const SharedCard::Module& module : shared->modules)
    if (module.users != 0) return;
  if (shared->current) {
    EngineRef listed = FindInList(kEngineId);
    ENGINE_finish(shared->current);
    // OpenSSL 3 keeps engines in its list until the process ends (ENGINE_cleanup is gone), so the
    // engine leaves the list here: a later Load then loads and initialises it afresh.
    if (listed.get() == shared->current) ENGINE_remove(shared->current);
    shared->current = nullptr;
  }
  for (size_t i = 0; i < shared->retiredCount; ++i) {
    ENGINE_finish(shared->retired[i]);
    ENGINE_free(shared->retired[i]);
  }
  shared->retiredCount = 0;
  ERR_clear_error();
}

// Takes the engine with this id out of OpenSSL's list, where a load that failed halfway (after
// LIST_ADD) left it: a later load then starts afresh instead of finding an engine that never
// got its module.
void RemoveFromList(const char* id) {
  EngineRef engine = FindInList(id);
  if (engine) ENGINE_remove(engine.get());
  ERR_clear_error();
}

// The UI reader through which the engine asks for a PIN: the user data is the PIN-dialog
// library's table, whose dialog is asked for the user's login PIN.
int ReadPin(UI* ui, UI_STRING* uis) {
  enum UI_string_types type = UI_get_string_type(uis);
  if (type != UIT_PROMPT && type != UIT_VERIFY) return 1;
  // The caller logged in: an engine that still wants a PIN does not see that login.
  if (t_afterLogin) return -1;
  auto* table = static_cast<const JVO_PINDialogTable*>(UI_get0_user_data(ui));
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  const bool entered = table && table->dialog &&
                       table->dialog(JVO_PIN_KIND_LOGIN, JVO_PIN_WHO_USER, &pin, &length, nullptr, nullptr) == 0 &&
                       pin;
  // OpenSSL copies the PIN into the engine's buffer (libp11 keeps that copy until the engine is
  // finished); the dialog library's copy goes at once, also after a cancel.
  const int set =
      entered ? UI_set_result_ex(ui, uis, reinterpret_cast<const char*>(pin), static_cast<int>(length)) : -1;
  if (pin) OPENSSL_cleanse(pin, length);
  if (!entered) {
    t_pinCancelled = true;
    return -1;  // cancelled: UI_process fails without an error of its own
  }
  return set == 0 ? 1 : 0;
}

// The slot of a key name "slot_<decimal>-id_<hex>"; false for a name of another kind.
bool SlotOfKeyName(const char* keyName, CK_SLOT_ID* slot) {
  static const char kPrefix[] = "slot_";
  if (std::strncmp(keyName, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* digits = keyName + sizeof kPrefix - 1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, 10);
  if (end == digits || *end != '-' || errno != 0) return false;
  *slot = static_cast<CK_SLOT_ID>(value);
  return true;
}

// libp11 0.4.12 waits for ever (pthread_cond_wait, holding the card for us) for a session of the
// slot when it has none in its pool and the module opens none (the card was taken out, the module
// fails), as an engine instance that has not used the slot yet has none: it is never handed a card
// that opens no session. Raises the key load's code for the card then: CRYPT_CARD_NOT_INSERTED
// when it is not there, CRYPT_PRIVATE_KEY_UNREADABLE otherwise.
void RequireSessionFor(const char* keyName) {
  JVOPKCS11Lib::PKCS11Module* module = X509Pkcs11Store::m_pModule;
  CK_SLOT_ID slot = 0;
  if (!module || !SlotOfKeyName(keyName, &slot)) return;
  const CK_RV rv = JVOPKCS11Lib::TryOpenSession(module->GetFunctionList(), slot);
  if (rv == CKR_OK) return;
  const bool gone = rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID;
  CryptException::Throw(gone ? CRYPT_CARD_NOT_INSERTED : CRYPT_PRIVATE_KEY_UNREADABLE, nullptr);
}

// The code for a failed key load, from the earliest queued OpenSSL error.
int KeyLoadFailure(unsigned long error) {
  if (t_pinCancelled) return CRYPT_USER_ABORTED;
  int reason = ERR_GET_REASON(error);
  if (ERR_GET_LIB(error) == ERR_LIB_ENGINE && reason == ENGINE_R_FAILED_LOADING_PRIVATE_KEY)
    return CRYPT_CARD_NOT_INSERTED;
  const char* library = ERR_lib_error_string(error);
  if (!library) return CRYPT_PRIVATE_KEY_UNREADABLE;
  if (std::strcmp(library, kEngineErrorLibrary) == 0 && reason == kEngineObjectNotFound)
    return CRYPT_CARD_NOT_INSERTED;
  if (std::strcmp(library, kCryptokiErrorLibrary) == 0) {
    using JVOPKCS11Lib::PKCS11Exception;
    if (const int refusal = LoginRefusal(PKCS11Exception::ConvertCryptokiErrorCode(static_cast<CK_RV>(reason))))
      return refusal;
  }
  return CRYPT_PRIVATE_KEY_UNREADABLE;
}

// libp11 hands out the key object it keeps in its own cache, with a functional reference to the
// engine: that cache would keep the engine initialised for good, so that Finish could never
// release it nor a later Load bring it back. The caller gets a key object of its own over the same
// RSA or EC key instead, which holds the engine reference (the engine stays usable while the key
// lives), and the cached object lets go of its reference.
EVP_PKEY* KeyOfOurOwn(EVP_PKEY* cached, ENGINE* engine) {
  Key from(cached);
  Key own(EVP_PKEY_new());
  bool ok = false;
  if (own) {
    switch (EVP_PKEY_get_base_id(cached)) {
      case EVP_PKEY_RSA:
        ok = EVP_PKEY_set1_RSA(own.get(), const_cast<RSA*>(EVP_PKEY_get0_RSA(cached))) == 1;
        break;
      case EVP_PKEY_EC:
        ok = EVP_PKEY_set1_EC_KEY(own.get(), const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(cached))) == 1;
        break;
      default:
        break;
    }
  }
  if (!ok || EVP_PKEY_set1_engine(own.get(), engine) != 1) {
    ERR_clear_error();
    EVP_PKEY_set1_engine(cached, nullptr);
    // A key of another type is not a signing key of this system: as if there were none.
    CryptException::Throw(ok ? CRYPT_PRIVATE_KEY_UNREADABLE : CRYPT_CARD_NOT_INSERTED, nullptr);
  }
  EVP_PKEY_set1_engine(cached, nullptr);
  return own.release();
}

}  // namespace

Pkcs11Engine::Pkcs11Engine() = default;
Pkcs11Engine::~Pkcs11Engine() = default;

void Pkcs11Engine::MakeDynamicAvailable() { ENGINE_load_dynamic(); }

int Pkcs11Engine::IsLoaded() { return FindInList(kEngineId) ? 1 : 0; }

int Pkcs11Engine::Load(const StlStringW& enginePath, const StlStringW& modulePath) {
  if (g_joined && IsLoaded()) return 1;
  // An engine another copy of this library loaded (the other library of the process) is used as
  // it is, with this copy's PIN-dialog library for the PIN of its key loads.
  // A library left open by an earlier failed load is replaced, not leaked.
  if (m_hEnginePinLib) dlclose(m_hEnginePinLib);
  fnEnginePINCb = nullptr;
  m_hEnginePinLib = dlopen(jvo::locations::PinDialogLibrary().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!m_hEnginePinLib) return 0;
  fnEnginePINCb =
      reinterpret_cast<JVO_EnginePINCbFn>(dlsym(m_hEnginePinLib, JVO_PINDIALOG_ENGINE_PIN_CB));
  if (!fnEnginePINCb) return 0;
  std::string engine = Utils::WideChar2String(enginePath.c_str(), false);
  std::string module = Utils::WideChar2String(modulePath.c_str(), false);
  if (!LoadEngine(kEngineId, engine.c_str(), module.c_str())) return 0;
  g_soPath = engine;
  g_modulePath = module;
  g_lostAt = JVOPKCS11Lib::SessionsLost();
  g_renewedOnFailure = false;
  if (!g_joined) {
    SharedLock shared;
    ++shared->engineUsers;
    g_joined = true;
  }
  return 1;
}

namespace {

// A new instance of the engine file soPath, loaded through the "dynamic" engine, in OpenSSL's
// list under id and initialised (the functional reference stays with it); null on failure.
EngineRef LoadInstance(const char* id, const char* soPath, const char* modulePath) {
  // libp11 keeps method tables it allocates in static storage and never frees them: the engine
  // file stays resident for the life of the process, so that unloading the engine neither leaks
  // them nor makes a later load build them again.
  if (void* resident = dlopen(soPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) dlclose(resident);
  EngineRef dynamic(ENGINE_by_id("dynamic"));
  if (!dynamic) {
    ERR_clear_error();
    return EngineRef();
  }
  // After LOAD the commands reach the loaded engine.
  const char* const commands[][2] = {
      {"SO_PATH", soPath}, {"ID", id}, {"LIST_ADD", "1"}, {"LOAD", nullptr}, {"MODULE_PATH", modulePath},
  };
  for (const auto& command : commands) {
    if (!ENGINE_ctrl_cmd_string(dynamic.get(), command[0], command[1], 0)) {
      ERR_clear_error();
      dynamic.reset();
      RemoveFromList(id);
      return EngineRef();
    }
  }
  dynamic.reset();
  EngineRef engine = FindInList(id);
  if (!engine) return EngineRef();
  if (!ENGINE_init(engine.get())) {
    ERR_clear_error();
    engine.reset();
    RemoveFromList(id);
    return EngineRef();
  }
  return engine;
}

// A private image of the engine file (an anonymous in-memory file holding its bytes), named
// "/proc/self/fd/N"; empty when it cannot be made. OpenSSL lets one loaded image of a dynamic
// engine make one engine at a time (it knows an engine by its bind function), so a second live
// instance of the same file needs an image of its own.
std::string PrivateImage(const std::string& soPath) {
  const int in = open(soPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::string();
  const int image = memfd_create("jvo-pkcs11-engine", MFD_CLOEXEC);
  bool copied = image >= 0;
  char buffer[65536];
  while (copied) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      copied = false;
      break;
    }
    for (ssize_t done = 0; copied && done < got;) {
      const ssize_t put = write(image, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) copied = false;
      else done += put;
    }
  }
  close(in);
  if (!copied) {
    if (image >= 0) close(image);
    return std::string();
  }
  g_images.push_back(image);
  return "/proc/self/fd/" + std::to_string(image);
}

}  // namespace

int Pkcs11Engine::LoadEngine(const char* id, const char* soPath, const char* modulePath) {
  if (!id || !soPath || !modulePath) return 0;
  if (FindInList(id)) return 1;
  EngineRef loaded = LoadInstance(id, soPath, modulePath);
  if (!loaded) return 0;
  if (std::strcmp(id, kEngineId) == 0) {
    SharedLock shared;
    shared->current = loaded.get();
  }
  return 1;
}

int Pkcs11Engine::Renew() {
  JVOPKCS11Lib::CardLock::Scope card;
  EngineRef old = FindInList(kEngineId);
  if (!old || !g_joined || g_soPath.empty()) return 0;
  SharedLock shared;
  // An engine that is no copy's of this library is left alone.
  if (shared->current != old.get()) return 0;
  const std::string image = PrivateImage(g_soPath);
  if (image.empty()) return 0;
  // The old instance leaves the list (the id is the fresh one's) and keeps its reference:
  // finishing it would unload libp11's context of it, which closes every session of the token
  // and finalises the module under everyone else. It is finished with the last user.
  ENGINE_remove(old.get());
  ERR_clear_error();
  EngineRef fresh = LoadInstance(kEngineId, image.c_str(), g_modulePath.c_str());
  if (!fresh) {
    ENGINE_add(old.get());
    ERR_clear_error();
    return 0;
  }
  ENGINE* replaced = old.release();
  const size_t capacity = sizeof shared->retired / sizeof shared->retired[0];
  if (shared->retiredCount < capacity) shared->retired[shared->retiredCount++] = replaced;
  shared->current = fresh.get();
  g_lostAt = JVOPKCS11Lib::SessionsLost();
  return 1;
}

int Pkcs11Engine::Finish() {
  JVOPKCS11Lib::CardLock::Scope card;
  if (!IsLoaded() && !g_joined) return 0;
  {
    SharedLock shared;
    if (g_joined && shared->engineUsers != 0) --shared->engineUsers;
    g_joined = false;
    // Used elsewhere in the process (the other library, the card module): it stays.
    FinishUnusedInstances(shared.Get());
  }
  if (m_hEnginePinLib) {
    dlclose(m_hEnginePinLib);
    m_hEnginePinLib = nullptr;
  }
  fnEnginePINCb = nullptr;
  return 1;
}

namespace CardUsers {

void JoinModule(CK_FUNCTION_LIST* list, bool started) {
  SharedLock shared;
  SharedCard::Module* module = FindModule(shared.Get(), list);
  for (SharedCard::Module& unused : shared->modules) {
    if (module) break;
    if (unused.users == 0) {
      unused = {list, 0, false};
      module = &unused;
    }
  }
  if (!module) return;  // counted nowhere: its user decides alone
  ++module->users;
  module->started = module->started || started;
}

bool LeaveModule(CK_FUNCTION_LIST* list, bool startedHere) {
  SharedLock shared;
  SharedCard::Module* module = FindModule(shared.Get(), list);
  if (!module) return startedHere;
  if (--module->users != 0) return false;
  const bool started = module->started;
  *module = {};
  return started;
}

}  // namespace CardUsers

ENGINE* Pkcs11Engine::GetEngine() { return FindInList(kEngineId).release(); }

void* Pkcs11Engine::GetEnginePinCb() {
  if (!fnEnginePINCb) return nullptr;
  void* table = nullptr;
  fnEnginePINCb(&table);
  return table;
}

StlString Pkcs11Engine::KeyName(unsigned long slotID, const unsigned char* id, size_t idLength) {
  std::string name = "slot_" + std::to_string(slotID) + "-id_" + Utils::Bin2HexStr(id, idLength, 0, nullptr);
  return StlString(name.c_str());
}

EVP_PKEY* Pkcs11Engine::LoadPrivateKey(const char* keyName, int afterLogin) {
  JVOPKCS11Lib::CardLock::Scope card;
  // A card call found the token's sessions gone since this engine was loaded (the card was taken
  // out): the engine's own sessions went too.
  if (JVOPKCS11Lib::SessionsLost() != g_lostAt && Renew()) g_renewedOnFailure = false;
  JVOClassLib::Owned<UI_METHOD, UI_destroy_method> ui(UI_create_method("JVO PIN dialog"));
  if (!ui || UI_method_set_reader(ui.get(), ReadPin) != 0)
    CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  struct Attempt {
    explicit Attempt(int afterLogin) {
      t_pinCancelled = false;
      t_afterLogin = afterLogin != 0;
    }
    ~Attempt() {
      t_pinCancelled = false;
      t_afterLogin = false;
    }
  } attempt(afterLogin);
  for (bool again = afterLogin != 0;; again = false) {
    EngineRef engine(GetEngine());
    if (!engine) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"Cannot get engine.");
    RequireSessionFor(keyName);
    EVP_PKEY* key = ENGINE_load_private_key(engine.get(), keyName, ui.get(), GetEnginePinCb());
    if (key) {
      g_renewedOnFailure = false;
      return KeyOfOurOwn(key, engine.get());
    }
    const unsigned long error = ERR_peek_error();
    ERR_clear_error();
    // A load failing after the caller's own login: the engine's sessions may be gone without a
    // card call of ours having seen it. Once more with a fresh engine.
    if (again && !g_renewedOnFailure && Renew()) {
      g_renewedOnFailure = true;
      continue;
    }
    CryptException::Throw(KeyLoadFailure(error), nullptr);
  }
}

}  // namespace JVOCrypt2Lib
