// The card as a card holder's desktop has it: OpenSC's PKCS#11 module over a smart card in a
// PC/SC reader. A pcscd of the test's own (its socket in a temporary folder) runs vsmartcard's
// virtual reader driver (vpcd); a CAC card emulated by libcacard over an NSS database that holds
// the holder's certificate and key (the database's password is the PIN) sits in that reader.
// OpenSC sees one token, labelled with the certificate's common name, holding the certificate,
// its private key (after the login) and public key under the CKA_ID 0001, and a second, empty
// reader. A wrong PIN fails the login with CKR_GENERAL_ERROR (the emulation's answer), not
// CKR_PIN_INCORRECT.
//
// The card goes into a reader pcscd already shows empty, as a card holder puts it in; or, with
// InReaderAtStart, it is in the reader when pcscd starts (as on a desktop where pcscd starts on
// first use): pcscd then counts no card event in that reader until the card goes.
//
// An OpenScCard sets PCSCLITE_CSOCK_NAME for the process (child processes inherit it) and
// restores it when it goes. The PC/SC client library keeps the first socket name it reads, so
// there is one OpenScCard per test process, made before anything talks to PC/SC.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

class OpenScCard {
 public:
  // What this machine lacks for the card (a program, the reader driver, the module), named with
  // its Debian package; empty when nothing is missing.
  static std::string Missing();
  // OpenSC's PKCS#11 module.
  static std::string Module();

  enum class Start { IntoEmptyReader, InReaderAtStart };

  // Puts the holder's certificate and key on a card with this PIN (4 to 8 characters) and the card
  // into the reader; returns when OpenSC shows its token. Throws std::runtime_error, with what
  // pcscd and the card said, when it does not come up.
  OpenScCard(const PkiCert& holder, const std::string& pin, Start start = Start::IntoEmptyReader);
  ~OpenScCard();
  OpenScCard(const OpenScCard&) = delete;
  OpenScCard& operator=(const OpenScCard&) = delete;

  // Takes the card out (stops the card's process by its id) and returns when pcscd saw it go and
  // OpenSC shows no token; puts it back (starts it again) and returns when pcscd saw it come and
  // OpenSC shows the token. Each throws std::runtime_error when they do not follow within 20 s.
  void TakeOut();
  void PutBack();
  // Stops pcscd by its id and starts it again with the card in the reader (as a desktop's pcscd
  // restarts under a card that stays in), and returns when a fresh OpenSC shows the token; a
  // process that keeps OpenSC's module initialised meanwhile talks to a pcscd that is gone.
  // meanwhile, when given, runs while pcscd is stopped. Throws std::runtime_error when the token
  // does not come back within 20 s.
  void RestartPcscd(const std::function<void()>& meanwhile = {});
  // Whether OpenSC shows the token now (pkcs11-tool --list-slots).
  bool Present() const;
  // How often pcscd saw a card come into or go out of the card's reader (0 for a card that was in
  // when pcscd started and stayed); -1 when pcscd does not answer.
  static long CardEvents();

  // pkcs11-tool --module <OpenSC> args; "--pin", "env:JVO_OPENSC_PIN" passes the PIN.
  CommandResult Tool(const std::vector<std::string>& args) const;
  // What pcscd and the card's process wrote so far.
  std::string Log() const;

 private:
  struct ReaderView {
    bool read = false;  // pcscd answered
    bool present = false;
    unsigned events = 0;  // the cards pcscd saw come or go in the reader
  };
  static ReaderView Reader();
  // early: the card started before pcscd, in at its first look.
  void StartCard(bool early = false);
  void StartPcscd();
  // Until OpenSC shows the token (or none) and, given the view before, pcscd's view changed.
  void WaitFor(bool present, const ReaderView* before);

  TempDir m_dir;
  std::string m_pin;
  int m_port = 0;
  Server m_pcscd;
  Server m_card;
  ScopedEnv m_env;
};

}  // namespace jvo_testkit
