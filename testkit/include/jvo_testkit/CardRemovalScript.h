// What a PKCS#11 module answers around a card taken out and put back, step by step, and what
// OpenSC's module answers over a card in a PC/SC reader. The same calls are made on OpenSC's
// module over the virtual card (opensc_tests) and on the card-module stand-in as OpenSC's module
// (testkit_tests): both must answer as OpenScRemovalAnswers() says, so that tests over the
// stand-in meet the card as a card holder's desktop shows it.
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <vector>

namespace jvo_testkit {

// Takes the card out of the reader, puts it back (neither asks the module anything).
struct CardHand {
  std::function<void()> takeOut;
  std::function<void()> putBack;
};

// "step: answer" lines, e.g. "login on a session opened before: CKR_DEVICE_REMOVED". The module
// is initialised; its first slot with a token holds a certificate and its RSA private key (one
// CKA_ID), the user PIN is pin, and the card is logged out.
std::vector<std::string> CardRemovalAnswers(CK_FUNCTION_LIST* module, const std::string& pin,
                                            const CardHand& hand);
std::vector<std::string> OpenScRemovalAnswers();

}  // namespace jvo_testkit
