// The card of this library, one user at a time: the token's sessions, its one login state (shared
// by every session of the process), the PIN callbacks and the card's keys are used by one thread
// at a time. A thread takes it for a whole card signature (selection, login, key load,
// signing, logout); others wait. Re-entrant: the holding thread may take it again. Each copy of
// the token library (the PKI library's, the signing library's) has its own; the copies count
// their card operations together (PKCS11Module::OperationBegins), so that a module is started
// again only while no other copy is in one.
#pragma once

namespace JVOPKCS11Lib {

class CardLock {
 public:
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
  class Scope {
   public:
    Scope() {
      Acquire();
      TakeTurn();
    }
    ~Scope() {
      EndTurn();
      Release();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // While it lives (a PIN dialog waits for the holder), the process's turn on the card, if it has
  // one, goes to the other processes; the thread keeps its hold of the card.
  class TurnPause {
   public:
    TurnPause();
    ~TurnPause();
    TurnPause(const TurnPause&) = delete;
    TurnPause& operator=(const TurnPause&) = delete;

   private:
    bool m_paused;
  };

 private:
  // The outermost Scope of the holding thread takes the process's turn and the last gives it back.
  static void TakeTurn();
  static void EndTurn();
};

// How often a card call of this process found the token's sessions gone (a card taken out, or
// taken out and put back): CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_DEVICE_REMOVED or
// CKR_TOKEN_NOT_PRESENT for a session that was open. Whoever keeps sessions of its own on the
// token can tell from it that they went.
unsigned long SessionsLost();
void NoteSessionsLost();

}  // namespace JVOPKCS11Lib
