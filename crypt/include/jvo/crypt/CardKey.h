// Private keys on the card as OpenSSL keys: an RSA or EC key whose public half is read from the
// card and whose private operation the card makes, through the token library's Slot::Sign on the
// library's module (X509Pkcs11Store::m_pModule): PKCS#1 v1.5 signatures (CKM_RSA_PKCS over the
// DigestInfo OpenSSL builds) and ECDSA (CKM_ECDSA over the digest). A key that asks for the PIN
// before each signature (CKA_ALWAYS_AUTHENTICATE) gets its context-specific login there, through
// the PIN-dialog library's callbacks or the PIN pad, and only on the token it was found on. OpenSSL
// 3.0 signs with such a key (its own RSA_METHOD and EC_KEY_METHOD) on its legacy road, as CMS,
// PKCS#10 and every other signer of the library call it. No other operation (decryption, key
// agreement, raw RSA) is made with it.
//
// Every card call runs under the card lock (JVOPKCS11Lib::CardLock). A key used once the module
// it was found through was stopped (JVOCrypt2_UninitializePkcs11) fails to sign.
#pragma once

#include <openssl/types.h>

#include <vector>

#include "jvo/pkcs11/Slot.h"

namespace JVOCrypt2Lib {

class CardKey {
 public:
  // The private key with this CKA_ID in the slot (of the library's module), whose session sees
  // it (the user is logged in); the caller frees it. With certificateKey (the public key of the
  // certificate it is loaded for), the key is the one whose public half is that key's (an RSA
  // modulus, an EC curve and the point when the card gives it with the key); without it, when
  // several keys have the CKA_ID, the card's certificate with that CKA_ID says which. Its
  // signatures go to the token it was found on only. Raises the token library's exceptions of the
  // card calls, CRYPT_SIGNER_KEY_UNUSABLE when the slot holds no RSA or EC private key with that
  // CKA_ID (or none of the certificate), and CRYPT_PRIVATE_KEY_UNREADABLE for one whose public
  // half the card does not give, that may not sign (CKA_SIGN false), or whose signature the
  // module does not make (no CKM_RSA_PKCS, CKM_ECDSA).
  static EVP_PKEY* Load(JVOPKCS11Lib::Slot* slot, const std::vector<unsigned char>& id,
                        const EVP_PKEY* certificateKey = nullptr);
  // Whether the OpenSSL key is a card key.
  static bool Is(const EVP_PKEY* key);
  // For an OpenSSL error code (ERR_peek_error()) that a card key's failed signature queued, the
  // crypto library's code of what ended it: CRYPT_USER_ABORTED, CRYPT_WRONG_PIN or
  // CRYPT_PIN_BLOCKED when the holder cancelled, or the card refused, its context-specific login;
  // CRYPT_CARD_NOT_INSERTED when the card, or the device behind the module, went (the token
  // library's PKCS11Exception::CardGone, a session gone, the module started again since the key
  // was found) or another card is in the slot (nothing reaches that one);
  // CRYPT_PRIVATE_KEY_UNREADABLE when the key may not sign or the module cannot make its
  // signature; CRYPT_SIGNING_ERROR for any other failure. 0 for any other error.
  static int Failure(unsigned long error);
  // Failure's answer when it says more than a signing error: the holder's answer, another card in
  // the slot or the card gone, also during the signature (CRYPT_CARD_NOT_INSERTED), another
  // program holding the card (CRYPT_CARD_IN_USE), the card's service busy
  // (CRYPT_CARD_SERVICE_BUSY), a key that may not sign; else 0.
  static int Verdict(unsigned long error);
  // Failure's answer when it is the holder's (cancelled, a wrong or a blocked PIN), else 0.
  static int Refusal(unsigned long error);
};

}  // namespace JVOCrypt2Lib
