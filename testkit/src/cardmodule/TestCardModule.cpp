// The card-module stand-in: a PKCS#11 module that forwards every call to SoftHSM2 and behaves,
// where it matters to the product, like the card vendor's module:
//  - exports the vendor functions C_GetCardProperty / C_SetCardProperty;
//  - chooses a CKA_ID (SHA-1 of the public key value; 20 random bytes for a pair that is not
//    modifiable) for a generated key pair without one;
//  - links a certificate created without CKA_ID to the CKA_ID of its key, or gives it the
//    SHA-1 of its RSA modulus when no key is there; RSA keys created without CKA_ID get the
//    SHA-1 of their modulus (one id for both halves); a CA certificate created without
//    CKA_CERTIFICATE_CATEGORY gets category 2 (authority);
//  - reports PIN-state token flags on request (count low, final try, locked);
//  - offers a protected authentication path (PIN pad): C_Login, C_SetPIN, C_InitPIN and
//    C_InitToken with a null PIN use the PINs the configuration names;
//  - hides SoftHSM2's spare uninitialised slot;
//  - injects faults on request: a removed card, a locked user PIN, a full card, a card taken out
//    and put back (the sessions and object handles from before are stale: when it sees the card
//    out, or put back, it closes every session of the slot, and with them the login);
//  - holds its writes on request, until a file is gone;
//  - shows another token in a token's reader on request (another card put in), fails a named call
//    with a chosen result, and changes a token's behaviour at a named call;
//  - logs every call with the token it reached and its result, on request.
//
// The behaviour is read from the file that JVO_TESTCARD_CONF names (re-read whenever it
// changes, so a test can pull the card out while the module is loaded); without it the module
// forwards to /usr/lib/softhsm/libsofthsm2.so and only hides the spare slot. Format:
//
//   module = /usr/lib/softhsm/libsofthsm2.so
//   show_uninitialized = 0
//   late_reader = 1           (a size query of C_GetSlotList reports one slot fewer, as if a
//                              reader came in between the two calls)
//   list_too_small = 1        (a list query of C_GetSlotList always answers
//                              CKR_BUFFER_TOO_SMALL with one slot more than the buffer holds)
//   cant_lock = 1             (a first C_Initialize asking for the system's locking answers
//                              CKR_CANT_LOCK, as a module that runs single-threaded only)
//   choose_ids = 0            (the module chooses no CKA_ID: generated pairs, keys and
//                              certificates keep what the caller gave, as SoftHSM2's own module)
//   init_fails = HEX          (C_Initialize answers this value, e.g. 30 CKR_DEVICE_ERROR)
//   service_lost = HEX        (the service behind the module is lost, as a TPM behind tpm2-pkcs11
//                              killed: C_Initialize and every call that needs the device (C_Login,
//                              C_SignInit, C_Sign, C_GenerateKeyPair, C_GenerateRandom, C_InitPIN,
//                              C_SetPIN) answer HEX, while the slots still show their tokens. With
//                              the key gone the service is back, but the module keeps answering HEX
//                              until it is finalised and initialised again)
//   find_order = labels | labels_reversed
//                             (C_FindObjects hands out what a search found ordered by CKA_LABEL,
//                              ascending or descending, ties by the module's handle)
//   small_handles = 1         (object handles are small numbers: each object's place, from 1, in
//                              its token's objects ordered by class, CKA_ID and label, so that two
//                              cards seeded alike number their like objects alike; for searches,
//                              attribute reads, C_SignInit, C_DestroyObject, C_CreateObject and
//                              C_GenerateKeyPair)
//   no_raw_signing = 1        (no CKM_RSA_PKCS nor CKM_ECDSA: left out of C_GetMechanismList,
//                              CKR_MECHANISM_INVALID from C_GetMechanismInfo and C_SignInit)
//   trace = PATH              (appends one line per Cryptoki call: its name and a few
//                              arguments, never a PIN)
//   calls = PATH              (appends one line per Cryptoki call when it returns: its name, the
//                              token its slot or session reached and its result in hex, e.g.
//                              "C_Login token=B rv=a0"; "token=-" for none)
//   call_processes = 1        (each line of the call log ends with the calling process's id:
//                              " pid=1234", after the thread when both are asked for)
//   call_threads = 1          (each line of the call log ends with the calling thread, numbered
//                              from 1 in the order the threads first called: " thread=2")
//   overlaps = PATH           (appends one line for each call that comes in while a call of
//                              another thread is still inside the module: "C_Logout thread=1 while
//                              C_FindObjects thread=2")
//   shared_pins = PATH        (the card is one for every process that names PATH, each forwarding
//                              to its own copy of the token: a user PIN that C_SetPIN or C_InitPIN
//                              of one of them sets is the card's. PATH keeps per token label how
//                              often it changed and the SHA-256 of the PIN now. In every process, a
//                              login made before a change is lost (C_SignInit, C_Sign and the other
//                              calls that need it answer CKR_USER_NOT_LOGGED_IN until the token is
//                              logged out), a user C_Login with another PIN answers
//                              CKR_PIN_INCORRECT without reaching the copy, and one with the PIN now
//                              sets it on the copy first)
//   [token LABEL]
//   pinpad = 1
//   user_pin = HEX            (what the PIN pad enters for the user)
//   so_pin = HEX              (... for the security officer)
//   new_pin = HEX             (... as the new PIN of C_SetPIN / C_InitPIN)
//   removed = 1 | pin_locked = 1 | full = 1
//   find_fails = 1            (C_FindObjects gives CKR_DEVICE_ERROR; the search stays active)
//   listing_cut = N           (each search on the token hands out at most N of the objects it
//                              found, then ends as if there were no more: a listing made while
//                              the card was busy)
//   login_lost_at = FUNCTION  (just before each call of FUNCTION on the token, another program's
//                              wrong PIN clears the card's verification of the user's PIN, while
//                              the module holds the login as OpenSC's does: sessions still show
//                              it, C_Login answers CKR_USER_ALREADY_LOGGED_IN, and C_SignInit,
//                              C_Sign, C_CreateObject, C_DestroyObject, C_SetAttributeValue and
//                              C_GenerateKeyPair answer login_lost_answer (a refused C_Sign ends its
//                              operation) until the token is logged out, the call of FUNCTION
//                              itself included)
//   login_lost_answer = HEX   (what those calls answer; 101 CKR_USER_NOT_LOGGED_IN by default,
//                              6 CKR_FUNCTION_FAILED as OpenSC's module over a card that answered
//                              69 85)
//   command_at = FUNCTION     (just before each call of FUNCTION on the token, the shell line
//   command = LINE             `command` runs and the call waits for it to end: another program
//                              that uses the card at that moment, e.g. pkcs11-tool over the real
//                              module)
//   hold_writes_while = PATH  (C_CreateObject and C_DestroyObject wait while the file PATH
//                              exists, for at most a minute: a card that is busy writing until
//                              the test lets it go on)
//   reinserted = N            (the card was taken out and put back N times: a session opened or
//                              an object handle handed out before the last time is stale)
//   stale_sessions_open = 1   (as OpenSC's module: it looks at the card only when asked about
//                              its slots (C_GetSlotList, C_GetSlotInfo, C_WaitForSlotEvent), or,
//                              having seen it out, when a call needs it. Until it looks after the
//                              card was taken out (and put back), C_GetTokenInfo and
//                              C_OpenSession answer as before, and every session of the slot, one
//                              opened meanwhile too, shows as a public session, finds objects,
//                              reads attributes, starts a signature and closes; C_Logout answers
//                              CKR_USER_NOT_LOGGED_IN and every other call CKR_DEVICE_REMOVED.
//                              When it looks, the sessions and object handles from before are
//                              gone)
//   token_flags = HEX         (flags added to C_GetTokenInfo's, e.g. 40000 user PIN locked)
//   property.N = HEX          (value of vendor property N for every parameter)
//   property.N.P = HEX        (value of property N for parameter P)
//   shows = LABEL             (the token LABEL is in this token's reader instead, as if that card
//                              were put in: the slot shows its C_GetTokenInfo and card properties,
//                              and its sessions, logins and signatures reach it, while LABEL's
//                              own slot shows no card. The card's settings (pinpad, pin_locked,
//                              serial, properties ...) are those of LABEL's section, the reader's
//                              (removed, reinserted, stale_sessions_open, shows, fail.*) this
//                              section's. A change of the card in the reader takes every session
//                              opened through the slot with it, as taking a card out does)
//   fail.FUNCTION = HEX       (calls of FUNCTION on this slot or its sessions answer HEX before they
//                              reach the card, e.g. fail.C_OpenSession = E0)
//   delay.FUNCTION = MS       (calls of FUNCTION on this slot or its sessions take MS milliseconds
//                              more before they reach the card, as over a slow reader)
//   when = FUNCTION N [after] (from the N-th call of FUNCTION on, counted from when the
//                              configuration was written, or once that call returned with "after",
//                              the section is the lines "then.KEY = VALUE": every key of a section
//                              (FUNCTION "*" counts every call into the module, whatever it is)
//                              with the prefix; keys it does not give take their defaults. That
//                              section may change in turn: "then.when = ..." with the lines
//                              "then.then.KEY = VALUE", its calls counted from when it came)
//
// A second build (JVO_TESTCARD_STANDARD) stands for a standard module behind the same faults and
// records: it exports no vendor functions, chooses no CKA_ID (choose_ids is 0 unless the file
// says 1) and gives a CA certificate no category.
//
// It is also loaded by programs that are not built with sanitizers (pkcs11-tool, OpenSSL's
// PKCS#11 engine), so it is built without them.

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <p11-kit/pkcs11.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jvo_testkit/AppendLine.h"

#define JVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kDefaultModule = "/usr/lib/softhsm/libsofthsm2.so";
#ifdef JVO_TESTCARD_STANDARD
constexpr bool kVendorModule = false;
#else
constexpr bool kVendorModule = true;
#endif
const char* const kConfigVariable = "JVO_TESTCARD_CONF";

// ---------------------------------------------------------------------------------------------
// Configuration

struct TokenConfig {
  bool pinPad = false;
  std::string userPin, soPin, newPin;
  bool removed = false;
  bool pinLocked = false;
  bool full = false;
  bool findFails = false;
  long listingCut = -1;         // objects a search hands out at most; -1: all
  std::string loginLostAt;      // the call before which the card loses the user's verification
  CK_RV loginLostAnswer = CKR_USER_NOT_LOGGED_IN;
  std::string commandAt;  // the call before which `command` runs
  std::string command;
  std::string holdWritesWhile;  // a file
  unsigned reinserted = 0;
  bool staleSessionsOpen = false;
  CK_FLAGS tokenFlags = 0;  // added to C_GetTokenInfo's flags
  std::string serial;       // the token's serial number instead of the module's (when not empty)
  std::string model;        // the token's model instead of the module's (when not empty)
  std::string readerDescription;  // the reader's description instead of the module's (when not empty)
  std::map<std::string, std::string> properties;  // "N" or "N.P" -> bytes
  std::string shows;                              // the label of another token in this one's reader
  std::map<std::string, CK_RV> fails;             // function -> its answer on this slot's calls
  std::map<std::string, unsigned> delays;         // function -> milliseconds its calls take more
  // From the nth call of `call` on (or once it returned, with after), the section is `then`.
  struct When {
    std::string call;
    unsigned nth = 1;
    bool after = false;
  } when;
  std::shared_ptr<TokenConfig> then;
};

struct Config {
  std::string module = kDefaultModule;
  bool showUninitialized = false;
  bool lateReader = false;
  bool listTooSmall = false;
  bool cantLock = false;
  bool chooseIds = kVendorModule;
  CK_RV initFails = CKR_OK;
  CK_RV serviceLost = CKR_OK;
  int findOrder = 0;  // 1 by label, -1 by label descending
  bool smallHandles = false;
  bool noRawSigning = false;
  std::string trace;
  std::string calls;
  bool callThreads = false;
  bool callProcesses = false;
  std::string overlaps;
  std::string sharedPins;
  std::map<std::string, TokenConfig> tokens;

  const TokenConfig* Token(const std::string& label) const {
    auto it = tokens.find(label);
    return it == tokens.end() ? nullptr : &it->second;
  }
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string FromHex(const std::string& hex) {
  std::string out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    int d = digit(c);
    if (d < 0) continue;  // separators such as ':' or ' '
    if (high < 0) {
      high = d;
    } else {
      out += (char)(high * 16 + d);
      high = -1;
    }
  }
  return out;
}

// One key of a token section.
void SetTokenKey(TokenConfig* token, const std::string& key, const std::string& value) {
  const bool on = value == "1" || value == "yes" || value == "true";
  if (key == "pinpad") token->pinPad = on;
  else if (key == "user_pin") token->userPin = FromHex(value);
  else if (key == "so_pin") token->soPin = FromHex(value);
  else if (key == "new_pin") token->newPin = FromHex(value);
  else if (key == "removed") token->removed = on;
  else if (key == "pin_locked") token->pinLocked = on;
  else if (key == "full") token->full = on;
  else if (key == "find_fails") token->findFails = on;
  else if (key == "listing_cut") token->listingCut = std::strtol(value.c_str(), nullptr, 10);
  else if (key == "login_lost_at") token->loginLostAt = value;
  else if (key == "login_lost_answer") token->loginLostAnswer = std::strtoul(value.c_str(), nullptr, 16);
  else if (key == "command_at") token->commandAt = value;
  else if (key == "command") token->command = value;
  else if (key == "hold_writes_while") token->holdWritesWhile = value;
  else if (key == "reinserted") token->reinserted = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
  else if (key == "stale_sessions_open") token->staleSessionsOpen = on;
  else if (key == "token_flags") token->tokenFlags = std::strtoul(value.c_str(), nullptr, 16);
  else if (key == "serial") token->serial = FromHex(value);
  else if (key == "model") token->model = FromHex(value);
  else if (key == "reader_description") token->readerDescription = FromHex(value);
  else if (key == "shows") token->shows = value;
  else if (key.compare(0, 5, "fail.") == 0) token->fails[key.substr(5)] = std::strtoul(value.c_str(), nullptr, 16);
  else if (key.compare(0, 6, "delay.") == 0)
    token->delays[key.substr(6)] = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
  else if (key.compare(0, 9, "property.") == 0) token->properties[key.substr(9)] = FromHex(value);
  else if (key == "when") {
    std::istringstream words(value);
    std::string after;
    words >> token->when.call >> token->when.nth >> after;
    token->when.after = after == "after";
  } else if (key.compare(0, 5, "then.") == 0) {
    if (!token->then) token->then = std::make_shared<TokenConfig>();
    SetTokenKey(token->then.get(), key.substr(5), value);
  }
}

std::shared_ptr<Config> ParseConfig(const std::string& path) {
  auto cfg = std::make_shared<Config>();
  std::ifstream in(path);
  std::string line;
  TokenConfig* token = nullptr;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.compare(0, 7, "[token ") == 0 && t.back() == ']') {
      token = &cfg->tokens[t.substr(7, t.size() - 8)];
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    const bool on = value == "1" || value == "yes" || value == "true";
    if (!token) {
      if (key == "module") cfg->module = value;
      else if (key == "show_uninitialized") cfg->showUninitialized = on;
      else if (key == "late_reader") cfg->lateReader = on;
      else if (key == "list_too_small") cfg->listTooSmall = on;
      else if (key == "cant_lock") cfg->cantLock = on;
      else if (key == "choose_ids") cfg->chooseIds = on;
      else if (key == "init_fails") cfg->initFails = std::strtoul(value.c_str(), nullptr, 16);
      else if (key == "service_lost") cfg->serviceLost = std::strtoul(value.c_str(), nullptr, 16);
      else if (key == "find_order") cfg->findOrder = value == "labels" ? 1 : value == "labels_reversed" ? -1 : 0;
      else if (key == "small_handles") cfg->smallHandles = on;
      else if (key == "no_raw_signing") cfg->noRawSigning = on;
      else if (key == "trace") cfg->trace = value;
      else if (key == "calls") cfg->calls = value;
      else if (key == "call_threads") cfg->callThreads = on;
      else if (key == "call_processes") cfg->callProcesses = on;
      else if (key == "overlaps") cfg->overlaps = value;
      else if (key == "shared_pins") cfg->sharedPins = value;
      continue;
    }
    SetTokenKey(token, key, value);
  }
  return cfg;
}

// ---------------------------------------------------------------------------------------------
// Process-wide state

std::mutex g_mutex;
std::shared_ptr<const Config> g_config;
struct timespec g_configTime = {0, 0};
off_t g_configSize = -1;
ino_t g_configInode = 0;
std::string g_configPath;

void* g_handle = nullptr;
CK_FUNCTION_LIST_PTR g_real = nullptr;
CK_FUNCTION_LIST g_list;
bool g_initialized = false;
// The answer of a lost service since this initialisation saw it lost (CKR_OK: not lost): kept
// after the service is back, until the module is initialised again with it there.
std::atomic<CK_RV> g_serviceAnswer{CKR_OK};

// The calls that need the device behind the module.
bool NeedsService(const char* call) {
  for (const char* name : {"C_Login", "C_SignInit", "C_Sign", "C_GenerateKeyPair", "C_GenerateRandom", "C_InitPIN",
                           "C_SetPIN"})
    if (std::strcmp(call, name) == 0) return true;
  return false;
}

// Values stored with C_SetCardProperty, by token label and "N.P".
std::map<std::string, std::map<std::string, std::string>> g_setProperties;
// Presence of a card per slot as last reported by C_WaitForSlotEvent.
std::map<CK_SLOT_ID, bool> g_presence;
// The insertion of the card (its "reinserted" count) at which each session was opened and each
// object handle handed out; older ones are stale. For a token as OpenSC's module, the changes of
// the card its slot had seen then (CardSeen::looks) instead.
std::map<CK_SESSION_HANDLE, unsigned> g_sessionInsertion;
std::map<CK_SESSION_HANDLE, unsigned> g_sessionLooks;
// The slot and the flags of each session handed out, until the caller closes it.
std::map<CK_SESSION_HANDLE, CK_SLOT_ID> g_sessionSlot;
std::map<CK_SESSION_HANDLE, CK_FLAGS> g_sessionFlags;
// The token each session was opened on (its label), for the call log.
std::map<CK_SESSION_HANDLE, std::string> g_sessionToken;
std::map<CK_OBJECT_HANDLE, unsigned> g_objectInsertion;
std::map<CK_OBJECT_HANDLE, unsigned> g_objectLooks;
// Per slot, the card as the module last looked at it: out, and its insertion; looks counts the
// changes it saw. A card seen taken out, or put back since, takes every session of the slot with
// it (and the login they shared), as a real card does. The module looks at every call, but for a
// token as OpenSC's module (stale_sessions_open).
struct CardSeen {
  bool removed = false;
  unsigned insertion = 0;
  unsigned looks = 0;
  std::string shown;  // another token in the slot's reader (its label), or none
};
std::map<CK_SLOT_ID, CardSeen> g_cardSeen;
// The cards (by token label) whose verification of the user's PIN another program's wrong PIN
// cleared while the module holds the login, and what the calls that need it answer.
std::map<std::string, CK_RV> g_unverified;

// Per token, how many of its `when`s came since the configuration was read (its section is the
// `then` that many levels down), and the calls of each function since the last one came (since
// the configuration was read, for the first).
struct Progress {
  unsigned changes = 0;
  std::map<std::string, unsigned> calls;
};
std::mutex g_callMutex;
std::map<std::string, Progress> g_progress;
// The call this thread is in, and the token its slot or session reached (for the call log).
// Plain characters in the static TLS block: a thread-local object with a destructor in a module
// others load, and the dynamic TLS of a loaded module in a thread still alive at exit (one that
// waits for ever in OpenSSL's PKCS#11 engine), trip LeakSanitizer's scan of the threads at exit.
#define JVO_STATIC_TLS __attribute__((tls_model("initial-exec"))) thread_local
JVO_STATIC_TLS const char* t_call = "";
JVO_STATIC_TLS char t_token[64];
JVO_STATIC_TLS unsigned t_thread = 0;  // this thread's number, 0 until its first call
#undef JVO_STATIC_TLS

// Threads are numbered from 1 in the order they first call.
std::atomic<unsigned> g_threads{0};
unsigned ThreadNumber() {
  if (t_thread == 0) t_thread = ++g_threads;
  return t_thread;
}

// The calls inside the module now, by thread number: a call that comes in while another thread's
// call is inside is an overlap.
std::mutex g_activeMutex;
std::map<unsigned, const char*> g_active;

void NoteToken(const std::string& label) {
  const size_t n = std::min(label.size(), sizeof t_token - 1);
  std::memcpy(t_token, label.data(), n);
  t_token[n] = '\0';
}

std::shared_ptr<const Config> CurrentConfig() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const char* path = std::getenv(kConfigVariable);
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) {
    if (!g_config || !g_configPath.empty()) {
      g_config = std::make_shared<Config>();
      g_configPath.clear();
    }
    return g_config;
  }
  if (!g_config || g_configPath != path || st.st_mtim.tv_sec != g_configTime.tv_sec ||
      st.st_mtim.tv_nsec != g_configTime.tv_nsec || st.st_size != g_configSize ||
      st.st_ino != g_configInode) {
    g_config = ParseConfig(path);
    {
      std::lock_guard<std::mutex> calls(g_callMutex);
      g_progress.clear();
    }
    g_configPath = path;
    g_configTime = st.st_mtim;
    g_configSize = st.st_size;
    g_configInode = st.st_ino;
  }
  return g_config;
}

CK_RV LoadRealModule() {
  if (g_real) return CKR_OK;
  std::shared_ptr<const Config> cfg = CurrentConfig();
  g_handle = dlopen(cfg->module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_handle) return CKR_GENERAL_ERROR;
  auto getList = (CK_C_GetFunctionList)dlsym(g_handle, "C_GetFunctionList");
  if (!getList || getList(&g_real) != CKR_OK || !g_real) {
    g_real = nullptr;
    dlclose(g_handle);
    g_handle = nullptr;
    return CKR_GENERAL_ERROR;
  }
  return CKR_OK;
}

// One line in the trace file, when the configuration names one.
void Trace(const char* function, const std::string& detail = "") {
  std::shared_ptr<const Config> cfg = CurrentConfig();
  if (cfg->trace.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  jvo_testkit::AppendLine(cfg->trace, function + std::string(detail.empty() ? "" : " ") + detail);
}

std::string PinText(const void* pin) { return pin ? "pin" : "nopin"; }

// The section `changes` levels of `then` down (as far as there are).
const TokenConfig* Level(const TokenConfig* token, unsigned changes) {
  for (; token && token->then && changes != 0; --changes) token = token->then.get();
  return token;
}

// The section of a token as it holds now: `then` once its `when` came, and so on down.
const TokenConfig* Effective(const Config& cfg, const std::string& label) {
  const TokenConfig* token = cfg.Token(label);
  if (!token || !token->then) return token;
  std::lock_guard<std::mutex> lock(g_callMutex);
  auto progress = g_progress.find(label);
  return progress == g_progress.end() ? token : Level(token, progress->second.changes);
}

// A call arrives (after false: counted) or has returned: the sections whose `when` it is change,
// one level each.
void NoteCall(const char* function, bool after) {
  std::shared_ptr<const Config> cfg = CurrentConfig();
  std::lock_guard<std::mutex> lock(g_callMutex);
  for (const auto& entry : cfg->tokens) {
    Progress& progress = g_progress[entry.first];
    if (!after) {
      ++progress.calls[function];
      ++progress.calls["*"];  // every call, whatever it is
    }
    const TokenConfig* section = Level(&entry.second, progress.changes);
    if (section->then && (section->when.call == function || section->when.call == "*") &&
        section->when.after == after && progress.calls[section->when.call] >= section->when.nth) {
      ++progress.changes;
      progress.calls.clear();
    }
  }
}

// One line in the call log, when the configuration names one: the function, the token its slot or
// session reached ("-" for none) and its result.
void LogCall(const char* function, CK_RV rv) {
  std::shared_ptr<const Config> cfg = CurrentConfig();
  if (cfg->calls.empty()) return;
  char result[32];
  std::snprintf(result, sizeof result, "%lx", static_cast<unsigned long>(rv));
  std::string line = std::string(function) + " token=" + (t_token[0] ? t_token : "-") + " rv=" + result;
  if (cfg->callThreads) line += " thread=" + std::to_string(ThreadNumber());
  if (cfg->callProcesses) line += " pid=" + std::to_string(getpid());
  std::lock_guard<std::mutex> lock(g_mutex);
  jvo_testkit::AppendLine(cfg->calls, line);
}

// A call comes in: reported when a call of another thread is inside the module.
void EnterCall(const char* function) {
  const unsigned me = ThreadNumber();
  std::shared_ptr<const Config> cfg = CurrentConfig();
  std::lock_guard<std::mutex> lock(g_activeMutex);
  if (!cfg->overlaps.empty()) {
    for (const auto& other : g_active) {
      if (other.first == me) continue;
      jvo_testkit::AppendLine(cfg->overlaps, std::string(function) + " thread=" + std::to_string(me) + " while " +
                                                 other.second + " thread=" + std::to_string(other.first));
    }
  }
  g_active[me] = function;
}

void LeaveCall() {
  std::lock_guard<std::mutex> lock(g_activeMutex);
  g_active.erase(ThreadNumber());
}

__attribute__((destructor)) void UnloadRealModule() {
  if (g_handle) dlclose(g_handle);
  g_handle = nullptr;
  g_real = nullptr;
}

std::string FieldText(const unsigned char* field, size_t size) {
  std::string s((const char*)field, size);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// What the stand-in knows about one slot for one call.
struct SlotView {
  CK_RV rv = CKR_OK;
  CK_SLOT_ID slot = 0;      // the slot the caller names
  CK_SLOT_ID realSlot = 0;  // where its calls go: the slot of the token in its reader
  CK_TOKEN_INFO info{};
  std::string label;        // of the token in the reader
  std::string shown;        // the same, when another token than the slot's own is in its reader
  bool out = false;         // the slot's own token is in another reader, or the one to show is none
  std::shared_ptr<const Config> cfg;
  const TokenConfig* reader = nullptr;  // the slot's own section: its reader (null: none)
  const TokenConfig* token = nullptr;   // the section of the token in the reader (null: none)

  bool Removed() const { return out || (reader && reader->removed); }
  bool StaleSessionsOpen() const { return reader && reader->staleSessionsOpen; }
  // What the module saw of the card when it last looked, and whether the card changed since.
  bool seenRemoved = false;
  bool unnoticed = false;
  unsigned looks = 0;
  // Whether the module believes the card out.
  bool SeemsRemoved() const { return StaleSessionsOpen() ? seenRemoved : Removed(); }
  unsigned Insertion() const { return reader ? reader->reinserted : 0; }
  bool PinPad() const { return token && token->pinPad; }
  bool Full() const { return token && token->full; }
  // Waits while the token's hold file exists (at most a minute).
  void HoldWrite() const {
    if (!token || token->holdWritesWhile.empty()) return;
    struct stat st;
    for (int i = 0; i < 3000 && stat(token->holdWritesWhile.c_str(), &st) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// The slot and information of the initialised token with this label; false when there is none.
bool RealSlotOf(const std::string& label, CK_SLOT_ID* slot, CK_TOKEN_INFO* info) {
  CK_ULONG count = 0;
  if (g_real->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return false;
  std::vector<CK_SLOT_ID> slots(count);
  if (g_real->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return false;
  slots.resize(count);
  for (CK_SLOT_ID id : slots) {
    if (g_real->C_GetTokenInfo(id, info) != CKR_OK || !(info->flags & CKF_TOKEN_INITIALIZED)) continue;
    if (FieldText(info->label, sizeof(info->label)) != label) continue;
    *slot = id;
    return true;
  }
  return false;
}

// Whether another token's reader holds the token with this label now.
bool ShownElsewhere(const Config& cfg, const std::string& label) {
  for (const auto& entry : cfg.tokens) {
    if (entry.first == label) continue;
    const TokenConfig* other = Effective(cfg, entry.first);
    if (other && other->shows == label) return true;
  }
  return false;
}

// Closes every session opened through the slot: they went with the card in its reader.
void CloseReaderSessions(CK_SLOT_ID slot) {
  std::vector<CK_SESSION_HANDLE> handles;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& entry : g_sessionSlot)
      if (entry.second == slot) handles.push_back(entry.first);
  }
  for (CK_SESSION_HANDLE h : handles) g_real->C_CloseSession(h);
}

// Checks that a slot is visible (and, with needToken, that its card is in, as the module sees it).
// slotQuery: the caller asks about the slots, which makes a module as OpenSC's look at the card.
// forCall: the view is for the call in progress, whose failure the slot's section may name.
SlotView ViewSlot(CK_SLOT_ID slot, bool needToken, bool slotQuery = false, bool forCall = true) {
  SlotView v;
  v.slot = slot;
  v.realSlot = slot;
  if (!g_real) {
    v.rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    return v;
  }
  v.cfg = CurrentConfig();
  v.rv = g_real->C_GetTokenInfo(slot, &v.info);
  if (v.rv != CKR_OK) return v;
  bool initialized = (v.info.flags & CKF_TOKEN_INITIALIZED) != 0;
  if (!initialized && !v.cfg->showUninitialized) {
    v.rv = CKR_SLOT_ID_INVALID;
    return v;
  }
  v.label = FieldText(v.info.label, sizeof(v.info.label));
  if (initialized) {
    v.reader = Effective(*v.cfg, v.label);
    v.token = v.reader;
    if (ShownElsewhere(*v.cfg, v.label)) {
      v.out = true;  // taken out and put into the other reader
    } else if (v.reader && !v.reader->shows.empty() && v.reader->shows != v.label) {
      // Another card in this reader: the slot shows it, and its calls reach it.
      CK_SLOT_ID real = 0;
      CK_TOKEN_INFO shown;
      if (RealSlotOf(v.reader->shows, &real, &shown)) {
        v.realSlot = real;
        v.info = shown;
        v.label = v.shown = v.reader->shows;
        v.token = Effective(*v.cfg, v.label);
      } else {
        v.out = true;
      }
    }
  }
  if (v.token && !v.token->serial.empty()) {
    // Another card under the same label: C_GetTokenInfo and the default card properties show it.
    std::memset(v.info.serialNumber, ' ', sizeof(v.info.serialNumber));
    std::memcpy(v.info.serialNumber, v.token->serial.data(),
                std::min(v.token->serial.size(), sizeof(v.info.serialNumber)));
  }
  if (v.token && !v.token->model.empty()) {
    std::memset(v.info.model, ' ', sizeof(v.info.model));
    std::memcpy(v.info.model, v.token->model.data(), std::min(v.token->model.size(), sizeof(v.info.model)));
  }
  if (initialized) {
    bool gone = false;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto found = g_cardSeen.find(slot);
      if (found == g_cardSeen.end())
        found = g_cardSeen.insert({slot, {v.Removed(), v.Insertion(), 0, v.shown}}).first;
      CardSeen& seen = found->second;
      if (!v.StaleSessionsOpen() || slotQuery || (needToken && seen.removed)) {
        gone = (v.Removed() && !seen.removed) || v.Insertion() > seen.insertion || v.shown != seen.shown;
        seen.removed = v.Removed();
        seen.insertion = v.Insertion();
        seen.shown = v.shown;
        if (gone) ++seen.looks;
      }
      v.seenRemoved = seen.removed;
      v.unnoticed = seen.removed != v.Removed() || seen.insertion != v.Insertion() || seen.shown != v.shown;
      v.looks = seen.looks;
    }
    if (gone) CloseReaderSessions(slot);
  }
  if (needToken && v.SeemsRemoved()) v.rv = CKR_TOKEN_NOT_PRESENT;
  if (forCall && !v.Removed()) NoteToken(v.label);
  if (forCall && v.rv == CKR_OK && v.reader) {
    auto fault = v.reader->fails.find(t_call);
    if (fault != v.reader->fails.end()) v.rv = fault->second;
  }
  if (forCall && g_initialized && v.cfg->serviceLost != CKR_OK) g_serviceAnswer = v.cfg->serviceLost;
  if (forCall && v.rv == CKR_OK && g_serviceAnswer != CKR_OK && NeedsService(t_call)) v.rv = g_serviceAnswer;
  if (forCall && v.rv == CKR_OK && v.token && !v.token->command.empty() && v.token->commandAt == t_call) {
    // Another program uses the card now; its output goes where the caller's goes.
    if (std::system(v.token->command.c_str()) == -1) v.rv = CKR_GENERAL_ERROR;
  }
  if (forCall && v.rv == CKR_OK && v.token && !v.token->loginLostAt.empty() && v.token->loginLostAt == t_call) {
    // Another program's wrong PIN reaches the card.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_unverified[v.label] = v.token->loginLostAnswer;
  }
  if (forCall && v.reader) {
    // A slow reader: the call takes its time before it reaches the card.
    auto delay = v.reader->delays.find(t_call);
    if (delay != v.reader->delays.end()) std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
  }
  return v;
}

struct SessionView : SlotView {
  CK_SESSION_INFO session{};
  // A session of a card that a module as OpenSC's has not looked at since it changed (rv is
  // then CKR_DEVICE_REMOVED, and session what C_GetSessionInfo shows of it).
  bool looksOpen = false;
  bool known = false;  // opened through this module (v.slot: the slot it was opened on)
};

// Checks a session; a session on a removed card is closed underneath and reported as removed.
// For a token as OpenSC's module, a session from before the module saw the card change is gone,
// and until the module looks at a changed card every session of the slot looks open.
SessionView ViewSessionOf(CK_SESSION_HANDLE h) {
  SessionView v;
  if (!g_real) {
    v.rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    return v;
  }
  bool known = false;
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  unsigned looks = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sessionSlot.find(h);
    if (it != g_sessionSlot.end()) {
      known = true;
      slot = it->second;
      flags = g_sessionFlags[h];
      looks = g_sessionLooks[h];
    }
  }
  if (known) {
    static_cast<SlotView&>(v) = ViewSlot(slot, false);
    v.known = true;
    if (v.rv == CKR_OK && v.StaleSessionsOpen()) {
      if (looks < v.looks) {
        v.rv = CKR_SESSION_HANDLE_INVALID;
      } else if (v.unnoticed) {
        v.session.slotID = slot;
        v.session.flags = flags;
        v.session.state = (flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        v.looksOpen = true;
        v.rv = CKR_DEVICE_REMOVED;
      } else {
        v.rv = g_real->C_GetSessionInfo(h, &v.session);
      }
      return v;
    }
  }
  const CK_RV slotRv = v.rv;
  v.rv = g_real->C_GetSessionInfo(h, &v.session);
  if (v.rv == CKR_SESSION_HANDLE_INVALID) {
    // A session that went with the card: removed while the card is still out.
    if (known && slotRv == CKR_OK && v.Removed()) v.rv = CKR_DEVICE_REMOVED;
    return v;
  }
  if (v.rv != CKR_OK) return v;
  if (known) v.rv = slotRv;
  else static_cast<SlotView&>(v) = ViewSlot(v.session.slotID, false);
  if (v.rv == CKR_OK && v.Removed()) {
    g_real->C_CloseSession(h);
    v.rv = CKR_DEVICE_REMOVED;
  }
  if (v.rv == CKR_OK) {
    // A session of an earlier insertion of the card went with it.
    std::unique_lock<std::mutex> lock(g_mutex);
    auto it = g_sessionInsertion.find(h);
    if (it == g_sessionInsertion.end()) {
      g_sessionInsertion[h] = v.Insertion();
    } else if (it->second < v.Insertion()) {
      g_sessionInsertion.erase(it);
      lock.unlock();
      g_real->C_CloseSession(h);
      v.rv = CKR_SESSION_HANDLE_INVALID;
    }
  }
  return v;
}

// The same; the call log names the token the session was opened on when the call goes there.
SessionView ViewSession(CK_SESSION_HANDLE h) {
  SessionView v = ViewSessionOf(h);
  t_token[0] = '\0';
  if (v.rv == CKR_OK || v.looksOpen) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sessionToken.find(h);
    if (it != g_sessionToken.end()) NoteToken(it->second);
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// The user PIN of a card that several processes share (shared_pins), each forwarding to a copy of
// the token of its own.

struct SharedPin {
  unsigned long changes = 0;
  std::string digest;  // of the PIN now, hex; empty before the first change
};

std::string PinDigest(const CK_UTF8CHAR* pin, CK_ULONG length) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(pin, length, md, &size, EVP_sha256(), nullptr)) return "";
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

// The file's lines: "LABEL<TAB>CHANGES<TAB>DIGEST".
std::map<std::string, SharedPin> ReadSharedPins(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) text.append(buffer, n);
  std::map<std::string, SharedPin> pins;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    SharedPin& pin = pins[line.substr(0, a)];
    pin.changes = std::strtoul(line.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    pin.digest = line.substr(b + 1);
  }
  return pins;
}

SharedPin SharedPinOf(const std::string& label) {
  const std::string path = CurrentConfig()->sharedPins;
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SharedPin();
  flock(fd, LOCK_SH);
  const std::map<std::string, SharedPin> pins = ReadSharedPins(fd);
  close(fd);
  auto found = pins.find(label);
  return found == pins.end() ? SharedPin() : found->second;
}

// What this process knows of each token's shared PIN (by label): whether it holds a login and at
// which change it was made, which change its copy of the token follows and the PIN the copy has
// (test equipment: a throw-away PIN of a throw-away token).
struct SharedPinSeen {
  bool loggedIn = false;
  unsigned long atLogin = 0;
  unsigned long copy = 0;
  std::string copyPin;
};
std::map<std::string, SharedPinSeen> g_sharedPinSeen;

// The user PIN of the token was set to this one through this process: the card's now.
void NoteSharedPinSet(const std::string& label, const std::string& pin) {
  const std::string path = CurrentConfig()->sharedPins;
  if (path.empty()) return;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  std::map<std::string, SharedPin> pins = ReadSharedPins(fd);
  SharedPin& now = pins[label];
  ++now.changes;
  now.digest = PinDigest(reinterpret_cast<const CK_UTF8CHAR*>(pin.data()), pin.size());
  std::string text;
  for (const auto& entry : pins)
    text += entry.first + "\t" + std::to_string(entry.second.changes) + "\t" + entry.second.digest + "\n";
  const bool written =
      ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  SharedPinSeen& seen = g_sharedPinSeen[label];
  seen.copy = now.changes;
  seen.copyPin = pin;
  if (seen.loggedIn) seen.atLogin = now.changes;
}

// Before a user login reaches the copy: another PIN than the card's now is refused; the card's
// PIN, set through another process since, is set on the copy first.
CK_RV SharedPinLogin(CK_SESSION_HANDLE h, const std::string& label, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  const SharedPin now = SharedPinOf(label);
  if (now.changes == 0 || !pin) return CKR_OK;
  if (PinDigest(pin, length) != now.digest) return CKR_PIN_INCORRECT;
  std::lock_guard<std::mutex> lock(g_mutex);
  SharedPinSeen& seen = g_sharedPinSeen[label];
  if (seen.copy < now.changes && !seen.copyPin.empty())
    g_real->C_SetPIN(h, (CK_UTF8CHAR_PTR)seen.copyPin.data(), seen.copyPin.size(), pin, length);
  seen.copy = now.changes;
  seen.copyPin.assign(reinterpret_cast<const char*>(pin), length);
  return CKR_OK;
}

void NoteSharedPinLogin(const std::string& label, bool loggedIn, CK_UTF8CHAR_PTR pin = nullptr, CK_ULONG length = 0) {
  if (CurrentConfig()->sharedPins.empty()) return;
  const unsigned long changes = loggedIn ? SharedPinOf(label).changes : 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  SharedPinSeen& seen = g_sharedPinSeen[label];
  seen.loggedIn = loggedIn;
  seen.atLogin = changes;
  if (pin) seen.copyPin.assign(reinterpret_cast<const char*>(pin), length);
}

// A login of this process made before the card's PIN changed: gone with the change.
bool SharedPinChangedSinceLogin(const std::string& label) {
  if (CurrentConfig()->sharedPins.empty()) return false;
  const unsigned long changes = SharedPinOf(label).changes;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto seen = g_sharedPinSeen.find(label);
  return seen != g_sharedPinSeen.end() && seen->second.loggedIn && changes > seen->second.atLogin;
}

// What a call that needs the user's login answers on the session's card: CKR_OK while the card
// holds the verification.
CK_RV LostLogin(const SessionView& v) {
  if (SharedPinChangedSinceLogin(v.label)) return CKR_USER_NOT_LOGGED_IN;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto lost = g_unverified.find(v.label);
  return lost == g_unverified.end() ? CKR_OK : lost->second;
}

// Object handles handed out now belong to this insertion of the card.
void NoteObjects(const SessionView& v, const CK_OBJECT_HANDLE* objects, CK_ULONG count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (CK_ULONG i = 0; objects && i < count; ++i) {
    g_objectInsertion[objects[i]] = v.Insertion();
    g_objectLooks[objects[i]] = v.looks;
  }
}

// CKR_OBJECT_HANDLE_INVALID for a handle of an earlier insertion of the card (for a module as
// OpenSC's, one handed out before it saw the card change).
CK_RV CheckObject(const SessionView& v, CK_OBJECT_HANDLE object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (v.StaleSessionsOpen()) {
    auto it = g_objectLooks.find(object);
    return it != g_objectLooks.end() && it->second < v.looks ? CKR_OBJECT_HANDLE_INVALID : CKR_OK;
  }
  auto it = g_objectInsertion.find(object);
  return it != g_objectInsertion.end() && it->second < v.Insertion() ? CKR_OBJECT_HANDLE_INVALID : CKR_OK;
}

// Attribute helpers.
const CK_ATTRIBUTE* FindAttribute(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
  for (CK_ULONG i = 0; templ && i < count; ++i)
    if (templ[i].type == type) return &templ[i];
  return nullptr;
}

std::string GetAttribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a = {type, nullptr, 0};
  if (g_real->C_GetAttributeValue(h, object, &a, 1) != CKR_OK || a.ulValueLen == 0 ||
      a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return "";
  std::string value(a.ulValueLen, '\0');
  a.pValue = &value[0];
  if (g_real->C_GetAttributeValue(h, object, &a, 1) != CKR_OK) return "";
  value.resize(a.ulValueLen);
  return value;
}

// The objects of the token a session is on, in the order of their small handles (by class,
// CKA_ID, label, then the module's handle), as the session's login lets them be seen. Read on a
// session of its own, since the caller's may be in a search.
std::vector<CK_OBJECT_HANDLE> SmallOrder(CK_SESSION_HANDLE h) {
  std::vector<CK_OBJECT_HANDLE> all;
  CK_SESSION_INFO info;
  CK_SESSION_HANDLE own = 0;
  if (g_real->C_GetSessionInfo(h, &info) != CKR_OK ||
      g_real->C_OpenSession(info.slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &own) != CKR_OK)
    return all;
  if (g_real->C_FindObjectsInit(own, nullptr, 0) == CKR_OK) {
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG n = 0;
    while (g_real->C_FindObjects(own, batch, 32, &n) == CKR_OK && n > 0) all.insert(all.end(), batch, batch + n);
    g_real->C_FindObjectsFinal(own);
  }
  struct Entry {
    CK_OBJECT_CLASS cls;
    std::string id, label;
    CK_OBJECT_HANDLE handle;
  };
  std::vector<Entry> entries;
  for (CK_OBJECT_HANDLE o : all) {
    const std::string cls = GetAttribute(own, o, CKA_CLASS);
    CK_OBJECT_CLASS value = 0;
    if (cls.size() == sizeof value) std::memcpy(&value, cls.data(), sizeof value);
    entries.push_back({value, GetAttribute(own, o, CKA_ID), GetAttribute(own, o, CKA_LABEL), o});
  }
  g_real->C_CloseSession(own);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.id != b.id) return a.id < b.id;
    if (a.label != b.label) return a.label < b.label;
    return a.handle < b.handle;
  });
  all.clear();
  for (const Entry& e : entries) all.push_back(e.handle);
  return all;
}

// The small handle of a module's handle (itself when small handles are off or it is not found).
CK_OBJECT_HANDLE ToSmall(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE real) {
  if (!CurrentConfig()->smallHandles || real == CK_INVALID_HANDLE) return real;
  const std::vector<CK_OBJECT_HANDLE> order = SmallOrder(h);
  const auto it = std::find(order.begin(), order.end(), real);
  return it == order.end() ? real : static_cast<CK_OBJECT_HANDLE>(it - order.begin() + 1);
}

void ToSmall(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* handles, CK_ULONG count) {
  if (!CurrentConfig()->smallHandles || !handles || count == 0) return;
  const std::vector<CK_OBJECT_HANDLE> order = SmallOrder(h);
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto it = std::find(order.begin(), order.end(), handles[i]);
    if (it != order.end()) handles[i] = static_cast<CK_OBJECT_HANDLE>(it - order.begin() + 1);
  }
}

// The module's handle of a small handle on this session's token (CK_INVALID_HANDLE: no such
// object there).
CK_OBJECT_HANDLE ToReal(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE small) {
  if (!CurrentConfig()->smallHandles) return small;
  const std::vector<CK_OBJECT_HANDLE> order = SmallOrder(h);
  return small >= 1 && small <= order.size() ? order[small - 1] : CK_INVALID_HANDLE;
}

// A search's results handed out in the order the configuration asks for, by session.
std::map<CK_SESSION_HANDLE, std::vector<CK_OBJECT_HANDLE>> g_findQueue;
// How many objects each session's search handed out so far.
std::map<CK_SESSION_HANDLE, CK_ULONG> g_findHanded;

bool IsRawSigning(CK_MECHANISM_TYPE type) { return type == CKM_RSA_PKCS || type == CKM_ECDSA; }

bool IsFalse(const CK_ATTRIBUTE* attribute) {
  return attribute && attribute->pValue && attribute->ulValueLen == sizeof(CK_BBOOL) &&
         *static_cast<const CK_BBOOL*>(attribute->pValue) == CK_FALSE;
}

std::string Sha1(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr)) return "";
  return std::string((const char*)md, len);
}

// The RSA modulus of a DER certificate, big-endian ("" when it has none).
std::string CertificateModulus(const CK_ATTRIBUTE* value) {
  const unsigned char* p = (const unsigned char*)value->pValue;
  X509* cert = d2i_X509(nullptr, &p, (long)value->ulValueLen);
  if (!cert) return "";
  std::string modulus;
  EVP_PKEY* pkey = X509_get0_pubkey(cert);
  BIGNUM* n = nullptr;
  if (pkey && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n)) {
    modulus.resize((size_t)BN_num_bytes(n));
    BN_bn2bin(n, (unsigned char*)&modulus[0]);
    BN_free(n);
  }
  X509_free(cert);
  return modulus;
}

// Whether a DER certificate is a CA certificate by OpenSSL's check.
bool IsCaCertificate(const CK_ATTRIBUTE* value) {
  const unsigned char* p = (const unsigned char*)value->pValue;
  X509* cert = d2i_X509(nullptr, &p, (long)value->ulValueLen);
  if (!cert) return false;
  const bool ca = X509_check_ca(cert) != 0;
  X509_free(cert);
  return ca;
}

// The CKA_ID of the key whose modulus is the RSA modulus of a DER certificate ("" when none).
std::string IdOfCertificateKey(CK_SESSION_HANDLE h, const CK_ATTRIBUTE* value) {
  std::string modulus = CertificateModulus(value);
  if (modulus.empty()) return "";
  for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof(cls)},
                             {CKA_MODULUS, &modulus[0], modulus.size()}};
    if (g_real->C_FindObjectsInit(h, search, 2) != CKR_OK) return "";
    CK_OBJECT_HANDLE found[1];
    CK_ULONG count = 0;
    CK_RV rv = g_real->C_FindObjects(h, found, 1, &count);
    g_real->C_FindObjectsFinal(h);
    if (rv == CKR_OK && count == 1) {
      std::string id = GetAttribute(h, found[0], CKA_ID);
      if (!id.empty()) return id;
    }
  }
  return "";
}

void PutU32(std::string& out, uint32_t v) { out.append((const char*)&v, sizeof(v)); }

// The value of a vendor card property; false for an unknown property.
[[maybe_unused]] bool PropertyValue(const SlotView& v, unsigned char property,
                                    unsigned char parameter, std::string* value) {
  std::string exact = std::to_string(property) + "." + std::to_string(parameter);
  std::string any = std::to_string(property);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto set = g_setProperties.find(v.label);
    if (set != g_setProperties.end()) {
      auto it = set->second.find(exact);
      if (it != set->second.end()) {
        *value = it->second;
        return true;
      }
    }
  }
  if (v.token) {
    auto it = v.token->properties.find(exact);
    if (it == v.token->properties.end()) it = v.token->properties.find(any);
    if (it != v.token->properties.end()) {
      *value = it->second;
      return true;
    }
  }
  std::string serial((const char*)v.info.serialNumber, sizeof(v.info.serialNumber));
  value->clear();
  switch (property) {
    case 0:  // free space: capacity in bytes, free key containers, total containers
      PutU32(*value, v.Full() ? 0 : 32768);
      PutU32(*value, v.Full() ? 0 : 12);
      PutU32(*value, 16);
      return true;
    case 2:  // key sizes: minimum, maximum, default, increment (bits)
      PutU32(*value, 1024);
      PutU32(*value, 2048);
      PutU32(*value, 2048);
      PutU32(*value, 1024);
      return true;
    case 3:  // read-only
    case 4:  // cache mode
    case 9:  // authenticated roles
    case 10:  // PIN strength
    case 250:  // change PIN first
      *value = std::string(1, '\0');
      return true;
    case 5:  // GUID: the 16 characters of the token serial number
      *value = serial;
      return true;
    case 6:  // card serial number: its last 12 characters
      *value = serial.substr(4);
      return true;
    case 7: {  // PIN information: role, tries allowed, tries left
      *value = std::string(12, '\0');
      (*value)[0] = (char)parameter;
      (*value)[1] = 3;
      (*value)[2] = (v.token && v.token->pinLocked) ? 0 : 3;
      return true;
    }
    case 8:  // roles: user and administrator
      *value = std::string(1, '\x03');
      return true;
    case 13:  // supports Windows X.509 enrolment
      *value = std::string(1, '\x01');
      return true;
    case 128: {  // PIN policy: minimum and maximum length
      *value = std::string(16, '\0');
      (*value)[0] = 4;
      (*value)[1] = 16;
      return true;
    }
    case 255:  // version
      *value = std::string("\x01\x00\x00\x00", 4);
      return true;
    default:
      return false;
  }
}

// Runs a Cryptoki function: counted, its faults and changes applied, logged.
template <typename F>
CK_RV Guard(const char* function, F body) {
  t_call = function;
  t_token[0] = '\0';
  CK_RV rv = CKR_OK;
  try {
    EnterCall(function);
    NoteCall(function, false);
    rv = body();
    NoteCall(function, true);
  } catch (const std::bad_alloc&) {
    rv = CKR_HOST_MEMORY;
  } catch (...) {
    rv = CKR_GENERAL_ERROR;
  }
  LeaveCall();
  LogCall(function, rv);
  t_call = "";
  return rv;
}

// ---------------------------------------------------------------------------------------------
// Cryptoki functions

CK_RV Fwd_C_Initialize(CK_VOID_PTR args) {
  return Guard("C_Initialize", [&] {
    const auto* init = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
    const bool osLocking = init && (init->flags & CKF_OS_LOCKING_OK) && !init->CreateMutex;
    Trace("C_Initialize", osLocking ? "locking=os" : init ? "locking=other" : "");
    CK_RV rv = LoadRealModule();
    if (rv != CKR_OK) return rv;
    if (osLocking && !g_initialized && CurrentConfig()->cantLock) return (CK_RV)CKR_CANT_LOCK;
    if (CurrentConfig()->initFails != CKR_OK) return CurrentConfig()->initFails;
    if (CurrentConfig()->serviceLost != CKR_OK) return CurrentConfig()->serviceLost;
    rv = g_real->C_Initialize(args);
    if (rv == CKR_OK) {
      g_initialized = true;
      g_serviceAnswer = CKR_OK;
      std::lock_guard<std::mutex> lock(g_mutex);
      g_presence.clear();
      g_unverified.clear();
      for (auto& seen : g_sharedPinSeen) seen.second.loggedIn = false;
    }
    return rv;
  });
}

CK_RV Fwd_C_Finalize(CK_VOID_PTR reserved) {
  return Guard("C_Finalize", [&] {
    Trace("C_Finalize");
    if (!g_real) return (CK_RV)CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = g_real->C_Finalize(reserved);
    if (rv == CKR_OK) g_initialized = false;
    return rv;
  });
}

CK_RV Fwd_C_GetInfo(CK_INFO_PTR info) {
  return Guard("C_GetInfo", [&] {
    Trace("C_GetInfo");
    if (!g_real) return (CK_RV)CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = g_real->C_GetInfo(info);
    if (rv == CKR_OK && info) {
      const char desc[] = "JVO test card module";
      std::memset(info->libraryDescription, ' ', sizeof(info->libraryDescription));
      std::memcpy(info->libraryDescription, desc, sizeof(desc) - 1);
    }
    return rv;
  });
}

CK_RV Fwd_C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// The visible slots; with tokenPresent only those whose card is in.
CK_RV VisibleSlots(bool tokenPresent, std::vector<CK_SLOT_ID>* out) {
  CK_ULONG count = 0;
  CK_RV rv = g_real->C_GetSlotList(CK_FALSE, nullptr, &count);
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> all(count);
  rv = g_real->C_GetSlotList(CK_FALSE, all.data(), &count);
  if (rv != CKR_OK) return rv;
  all.resize(count);
  for (CK_SLOT_ID id : all) {
    SlotView v = ViewSlot(id, tokenPresent, true, false);
    if (v.rv == CKR_OK) out->push_back(id);
  }
  return CKR_OK;
}

CK_RV Fwd_C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  return Guard("C_GetSlotList", [&] {
    Trace("C_GetSlotList", std::string(tokenPresent ? "present" : "all") + (list ? " list" : " size"));
    if (!g_real) return (CK_RV)CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return (CK_RV)CKR_ARGUMENTS_BAD;
    std::vector<CK_SLOT_ID> slots;
    CK_RV rv = VisibleSlots(tokenPresent != CK_FALSE, &slots);
    if (rv != CKR_OK) return rv;
    if (!list) {
      *count = slots.size();
      if (CurrentConfig()->lateReader && *count > 0) --*count;
      return (CK_RV)CKR_OK;
    }
    if (*count < slots.size() || CurrentConfig()->listTooSmall) {
      *count = std::max<CK_ULONG>(slots.size(), *count + 1);
      return (CK_RV)CKR_BUFFER_TOO_SMALL;
    }
    std::copy(slots.begin(), slots.end(), list);
    *count = slots.size();
    return (CK_RV)CKR_OK;
  });
}

CK_RV Fwd_C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  return Guard("C_GetSlotInfo", [&] {
    Trace("C_GetSlotInfo");
    SlotView v = ViewSlot(slot, false, true);
    if (v.rv != CKR_OK) return v.rv;
    CK_RV rv = g_real->C_GetSlotInfo(slot, info);
    if (rv == CKR_OK && info) {
      info->flags |= CKF_REMOVABLE_DEVICE;
      if (v.SeemsRemoved()) info->flags &= ~(CK_FLAGS)CKF_TOKEN_PRESENT;
      if (v.reader && !v.reader->readerDescription.empty()) {
        const std::string& text = v.reader->readerDescription;
        std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
        std::memcpy(info->slotDescription, text.data(), std::min(text.size(), sizeof(info->slotDescription)));
      }
    }
    return rv;
  });
}

CK_RV Fwd_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  return Guard("C_GetTokenInfo", [&] {
    Trace("C_GetTokenInfo");
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    if (!info) return (CK_RV)CKR_ARGUMENTS_BAD;
    *info = v.info;
    if (v.PinPad()) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    if (v.token && v.token->pinLocked) info->flags |= CKF_USER_PIN_LOCKED;
    if (v.token) info->flags |= v.token->tokenFlags;
    if (v.Full()) {
      info->ulFreePublicMemory = 0;
      info->ulFreePrivateMemory = 0;
    }
    return (CK_RV)CKR_OK;
  });
}

CK_RV Fwd_C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  return Guard("C_GetMechanismList", [&] {
    Trace("C_GetMechanismList");
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    if (!CurrentConfig()->noRawSigning) return g_real->C_GetMechanismList(v.realSlot, list, count);
    if (!count) return (CK_RV)CKR_ARGUMENTS_BAD;
    CK_ULONG all = 0;
    CK_RV rv = g_real->C_GetMechanismList(v.realSlot, nullptr, &all);
    if (rv != CKR_OK) return rv;
    std::vector<CK_MECHANISM_TYPE> types(all);
    rv = g_real->C_GetMechanismList(v.realSlot, types.data(), &all);
    if (rv != CKR_OK) return rv;
    types.resize(all);
    types.erase(std::remove_if(types.begin(), types.end(), IsRawSigning), types.end());
    if (!list) {
      *count = types.size();
      return (CK_RV)CKR_OK;
    }
    if (*count < types.size()) {
      *count = types.size();
      return (CK_RV)CKR_BUFFER_TOO_SMALL;
    }
    std::copy(types.begin(), types.end(), list);
    *count = types.size();
    return (CK_RV)CKR_OK;
  });
}

CK_RV Fwd_C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  return Guard("C_GetMechanismInfo", [&] {
    Trace("C_GetMechanismInfo");
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    if (CurrentConfig()->noRawSigning && IsRawSigning(type)) return (CK_RV)CKR_MECHANISM_INVALID;
    return g_real->C_GetMechanismInfo(v.realSlot, type, info);
  });
}

CK_RV Fwd_C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_UTF8CHAR_PTR label) {
  return Guard("C_InitToken", [&] {
    Trace("C_InitToken", PinText(pin) + " label=" +
                             (label ? std::string((const char*)label, 32) : std::string("null")));
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    if (v.PinPad() && !pin) {
      std::string so = v.token->soPin;
      return g_real->C_InitToken(v.realSlot, (CK_UTF8CHAR_PTR)so.data(), so.size(), label);
    }
    return g_real->C_InitToken(v.realSlot, pin, len, label);
  });
}

CK_RV Fwd_C_InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  return Guard("C_InitPIN", [&] {
    Trace("C_InitPIN", PinText(pin));
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    CK_RV rv;
    std::string newPin = pin ? std::string(reinterpret_cast<const char*>(pin), len) : std::string();
    if (v.PinPad() && !pin) {
      newPin = v.token->newPin;
      rv = g_real->C_InitPIN(h, (CK_UTF8CHAR_PTR)newPin.data(), newPin.size());
    } else {
      rv = g_real->C_InitPIN(h, pin, len);
    }
    if (rv == CKR_OK) NoteSharedPinSet(v.label, newPin);
    return rv;
  });
}

CK_RV Fwd_C_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
                   CK_UTF8CHAR_PTR newPin, CK_ULONG newLen) {
  return Guard("C_SetPIN", [&] {
    Trace("C_SetPIN", PinText(oldPin) + " " + PinText(newPin));
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    const bool user = v.session.state != CKS_RW_SO_FUNCTIONS;
    CK_RV rv;
    std::string newValue = newPin ? std::string(reinterpret_cast<const char*>(newPin), newLen) : std::string();
    if (v.PinPad() && !oldPin && !newPin) {
      // The pad asks for the PIN of whoever is logged in (the user when nobody is).
      std::string oldValue = user ? v.token->userPin : v.token->soPin;
      newValue = v.token->newPin;
      rv = g_real->C_SetPIN(h, (CK_UTF8CHAR_PTR)oldValue.data(), oldValue.size(),
                            (CK_UTF8CHAR_PTR)newValue.data(), newValue.size());
    } else {
      rv = g_real->C_SetPIN(h, oldPin, oldLen, newPin, newLen);
    }
    if (rv == CKR_OK && user) NoteSharedPinSet(v.label, newValue);
    return rv;
  });
}

CK_RV Fwd_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR h) {
  return Guard("C_OpenSession", [&] {
    Trace("C_OpenSession", "flags=" + std::to_string(flags));
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    CK_RV rv = g_real->C_OpenSession(v.realSlot, flags, app, notify, h);
    if (rv == CKR_OK && h) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_sessionInsertion[*h] = v.Insertion();
      g_sessionLooks[*h] = v.looks;
      g_sessionSlot[*h] = slot;
      g_sessionFlags[*h] = flags;
      g_sessionToken[*h] = v.label;
    }
    return rv;
  });
}

CK_RV Fwd_C_CloseSession(CK_SESSION_HANDLE h) {
  return Guard("C_CloseSession", [&] {
    Trace("C_CloseSession");
    if (!g_real) return (CK_RV)CKR_CRYPTOKI_NOT_INITIALIZED;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_sessionInsertion.erase(h);
      g_sessionLooks.erase(h);
      g_sessionSlot.erase(h);
      g_sessionFlags.erase(h);
      g_sessionToken.erase(h);
      g_findQueue.erase(h);
    }
    return g_real->C_CloseSession(h);
  });
}

CK_RV Fwd_C_CloseAllSessions(CK_SLOT_ID slot) {
  return Guard("C_CloseAllSessions", [&] {
    Trace("C_CloseAllSessions");
    SlotView v = ViewSlot(slot, false);
    if (v.rv != CKR_OK) return v.rv;
    if (v.realSlot == slot) return g_real->C_CloseAllSessions(slot);
    CloseReaderSessions(slot);  // another card in the reader: its sessions through this slot
    return (CK_RV)CKR_OK;
  });
}

CK_RV Fwd_C_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
  return Guard("C_GetSessionInfo", [&] {
    Trace("C_GetSessionInfo");
    SessionView v = ViewSession(h);
    if (v.looksOpen) v.rv = CKR_OK;
    if (v.rv != CKR_OK) return v.rv;
    if (!info) return (CK_RV)CKR_ARGUMENTS_BAD;
    *info = v.session;
    if (v.known) info->slotID = v.slot;  // the reader's slot, whichever card is in it
    return (CK_RV)CKR_OK;
  });
}

CK_RV Fwd_C_Login(CK_SESSION_HANDLE h, CK_USER_TYPE type, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  return Guard("C_Login", [&] {
    Trace("C_Login", "user=" + std::to_string(type) + " " + PinText(pin));
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (v.token && v.token->pinLocked && type != CKU_SO) return (CK_RV)CKR_PIN_LOCKED;
    std::string padPin;
    if (v.PinPad() && !pin) {
      padPin = type == CKU_SO ? v.token->soPin : v.token->userPin;
      pin = (CK_UTF8CHAR_PTR)padPin.data();
      len = padPin.size();
    }
    if (type == CKU_USER)
      if (CK_RV refused = SharedPinLogin(h, v.label, pin, len)) return refused;
    const CK_RV rv = g_real->C_Login(h, type, pin, len);
    if (rv == CKR_OK) {
      // A login the module takes anew: the card verified the PIN.
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_unverified.erase(v.label);
      }
      if (type == CKU_USER) NoteSharedPinLogin(v.label, true, pin, len);
    }
    return rv;
  });
}

CK_RV Fwd_C_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                         CK_OBJECT_HANDLE_PTR object) {
  return Guard("C_CreateObject", [&] {
    Trace("C_CreateObject");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (CK_RV lost = LostLogin(v)) return lost;
    if (v.Full()) return (CK_RV)CKR_DEVICE_MEMORY;
    v.HoldWrite();
    const CK_ATTRIBUTE* cls = FindAttribute(templ, count, CKA_CLASS);
    const CK_OBJECT_CLASS objectClass =
        cls && cls->pValue && cls->ulValueLen == sizeof(CK_OBJECT_CLASS)
            ? *(const CK_OBJECT_CLASS*)cls->pValue
            : (CK_OBJECT_CLASS)-1;
    std::vector<CK_ATTRIBUTE> completed(templ, templ + count);
    std::string id;
    CK_ULONG category = 2;  // authority
    const bool chooseIds = CurrentConfig()->chooseIds;
    if (objectClass == CKO_CERTIFICATE) {
      const CK_ATTRIBUTE* value = FindAttribute(templ, count, CKA_VALUE);
      if (value && value->pValue) {
        if (chooseIds && !FindAttribute(templ, count, CKA_ID)) {
          id = IdOfCertificateKey(h, value);
          const std::string modulus = id.empty() ? CertificateModulus(value) : std::string();
          if (!modulus.empty()) id = Sha1(modulus);
          if (!id.empty()) completed.push_back({CKA_ID, &id[0], id.size()});
        }
        if (kVendorModule && !FindAttribute(templ, count, CKA_CERTIFICATE_CATEGORY) && IsCaCertificate(value))
          completed.push_back({CKA_CERTIFICATE_CATEGORY, &category, sizeof(category)});
      }
    } else if (objectClass == CKO_PRIVATE_KEY || objectClass == CKO_PUBLIC_KEY) {
      const CK_ATTRIBUTE* modulus = FindAttribute(templ, count, CKA_MODULUS);
      if (chooseIds && modulus && modulus->pValue && modulus->ulValueLen > 0 &&
          !FindAttribute(templ, count, CKA_ID)) {
        id = Sha1(std::string((const char*)modulus->pValue, modulus->ulValueLen));
        if (!id.empty()) completed.push_back({CKA_ID, &id[0], id.size()});
      }
    }
    CK_RV rv = g_real->C_CreateObject(h, completed.data(), completed.size(), object);
    if (rv == CKR_OK) NoteObjects(v, object, 1);
    if (rv == CKR_OK && object) *object = ToSmall(h, *object);
    return rv;
  });
}

CK_RV Fwd_C_CopyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                       CK_ULONG count, CK_OBJECT_HANDLE_PTR copy) {
  return Guard("C_CopyObject", [&] {
    Trace("C_CopyObject");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (v.Full()) return (CK_RV)CKR_DEVICE_MEMORY;
    if (CK_RV stale = CheckObject(v, object)) return stale;
    CK_RV rv = g_real->C_CopyObject(h, object, templ, count, copy);
    if (rv == CKR_OK) NoteObjects(v, copy, 1);
    return rv;
  });
}

CK_RV Fwd_C_GenerateKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR templ,
                        CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  return Guard("C_GenerateKey", [&] {
    Trace("C_GenerateKey");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (v.Full()) return (CK_RV)CKR_DEVICE_MEMORY;
    CK_RV rv = g_real->C_GenerateKey(h, mech, templ, count, key);
    if (rv == CKR_OK) NoteObjects(v, key, 1);
    return rv;
  });
}

CK_RV GenerateKeyPairOnCard(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR pubTempl,
                            CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTempl, CK_ULONG privCount,
                            CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv);

CK_RV Fwd_C_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR pubTempl,
                            CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTempl, CK_ULONG privCount,
                            CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv) {
  return Guard("C_GenerateKeyPair", [&] {
    const CK_RV rv = GenerateKeyPairOnCard(h, mech, pubTempl, pubCount, privTempl, privCount, pub, priv);
    if (rv == CKR_OK && pub) *pub = ToSmall(h, *pub);
    if (rv == CKR_OK && priv) *priv = ToSmall(h, *priv);
    return rv;
  });
}

CK_RV GenerateKeyPairOnCard(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR pubTempl,
                            CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTempl, CK_ULONG privCount,
                            CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv) {
  return [&]() -> CK_RV {
    Trace("C_GenerateKeyPair");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (CK_RV lost = LostLogin(v)) return lost;
    if (v.Full()) return (CK_RV)CKR_DEVICE_MEMORY;
    const CK_ATTRIBUTE* pubId = FindAttribute(pubTempl, pubCount, CKA_ID);
    const CK_ATTRIBUTE* privId = FindAttribute(privTempl, privCount, CKA_ID);
    if (!CurrentConfig()->chooseIds) {
      CK_RV rv = g_real->C_GenerateKeyPair(h, mech, pubTempl, pubCount, privTempl, privCount, pub, priv);
      if (rv == CKR_OK) {
        NoteObjects(v, pub, 1);
        NoteObjects(v, priv, 1);
      }
      return rv;
    }
    if (!pubId && !privId && (IsFalse(FindAttribute(pubTempl, pubCount, CKA_MODIFIABLE)) ||
                              IsFalse(FindAttribute(privTempl, privCount, CKA_MODIFIABLE)))) {
      // SoftHSM2 refuses to set the identifier of an object that is not modifiable once it
      // exists: such a pair gets its identifier (20 random bytes) in both templates instead.
      unsigned char random[20];
      if (RAND_bytes(random, sizeof random) != 1) return (CK_RV)CKR_FUNCTION_FAILED;
      CK_ATTRIBUTE idAttr = {CKA_ID, random, sizeof random};
      std::vector<CK_ATTRIBUTE> pubWith(pubTempl, pubTempl + pubCount), privWith(privTempl, privTempl + privCount);
      pubWith.push_back(idAttr);
      privWith.push_back(idAttr);
      CK_RV rv = g_real->C_GenerateKeyPair(h, mech, pubWith.data(), pubWith.size(), privWith.data(),
                                           privWith.size(), pub, priv);
      if (rv == CKR_OK) {
        NoteObjects(v, pub, 1);
        NoteObjects(v, priv, 1);
      }
      return rv;
    }
    CK_RV rv = g_real->C_GenerateKeyPair(h, mech, pubTempl, pubCount, privTempl, privCount, pub, priv);
    if (rv != CKR_OK || !pub || !priv) return rv;
    NoteObjects(v, pub, 1);
    NoteObjects(v, priv, 1);
    if (pubId && privId) return rv;
    // Like the card's module: one CKA_ID for both halves, the SHA-1 of the public value.
    std::string id;
    if (pubId) id.assign((const char*)pubId->pValue, pubId->ulValueLen);
    else if (privId) id.assign((const char*)privId->pValue, privId->ulValueLen);
    else {
      std::string publicValue = GetAttribute(h, *pub, CKA_MODULUS);
      if (publicValue.empty()) publicValue = GetAttribute(h, *pub, CKA_EC_POINT);
      id = Sha1(publicValue);
    }
    if (id.empty()) return rv;
    CK_ATTRIBUTE attr = {CKA_ID, &id[0], id.size()};
    if (!pubId && (rv = g_real->C_SetAttributeValue(h, *pub, &attr, 1)) != CKR_OK) return rv;
    if (!privId && (rv = g_real->C_SetAttributeValue(h, *priv, &attr, 1)) != CKR_OK) return rv;
    return rv;
  }();
}

CK_RV Fwd_C_UnwrapKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE unwrapping,
                      CK_BYTE_PTR wrapped, CK_ULONG wrappedLen, CK_ATTRIBUTE_PTR templ,
                      CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  return Guard("C_UnwrapKey", [&] {
    Trace("C_UnwrapKey");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (v.Full()) return (CK_RV)CKR_DEVICE_MEMORY;
    if (CK_RV stale = CheckObject(v, unwrapping)) return stale;
    CK_RV rv = g_real->C_UnwrapKey(h, mech, unwrapping, wrapped, wrappedLen, templ, count, key);
    if (rv == CKR_OK) NoteObjects(v, key, 1);
    return rv;
  });
}

CK_RV Fwd_C_DeriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE base,
                      CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  return Guard("C_DeriveKey", [&] {
    Trace("C_DeriveKey");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (v.Full()) return (CK_RV)CKR_DEVICE_MEMORY;
    if (CK_RV stale = CheckObject(v, base)) return stale;
    CK_RV rv = g_real->C_DeriveKey(h, mech, base, templ, count, key);
    if (rv == CKR_OK) NoteObjects(v, key, 1);
    return rv;
  });
}

CK_RV Fwd_C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
  return Guard("C_WaitForSlotEvent", [&] {
    Trace("C_WaitForSlotEvent", "flags=" + std::to_string(flags));
    if (!g_real || !g_initialized) return (CK_RV)CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!slot || reserved) return (CK_RV)CKR_ARGUMENTS_BAD;
    for (;;) {
      std::vector<CK_SLOT_ID> all, present;
      CK_RV rv = VisibleSlots(false, &all);
      if (rv == CKR_OK) rv = VisibleSlots(true, &present);
      if (rv != CKR_OK) return rv;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        bool first = g_presence.empty();
        for (CK_SLOT_ID id : all) {
          bool in = std::find(present.begin(), present.end(), id) != present.end();
          auto it = g_presence.find(id);
          if (it == g_presence.end()) {
            g_presence[id] = in;
            if (first) continue;  // the first look only learns the state
          } else if (it->second == in) {
            continue;
          }
          g_presence[id] = in;
          *slot = id;
          return (CK_RV)CKR_OK;
        }
      }
      if (flags & CKF_DONT_BLOCK) return (CK_RV)CKR_NO_EVENT;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!g_initialized) return (CK_RV)CKR_CRYPTOKI_NOT_INITIALIZED;
    }
  });
}

CK_RV Fwd_C_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  return Guard("C_FindObjectsInit", [&] {
    Trace("C_FindObjectsInit", "count=" + std::to_string(n));
    SessionView v = ViewSession(h);
    if (v.looksOpen) v.rv = CKR_OK;  // from the module's memory of the card
    if (v.rv != CKR_OK) return v.rv;
    const CK_RV rv = g_real->C_FindObjectsInit(h, t, n);
    if (rv == CKR_OK) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_findHanded[h] = 0;
    }
    const int order = CurrentConfig()->findOrder;
    if (rv != CKR_OK || order == 0) return rv;
    // The whole search at once, handed out in label order.
    std::vector<std::pair<std::string, CK_OBJECT_HANDLE>> found;
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG count = 0;
    while (g_real->C_FindObjects(h, batch, 32, &count) == CKR_OK && count > 0)
      for (CK_ULONG i = 0; i < count; ++i) found.emplace_back(GetAttribute(h, batch[i], CKA_LABEL), batch[i]);
    g_real->C_FindObjectsFinal(h);
    std::sort(found.begin(), found.end());
    if (order < 0) std::reverse(found.begin(), found.end());
    std::vector<CK_OBJECT_HANDLE> queue;
    for (const auto& f : found) queue.push_back(f.second);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_findQueue[h] = queue;
    return rv;
  });
}

CK_RV Fwd_C_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR o, CK_ULONG max, CK_ULONG_PTR n) {
  return Guard("C_FindObjects", [&] {
    SessionView v = ViewSession(h);
    if (v.looksOpen) v.rv = CKR_OK;
    CK_RV rv = v.rv;
    bool queued = false;
    if (rv == CKR_OK && !(v.token && v.token->findFails) && o && n) {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto queue = g_findQueue.find(h);
      if (queue != g_findQueue.end()) {
        queued = true;
        *n = std::min<CK_ULONG>(max, queue->second.size());
        std::copy(queue->second.begin(), queue->second.begin() + static_cast<long>(*n), o);
        queue->second.erase(queue->second.begin(), queue->second.begin() + static_cast<long>(*n));
      }
    }
    if (rv == CKR_OK && !queued)
      rv = v.token && v.token->findFails ? (CK_RV)CKR_DEVICE_ERROR : g_real->C_FindObjects(h, o, max, n);
    if (rv == CKR_OK && n && v.token && v.token->listingCut >= 0) {
      // A listing cut short: what is past the cut is not handed out.
      std::lock_guard<std::mutex> lock(g_mutex);
      CK_ULONG& handed = g_findHanded[h];
      const CK_ULONG room = handed < static_cast<CK_ULONG>(v.token->listingCut)
                                ? static_cast<CK_ULONG>(v.token->listingCut) - handed
                                : 0;
      if (*n > room) *n = room;
      handed += *n;
    }
    if (rv == CKR_OK && n) NoteObjects(v, o, *n);
    if (rv == CKR_OK && n) ToSmall(h, o, *n);
    Trace("C_FindObjects", "max=" + std::to_string(max) +
                               (rv == CKR_OK && n ? " found=" + std::to_string(*n) : " rv=" + std::to_string(rv)));
    return rv;
  });
}

// "C_Sign in=4 out=buffer": how much data came in (null for none) and whether there was room for
// a signature (a length query has none, "nolength" no length either).
CK_RV Fwd_C_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  return Guard("C_Sign", [&] {
    Trace("C_Sign", std::string("in=") + (in ? std::to_string(inLen) : "null") + " out=" +
                        (out ? "buffer" : outLen ? "length" : "nolength"));
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (CK_RV lost = LostLogin(v)) {
      // The card refused it: the operation ends, as after any failed C_Sign. Without one there is
      // nothing to refuse.
      CK_BYTE nothing = 0;
      CK_BYTE_PTR data = in ? in : &nothing;
      const CK_ULONG size = in ? inLen : 0;
      CK_ULONG length = 0;
      const CK_RV active = g_real->C_Sign(h, data, size, nullptr, &length);
      if (active == CKR_OPERATION_NOT_INITIALIZED) return active;
      if (active == CKR_OK) {
        std::vector<CK_BYTE> discarded(length ? length : 1);
        g_real->C_Sign(h, data, size, discarded.data(), &length);
      }
      return lost;
    }
    return g_real->C_Sign(h, in, inLen, out, outLen);
  });
}

// Functions that are forwarded unchanged once the session, and the object handle they take,
// are known to be usable.
#define JVO_OBJECT_CALL(name, params, args, object)                           \
  CK_RV Fwd_##name params {                                                   \
    return Guard(#name, [&] {                                                 \
      Trace(#name);                                                           \
      SessionView v = ViewSession(h);                                         \
      if (v.rv != CKR_OK) return v.rv;                                        \
      if (CK_RV stale = CheckObject(v, object)) return stale;                 \
      return g_real->name args;                                               \
    });                                                                       \
  }

#define JVO_SESSION_CALL(name, params, args)               \
  CK_RV Fwd_##name params {                                \
    return Guard(#name, [&] {                              \
      Trace(#name);                                        \
      SessionView v = ViewSession(h);                      \
      return v.rv != CKR_OK ? v.rv : g_real->name args;    \
    });                                                    \
  }

JVO_SESSION_CALL(C_GetOperationState, (CK_SESSION_HANDLE h, CK_BYTE_PTR state, CK_ULONG_PTR len),
                 (h, state, len))
JVO_SESSION_CALL(C_SetOperationState,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR state, CK_ULONG len, CK_OBJECT_HANDLE enc,
                  CK_OBJECT_HANDLE auth),
                 (h, state, len, enc, auth))
CK_RV Fwd_C_Logout(CK_SESSION_HANDLE h) {
  return Guard("C_Logout", [&] {
    Trace("C_Logout");
    SessionView v = ViewSession(h);
    if (v.looksOpen) return (CK_RV)CKR_USER_NOT_LOGGED_IN;
    if (v.rv != CKR_OK) return v.rv;
    {
      // The module forgets the login it held: the card may verify the PIN again.
      std::lock_guard<std::mutex> lock(g_mutex);
      g_unverified.erase(v.label);
    }
    NoteSharedPinLogin(v.label, false);
    return g_real->C_Logout(h);
  });
}
CK_RV Fwd_C_FindObjectsFinal(CK_SESSION_HANDLE h) {
  return Guard("C_FindObjectsFinal", [&] {
    Trace("C_FindObjectsFinal");
    SessionView v = ViewSession(h);
    if (v.looksOpen) v.rv = CKR_OK;
    if (v.rv != CKR_OK) return v.rv;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_findQueue.erase(h)) return (CK_RV)CKR_OK;  // ended when it was read
    }
    return g_real->C_FindObjectsFinal(h);
  });
}
CK_RV Fwd_C_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  return Guard("C_GetAttributeValue", [&] {
    Trace("C_GetAttributeValue");
    SessionView v = ViewSession(h);
    if (v.looksOpen) v.rv = CKR_OK;
    if (v.rv != CKR_OK) return v.rv;
    o = ToReal(h, o);
    if (CK_RV stale = CheckObject(v, o)) return stale;
    return g_real->C_GetAttributeValue(h, o, t, n);
  });
}
// A signature starts without the card; only C_Sign meets it gone.
CK_RV Fwd_C_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
  return Guard("C_SignInit", [&] {
    Trace("C_SignInit");
    SessionView v = ViewSession(h);
    if (v.looksOpen) return (CK_RV)CKR_OK;
    if (v.rv != CKR_OK) return v.rv;
    if (m && CurrentConfig()->noRawSigning && IsRawSigning(m->mechanism)) return (CK_RV)CKR_MECHANISM_INVALID;
    if (CK_RV lost = LostLogin(v)) return lost;
    k = ToReal(h, k);
    if (CK_RV stale = CheckObject(v, k)) return stale;
    return g_real->C_SignInit(h, m, k);
  });
}
CK_RV Fwd_C_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
  return Guard("C_DestroyObject", [&] {
    Trace("C_DestroyObject");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (CK_RV lost = LostLogin(v)) return lost;
    o = ToReal(h, o);
    if (CK_RV stale = CheckObject(v, o)) return stale;
    v.HoldWrite();
    return g_real->C_DestroyObject(h, o);
  });
}
JVO_OBJECT_CALL(C_GetObjectSize, (CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ULONG_PTR size),
                 (h, o, size), o)
CK_RV Fwd_C_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  return Guard("C_SetAttributeValue", [&] {
    Trace("C_SetAttributeValue");
    SessionView v = ViewSession(h);
    if (v.rv != CKR_OK) return v.rv;
    if (CK_RV lost = LostLogin(v)) return lost;
    if (CK_RV stale = CheckObject(v, o)) return stale;
    return g_real->C_SetAttributeValue(h, o, t, n);
  });
}
JVO_OBJECT_CALL(C_EncryptInit, (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k),
                 (h, m, k), k)
JVO_SESSION_CALL(C_Encrypt,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_EncryptUpdate,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_EncryptFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLen),
                 (h, out, outLen))
JVO_OBJECT_CALL(C_DecryptInit, (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k),
                 (h, m, k), k)
JVO_SESSION_CALL(C_Decrypt,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_DecryptUpdate,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_DecryptFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLen),
                 (h, out, outLen))
JVO_SESSION_CALL(C_DigestInit, (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m), (h, m))
JVO_SESSION_CALL(C_Digest,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_DigestUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen), (h, in, inLen))
JVO_OBJECT_CALL(C_DigestKey, (CK_SESSION_HANDLE h, CK_OBJECT_HANDLE k), (h, k), k)
JVO_SESSION_CALL(C_DigestFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLen),
                 (h, out, outLen))
JVO_SESSION_CALL(C_SignUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen), (h, in, inLen))
JVO_SESSION_CALL(C_SignFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR outLen),
                 (h, out, outLen))
JVO_OBJECT_CALL(C_SignRecoverInit, (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k),
                 (h, m, k), k)
JVO_SESSION_CALL(C_SignRecover,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_OBJECT_CALL(C_VerifyInit, (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k),
                 (h, m, k), k)
JVO_SESSION_CALL(C_Verify,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR sig,
                  CK_ULONG sigLen),
                 (h, in, inLen, sig, sigLen))
JVO_SESSION_CALL(C_VerifyUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen), (h, in, inLen))
JVO_SESSION_CALL(C_VerifyFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG sigLen),
                 (h, sig, sigLen))
JVO_OBJECT_CALL(C_VerifyRecoverInit,
                 (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k), (h, m, k), k)
JVO_SESSION_CALL(C_VerifyRecover,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG sigLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, sig, sigLen, out, outLen))
JVO_SESSION_CALL(C_DigestEncryptUpdate,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_DecryptDigestUpdate,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_SignEncryptUpdate,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_SESSION_CALL(C_DecryptVerifyUpdate,
                 (CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLen),
                 (h, in, inLen, out, outLen))
JVO_OBJECT_CALL(C_WrapKey,
                 (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE wrapping,
                  CK_OBJECT_HANDLE key, CK_BYTE_PTR out, CK_ULONG_PTR outLen),
                 (h, m, wrapping, key, out, outLen), CheckObject(v, wrapping) ? wrapping : key)
JVO_SESSION_CALL(C_SeedRandom, (CK_SESSION_HANDLE h, CK_BYTE_PTR seed, CK_ULONG len), (h, seed, len))
JVO_SESSION_CALL(C_GenerateRandom, (CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG len), (h, out, len))
JVO_SESSION_CALL(C_GetFunctionStatus, (CK_SESSION_HANDLE h), (h))
JVO_SESSION_CALL(C_CancelFunction, (CK_SESSION_HANDLE h), (h))

#undef JVO_SESSION_CALL

void FillFunctionList() {
  CK_FUNCTION_LIST& l = g_list;
  l.version = g_real ? g_real->version : CK_VERSION{2, 40};
#define JVO_SET(name) l.name = Fwd_##name
  JVO_SET(C_Initialize);
  JVO_SET(C_Finalize);
  JVO_SET(C_GetInfo);
  JVO_SET(C_GetFunctionList);
  JVO_SET(C_GetSlotList);
  JVO_SET(C_GetSlotInfo);
  JVO_SET(C_GetTokenInfo);
  JVO_SET(C_GetMechanismList);
  JVO_SET(C_GetMechanismInfo);
  JVO_SET(C_InitToken);
  JVO_SET(C_InitPIN);
  JVO_SET(C_SetPIN);
  JVO_SET(C_OpenSession);
  JVO_SET(C_CloseSession);
  JVO_SET(C_CloseAllSessions);
  JVO_SET(C_GetSessionInfo);
  JVO_SET(C_GetOperationState);
  JVO_SET(C_SetOperationState);
  JVO_SET(C_Login);
  JVO_SET(C_Logout);
  JVO_SET(C_CreateObject);
  JVO_SET(C_CopyObject);
  JVO_SET(C_DestroyObject);
  JVO_SET(C_GetObjectSize);
  JVO_SET(C_GetAttributeValue);
  JVO_SET(C_SetAttributeValue);
  JVO_SET(C_FindObjectsInit);
  JVO_SET(C_FindObjects);
  JVO_SET(C_FindObjectsFinal);
  JVO_SET(C_EncryptInit);
  JVO_SET(C_Encrypt);
  JVO_SET(C_EncryptUpdate);
  JVO_SET(C_EncryptFinal);
  JVO_SET(C_DecryptInit);
  JVO_SET(C_Decrypt);
  JVO_SET(C_DecryptUpdate);
  JVO_SET(C_DecryptFinal);
  JVO_SET(C_DigestInit);
  JVO_SET(C_Digest);
  JVO_SET(C_DigestUpdate);
  JVO_SET(C_DigestKey);
  JVO_SET(C_DigestFinal);
  JVO_SET(C_SignInit);
  JVO_SET(C_Sign);
  JVO_SET(C_SignUpdate);
  JVO_SET(C_SignFinal);
  JVO_SET(C_SignRecoverInit);
  JVO_SET(C_SignRecover);
  JVO_SET(C_VerifyInit);
  JVO_SET(C_Verify);
  JVO_SET(C_VerifyUpdate);
  JVO_SET(C_VerifyFinal);
  JVO_SET(C_VerifyRecoverInit);
  JVO_SET(C_VerifyRecover);
  JVO_SET(C_DigestEncryptUpdate);
  JVO_SET(C_DecryptDigestUpdate);
  JVO_SET(C_SignEncryptUpdate);
  JVO_SET(C_DecryptVerifyUpdate);
  JVO_SET(C_GenerateKey);
  JVO_SET(C_GenerateKeyPair);
  JVO_SET(C_WrapKey);
  JVO_SET(C_UnwrapKey);
  JVO_SET(C_DeriveKey);
  JVO_SET(C_SeedRandom);
  JVO_SET(C_GenerateRandom);
  JVO_SET(C_GetFunctionStatus);
  JVO_SET(C_CancelFunction);
  JVO_SET(C_WaitForSlotEvent);
#undef JVO_SET
}

CK_RV Fwd_C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  return Guard("C_GetFunctionList", [&] {
    Trace("C_GetFunctionList");
    if (!list) return (CK_RV)CKR_ARGUMENTS_BAD;
    CK_RV rv = LoadRealModule();
    if (rv != CKR_OK) return rv;
    FillFunctionList();
    *list = &g_list;
    return (CK_RV)CKR_OK;
  });
}

}  // namespace

JVO_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) { return Fwd_C_GetFunctionList(list); }

#ifndef JVO_TESTCARD_STANDARD

// Vendor function: reads a card property into data (*length: in the buffer size, out the bytes
// written; a null data asks for the size only).
JVO_EXPORT CK_RV C_GetCardProperty(CK_SLOT_ID slot, unsigned char property, unsigned char parameter,
                                   unsigned char* data, CK_ULONG* length) {
  return Guard("C_GetCardProperty", [&] {
    Trace("C_GetCardProperty", "property=" + std::to_string(property) + " parameter=" +
                                   std::to_string(parameter) +
                                   " length=" + (length ? std::to_string(*length) : std::string("null")));
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    if (!length) return (CK_RV)CKR_ARGUMENTS_BAD;
    std::string value;
    if (!PropertyValue(v, property, parameter, &value)) return (CK_RV)CKR_ARGUMENTS_BAD;
    if (!data) {
      *length = value.size();
      return (CK_RV)CKR_OK;
    }
    if (*length < value.size()) {
      *length = value.size();
      return (CK_RV)CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, value.data(), value.size());
    *length = value.size();
    return (CK_RV)CKR_OK;
  });
}

// Vendor function: sets a card property (kept by this process until it ends).
JVO_EXPORT CK_RV C_SetCardProperty(CK_SLOT_ID slot, unsigned char property, unsigned char parameter,
                                   unsigned char* data, CK_ULONG length) {
  return Guard("C_SetCardProperty", [&] {
    SlotView v = ViewSlot(slot, true);
    if (v.rv != CKR_OK) return v.rv;
    if (!data && length) return (CK_RV)CKR_ARGUMENTS_BAD;
    std::string value;
    if (!PropertyValue(v, property, parameter, &value)) return (CK_RV)CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_setProperties[v.label][std::to_string(property) + "." + std::to_string(parameter)] =
        data ? std::string((const char*)data, length) : std::string();
    return (CK_RV)CKR_OK;
  });
}
#endif
