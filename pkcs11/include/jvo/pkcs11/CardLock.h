// The card of this library, one user at a time: the token's sessions, its one login state (shared
// by every session of the process), the PIN callbacks and the card's keys are used by one thread
// at a time. A thread takes it for a whole card signature (selection, login, key load,
// signing, logout); others wait. Re-entrant: the holding thread may take it again. Each copy of
// the token library (the PKI library's, the signing library's) has its own; the copies count
// their card operations together (PKCS11Module::OperationBegins), so that a module is started
// again only while no other copy is in one.
#pragma once

#include <string>

namespace JVOPKCS11Lib {

class CardLock {
 public:
  // The other process of the user's that held the turn when one of this thread was refused
  // (PKCS11_CARD_IN_USE): its process id (0 when it cannot be known) and command name, and whether
  // it was stopped (SIGSTOP, Ctrl-Z, a debugger).
  struct Holder {
    long pid = 0;
    std::string command;
    bool stopped = false;
  };

  // Waits until no other thread holds the card, then holds it once more.
  static void Acquire();
  // Gives back one hold; the last one lets a waiting thread in.
  static void Release();
  // Whether the calling thread holds the card.
  static bool HeldHere();

  // Holds the card while it lives, for one card operation: the user's processes take turns on
  // the card for theirs (a lock file in the user's runtime folder, XDG_RUNTIME_DIR; without one,
  // they do not), so that none waits in the PC/SC service's lock, which lets a waiting process try
  // again only every tenth of a second while the card idles.
  //
  // A turn is waited for while its holder moves on: a holder that is stopped, or whose card calls
  // have not answered for TurnBoundMs(), is not waited for. The turn is then refused: the Scope
  // raises PKCS11Exception PKCS11_CARD_IN_USE (function "CardLock::TakeTurn"), with the holder in
  // RefusedBy() and an error line in the log, and holds nothing. A Scope made Anyway (a logout,
  // which must not be left undone; the module's start and stop) goes on without the turn instead,
  // with a warning line. In its turn a Scope that is not made Anyway starts the modules that rest
  // between card operations (PKCS11Module::Wake), and raises PKCS11_SERVICE_BUSY when a module's
  // service refuses it for the bound.
  class Scope {
   public:
    struct Anyway {};
    Scope() { Begin(true); }
    explicit Scope(Anyway) { Begin(false); }
    ~Scope() {
      EndTurn();
      Release();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    static void Begin(bool turnRequired) {
      Acquire();
      try {
        TakeTurn(turnRequired);
      } catch (...) {
        Release();
        throw;
      }
    }
  };

  // While it lives (a PIN dialog waits for the holder), the process's turn on the card, if it has
  // one, goes to the other processes; the thread keeps its hold of the card. Resume takes the turn
  // back (it raises PKCS11_CARD_IN_USE as a Scope does); the destructor of a pause not resumed
  // takes it back when it can, and the operation goes on without it otherwise.
  class TurnPause {
   public:
    TurnPause();
    ~TurnPause();
    void Resume();
    TurnPause(const TurnPause&) = delete;
    TurnPause& operator=(const TurnPause&) = delete;

   private:
    bool m_paused;
  };

  // For card calls outside the card operations while no thread of this copy is in one (a module
  // that rests is finalised): takes the user's turn only when it is free at once; true when it has
  // it, or when the user's processes take no turns. EndIdleTurn gives it back.
  static bool TakeIdleTurn();
  static void EndIdleTurn();

  // A card call of this process answered: while the process has the turn, the processes waiting
  // for it see that it moves on.
  static void CardCallAnswered();
  // How long a turn is waited for while its holder's card calls do not answer: 60 s, so that a
  // card's long operations (a key pair generated on the card) are waited for; the environment
  // variable JVO_CARD_TURN_WAIT_MS (milliseconds) sets another bound.
  static long TurnBoundMs();
  // The holder of the turn this thread was last refused.
  static Holder RefusedBy();
  // "process 1234 (signer)" with ", stopped" when it was; empty when it is not known.
  static std::string Describe(const Holder& holder);

 private:
  // The outermost Scope of the holding thread takes the process's turn and the last gives it back.
  static void TakeTurn(bool required);
  static void EndTurn();
};

// How often a card call of this process found the token's sessions gone (a card taken out, or
// taken out and put back): CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_DEVICE_REMOVED or
// CKR_TOKEN_NOT_PRESENT for a session that was open. Whoever keeps sessions of its own on the
// token can tell from it that they went.
unsigned long SessionsLost();
void NoteSessionsLost();

}  // namespace JVOPKCS11Lib
