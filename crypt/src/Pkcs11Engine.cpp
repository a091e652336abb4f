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

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Set by the PIN reader when the user cancels the PIN entry of the current key load.
thread_local bool t_pinCancelled = false;
// Set while a key is loaded whose login the caller made: the PIN reader asks nobody.
thread_local bool t_afterLogin = false;

// This copy's own instances of the engine, never in OpenSSL's list: what other code of the process
// does with that list (takes our engine out, puts an engine "pkcs11" of its own there, finishes
// it) neither takes nor blocks ours, and ours take nothing from it. Each holds its structural and
// its functional reference.
struct Instance {
  ENGINE* engine = nullptr;
  bool used = false;  // a key load went through it: libp11 then holds the module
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
  if (!g_current.engine) return nullptr;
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

EVP_PKEY* Pkcs11Engine::LoadPrivateKey(const char* keyName, int afterLogin) {
  JVOPKCS11Lib::CardLock::Scope card;
  // A card call found the token's sessions gone since this instance was loaded (the card was taken
  // out), or the module was started again: the instance's own sessions went too.
  if ((JVOPKCS11Lib::SessionsLost() != g_lostAt || JVOPKCS11Lib::PKCS11Module::Restarts() != g_restartsAt) &&
      Renew())
    g_renewedOnFailure = false;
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
    g_current.used = true;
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
