#include "jvo/pki/ErrorInfo.h"

#include <cstdarg>

#include "jvo/pki/Resource.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

constexpr unsigned long kMask32 = 0xFFFFFFFFUL;

long Family(long code) { return code & 0xFFFF0000L; }

// Crypto-library exception numbers (low 16 bits of a 0x8781xxxx code).
long ConvertCrypt(long number) {
  switch (number) {
    case 0: return 0;
    case 102: return 1003;
    case 104: return 0x8009000EL;
    case 105: return 0x87850017L;
    case 106: return 1053;
    case 107: return 0x8785001FL;
    case 108: return 0x87850013L;
    case 109: return 0x87850014L;
    case 110: return 1031;
    case 111: return 0x87850012L;
    case 112: return 0x87850014L;
    case 113: return 0x80091002L;
    case 114: return 0x8785001BL;
    case 115: return 0x8785001AL;
    case 116: return 0x8785000CL;
    case 117: return 0x87850021L;
    case 118: return 0x87850022L;
    case 119: return 0x87850025L;
    case 120: return 0x87850019L;
    case 121: return 1003;
    case 122: return 0x8785002EL;
    case 123:
    case 124: return 0x8785001CL;
    case 126: return 0x80100009L;
    case 127: return 0x8010000CL;
    case 128: return 0x800704C7L;
    case 129: return 0x8010006CL;
    case 130: return 0x8010006BL;
    case 131:
    case 132: return 1003;
    case 133: return 0x87850014L;
    case 134:
    case 135: return 0x8785001CL;
    case 136: return 0x87850015L;
    case 137: return 0x8785001DL;
    case 138: return 0x8785002FL;
    case 139: return 0x87850016L;
    case 140: return 0x87850020L;
    case 141:
    case 142:
    case 143:
    case 144: return 0x8785001CL;
    case 145: return 0x87850026L;
    case 146: return 0x8785002AL;
    case 147: return 0x87850028L;
    case 148: return 0x87850027L;
    case 149: return 0x87850024L;
    case 150:
    case 151: return 0x87850021L;
    case 500:
    case 501:
    case 502:
    case 503:
    case 504:
    case 505: return 0x87850021L;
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
