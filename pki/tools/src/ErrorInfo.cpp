#include "jvo/pki/ErrorInfo.h"

#include <cstdarg>

#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

constexpr unsigned long kMask32 = 0xFFFFFFFFUL;

// Crypto-library exception numbers (low 16 bits of a 0x8781xxxx code).
long ConvertCrypt(long number) {
  switch (number) {
    case 0: return PKI_OK;
    case 102: return PKI_E_BAD_ARGUMENT;
    case 104: return PKI_E_NO_MEMORY;
    case 105: return PKI_E_NO_SIGNER_CERTIFICATE;
    case 106: return PKI_E_SIGNER_KEY;
    case 107: return PKI_E_SIGNER_PRIVATE_KEY;
    case 108: return PKI_E_ASN1_ENCODING;
    case 109: return PKI_E_ASN1_DECODING;
    case 110: return PKI_E_BASE64_ENCODING;
    case 111: return PKI_E_BASE64_DECODING;
    case 112: return PKI_E_ASN1_DECODING;
    case 113: return PKI_E_UNKNOWN_ALGORITHM;
    case 114: return PKI_E_OPEN_MESSAGE;
    case 115: return PKI_E_DATA_FORMAT;
    case 116: return PKI_E_MESSAGE_HASH;
    case 117: return PKI_E_CHAIN_VERIFICATION;
    case 118: return PKI_E_NOT_TIME_VALID;
    case 119: return PKI_E_NOT_SIGNATURE_VALID;
    case 120: return PKI_E_ADD_COSIGNER;
    case 121: return PKI_E_BAD_ARGUMENT;
    case 122: return PKI_E_BAD_SIGNATURE;
    case 123:
    case 124: return PKI_E_SIGNER_NOT_FOUND;
    case 126: return PKI_E_NO_READER;
    case 127: return PKI_E_NO_SMARTCARD;
    case 128: return PKI_E_CANCELLED;
    case 129: return PKI_E_PIN_BLOCKED;
    case 130: return PKI_E_WRONG_PIN;
    case 131:
    case 132: return PKI_E_BAD_ARGUMENT;
    case 133: return PKI_E_ASN1_DECODING;
    case 134:
    case 135: return PKI_E_SIGNER_NOT_FOUND;
    case 136: return PKI_E_HASH_VALUE;
    case 137: return PKI_E_ADD_UNSIGNED_ATTRIBUTE;
    case 138: return PKI_E_NO_ORIGINAL_SIGNER;
    case 139: return PKI_E_CERTIFICATE_NOT_FOUND;
    case 140: return PKI_E_SIGNATURE_VERIFICATION;
    case 141:
    case 142:
    case 143:
    case 144: return PKI_E_SIGNER_NOT_FOUND;
    case 145: return PKI_E_WRONG_USAGE;
    case 146: return PKI_E_PARTIAL_CHAIN;
    case 147: return PKI_E_REVOCATION_UNKNOWN;
    case 148: return PKI_E_UNTRUSTED_ROOT;
    case 149: return PKI_E_REVOKED;
    case 150:
    case 151: return PKI_E_CHAIN_VERIFICATION;
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
    case 505: return PKI_E_CHAIN_VERIFICATION;
    default: return PKI_E_INTERNAL;
  }
}

// Token-library codes (low 16 bits of a 0x8783xxxx code): its own, and those of the Cryptoki
// results (500 on).
long ConvertPkcs11(long code) {
  using namespace JVOPKCS11Lib;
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
    case 500: return PKI_E_NO_MEMORY;         // CKR_HOST_MEMORY
    case 501: return PKI_E_NO_READER;         // CKR_SLOT_ID_INVALID
    case 502: return PKI_E_TOKEN_FAILED;      // CKR_GENERAL_ERROR
    case 504: return PKI_E_BAD_ARGUMENT;      // CKR_ARGUMENTS_BAD
    case 513: return PKI_E_NO_SMARTCARD;      // CKR_DEVICE_REMOVED: the card was taken out
    case 507:                                 // CKR_ATTRIBUTE_TYPE_INVALID
    case 516: return PKI_E_UNKNOWN_METHOD;    // CKR_FUNCTION_NOT_SUPPORTED
    case 528: return PKI_E_TOKEN_NOT_READY;   // CKR_OPERATION_NOT_INITIALIZED
    case 529: return PKI_E_WRONG_PIN;         // CKR_PIN_INCORRECT
    case 530:                                 // CKR_PIN_INVALID
    case 531:                                 // CKR_PIN_LEN_RANGE
    case 532: return PKI_E_INVALID_PIN;       // CKR_PIN_EXPIRED
    case 533: return PKI_E_PIN_BLOCKED;       // CKR_PIN_LOCKED
    case 545: return PKI_E_NO_SMARTCARD;      // CKR_TOKEN_NOT_PRESENT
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
