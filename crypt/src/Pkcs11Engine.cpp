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
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CardRefusal.h"
#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Module.h"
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

// A key load runs on a thread of its own while the caller waits for it: libp11 0.4.12 waits for
// ever (pthread_cond_wait) for a session of the slot when its pool holds none and the module opens
// none, as for an engine instance that has not used the slot yet when the card goes just before
// its first session there. The caller looks at the card meanwhile and gives up on a load that
// cannot end. When the engine asks for the PIN, the caller's thread asks the holder.
struct KeyLoad {
  std::mutex mutex;
  std::condition_variable changed;
  // What to load, fixed before the worker starts.
  ENGINE* engine = nullptr;
  std::string keyName;
  void* pinData = nullptr;  // the PIN-dialog library's table
  bool afterLogin = false;  // the caller logged in: nobody is asked for a PIN
  // The engine wants the PIN; the caller answered (with a PIN, or the holder cancelled).
  bool pinAsked = false;
  bool pinAnswered = false;
  bool pinEntered = false;
  std::vector<unsigned char> pin;
  bool cancelled = false;
  // The outcome.
  bool done = false;
  EVP_PKEY* key = nullptr;
  unsigned long error = 0;  // the earliest queued OpenSSL error of a failed load
  // The caller waits no longer: what the worker still does is dropped.
  bool abandoned = false;

  ~KeyLoad() { WipePin(); }
  void WipePin() {
    if (!pin.empty()) OPENSSL_cleanse(pin.data(), pin.size());
    pin.clear();
  }
};

// The key loads in progress, by the thread that runs each. (No thread-local variable: a worker
// given up on lives on, and the dynamic TLS of a library loaded with dlopen in a thread still
// alive at exit trips LeakSanitizer's scan of the threads.) Never destroyed.
std::mutex& LoadsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<std::thread::id, KeyLoad*>& Loads() {
  static auto* loads = new std::map<std::thread::id, KeyLoad*>;
  return *loads;
}

// The key load this thread runs; null outside the workers.
KeyLoad* LoadOfThisThread() {
  std::lock_guard<std::mutex> lock(LoadsMutex());
  const auto found = Loads().find(std::this_thread::get_id());
  return found == Loads().end() ? nullptr : found->second;
}

// How long a key load runs before the caller looks at its card, and how often it looks then.
constexpr std::chrono::milliseconds kLookAfter{500};
constexpr std::chrono::milliseconds kLookEvery{250};
// The longest a key load after the caller's own login may take.
std::atomic<long long> g_loadBoundMs{20000};

// This copy's own instances of the engine, never in OpenSSL's list: what other code of the process
// does with that list (takes our engine out, puts an engine "pkcs11" of its own there, finishes
// it) neither takes nor blocks ours, and ours take nothing from it. Each holds its structural and
// its functional reference.
struct Instance {
  ENGINE* engine = nullptr;
  bool used = false;   // a key load went through it: libp11 then holds the module
  bool stuck = false;  // a key load through it never ended: never called again
};
Instance g_current;
// Instances that loaded keys and were replaced (Renew) or let go of (Finish). libp11 closes every
// session of the token and finalises the module when it finishes one, under the module's other
// users, or after the module's last C_Finalize: so they are kept, unused, for the life of the
// process. Never destroyed.
std::vector<Instance>& Kept() {
  static auto* kept = new std::vector<Instance>;
  return *kept;
}

// What Load loaded, for a fresh instance of the same engine.
std::string g_soPath;
std::string g_modulePath;
// Descriptors of the private images of the engine file that the instances run from; kept open,
// so that no later image gets the name of a loaded one.
std::vector<int> g_images;
// JVOPKCS11Lib::SessionsLost() and PKCS11Module::Restarts() when the instance in use was loaded.
unsigned long g_lostAt = 0;
unsigned long g_restartsAt = 0;
// The instance in use came from a renewal after a failed key load and has loaded no key since: a
// key that is not on the card does not renew it again and again.
bool g_renewedOnFailure = false;

// Lets go of an instance: one that never loaded a key has not touched the module and is finished;
// one that did is kept.
void LetGo(Instance& instance) {
  if (!instance.engine) return;
  if (instance.used) {
    Kept().push_back(instance);
  } else {
    ENGINE_finish(instance.engine);
    ENGINE_free(instance.engine);
    ERR_clear_error();
  }
  instance = Instance();
}

// OpenSSL's "dynamic" engine as the crypto library's start found it: other code may take it out
// of OpenSSL's list later. Never released.
const ENGINE* DynamicPattern() {
  static const ENGINE* const pattern = [] {
    ENGINE_load_dynamic();
    ENGINE* found = ENGINE_by_id("dynamic");
    ERR_clear_error();
    return found;
  }();
  return pattern;
}

// Taken when the library is loaded: by the time it starts, other code may have emptied the list.
[[maybe_unused]] const ENGINE* const kDynamicPatternAtLoad = DynamicPattern();

// A "dynamic" engine of our own to load one instance (OpenSSL's list hands out a copy of its
// own), made like the one found at the start when the list has none.
EngineRef NewDynamic() {
  if (ENGINE* listed = ENGINE_by_id("dynamic")) return EngineRef(listed);
  ERR_clear_error();
  const ENGINE* pattern = DynamicPattern();
  EngineRef made(pattern ? ENGINE_new() : nullptr);
  if (!made) return EngineRef();
  ENGINE* e = made.get();
  if (!ENGINE_set_id(e, ENGINE_get_id(pattern)) || !ENGINE_set_name(e, ENGINE_get_name(pattern)) ||
      !ENGINE_set_init_function(e, ENGINE_get_init_function(pattern)) ||
      !ENGINE_set_finish_function(e, ENGINE_get_finish_function(pattern)) ||
      !ENGINE_set_destroy_function(e, ENGINE_get_destroy_function(pattern)) ||
      !ENGINE_set_ctrl_function(e, ENGINE_get_ctrl_function(pattern)) ||
      !ENGINE_set_cmd_defns(e, ENGINE_get_cmd_defns(pattern)) || !ENGINE_set_flags(e, ENGINE_get_flags(pattern))) {
    ERR_clear_error();
    return EngineRef();
  }
  return made;
}

// The holder's login PIN from the PIN-dialog library's table; false when cancelled. The dialog
// library's copy goes at once, also after a cancel.
bool AskForPin(const JVO_PINDialogTable* table, std::vector<unsigned char>* out) {
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  const bool entered = table && table->dialog &&
                       table->dialog(JVO_PIN_KIND_LOGIN, JVO_PIN_WHO_USER, &pin, &length, nullptr, nullptr) == 0 &&
                       pin;
  if (entered) out->assign(pin, pin + length);
  if (pin) OPENSSL_cleanse(pin, length);
  return entered;
}

// OpenSSL copies the PIN into the engine's buffer (libp11 keeps that copy until the engine is
// finished).
int SetPin(UI* ui, UI_STRING* uis, const std::vector<unsigned char>& pin) {
  const char* text = pin.empty() ? "" : reinterpret_cast<const char*>(pin.data());
  return UI_set_result_ex(ui, uis, text, static_cast<int>(pin.size())) == 0 ? 1 : 0;
}

// The UI reader through which the engine asks for a PIN. In a key load the caller's thread asks
// the holder (none after the caller's own login); elsewhere (a key that wants its PIN for each
// signature) this thread asks, through the PIN-dialog library's table in the user data. A cancel
// fails UI_process without an error of its own.
int ReadPin(UI* ui, UI_STRING* uis) {
  enum UI_string_types type = UI_get_string_type(uis);
  if (type != UIT_PROMPT && type != UIT_VERIFY) return 1;
  KeyLoad* load = LoadOfThisThread();
  if (!load) {
    std::vector<unsigned char> pin;
    if (!AskForPin(static_cast<const JVO_PINDialogTable*>(UI_get0_user_data(ui)), &pin)) return -1;
    const int set = SetPin(ui, uis, pin);
    OPENSSL_cleanse(pin.data(), pin.size());
    return set;
  }
  // The caller logged in: an engine that still wants a PIN does not see that login.
  if (load->afterLogin) return -1;
  std::unique_lock<std::mutex> lock(load->mutex);
  load->pinAsked = true;
  load->pinAnswered = false;
  load->changed.notify_all();
  load->changed.wait(lock, [&] { return load->pinAnswered || load->abandoned; });
  load->pinAsked = false;
  const int set = !load->abandoned && load->pinEntered ? SetPin(ui, uis, load->pin) : -1;
  load->WipePin();
  return set;
}

// The one UI method of the engine's PIN prompts, for the life of the process: libp11 keeps the
// method of a key load for the key's later logins.
UI_METHOD* PinMethod() {
  static UI_METHOD* const method = [] {
    UI_METHOD* made = UI_create_method("JVO PIN dialog");
    if (made && UI_method_set_reader(made, ReadPin) != 0) {
      UI_destroy_method(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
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

// The key load's code for a slot that opens no session: CRYPT_CARD_NOT_INSERTED when the card is
// not there, CRYPT_PRIVATE_KEY_UNREADABLE when the module fails otherwise.
int NoSessionFailure(CK_RV rv) {
  const bool gone = rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID;
  return gone ? CRYPT_CARD_NOT_INSERTED : CRYPT_PRIVATE_KEY_UNREADABLE;
}

// The engine is never handed a card that opens no session (the card was taken out, the module
// fails): raises NoSessionFailure then.
void RequireSessionFor(const char* keyName) {
  JVOPKCS11Lib::PKCS11Module* module = X509Pkcs11Store::m_pModule;
  CK_SLOT_ID slot = 0;
  if (!module || !SlotOfKeyName(keyName, &slot)) return;
  const CK_RV rv = JVOPKCS11Lib::TryOpenSession(module->GetFunctionList(), slot);
  if (rv != CKR_OK) CryptException::Throw(NoSessionFailure(rv), nullptr);
}

// A key nobody takes: the cached key object lets go of its engine reference (the instance keeps
// its own, so libp11 finishes nothing).
void Drop(EVP_PKEY* key) {
  if (!key) return;
  EVP_PKEY_set1_engine(key, nullptr);
  EVP_PKEY_free(key);
  ERR_clear_error();
}

// The caller waits no longer for the key load: a worker still running drops its outcome, one
// that is done has it dropped here.
void LetGoOf(KeyLoad& load) {
  std::lock_guard<std::mutex> lock(load.mutex);
  load.abandoned = true;
  load.changed.notify_all();
  if (load.done) Drop(load.key);
  load.key = nullptr;
}

// A key load's worker: its outcome for the caller, or, once the caller gave up on it, let go of.
void RunKeyLoad(const std::shared_ptr<KeyLoad>& load) {
  const std::thread::id me = std::this_thread::get_id();
  try {
    std::lock_guard<std::mutex> lock(LoadsMutex());
    Loads()[me] = load.get();
  } catch (const std::bad_alloc&) {
    // Not found then: an engine that wants the PIN asks on this thread.
  }
  EVP_PKEY* key = ENGINE_load_private_key(load->engine, load->keyName.c_str(), PinMethod(), load->pinData);
  const unsigned long error = key ? 0 : ERR_peek_error();
  ERR_clear_error();
  {
    std::lock_guard<std::mutex> lock(LoadsMutex());
    Loads().erase(me);
  }
  std::lock_guard<std::mutex> lock(load->mutex);
  if (load->abandoned) {
    Drop(key);
    return;
  }
  load->key = key;
  load->error = error;
  load->done = true;
  load->changed.notify_all();
}

// Waits for a key load's worker, asking the holder for the PIN when the engine wants it. Once the
// load takes longer than kLookAfter, a fresh session on the key's slot is opened every kLookEvery:
// a slot that opens none means a worker that is stuck in libp11's wait, or soon will be. A load
// after the caller's own login (nobody is asked for a PIN) has g_loadBoundMs in all. 0 when the
// worker is done; else the caller gave up on it (abandoned), with the code to raise. A module that
// runs unlocked is not looked at while the worker may be in it.
int AwaitKeyLoad(KeyLoad& load) {
  using Clock = std::chrono::steady_clock;
  JVOPKCS11Lib::PKCS11Module* module = X509Pkcs11Store::m_pModule;
  CK_FUNCTION_LIST* functions = module ? module->GetFunctionList() : nullptr;
  CK_SLOT_ID slot = 0;
  const bool looks = functions && SlotOfKeyName(load.keyName.c_str(), &slot) &&
                     !JVOPKCS11Lib::PKCS11Module::RunsUnlocked(functions);
  const Clock::time_point never = Clock::time_point::max();
  const Clock::time_point deadline =
      load.afterLogin ? Clock::now() + std::chrono::milliseconds(g_loadBoundMs.load()) : never;
  Clock::time_point nextLook = looks ? Clock::now() + kLookAfter : never;
  std::unique_lock<std::mutex> lock(load.mutex);
  // Decided under the lock: a worker done meanwhile is taken as done.
  const auto giveUp = [&](int code) {
    load.abandoned = true;
    load.changed.notify_all();  // a worker waiting for a PIN goes on without one
    return code;
  };
  for (;;) {
    if (load.done) return 0;
    if (load.pinAsked && !load.pinAnswered) {
      const auto* table = static_cast<const JVO_PINDialogTable*>(load.pinData);
      std::vector<unsigned char> pin;
      lock.unlock();
      const bool entered = AskForPin(table, &pin);
      lock.lock();
      load.WipePin();
      load.pin.swap(pin);
      load.pinEntered = entered;
      load.cancelled = load.cancelled || !entered;
      load.pinAnswered = true;
      load.changed.notify_all();
      if (looks) nextLook = Clock::now() + kLookAfter;
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return giveUp(CRYPT_PRIVATE_KEY_UNREADABLE);
    if (now >= nextLook) {
      lock.unlock();
      const CK_RV rv = JVOPKCS11Lib::TryOpenSession(functions, slot);
      lock.lock();
      if (load.done) return 0;
      if (rv != CKR_OK) return giveUp(NoSessionFailure(rv));
      nextLook = Clock::now() + kLookEvery;
      continue;
    }
    const Clock::time_point until = std::min(deadline, nextLook);
    if (until == never) {
      load.changed.wait(lock);
    } else {
      load.changed.wait_until(lock, until);
    }
  }
}

// A thread given up on may still run this library's code (libp11 would go on, were its session
// pool ever given a session): the library stays loaded for the life of the process.
void StayLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&RunKeyLoad), &info) || !info.dli_fname) return;
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
  });
}

// The code for a failed key load, from the earliest queued OpenSSL error.
int KeyLoadFailure(unsigned long error, bool cancelled) {
  if (cancelled) return CRYPT_USER_ABORTED;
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

// A new instance of the engine file soPath under id, loaded through a "dynamic" engine of our
// own and left out of OpenSSL's list, given the module and initialised (both references are the
// caller's); null on failure.
EngineRef LoadInstance(const char* id, const char* soPath, const char* modulePath) {
  // libp11 keeps method tables it allocates in static storage and never frees them: the engine
  // file stays resident for the life of the process, so that unloading the engine neither leaks
  // them nor makes a later load build them again.
  if (void* resident = dlopen(soPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) dlclose(resident);
  EngineRef engine = NewDynamic();
  if (!engine) return EngineRef();
  // After LOAD the engine is the loaded one, and the commands reach it.
  const char* const commands[][2] = {
      {"SO_PATH", soPath}, {"ID", id}, {"LIST_ADD", "0"}, {"LOAD", nullptr}, {"MODULE_PATH", modulePath},
  };
  for (const auto& command : commands) {
    if (!ENGINE_ctrl_cmd_string(engine.get(), command[0], command[1], 0)) {
      ERR_clear_error();
      return EngineRef();
    }
  }
  if (!ENGINE_init(engine.get())) {
    ERR_clear_error();
    return EngineRef();
  }
  // Loaded: what the DSO queued while it tried the file under other names is no failure.
  ERR_clear_error();
  return engine;
}

// A private image of the engine file (an anonymous in-memory file holding its bytes), named
// "/proc/self/fd/N"; the file itself when none can be made. OpenSSL lets one loaded image of a
// dynamic engine make one engine at a time (it knows an engine by its bind function), so each
// live instance needs an image of its own, apart from the file that other code of the process
// loads its engine from.
std::string PrivateImage(const std::string& soPath) {
  const int in = open(soPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return soPath;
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
    return soPath;
  }
  g_images.push_back(image);
  return "/proc/self/fd/" + std::to_string(image);
}

}  // namespace

Pkcs11Engine::Pkcs11Engine() = default;
Pkcs11Engine::~Pkcs11Engine() = default;

void Pkcs11Engine::MakeDynamicAvailable() { DynamicPattern(); }

int Pkcs11Engine::IsLoaded() { return g_current.engine ? 1 : 0; }

int Pkcs11Engine::Load(const StlStringW& enginePath, const StlStringW& modulePath) {
  if (g_current.engine) return 1;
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
  g_renewedOnFailure = false;
  return 1;
}

int Pkcs11Engine::LoadEngine(const char* id, const char* soPath, const char* modulePath) {
  if (!id || !soPath || !modulePath) return 0;
  if (g_current.engine) return 1;
  EngineRef loaded = LoadInstance(id, PrivateImage(soPath).c_str(), modulePath);
  if (!loaded) return 0;
  g_current.engine = loaded.release();
  g_current.used = false;
  g_lostAt = JVOPKCS11Lib::SessionsLost();
  g_restartsAt = JVOPKCS11Lib::PKCS11Module::Restarts();
  return 1;
}

int Pkcs11Engine::Renew() {
  JVOPKCS11Lib::CardLock::Scope card;
  if (!g_current.engine || g_soPath.empty()) return 0;
  // The instance in use keeps its sessions and login state for its life.
  EngineRef fresh = LoadInstance(kEngineId, PrivateImage(g_soPath).c_str(), g_modulePath.c_str());
  if (!fresh) return 0;
  LetGo(g_current);
  g_current.engine = fresh.release();
  g_lostAt = JVOPKCS11Lib::SessionsLost();
  g_restartsAt = JVOPKCS11Lib::PKCS11Module::Restarts();
  return 1;
}

int Pkcs11Engine::Finish() {
  JVOPKCS11Lib::CardLock::Scope card;
  const bool loaded = g_current.engine != nullptr;
  LetGo(g_current);
  if (m_hEnginePinLib) {
    dlclose(m_hEnginePinLib);
    m_hEnginePinLib = nullptr;
  }
  fnEnginePINCb = nullptr;
  return loaded ? 1 : 0;
}

ENGINE* Pkcs11Engine::GetEngine() {
  if (!g_current.engine || g_current.stuck) return nullptr;
  ENGINE_up_ref(g_current.engine);
  return g_current.engine;
}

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

void Pkcs11Engine::SetLoadBound(std::chrono::milliseconds bound) { g_loadBoundMs = bound.count(); }

EVP_PKEY* Pkcs11Engine::LoadPrivateKey(const char* keyName, int afterLogin) {
  JVOPKCS11Lib::CardLock::Scope card;
  if (!keyName) CryptException::Throw(CRYPT_INVALID_PARAMETER, nullptr);
  // A card call found the token's sessions gone since this instance was loaded (the card was taken
  // out), or the module was started again: the instance's own sessions went too. An instance
  // whose key load never ended is replaced in any case.
  if ((JVOPKCS11Lib::SessionsLost() != g_lostAt || JVOPKCS11Lib::PKCS11Module::Restarts() != g_restartsAt ||
       g_current.stuck) &&
      Renew())
    g_renewedOnFailure = false;
  if (!PinMethod()) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  for (bool again = afterLogin != 0;; again = false) {
    EngineRef engine(GetEngine());
    if (!engine) CryptException::Throw(CRYPT_INTERNAL_ERROR, L"Cannot get engine.");
    RequireSessionFor(keyName);
    g_current.used = true;
    auto load = std::make_shared<KeyLoad>();
    load->engine = engine.get();
    load->keyName = keyName;
    load->pinData = GetEnginePinCb();
    load->afterLogin = afterLogin != 0;
    std::thread worker;
    try {
      worker = std::thread(RunKeyLoad, load);
    } catch (const std::system_error&) {
      CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
    }
    // A worker given up on may wait for ever in libp11, holding the instance's lock: the instance
    // is never called again nor finished, its context stays for the thread, and the next key load
    // takes a fresh one.
    const auto leave = [&] {
      worker.detach();
      StayLoaded();
      g_current.stuck = true;
      Renew();
    };
    int code = 0;
    try {
      code = AwaitKeyLoad(*load);
    } catch (...) {
      LetGoOf(*load);
      leave();
      throw;
    }
    if (code) {
      leave();
      CryptException::Throw(code, nullptr);
    }
    worker.join();
    if (load->key) {
      g_renewedOnFailure = false;
      return KeyOfOurOwn(load->key, engine.get());
    }
    // A load failing after the caller's own login: the engine's sessions may be gone without a
    // card call of ours having seen it. Once more with a fresh engine.
    if (again && !g_renewedOnFailure && Renew()) {
      g_renewedOnFailure = true;
      continue;
    }
    CryptException::Throw(KeyLoadFailure(load->error, load->cancelled), nullptr);
  }
}

}  // namespace JVOCrypt2Lib
