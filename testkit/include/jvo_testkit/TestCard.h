// The card for tests: SoftHSM2 tokens in a temporary folder, reached directly or through the
// card-module stand-in (libjvo_testcard.so), seeded and inspected with pkcs11-tool.
//
// A TestCard sets SOFTHSM2_CONF and JVO_TESTCARD_CONF for the process (child processes inherit
// them) and restores the previous values when it goes. One TestCard per test process at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

// What the stand-in module does for one token (found by its label).
struct CardBehaviour {
  bool pinPad = false;     // protected authentication path: a null PIN means "entered on the pad"
  std::string padUserPin;  // what the pad enters for the user
  std::string padSoPin;    // ... for the security officer
  std::string padNewPin;   // ... as the new PIN of a PIN change or unblock
  bool removed = false;    // the card is out: no token in the slot, its sessions are gone
                           // (all of them, with the login, once a call meets the card out)
  bool pinLocked = false;  // the user PIN is blocked (C_Login as user gives CKR_PIN_LOCKED)
  bool full = false;       // no room: creating or generating objects gives CKR_DEVICE_MEMORY
  bool findFails = false;  // C_FindObjects gives CKR_DEVICE_ERROR (the search stays active)
  // Each search hands out at most this many of the objects it found, then ends as if there were
  // no more (a listing made while the card was busy); -1: all of them.
  long listingCut = -1;
  // Just before each call of this Cryptoki function on the token, another program's wrong PIN
  // clears the card's verification of the user's PIN while the module keeps the login, as
  // OpenSC's does: the session still shows the user logged in, C_Login answers
  // CKR_USER_ALREADY_LOGGED_IN, and C_SignInit, C_Sign, C_CreateObject, C_DestroyObject,
  // C_SetAttributeValue and C_GenerateKeyPair (that call itself too) answer loginLostAnswer until
  // the token is logged out. Empty: never.
  std::string loginLostAt;
  unsigned long loginLostAnswer = 0x101;  // CKR_USER_NOT_LOGGED_IN; OpenSC's over a CAC card: 6
  // Just before each call of this Cryptoki function on the token, the shell line `command` runs and
  // the call waits for it: another program that uses the card then (pkcs11-tool over the module
  // the stand-in forwards to). Empty: never.
  std::string commandAt;
  std::string command;
  // A file: while it exists, creating and destroying objects wait (at most a minute), as on a
  // card busy writing, so that a test sees what shows during a write before it lets it end.
  std::string holdWritesWhile;
  // How often the card was taken out and put back: sessions and object handles handed out
  // before the last time are stale (CKR_SESSION_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID), every
  // session of the slot is closed and the login with them; objects found again get valid handles.
  unsigned reinserted = 0;
  // As OpenSC's module: the module looks at the card only when asked about its slots
  // (C_GetSlotList, C_GetSlotInfo, C_WaitForSlotEvent), or, having seen it out, when a call needs
  // it. Until it looks after the card was taken out (and put back), C_GetTokenInfo and
  // C_OpenSession answer as before, and every session of the slot, one opened meanwhile too,
  // answers C_GetSessionInfo as a public session, finds objects, reads attributes and starts a
  // signature, while C_Login, C_Sign and the other calls answer CKR_DEVICE_REMOVED (C_Logout
  // CKR_USER_NOT_LOGGED_IN). When it looks, the sessions and object handles from before are gone.
  bool staleSessionsOpen = false;
  // Token flags added to C_GetTokenInfo's: the PIN state (CKF_USER_PIN_COUNT_LOW 0x10000,
  // CKF_USER_PIN_FINAL_TRY 0x20000, CKF_USER_PIN_LOCKED 0x40000, CKF_SO_PIN_* 0x100000 ..).
  unsigned long tokenFlags = 0;
  // The token's serial number in C_GetTokenInfo (up to 16 characters, padded with spaces) instead
  // of the module's, as if another card were in the reader; the default GUID and card serial
  // number properties follow it. Empty: the module's.
  std::string serial;
  // The token's model (up to 16 bytes of UTF-8) and its reader's description (up to 64) in
  // C_GetTokenInfo and C_GetSlotInfo instead of the module's, as another make of card or reader
  // names itself. Empty: the module's.
  std::string model;
  std::string readerDescription;
  // Vendor card properties (C_GetCardProperty) by property number, as raw bytes; a key
  // "N.P" holds the value for parameter P only. Unlisted properties have default values.
  std::map<std::string, std::string> properties;
  // Another token (its label) in this token's reader, as if that card were put in: the slot shows
  // it and every call on the slot reaches it, while its own slot shows no card; the card's
  // settings are those of that token, the reader's (removed, reinserted, staleSessionsOpen, shows,
  // fails) this one's. Empty: this token.
  std::string shows;
  // Cryptoki functions ("C_OpenSession") that answer this value (CKR_DEVICE_ERROR) for calls on
  // this token's slot or its sessions, before they reach the card.
  std::map<std::string, unsigned long> fails;
  // Cryptoki functions ("C_FindObjects") whose calls on this token's slot or its sessions take
  // this many milliseconds more before they reach the card, as over a slow reader.
  std::map<std::string, unsigned> delays;
  // From the nth call of `call` on (counted from when the setting was written; once that call
  // returned, with after), the token behaves as `later` says. Set with Then. `later` may change in
  // turn (its own Then), its calls counted from when it came. The call "*" counts every call into
  // the module, whatever it is (kAnyCall).
  struct Change {
    std::string call;
    unsigned nth = 1;
    bool after = false;
  };
  Change when;
  std::shared_ptr<const CardBehaviour> later;
  static constexpr const char* kAnyCall = "*";
  void Then(const CardBehaviour& behaviour, const std::string& call, unsigned nth = 1, bool after = false) {
    when = {call, nth, after};
    later = std::make_shared<const CardBehaviour>(behaviour);
  }

  // A card that behaves as this one until its login returned; then the calls of `call` answer
  // `result` before they reach the card, or, with result 0, the card is pulled at the first of them.
  CardBehaviour FailingAfterLogin(const std::string& call, unsigned long result) const {
    CardBehaviour fault = *this, loggedIn = *this, failing = *this;
    if (result) {
      fault.fails[call] = result;
      failing.Then(fault, "C_Login", 1, true);
    } else {
      fault.removed = true;
      loggedIn.Then(fault, call, 1);
      failing.Then(loggedIn, "C_Login", 1, true);
    }
    return failing;
  }

  // A card that behaves as this one until its login returned; then another program's wrong PIN
  // clears its verification (loginLostAt) before each call of `call`, its calls answering
  // `answer`; with `then`, only before the first, after which the card behaves as *then.
  CardBehaviour LosingLoginAt(const std::string& call, unsigned long answer,
                              const CardBehaviour* then = nullptr) const {
    CardBehaviour losing = *this, failing = *this;
    losing.loginLostAt = call;
    losing.loginLostAnswer = answer;
    if (then) losing.Then(*then, call, 1, true);
    failing.Then(losing, "C_Login", 1, true);
    return failing;
  }

  // A card that behaves as this one; once its login returned, the shell line runs just before the
  // next call of `call` (once), as another program using the card at that moment.
  CardBehaviour OtherProgramAt(const std::string& call, const std::string& line) const {
    CardBehaviour running = *this, waiting = *this;
    running.commandAt = call;
    running.command = line;
    running.Then(*this, call, 1, true);
    waiting.Then(running, "C_Login", 1, true);
    return waiting;
  }

  // Another card (the token labelled `other`) put into the reader: before the login reaches the
  // card, once the login returned, or while the module starts again (the login finds the card
  // gone; the other card is in once the module was finalised).
  enum class PutIn { kBeforeTheLogin, kAfterTheLogin, kAtTheRestart };
  static CardBehaviour OtherCardPutIn(const std::string& other, PutIn when) {
    CardBehaviour swapped;
    swapped.shows = other;
    CardBehaviour holders;
    if (when == PutIn::kAtTheRestart) {
      holders.fails["C_Login"] = 0x32;  // CKR_DEVICE_REMOVED
      holders.Then(swapped, "C_Finalize", 1, true);
    } else {
      holders.Then(swapped, "C_Login", 1, when == PutIn::kAfterTheLogin);
    }
    return holders;
  }
  static const char* Moment(PutIn when) {
    return when == PutIn::kBeforeTheLogin  ? "before the login"
           : when == PutIn::kAfterTheLogin ? "after the login"
                                           : "at the module's restart";
  }

  // Property 5 (16 bytes), property 6 (12 bytes) and property 0 (three 32-bit numbers).
  void SetGuid(const std::string& bytes) { properties["5"] = bytes; }
  void SetSerialNumber(const std::string& bytes) { properties["6"] = bytes; }
  void SetFreeSpace(uint32_t capacity, uint32_t containers, uint32_t third = 0);
};

class TestCard {
 public:
  TestCard();
  ~TestCard();
  TestCard(const TestCard&) = delete;
  TestCard& operator=(const TestCard&) = delete;

  // SoftHSM2 itself and the stand-in that forwards to it.
  static std::string SoftHsmModule();
  static std::string StandInModule();
  // The stand-in built as a standard module: the same faults and records, but no vendor
  // functions, no CKA_ID of its own and no certificate category (as SoftHSM2's own module).
  static std::string StandardStandInModule();

  const std::string& Dir() const { return m_dir.path(); }
  const std::string& SoftHsmConf() const { return m_softHsmConf; }
  const std::string& StandInConf() const { return m_standInConf; }

  // Makes a token (softhsm2-util --init-token --free) and returns its slot ID.
  unsigned long CreateToken(const std::string& label, const std::string& soPin,
                            const std::string& userPin);
  // The slot ID of the token with this label (throws std::runtime_error when there is none).
  unsigned long SlotOf(const std::string& label) const;

  // Runs pkcs11-tool --module <module> args (module empty: SoftHSM2). A userPin given is
  // passed in the environment: write "--pin", "env:JVO_TESTCARD_PIN" (or use Login()).
  CommandResult Tool(const std::vector<std::string>& args, const std::string& module = "",
                     const std::string& userPin = "") const;
  // "--token-label L --login --pin env:JVO_TESTCARD_PIN", for Tool.
  static std::vector<std::string> Login(const std::string& label);

  // Writes an object with pkcs11-tool --write-object (DER file; type "cert", "privkey",
  // "pubkey" or "data"); an empty id writes none; further pkcs11-tool options (such as
  // "--always-auth", a key that asks for the PIN before each signature) go with it. Fails the
  // test on an error.
  void Import(const std::string& label, const std::string& userPin, const std::string& type,
              const std::string& derFile, const std::string& idHex, const std::string& objectLabel,
              const std::vector<std::string>& options = {}) const;
  // Sets boolean attributes (CKA_SIGN ...) of the token's private keys with this CKA_ID and
  // object label, logged in with the user PIN, through SoftHSM2 in this process (what
  // pkcs11-tool cannot write: a key that may not sign). Throws std::runtime_error when no key is
  // found or SoftHSM2 refuses (it keeps CKA_PRIVATE as written).
  void SetKeyFlags(const std::string& label, const std::string& userPin, const std::string& idHex,
                   const std::string& objectLabel, const std::map<unsigned long, bool>& flags) const;
  // Whether pkcs11-tool shows the token's user PIN count low (a wrong PIN was tried).
  bool UserPinCountLow(const std::string& label) const;
  // pkcs11-tool --list-objects text (logged in with the user PIN).
  std::string Objects(const std::string& label, const std::string& userPin) const;

  // Stand-in settings; each call rewrites its configuration file at once.
  // The module the stand-in forwards to (SoftHSM2 unless set; OpenSC's over a PC/SC card).
  void SetForwardedModule(const std::string& module);
  void SetBehaviour(const std::string& label, const CardBehaviour& behaviour);
  void ClearBehaviour(const std::string& label);
  void ShowUninitializedSlots(bool show);
  // A size query of C_GetSlotList reports one slot fewer, as if a reader came in between.
  void SetLateReader(bool late);
  // Every list query of C_GetSlotList answers CKR_BUFFER_TOO_SMALL, as if readers kept coming in.
  void SetSlotListTooSmall(bool tooSmall);
  // A first C_Initialize that asks for the system's locking answers CKR_CANT_LOCK.
  void SetCantLock(bool cantLock);
  // C_Initialize answers this value (CKR_OK: initialises as the module does).
  void SetInitFails(unsigned long rv);
  // The service behind the module lost (as a TPM behind tpm2-pkcs11 killed): C_Initialize, and
  // every call that needs the device (C_Login, C_SignInit, C_Sign, C_GenerateKeyPair,
  // C_GenerateRandom, C_InitPIN, C_SetPIN), answer rv, while the slots still show their tokens;
  // rv 0 brings the service back, but the module keeps answering rv until it is finalised and
  // initialised again, as one that keeps the connection it opened at C_Initialize.
  void SetServiceLost(unsigned long rv);
  // Whether the stand-in gives generated pairs and written keys and certificates a CKA_ID of
  // its own: 1 it does, 0 it does not, -1 as built (the stand-in does, the standard build not).
  void SetChoosesIds(int choose);
  // The order in which C_FindObjects hands out what a search found: by CKA_LABEL, 1 ascending,
  // -1 descending (ties by the module's handle); 0 the module's own order.
  void SetFindOrder(int order);
  // Object handles as small numbers, each object's place (from 1) in its token's objects ordered
  // by class, CKA_ID and label, as a module that numbers each card's objects alike: the same
  // numbers on two cards seeded alike name their like objects. For searches, attribute reads,
  // C_SignInit, C_DestroyObject, C_CreateObject and C_GenerateKeyPair.
  void SetSmallHandles(bool small);
  // A module without raw signing: no CKM_RSA_PKCS nor CKM_ECDSA in C_GetMechanismList,
  // C_GetMechanismInfo and C_SignInit answer CKR_MECHANISM_INVALID for them.
  void SetNoRawSigning(bool none);
  // Records the Cryptoki calls reaching the stand-in, one line each: the function name and a
  // few arguments ("C_Initialize locking=os", "C_Login user=1 pin", "C_OpenSession flags=6",
  // "C_FindObjects max=10 found=3", "C_GetCardProperty property=5 parameter=0 length=16"; PINs
  // show as pin/nopin). Starts the call log as well: one line per call when it returned, with
  // the token its slot or session reached and its result in hex ("C_Login token=B rv=a0",
  // "token=-" for none).
  void StartTrace();
  std::vector<std::string> Trace() const;
  std::vector<std::string> Calls() const;
  // Each line of the call log ends with the calling thread's number (" thread=2"), the threads
  // numbered from 1 in the order they first called the module.
  void LogCallThreads(bool on);
  // Each line of the call log ends with the calling process's id (" pid=1234"), after the thread's
  // number when both are asked for: the calls of several processes on one card told apart.
  void LogCallProcesses(bool on);
  // The card as one for every process that uses this configuration, each with a copy of the
  // token of its own (SoftHSM2's files serve one process): a user PIN changed or unblocked through
  // the stand-in in one process is the card's, every login made before it is lost (the calls that
  // need it answer CKR_USER_NOT_LOGGED_IN until a logout), and a login with the PIN of before
  // answers CKR_PIN_INCORRECT, as on a card that several programs share.
  void ShareUserPin(bool on);
  // Since StartTrace (or ClearTrace): one line for each call that came in while a call of another
  // thread was still inside the module ("C_Logout thread=1 while C_FindObjects thread=2").
  std::vector<std::string> Overlaps() const;
  // Empties the trace and the call log.
  void ClearTrace();

 private:
  void WriteStandInConf();

  TempDir m_dir;
  std::string m_softHsmConf;
  std::string m_standInConf;
  std::map<std::string, CardBehaviour> m_behaviour;
  std::string m_forwardedModule;
  bool m_showUninitialized = false;
  bool m_lateReader = false;
  bool m_listTooSmall = false;
  bool m_cantLock = false;
  unsigned long m_initFails = 0;
  unsigned long m_serviceLost = 0;
  int m_choosesIds = -1;  // -1: the build's default
  int m_findOrder = 0;
  bool m_smallHandles = false;
  bool m_noRawSigning = false;
  std::string m_trace;
  std::string m_calls;
  std::string m_overlaps;
  bool m_callThreads = false;
  bool m_callProcesses = false;
  std::string m_sharedPins;
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
