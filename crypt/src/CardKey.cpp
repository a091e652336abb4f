// Card keys as OpenSSL keys with an RSA_METHOD and an EC_KEY_METHOD of the library's own, whose
// private operation is the token library's Slot::Sign. OpenSSL 3.0 takes a key with a method of
// its own down its legacy road (EVP_PKEY_METHOD of the key type), where RSA_sign and ECDSA_sign
// call the method (the road of engine keys), so that CMS, PKCS#10 and every other signer sign
// with these keys unchanged. The method interfaces are deprecated in OpenSSL 3: this
// file is built with OPENSSL_SUPPRESS_DEPRECATED.
#include "jvo/crypt/CardKey.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CardLogin.h"
#include "CardRefusal.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/PKCS11Module.h"

namespace JVOCrypt2Lib {

namespace {

using JVOClassLib::Owned;
using JVOPKCS11Lib::PKCS11Exception;
using Values = std::map<CK_ATTRIBUTE_TYPE, std::vector<unsigned char>>;

// What a card key signs with: its slot and handle on the module it was found through, whether it
// asks for the PIN before each signature, and the token it lies on. Shared by the OpenSSL key
// objects that copy it (ex_data duplication), freed with the last.
struct Context {
  std::atomic<int> references{1};
  unsigned long modules = 0;  // X509Pkcs11Store::ModulesReleased() when it was found
  unsigned long restarts = 0;  // PKCS11Module::Restarts() when it was found
  CK_SLOT_ID slot = 0;
  JVOPKCS11Lib::PrivateKey object;  // handle, alwaysAuthenticate, CKA_ID and key type
  bool hasToken = false;
  JVOPKCS11Lib::TokenIdentity token;
  CK_ULONG signatureLength = 0;  // the modulus, or the two halves of an ECDSA signature

  void Release() {
    if (--references == 0) delete this;
  }
};

void FreeContext(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  if (data) static_cast<Context*>(data)->Release();
}

// A copy of the key object (EC_KEY_dup) shares the context.
int DupContext(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** data, int, long, void*) {
  if (data && *data) ++static_cast<Context*>(*data)->references;
  return 1;
}

int RsaIndex() {
  static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_RSA, 0, nullptr, nullptr, DupContext, FreeContext);
  return index;
}

int EcIndex() {
  static const int index =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EC_KEY, 0, nullptr, nullptr, DupContext, FreeContext);
  return index;
}

// The library's number as an error code holds it: its low eight bits.
int Packed(int library) { return ERR_GET_LIB(ERR_PACK(library, 0, 0)); }

// The error library of card key failures in OpenSSL's queue; its reasons are the crypto
// library's codes. OpenSSL hands out numbers without end but keeps eight bits of one in a code,
// and other code of the process may take many (tpm2-tss one for each library context it makes,
// under tpm2-pkcs11's card calls): the number is the one a code holds, and one whose eight bits
// fall on OpenSSL's own libraries, below the users' range, is passed over.
int ErrorLibrary() {
  static const int library = [] {
    int number = Packed(ERR_get_next_error_library());
    for (int passed = 0; number < ERR_LIB_USER && passed < ERR_LIB_USER; ++passed)
      number = Packed(ERR_get_next_error_library());
    static ERR_STRING_DATA names[] = {{0, "card key"}, {0, nullptr}};
    names[0].error = ERR_PACK(number, 0, 0);
    ERR_load_strings(number, names);
    return number;
  }();
  return library;
}

void RaiseFailure(int code) { ERR_raise(ErrorLibrary(), code); }

// The reason of a signature refused before it started because another card is in the slot than
// the key's: CRYPT_CARD_NOT_INSERTED to callers, told apart from a card gone during a signature.
constexpr int kOtherCardReason = 1000 + CRYPT_CARD_NOT_INSERTED;

bool IsOtherCard(const PKCS11Exception& e) {
  const std::string function = e.function.c_str();
  return e.code == JVOPKCS11Lib::PKCS11_TOKEN_NOT_RECOGNIZED && (function == "Slot::Sign" || function == "Slot::Login");
}

// The crypto library's code for a token library failure of a signature.
int SigningFailure(const PKCS11Exception& e) {
  const std::string function = e.function.c_str();
  if (function == "C_Login" || function == "Slot::Login") {
    if (const int refusal = LoginRefusal(e.code)) return refusal;
  }
  // Another card in the slot than the key's: its card is gone.
  if (e.code == JVOPKCS11Lib::PKCS11_TOKEN_NOT_RECOGNIZED) return CRYPT_CARD_NOT_INSERTED;
  if (e.code == JVOPKCS11Lib::PKCS11_CARD_IN_USE) return CRYPT_CARD_IN_USE;
  if (e.code == JVOPKCS11Lib::PKCS11_SERVICE_BUSY) return CRYPT_CARD_SERVICE_BUSY;
  // The key may not sign, or not by the mechanism it needs.
  for (CK_RV refused : {CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_MECHANISM_INVALID, CKR_KEY_TYPE_INCONSISTENT})
    if (e.code == PKCS11Exception::ConvertCryptokiErrorCode(refused)) return CRYPT_PRIVATE_KEY_UNREADABLE;
  // The card, or the device behind the module, went.
  if (PKCS11Exception::CardGone(e.code)) return CRYPT_CARD_NOT_INSERTED;
  for (CK_RV gone : {CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED})
    if (e.code == PKCS11Exception::ConvertCryptokiErrorCode(gone)) return CRYPT_CARD_NOT_INSERTED;
  return CRYPT_SIGNING_ERROR;
}

// The card's signature over data with the mechanism; false, with the failure queued, when none is
// made.
bool SignOnCard(Context& key, CK_MECHANISM_TYPE mechanism, const unsigned char* data, size_t size,
                JVOPKCS11Lib::PKCS11Array<unsigned char>& signature) {
  try {
    JVOPKCS11Lib::CardLock::Scope card;
    JVOPKCS11Lib::PKCS11Module* module = X509Pkcs11Store::m_pModule;
    // The module it was found through was stopped, or finalised and started again, since: the
    // handle means nothing now (it may name another key).
    if (!module || X509Pkcs11Store::ModulesReleased() != key.modules ||
        JVOPKCS11Lib::PKCS11Module::Restarts() != key.restarts) {
      RaiseFailure(CRYPT_CARD_NOT_INSERTED);
      return false;
    }
    JVOPKCS11Lib::Slot* slot = module->GetSlot(key.slot);
    if (!slot) {
      RaiseFailure(CRYPT_CARD_NOT_INSERTED);
      return false;
    }
    // The context-specific login asks through the PIN-dialog library, as the store's login.
    DialogCallbacks callbacks(static_cast<const JVO_PINDialogTable*>(Pkcs11Engine::GetEnginePinCb()));
    signature = slot->Sign(static_cast<JVOPKCS11Lib::MechanismType::Type>(mechanism), &key.object,
                           JVOPKCS11Lib::PKCS11Array<unsigned char>(data, size), nullptr,
                           key.hasToken ? &key.token : nullptr, key.signatureLength);
    return true;
  } catch (const PKCS11Exception& e) {
    RaiseFailure(IsOtherCard(e) ? kOtherCardReason : SigningFailure(e));
  } catch (const std::bad_alloc&) {
    RaiseFailure(CRYPT_OUT_OF_MEMORY);
  } catch (...) {
    RaiseFailure(CRYPT_SIGNING_ERROR);
  }
  return false;
}

// RSA: PKCS#1 v1.5 only (OpenSSL hands over the DigestInfo it encoded); PSS and raw RSA, which would
// need the card's raw private operation, and decryption are refused.
int RsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  auto* key = static_cast<Context*>(RSA_get_ex_data(rsa, RsaIndex()));
  if (!key || padding != RSA_PKCS1_PADDING || length <= 0) {
    RaiseFailure(CRYPT_ALGORITHM_NOT_SUPPORTED);
    return -1;
  }
  JVOPKCS11Lib::PKCS11Array<unsigned char> signature;
  if (!SignOnCard(*key, CKM_RSA_PKCS, from, static_cast<size_t>(length), signature)) return -1;
  const size_t size = static_cast<size_t>(RSA_size(rsa));
  if (signature.GetSize() == 0 || signature.GetSize() > size) {
    RaiseFailure(CRYPT_SIGNING_ERROR);
    return -1;
  }
  // The full length of the modulus, as OpenSSL's own signatures are.
  const size_t pad = size - signature.GetSize();
  std::fill(to, to + pad, 0);
  std::copy(signature.GetData(), signature.GetData() + signature.GetSize(), to + pad);
  return static_cast<int>(size);
}

int RsaRefused(int, const unsigned char*, unsigned char*, RSA*, int) {
  RaiseFailure(CRYPT_ALGORITHM_NOT_SUPPORTED);
  return -1;
}

const RSA_METHOD* RsaMethod() {
  static const RSA_METHOD* const method = [] {
    RSA_METHOD* made = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (made && (!RSA_meth_set1_name(made, "card key") || !RSA_meth_set_priv_enc(made, RsaPrivateEncrypt) ||
                 !RSA_meth_set_priv_dec(made, RsaRefused) ||
                 !RSA_meth_set_flags(made, RSA_meth_get_flags(made) | RSA_FLAG_EXT_PKEY))) {
      RSA_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

// ECDSA: the card signs the digest (CKM_ECDSA) and answers r || s, each as long as the order.
ECDSA_SIG* EcSignSig(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*, EC_KEY* ec) {
  auto* key = static_cast<Context*>(EC_KEY_get_ex_data(ec, EcIndex()));
  if (!key || length <= 0) {
    RaiseFailure(CRYPT_ALGORITHM_NOT_SUPPORTED);
    return nullptr;
  }
  JVOPKCS11Lib::PKCS11Array<unsigned char> signature;
  if (!SignOnCard(*key, CKM_ECDSA, digest, static_cast<size_t>(length), signature)) return nullptr;
  const size_t half = signature.GetSize() / 2;
  if (half == 0 || signature.GetSize() % 2 != 0) {
    RaiseFailure(CRYPT_SIGNING_ERROR);
    return nullptr;
  }
  Owned<ECDSA_SIG, ECDSA_SIG_free> made(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.GetData(), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(signature.GetData() + half, static_cast<int>(half), nullptr);
  if (!made || !r || !s || !ECDSA_SIG_set0(made.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    RaiseFailure(CRYPT_OUT_OF_MEMORY);
    return nullptr;
  }
  return made.release();
}

int EcSign(int, const unsigned char* digest, int length, unsigned char* out, unsigned int* outLength,
           const BIGNUM* kinv, const BIGNUM* r, EC_KEY* ec) {
  Owned<ECDSA_SIG, ECDSA_SIG_free> signature(EcSignSig(digest, length, kinv, r, ec));
  if (!signature) return 0;
  // out has room for ECDSA_size(ec) bytes, the longest DER signature of the curve.
  unsigned char* p = out;
  const int written = i2d_ECDSA_SIG(signature.get(), out ? &p : nullptr);
  if (written <= 0) {
    RaiseFailure(CRYPT_SIGNING_ERROR);
    return 0;
  }
  *outLength = static_cast<unsigned int>(written);
  return 1;
}

int EcComputeKeyRefused(unsigned char**, size_t*, const EC_POINT*, const EC_KEY*) {
  RaiseFailure(CRYPT_ALGORITHM_NOT_SUPPORTED);
  return 0;
}

const EC_KEY_METHOD* EcMethod() {
  static const EC_KEY_METHOD* const method = [] {
    EC_KEY_METHOD* made = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    if (!made) return static_cast<EC_KEY_METHOD*>(nullptr);
    EC_KEY_METHOD_set_sign(made, EcSign, nullptr, EcSignSig);
    EC_KEY_METHOD_set_compute_key(made, EcComputeKeyRefused);
    return made;
  }();
  return method;
}

[[noreturn]] void Unreadable() { CryptException::Throw(CRYPT_PRIVATE_KEY_UNREADABLE, nullptr); }

BIGNUM* Number(const std::vector<unsigned char>& bytes) {
  BIGNUM* n = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
  if (!n) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  return n;
}

EVP_PKEY* RsaKey(const Values& values, Context*& context) {
  const auto n = values.find(CKA_MODULUS), e = values.find(CKA_PUBLIC_EXPONENT);
  if (n == values.end() || e == values.end() || n->second.empty() || e->second.empty()) Unreadable();
  const RSA_METHOD* method = RsaMethod();
  Owned<RSA, RSA_free> rsa(RSA_new());
  if (!method || !rsa || !RSA_set_method(rsa.get(), method)) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  BIGNUM* modulus = Number(n->second);
  BIGNUM* exponent = BN_bin2bn(e->second.data(), static_cast<int>(e->second.size()), nullptr);
  if (!exponent || !RSA_set0_key(rsa.get(), modulus, exponent, nullptr)) {
    BN_free(modulus);
    BN_free(exponent);
    CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  }
  context->signatureLength = static_cast<CK_ULONG>(RSA_size(rsa.get()));
  if (!RSA_set_ex_data(rsa.get(), RsaIndex(), context)) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  context = nullptr;  // the RSA object's now
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_assign_RSA(key.get(), rsa.get())) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  rsa.release();
  return key.release();
}

// The octets of an EC point as PKCS #11 gives CKA_EC_POINT: a DER OCTET STRING, or (some
// modules) the point itself.
std::vector<unsigned char> PointOctets(const std::vector<unsigned char>& value) {
  const unsigned char* p = value.data();
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> wrapped(d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(value.size())));
  ERR_clear_error();
  if (wrapped && p == value.data() + value.size()) {
    const unsigned char* data = ASN1_STRING_get0_data(wrapped.get());
    return std::vector<unsigned char>(data, data + ASN1_STRING_length(wrapped.get()));
  }
  return value;
}

// The EC point of the key with this CKA_ID: the public key's, else the certificate's.
std::vector<unsigned char> EcPoint(JVOPKCS11Lib::Slot* slot, const std::vector<unsigned char>& id) {
  using namespace JVOPKCS11Lib;
  ByteArrayAttribute idAttribute(CKA_ID, PKCS11Array<unsigned char>(id.data(), id.size()));
  for (ObjectClass::Class objectClass : {ObjectClass::PublicKey, ObjectClass::Certificate}) {
    EnumAttribute<ObjectClass::Class> classAttribute(CKA_CLASS, objectClass);
    PKCS11Vector<AttributeBase const*> search;
    search.Add(&classAttribute);
    search.Add(&idAttribute);
    const CK_OBJECT_HANDLE handle = slot->FindFirstObject(search);
    if (handle == CK_INVALID_HANDLE) continue;
    if (objectClass == ObjectClass::PublicKey) {
      const Values point = slot->ReadAttributes(handle, {CKA_EC_POINT});
      const auto found = point.find(CKA_EC_POINT);
      if (found != point.end() && !found->second.empty()) return PointOctets(found->second);
      continue;
    }
    const Values value = slot->ReadAttributes(handle, {CKA_VALUE});
    const auto der = value.find(CKA_VALUE);
    if (der == value.end()) continue;
    const unsigned char* p = der->second.data();
    Owned<X509, X509_free> certificate(d2i_X509(nullptr, &p, static_cast<long>(der->second.size())));
    const EVP_PKEY* publicKey = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    size_t length = 0;
    if (publicKey && EVP_PKEY_get_octet_string_param(publicKey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length)) {
      std::vector<unsigned char> octets(length);
      if (EVP_PKEY_get_octet_string_param(publicKey, OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size(), &length)) {
        octets.resize(length);
        return octets;
      }
    }
    ERR_clear_error();
  }
  return {};
}

// The octets of the public point of an EC key OpenSSL holds (empty when it has none).
std::vector<unsigned char> CardKeyPublicOctets(const EVP_PKEY* key) {
  size_t length = 0;
  if (key && EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length)) {
    std::vector<unsigned char> octets(length);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size(), &length)) {
      octets.resize(length);
      return octets;
    }
  }
  ERR_clear_error();
  return {};
}

EVP_PKEY* EcKey(JVOPKCS11Lib::Slot* slot, const std::vector<unsigned char>& id, const Values& values,
                const EVP_PKEY* certificateKey, Context*& context) {
  const auto parameters = values.find(CKA_EC_PARAMS);
  if (parameters == values.end() || parameters->second.empty()) Unreadable();
  const unsigned char* p = parameters->second.data();
  Owned<EC_GROUP, EC_GROUP_free> group(d2i_ECPKParameters(nullptr, &p, static_cast<long>(parameters->second.size())));
  if (!group) {
    ERR_clear_error();
    Unreadable();
  }
  // The key's own point when the module gives it, else the certificate's it was matched with,
  // else the public key's or certificate's under the CKA_ID.
  const auto own = values.find(CKA_EC_POINT);
  const std::vector<unsigned char> octets = own != values.end() && !own->second.empty() ? PointOctets(own->second)
                                            : certificateKey ? CardKeyPublicOctets(certificateKey)
                                                             : EcPoint(slot, id);
  Owned<EC_POINT, EC_POINT_free> point(EC_POINT_new(group.get()));
  if (!point) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  if (octets.empty() || !EC_POINT_oct2point(group.get(), point.get(), octets.data(), octets.size(), nullptr)) {
    ERR_clear_error();
    Unreadable();
  }
  const EC_KEY_METHOD* method = EcMethod();
  Owned<EC_KEY, EC_KEY_free> ec(EC_KEY_new());
  if (!method || !ec || !EC_KEY_set_method(ec.get(), method) || !EC_KEY_set_group(ec.get(), group.get()) ||
      !EC_KEY_set_public_key(ec.get(), point.get())) {
    ERR_clear_error();
    Unreadable();
  }
  context->signatureLength = static_cast<CK_ULONG>(2 * ((EC_GROUP_order_bits(group.get()) + 7) / 8));
  if (!EC_KEY_set_ex_data(ec.get(), EcIndex(), context)) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  context = nullptr;  // the EC_KEY's now
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new());
  if (!key || !EVP_PKEY_assign_EC_KEY(key.get(), ec.get())) CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  ec.release();
  return key.release();
}

// The public key of the card's certificate under the CKA_ID (null when there is none).
EVP_PKEY* CardKeyCertificateKey(JVOPKCS11Lib::Slot* slot, const std::vector<unsigned char>& id) {
  using namespace JVOPKCS11Lib;
  ByteArrayAttribute idAttribute(CKA_ID, PKCS11Array<unsigned char>(id.data(), id.size()));
  EnumAttribute<ObjectClass::Class> classAttribute(CKA_CLASS, ObjectClass::Certificate);
  PKCS11Vector<AttributeBase const*> search;
  search.Add(&classAttribute);
  search.Add(&idAttribute);
  const CK_OBJECT_HANDLE handle = slot->FindFirstObject(search);
  if (handle == CK_INVALID_HANDLE) return nullptr;
  const Values value = slot->ReadAttributes(handle, {CKA_VALUE});
  const auto der = value.find(CKA_VALUE);
  if (der == value.end()) return nullptr;
  const unsigned char* p = der->second.data();
  Owned<X509, X509_free> certificate(d2i_X509(nullptr, &p, static_cast<long>(der->second.size())));
  EVP_PKEY* key = certificate ? X509_get_pubkey(certificate.get()) : nullptr;
  ERR_clear_error();
  return key;
}

// Whether the public half the card gives of a key is that of the certificate's key: 2 it is (an
// RSA key's modulus, an EC key's point), 1 perhaps (an EC key of its curve, whose point the card
// gives with its public key only), 0 it is not.
int CardKeyMatches(CK_KEY_TYPE type, const Values& values, const EVP_PKEY* certificateKey) {
  if (type == CKK_RSA) {
    const auto n = values.find(CKA_MODULUS);
    BIGNUM* expected = nullptr;
    if (n == values.end() || EVP_PKEY_get_base_id(certificateKey) != EVP_PKEY_RSA ||
        !EVP_PKEY_get_bn_param(certificateKey, OSSL_PKEY_PARAM_RSA_N, &expected)) {
      ERR_clear_error();
      return 0;
    }
    Owned<BIGNUM, BN_free> wanted(expected);
    Owned<BIGNUM, BN_free> modulus(BN_bin2bn(n->second.data(), static_cast<int>(n->second.size()), nullptr));
    return modulus && BN_cmp(modulus.get(), wanted.get()) == 0 ? 2 : 0;
  }
  const EC_KEY* ec = EVP_PKEY_get_base_id(certificateKey) == EVP_PKEY_EC ? EVP_PKEY_get0_EC_KEY(certificateKey) : nullptr;
  const auto parameters = values.find(CKA_EC_PARAMS);
  if (!ec || parameters == values.end()) {
    ERR_clear_error();
    return 0;
  }
  const unsigned char* p = parameters->second.data();
  Owned<EC_GROUP, EC_GROUP_free> group(d2i_ECPKParameters(nullptr, &p, static_cast<long>(parameters->second.size())));
  const EC_GROUP* wanted = EC_KEY_get0_group(ec);
  if (!group || !wanted || EC_GROUP_cmp(group.get(), wanted, nullptr) != 0) {
    ERR_clear_error();
    return 0;
  }
  // Without its point (most modules give it with the public key only) a key of the curve may be it.
  const auto point = values.find(CKA_EC_POINT);
  if (point == values.end() || point->second.empty()) return 1;
  const std::vector<unsigned char> octets = PointOctets(point->second);
  Owned<EC_POINT, EC_POINT_free> own(EC_POINT_new(group.get()));
  const bool same = own && EC_POINT_oct2point(group.get(), own.get(), octets.data(), octets.size(), nullptr) &&
                    EC_POINT_cmp(group.get(), own.get(), EC_KEY_get0_public_key(ec), nullptr) == 0;
  ERR_clear_error();
  return same ? 2 : 0;
}

// Whether an EC key's signature verifies with the certificate's key: a test signature over a
// digest, for keys of one curve under one CKA_ID whose points the card does not give.
bool CardKeySignsAs(JVOPKCS11Lib::Slot* slot, CK_OBJECT_HANDLE handle, const JVOPKCS11Lib::TokenIdentity* token,
                    const EVP_PKEY* certificateKey) {
  using namespace JVOPKCS11Lib;
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(certificateKey);
  const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
  if (!group) return false;
  static const char kText[] = "whose key is this";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!EVP_Digest(kText, sizeof kText - 1, digest, &digestLength, EVP_sha256(), nullptr)) {
    ERR_clear_error();
    return false;
  }
  PrivateKey object;
  object.handle = handle;
  object.alwaysAuthenticate.SetValue(0);
  const CK_ULONG half = static_cast<CK_ULONG>((EC_GROUP_order_bits(group) + 7) / 8);
  const PKCS11Array<unsigned char> signature =
      slot->Sign(MechanismType::Ecdsa, &object, PKCS11Array<unsigned char>(digest, digestLength), nullptr, token, 2 * half);
  if (signature.GetSize() != 2 * half) return false;
  Owned<ECDSA_SIG, ECDSA_SIG_free> made(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.GetData(), static_cast<int>(half), nullptr);
  BIGNUM* sv = BN_bin2bn(signature.GetData() + half, static_cast<int>(half), nullptr);
  if (!made || !r || !sv || !ECDSA_SIG_set0(made.get(), r, sv)) {
    BN_free(r);
    BN_free(sv);
    CryptException::Throw(CRYPT_OUT_OF_MEMORY, nullptr);
  }
  const bool verified = ECDSA_do_verify(digest, static_cast<int>(digestLength), made.get(), const_cast<EC_KEY*>(ec)) == 1;
  ERR_clear_error();
  return verified;
}

}  // namespace

EVP_PKEY* CardKey::Load(JVOPKCS11Lib::Slot* slot, const std::vector<unsigned char>& id,
                        const EVP_PKEY* certificateKey) {
  using namespace JVOPKCS11Lib;
  if (!slot) CryptException::Throw(CRYPT_INVALID_PARAMETER, nullptr);
  CardLock::Scope card;
  // The card the key is found on: its signatures go to no other.
  TokenIdentity token;
  const bool hasToken = slot->HasInitializedToken(&token);
  EnumAttribute<ObjectClass::Class> classAttribute(CKA_CLASS, ObjectClass::PrivateKey);
  ByteArrayAttribute idAttribute(CKA_ID, PKCS11Array<unsigned char>(id.data(), id.size()));
  PKCS11Vector<AttributeBase const*> search;
  search.Add(&classAttribute);
  search.Add(&idAttribute);
  // Several keys under the CKA_ID: the one whose public half is the certificate's.
  std::vector<CK_OBJECT_HANDLE> handles = slot->FindObjectHandles(search);
  // A card busy with another program may answer a search short: once more before there is none.
  if (handles.empty()) handles = slot->FindObjectHandles(search);
  if (handles.empty()) CryptException::Throw(CRYPT_SIGNER_KEY_UNUSABLE, nullptr);
  // The public key the key must have: the caller's certificate's, else (several keys) that of
  // the card's certificate under the CKA_ID.
  Owned<EVP_PKEY, EVP_PKEY_free> cardCertificateKey;
  if (!certificateKey && handles.size() > 1) {
    cardCertificateKey.reset(CardKeyCertificateKey(slot, id));
    certificateKey = cardCertificateKey.get();
  }
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  CK_KEY_TYPE keyType = 0;
  Values values;
  // EC keys of the certificate's curve whose points the card does not give.
  std::vector<std::pair<CK_OBJECT_HANDLE, Values>> perhaps;
  for (CK_OBJECT_HANDLE candidate : handles) {
    // An RSA key's whole public half, how it signs and whether it may, in one card call; an EC
    // key's curve and (when the module gives it) point in a second.
    Values read = slot->ReadAttributes(
        candidate, {CKA_KEY_TYPE, CKA_ALWAYS_AUTHENTICATE, CKA_SIGN, CKA_MODULUS, CKA_PUBLIC_EXPONENT});
    const auto type = read.find(CKA_KEY_TYPE);
    if (type == read.end() || type->second.size() != sizeof(CK_KEY_TYPE)) Unreadable();
    CK_KEY_TYPE candidateType = 0;
    std::copy(type->second.begin(), type->second.end(), reinterpret_cast<unsigned char*>(&candidateType));
    // A key of another kind is no signing key of this system: as if there were none.
    if (candidateType != CKK_RSA && candidateType != CKK_EC) continue;
    if (candidateType == CKK_EC) {
      const Values curve = slot->ReadAttributes(candidate, {CKA_EC_PARAMS, CKA_EC_POINT});
      read.insert(curve.begin(), curve.end());
    }
    const int matches = certificateKey ? CardKeyMatches(candidateType, read, certificateKey) : 2;
    if (matches == 0) continue;
    if (matches == 1) {
      perhaps.emplace_back(candidate, std::move(read));
      continue;
    }
    handle = candidate;
    keyType = candidateType;
    values = std::move(read);
    break;
  }
  if (handle == CK_INVALID_HANDLE && !perhaps.empty()) {
    // One of them: it. Several: the one whose test signature the certificate's key verifies (a
    // key that asks for the PIN before each signature is not tried, but taken when none is
    // found); a key that may not sign, or a module without ECDSA, is told below.
    size_t chosen = 0;
    if (perhaps.size() > 1 && slot->CanSign(MechanismType::Ecdsa)) {
      chosen = perhaps.size();
      size_t untried = perhaps.size();
      for (size_t i = 0; i < perhaps.size() && chosen == perhaps.size(); ++i) {
        const Values& v = perhaps[i].second;
        const auto always = v.find(CKA_ALWAYS_AUTHENTICATE), sign = v.find(CKA_SIGN);
        if ((always != v.end() && always->second.size() == sizeof(CK_BBOOL) && always->second[0] == CK_TRUE) ||
            (sign != v.end() && sign->second.size() == sizeof(CK_BBOOL) && sign->second[0] == CK_FALSE)) {
          if (untried == perhaps.size()) untried = i;
          continue;
        }
        if (CardKeySignsAs(slot, perhaps[i].first, hasToken ? &token : nullptr, certificateKey)) chosen = i;
      }
      if (chosen == perhaps.size()) chosen = untried;
    }
    if (chosen < perhaps.size()) {
      handle = perhaps[chosen].first;
      keyType = CKK_EC;
      values = std::move(perhaps[chosen].second);
    }
  }
  // No key of the certificate under its CKA_ID.
  if (handle == CK_INVALID_HANDLE) CryptException::Throw(CRYPT_SIGNER_KEY_UNUSABLE, nullptr);
  // A key that may not sign, or a module that cannot make its signature: unusable.
  const auto sign = values.find(CKA_SIGN);
  if (sign != values.end() && sign->second.size() == sizeof(CK_BBOOL) && sign->second[0] == CK_FALSE) Unreadable();
  if (!slot->CanSign(keyType == CKK_RSA ? MechanismType::RsaPkcs : MechanismType::Ecdsa)) Unreadable();
  std::unique_ptr<Context> made(new Context);
  made->modules = X509Pkcs11Store::ModulesReleased();
  made->restarts = JVOPKCS11Lib::PKCS11Module::Restarts();
  made->slot = slot->GetSlotID();
  made->object.handle = handle;
  // What finds the key again should its handle go with a new start of the module.
  made->object.id.SetValue(PKCS11Array<unsigned char>(id.data(), id.size()));
  made->object.keyType.SetValue(static_cast<KeyType::Type>(keyType));
  // A module that does not know the attribute (before PKCS #11 2.20) has no such keys.
  const auto always = values.find(CKA_ALWAYS_AUTHENTICATE);
  made->object.alwaysAuthenticate.SetValue(always != values.end() && always->second.size() == sizeof(CK_BBOOL) &&
                                           always->second[0] == CK_TRUE);
  made->hasToken = hasToken;
  made->token = token;
  Context* context = made.release();
  try {
    EVP_PKEY* key = keyType == CKK_RSA ? RsaKey(values, context) : EcKey(slot, id, values, certificateKey, context);
    ERR_clear_error();
    return key;
  } catch (...) {
    if (context) context->Release();
    throw;
  }
}

bool CardKey::Is(const EVP_PKEY* key) {
  if (!key) return false;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      const RSA* rsa = EVP_PKEY_get0_RSA(key);
      return rsa && RSA_get_method(rsa) == RsaMethod();
    }
    case EVP_PKEY_EC: {
      const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
      return ec && EC_KEY_get_method(ec) == EcMethod();
    }
    default:
      return false;
  }
}

int CardKey::Failure(unsigned long error) {
  if (error == 0 || ERR_SYSTEM_ERROR(error) || ERR_GET_LIB(error) != ErrorLibrary()) return 0;
  const int reason = ERR_GET_REASON(error);
  return reason == kOtherCardReason ? CRYPT_CARD_NOT_INSERTED : reason;
}

int CardKey::Verdict(unsigned long error) {
  if (const int refusal = Refusal(error)) return refusal;
  // Another card in the slot, or the card (or the device behind the module) gone during the
  // signature: the card-gone code, as a card missing before the signature has it.
  const int failure = Failure(error);
  return failure == CRYPT_PRIVATE_KEY_UNREADABLE || failure == CRYPT_CARD_NOT_INSERTED ||
                 failure == CRYPT_CARD_IN_USE || failure == CRYPT_CARD_SERVICE_BUSY
             ? failure
             : 0;
}

int CardKey::Refusal(unsigned long error) {
  const int code = Failure(error);
  return code == CRYPT_USER_ABORTED || code == CRYPT_WRONG_PIN || code == CRYPT_PIN_BLOCKED ? code : 0;
}

}  // namespace JVOCrypt2Lib
