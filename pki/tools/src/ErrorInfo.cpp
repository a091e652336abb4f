#include "jvo/pki/ErrorInfo.h"

#include <cstdarg>

#include "jvo/crypt/CryptException.h"
#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

constexpr unsigned long kMask32 = 0xFFFFFFFFUL;

long Family(long code) { return code & 0xFFFF0000L; }

// Crypto-library exception numbers (low 16 bits of a 0x8781xxxx code).
long ConvertCrypt(long number) {
  using namespace JVOCrypt2Lib;
  switch (number) {
    case 0: return 0;
    case CRYPT_INVALID_PARAMETER: return 1003;
    case CRYPT_OUT_OF_MEMORY: return 0x8009000EL;
    case CRYPT_SIGNER_CERTIFICATE_NOT_SET: return 0x87850017L;
    case CRYPT_SIGNER_KEY_UNUSABLE: return 1053;
    case CRYPT_PRIVATE_KEY_UNREADABLE: return 0x8785001FL;
    case CRYPT_ASN1_ENCODING_ERROR: return 0x87850013L;
    case CRYPT_ASN1_DECODING_ERROR: return 0x87850014L;
    case CRYPT_BASE64_ENCODING_ERROR: return 1031;
    case CRYPT_BASE64_DECODING_ERROR: return 0x87850012L;
    case CRYPT_PKCS12_DECODING_ERROR: return 0x87850014L;
    case CRYPT_ALGORITHM_NOT_SUPPORTED: return 0x80091002L;
    case CRYPT_INVALID_MESSAGE_FORMAT: return 0x8785001BL;
    case CRYPT_NO_MESSAGE: return 0x8785001AL;
    case CRYPT_HASH_GENERATION_ERROR: return 0x8785000CL;
    case CRYPT_CHAIN_VERIFICATION_ERROR: return 0x87850021L;
    case CRYPT_CERTIFICATE_NOT_TIME_VALID: return 0x87850022L;
    case CRYPT_CERTIFICATE_SIGNATURE_INVALID: return 0x87850025L;
    case CRYPT_ADD_SIGNER_ERROR: return 0x87850019L;
    case CRYPT_NO_CONTENT: return 1003;
    case CRYPT_INVALID_SIGNATURE: return 0x8785002EL;
    case CRYPT_SIGNING_TIME_NOT_FOUND:
    case CRYPT_SIGNING_TIME_REPEATED: return 0x8785001CL;
    case CRYPT_NO_CARD_READER: return 0x80100009L;
    case CRYPT_CARD_NOT_INSERTED: return 0x8010000CL;
    case CRYPT_USER_ABORTED: return 0x800704C7L;
    case CRYPT_PIN_BLOCKED: return 0x8010006CL;
    case CRYPT_WRONG_PIN: return 0x8010006BL;
    case CRYPT_PASSWORD_INVALID_CHARACTERS:
    case CRYPT_WRONG_PASSWORD: return 1003;
    case CRYPT_PKCS12_PARSING_ERROR: return 0x87850014L;
    case CRYPT_SIGNING_CERTIFICATE_NOT_FOUND:
    case CRYPT_SIGNING_CERTIFICATE_REPEATED: return 0x8785001CL;
    case CRYPT_HASH_VALUE_INCORRECT: return 0x87850015L;
    case CRYPT_ADD_ATTRIBUTE_ERROR: return 0x8785001DL;
    case CRYPT_NO_SIGNER: return 0x8785002FL;
    case CRYPT_SIGNER_CERTIFICATE_NOT_FOUND: return 0x87850016L;
    case CRYPT_SIGNATURE_VERIFICATION_ERROR: return 0x87850020L;
    case CRYPT_CONTENT_TYPE_NOT_FOUND:
    case CRYPT_CONTENT_TYPE_REPEATED:
    case CRYPT_CONTENT_TYPE_MISMATCH:
    case CRYPT_SIGNING_CERTIFICATE_MISMATCH: return 0x8785001CL;
    case CRYPT_CERTIFICATE_USAGE_INVALID: return 0x87850026L;
    case CRYPT_CHAIN_INCOMPLETE: return 0x8785002AL;
    case CRYPT_REVOCATION_STATUS_UNKNOWN: return 0x87850028L;
    case CRYPT_UNTRUSTED_ROOT: return 0x87850027L;
    case CRYPT_CERTIFICATE_REVOKED: return 0x87850024L;
    case CRYPT_CERTIFICATE_REJECTED:
    case CRYPT_REVOCATION_CAUTION_PERIOD: return 0x87850021L;
    case CRYPT_CRL_SERVICE_ERROR:
    case CRYPT_CRL_SERVICE_UNAVAILABLE:
    case CRYPT_CRL_SERVICE_INVALID_RESPONSE:
    case CRYPT_CRL_SERVICE_TIMEOUT:
    case CRYPT_CRL_NOT_TIME_VALID:
    case CRYPT_CRL_SIGNATURE_INVALID: return 0x87850021L;
    default: return 0x87850005L;
  }
}

// Token-library codes (low 16 bits of a 0x8783xxxx code).
long ConvertPkcs11(long code) {
  switch (code) {
    case 0: return 0;
    case 2: return 0x80091002L;
    case 3: return 1003;
    case 4: return 0x8007065EL;
    case 5: return 0x80070032L;
    case 6:
    case 7: return 1003;
    case 8: return 0x80070032L;
    case 10: return 0x8009000EL;
    case 500: return 0x8009000EL;
    case 501: return 0x80100009L;
    case 502: return 0x80090023L;
    case 504: return 1003;
    case 513: return 0x8010000CL;  // the card was taken out (device removed)
    case 507:
    case 516: return 0x8007065EL;
    case 528: return 1001;
    case 529: return 0x8010006BL;
    case 530:
    case 531:
    case 532: return 0x8010002AL;
    case 533: return 0x8010006CL;
    case 545: return 0x8010000CL;
    case 546: return 0x8010000DL;
    case 551:
    case 555: return 0x8785000DL;
    case 552: return 0x8785000EL;
    case 565: return 0x8009000EL;
    case 569: return 1001;
    case 572: return 0x800704C7L;  // the PIN dialog was cancelled: as the engine's cancel
    default: return 0x87850005L;
  }
}

}  // namespace

namespace {

// Codes whose text the message table holds: success, the library's own family and the failure
// codes (top bit set) that have a record. Other codes (1 to 0x7FFFFFFF) have none here: the
// table's texts of 1001 to 10000 belong to other uses.
bool HasDescription(long code) {
  if (code == 0 || Family(code) == kPkiFamily) return true;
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
  if (Family(code) == kCryptFamily) {
    converted = ConvertCrypt(code & 0xFFFF);
  } else if (Family(code) == kPkcs11Family) {
    converted = ConvertPkcs11(code & 0xFFFF);
  } else {
    converted = code;  // the library's own codes and everything else
  }
  return static_cast<long>(static_cast<unsigned long>(converted) & kMask32);
}

}  // namespace JVOPkiLib
