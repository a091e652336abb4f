// Result codes of the PKI library: one converted 32-bit code with its text.
//
// Code that catches a class-library exception wraps its number into a family of its own:
// 0x8781xxxx for the crypto library, 0x8783xxxx for the token library. Convert maps those
// families to the codes callers receive (system-style codes, smart-card states or the
// library's own 0x8785xxxx); every other code passes as its low 32 bits.
#pragma once

#include <string>

namespace JVOPkiLib {

class TErrorInfo {
 public:
  TErrorInfo() : resultCode(0) {}
  // resultCode = Convert(code). The description is the message table's text of code for 0, the
  // 0x8785xxxx family and the failure codes with a record (top bit set: smart-card states,
  // cancel, start-up), formatted with the further arguments; a library family code without one
  // takes the text of the code it converts to (a wrong PIN says so). Empty for every other code.
  TErrorInfo(long code, ...);
  TErrorInfo(const TErrorInfo&) = default;
  TErrorInfo& operator=(const TErrorInfo&) = default;
  virtual ~TErrorInfo() {}

  static long Convert(long code);

  long GetNumber() const { return resultCode; }
  std::wstring GetDescription() const { return description; }
  // Appends what went wrong in particular (a file, a step) to the description.
  void AddDetail(const std::wstring& detail);

 private:
  long resultCode;           // 32-bit value, held unsigned
  std::wstring description;  // in the message table's current language
};

// Family codes of a caught class-library exception: the family or'ed with the low 16 bits.
constexpr long kCryptFamily = 0x87810000L;
constexpr long kPkcs11Family = 0x87830000L;
constexpr long kPkiFamily = 0x87850000L;
inline long CryptErrorCode(int number) { return kCryptFamily | (number & 0xFFFF); }
inline long Pkcs11ErrorCode(int code) { return kPkcs11Family | (code & 0xFFFF); }

}  // namespace JVOPkiLib
