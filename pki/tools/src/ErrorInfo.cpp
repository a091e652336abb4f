#include "jvo/pki/ErrorInfo.h"

#include <cstdarg>

#include "jvo/crypt/CryptException.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

constexpr unsigned long kMask32 = 0xFFFFFFFFUL;

// Crypto-library exception numbers (low 16 bits of a 0x8781xxxx code).
long ConvertCrypt(long number) {
  using namespace JVOCrypt2Lib;
  switch (number) {
    case 0: return PKI_OK;
    case CRYPT_INVALID_PARAMETER: return PKI_E_BAD_ARGUMENT;
    case CRYPT_OUT_OF_MEMORY: return PKI_E_NO_MEMORY;
    case CRYPT_SIGNER_CERTIFICATE_NOT_SET: return PKI_E_NO_SIGNER_CERTIFICATE;
    case CRYPT_SIGNER_KEY_UNUSABLE: return PKI_E_SIGNER_KEY;
    case CRYPT_PRIVATE_KEY_UNREADABLE: return PKI_E_SIGNER_PRIVATE_KEY;
    case CRYPT_ASN1_ENCODING_ERROR: return PKI_E_ASN1_ENCODING;
    case CRYPT_ASN1_DECODING_ERROR: return PKI_E_ASN1_DECODING;
    case CRYPT_BASE64_ENCODING_ERROR: return PKI_E_BASE64_ENCODING;
    case CRYPT_BASE64_DECODING_ERROR: return PKI_E_BASE64_DECODING;
    case CRYPT_PKCS12_DECODING_ERROR: return PKI_E_ASN1_DECODING;
    case CRYPT_ALGORITHM_NOT_SUPPORTED: return PKI_E_UNKNOWN_ALGORITHM;
    case CRYPT_INVALID_MESSAGE_FORMAT: return PKI_E_OPEN_MESSAGE;
    case CRYPT_NO_MESSAGE: return PKI_E_DATA_FORMAT;
    case CRYPT_HASH_GENERATION_ERROR: return PKI_E_MESSAGE_HASH;
    case CRYPT_CHAIN_VERIFICATION_ERROR: return PKI_E_CHAIN_VERIFICATION;
    case CRYPT_CERTIFICATE_NOT_TIME_VALID: return PKI_E_NOT_TIME_VALID;
    case CRYPT_CERTIFICATE_SIGNATURE_INVALID: return PKI_E_NOT_SIGNATURE_VALID;
    case CRYPT_ADD_SIGNER_ERROR: return PKI_E_ADD_COSIGNER;
    case CRYPT_NO_CONTENT: return PKI_E_BAD_ARGUMENT;
    case CRYPT_INVALID_SIGNATURE: return PKI_E_BAD_SIGNATURE;
    case CRYPT_SIGNING_TIME_NOT_FOUND:
    case CRYPT_SIGNING_TIME_REPEATED: return PKI_E_SIGNER_NOT_FOUND;
    case CRYPT_NO_CARD_READER: return PKI_E_NO_READER;
    case CRYPT_CARD_NOT_INSERTED: return PKI_E_NO_SMARTCARD;
    case CRYPT_CARD_IN_USE: return PKI_E_CARD_IN_USE;
    case CRYPT_CARD_SERVICE_BUSY: return PKI_E_SERVICE_BUSY;
    case CRYPT_USER_ABORTED: return PKI_E_CANCELLED;
    case CRYPT_PIN_BLOCKED: return PKI_E_PIN_BLOCKED;
    case CRYPT_WRONG_PIN: return PKI_E_WRONG_PIN;
    case CRYPT_PASSWORD_INVALID_CHARACTERS:
    case CRYPT_WRONG_PASSWORD: return PKI_E_BAD_ARGUMENT;
    case CRYPT_PKCS12_PARSING_ERROR: return PKI_E_ASN1_DECODING;
    case CRYPT_SIGNING_CERTIFICATE_NOT_FOUND:
    case CRYPT_SIGNING_CERTIFICATE_REPEATED: return PKI_E_SIGNER_NOT_FOUND;
    case CRYPT_HASH_VALUE_INCORRECT: return PKI_E_HASH_VALUE;
    case CRYPT_ADD_ATTRIBUTE_ERROR: return PKI_E_ADD_UNSIGNED_ATTRIBUTE;
    case CRYPT_NO_SIGNER: return PKI_E_NO_ORIGINAL_SIGNER;
    case CRYPT_SIGNER_CERTIFICATE_NOT_FOUND: return PKI_E_CERTIFICATE_NOT_FOUND;
    case CRYPT_SIGNATURE_VERIFICATION_ERROR: return PKI_E_SIGNATURE_VERIFICATION;
    case CRYPT_CONTENT_TYPE_NOT_FOUND:
    case CRYPT_CONTENT_TYPE_REPEATED:
    case CRYPT_CONTENT_TYPE_MISMATCH:
    case CRYPT_SIGNING_CERTIFICATE_MISMATCH: return PKI_E_SIGNER_NOT_FOUND;
    case CRYPT_CERTIFICATE_USAGE_INVALID: return PKI_E_WRONG_USAGE;
    case CRYPT_CHAIN_INCOMPLETE: return PKI_E_PARTIAL_CHAIN;
    case CRYPT_REVOCATION_STATUS_UNKNOWN: return PKI_E_REVOCATION_UNKNOWN;
    case CRYPT_UNTRUSTED_ROOT: return PKI_E_UNTRUSTED_ROOT;
    case CRYPT_CERTIFICATE_REVOKED: return PKI_E_REVOKED;
    case CRYPT_CERTIFICATE_REJECTED:
    case CRYPT_REVOCATION_CAUTION_PERIOD: return PKI_E_CHAIN_VERIFICATION;
    case CRYPT_CRL_SERVICE_ERROR:
    case CRYPT_CRL_SERVICE_UNAVAILABLE:
    case CRYPT_CRL_SERVICE_INVALID_RESPONSE:
    case CRYPT_CRL_SERVICE_TIMEOUT:
    case CRYPT_CRL_NOT_TIME_VALID:
    case CRYPT_CRL_SIGNATURE_INVALID: return PKI_E_CHAIN_VERIFICATION;
    default: return PKI_E_INTERNAL;
  }
}

// Token-library codes (low 16 bits of a 0x8783xxxx code): its own, and those of the Cryptoki
// results (500 on).
long ConvertPkcs11(long code) {
  using namespace JVOPKCS11Lib;
  // The card, or the device behind the module, gone (CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED,
  // CKR_TOKEN_NOT_PRESENT): the one code of a card that is not there.
  if (PKCS11Exception::CardGone(static_cast<int>(code))) return PKI_E_NO_SMARTCARD;
  switch (code) {
    case PKCS11_OK: return PKI_OK;
    case PKCS11_ALGORITHM_NOT_SUPPORTED: return PKI_E_UNKNOWN_ALGORITHM;
    case PKCS11_ATTRIBUTE_NOT_SET: return PKI_E_BAD_ARGUMENT;
    case PKCS11_ATTRIBUTE_WRONG_TYPE: return PKI_E_UNKNOWN_METHOD;
    case PKCS11_NOT_IMPLEMENTED: return PKI_E_NOT_SUPPORTED;
    case PKCS11_INVALID_ARGUMENT:
    case PKCS11_CALLBACKS_NOT_SET: return PKI_E_BAD_ARGUMENT;
    case PKCS11_NOT_SUPPORTED: return PKI_E_NOT_SUPPORTED;
    case PKCS11_OUT_OF_MEMORY: return PKI_E_NO_MEMORY;
    case PKCS11_CARD_IN_USE: return PKI_E_CARD_IN_USE;
    case PKCS11_SERVICE_BUSY: return PKI_E_SERVICE_BUSY;
    case 500: return PKI_E_NO_MEMORY;         // CKR_HOST_MEMORY
    case 501: return PKI_E_NO_READER;         // CKR_SLOT_ID_INVALID
    case 502: return PKI_E_TOKEN_FAILED;      // CKR_GENERAL_ERROR
    case 504: return PKI_E_BAD_ARGUMENT;      // CKR_ARGUMENTS_BAD
    case 507:                                 // CKR_ATTRIBUTE_TYPE_INVALID
    case 516: return PKI_E_UNKNOWN_METHOD;    // CKR_FUNCTION_NOT_SUPPORTED
    case 528: return PKI_E_TOKEN_NOT_READY;   // CKR_OPERATION_NOT_INITIALIZED
    case 529: return PKI_E_WRONG_PIN;         // CKR_PIN_INCORRECT
    case 530:                                 // CKR_PIN_INVALID
    case 531:                                 // CKR_PIN_LEN_RANGE
    case 532: return PKI_E_INVALID_PIN;       // CKR_PIN_EXPIRED
    case 533: return PKI_E_PIN_BLOCKED;       // CKR_PIN_LOCKED
    case 546: return PKI_E_CARD_UNSUPPORTED;  // CKR_TOKEN_NOT_RECOGNIZED
    case 551:                                 // CKR_USER_ALREADY_LOGGED_IN
    case 555: return PKI_E_LOGIN_FAILED;      // CKR_USER_ANOTHER_ALREADY_LOGGED_IN
    case 552: return PKI_E_NOT_LOGGED_IN;     // CKR_USER_NOT_LOGGED_IN
    case 565: return PKI_E_NO_MEMORY;         // CKR_BUFFER_TOO_SMALL
    case 569: return PKI_E_TOKEN_NOT_READY;   // CKR_CRYPTOKI_NOT_INITIALIZED
    // The PIN dialog was cancelled: as the engine's cancel.
    case PKCS11_FUNCTION_CANCELED: return PKI_E_CANCELLED;
    default: return PKI_E_INTERNAL;
  }
}

}  // namespace

namespace {

// Codes whose text the message table holds: success, the library's own family and the failure
// codes (top bit set) that have a record. Other codes (1 to 0x7FFFFFFF) have none here: the
// table's texts of 1001 to 10000 belong to other uses.
bool HasDescription(long code) {
  if (code == 0 || FamilyOf(code) == kPkiFamily) return true;
  return (static_cast<unsigned long>(code) & 0x80000000UL) != 0 && TSingleton<TResource>::GetInstance()->HasCodeText(code);
}

}  // namespace

TErrorInfo::TErrorInfo(long code, ...) : resultCode(Convert(code)) {
  // The text of the code as given; a wrapped library cause takes the text of what it converts to.
  const bool own = HasDescription(code);
  if (own || HasDescription(resultCode)) {
    const long described = own ? code : resultCode;
    va_list args;
    va_start(args, code);
    const std::string text = TSingleton<TResource>::GetInstance()->GetAppErrorMsgV(described, args);
    va_end(args);
    description = TUtil::MultiByte2WideChar(text.c_str(), 0, TUtil::kCodePageUtf8);
  }
}

void TErrorInfo::AddDetail(const std::wstring& detail) {
  if (detail.empty()) return;
  if (!description.empty()) description += L" ";
  description += detail;
}

long TErrorInfo::Convert(long code) {
  long converted;
  if (code == 0) return 0;
  if (FamilyOf(code) == kCryptFamily) {
    converted = ConvertCrypt(code & 0xFFFF);
  } else if (FamilyOf(code) == kPkcs11Family) {
    converted = ConvertPkcs11(code & 0xFFFF);
  } else {
    converted = code;  // the library's own codes and everything else
  }
  return static_cast<long>(static_cast<unsigned long>(converted) & kMask32);
}

}  // namespace JVOPkiLib
