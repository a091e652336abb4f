// Result codes of the PKI library: one converted 32-bit code with its text.
//
// Code that catches a class-library exception wraps its number into a family of its own:
// 0x8781xxxx for the crypto library, 0x8783xxxx for the token library. Convert maps those
// families to the codes callers receive (system-style codes, smart-card states or the
// library's own 0x8785xxxx); every other code passes as its low 32 bits. PkiErrorCode names
// every code.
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
// Windows error numbers (1 to 0x7FFFFFFF) as system codes: the family or'ed with the low 16 bits.
constexpr long kWin32Family = 0x80070000L;
inline long CryptErrorCode(int number) { return kCryptFamily | (number & 0xFFFF); }
inline long Pkcs11ErrorCode(int code) { return kPkcs11Family | (code & 0xFFFF); }
// The family a code belongs to: its upper 16 bits (of the low 32).
constexpr long FamilyOf(long code) { return code & 0xFFFF0000L; }

// Every code the PKI library gives or meets. The library's own codes (0x8785xxxx) are named
// after their texts in the message table (the text of code c has the identifier c + 10000);
// the others stand as Windows, CryptoAPI and smart-card codes of the same meaning. The codes are
// JVOPkiLib's; `using namespace JVOPkiLib::PkiCodes` brings in them alone.
inline namespace PkiCodes {

enum PkiErrorCode : long {
  PKI_OK = 0,

  // Windows error numbers; the C interface gives them as system codes (the _C forms).
  PKI_E_TOKEN_NOT_READY = 1001,    // a card operation or the token's Cryptoki not initialised
  PKI_E_BAD_ARGUMENT = 1003,       // a null or bad argument, an unknown language
  PKI_E_BASE64_ENCODING = 1031,
  PKI_E_SIGNER_KEY = 1053,         // the signer's key cannot be used: the card does not hold it
  PKI_E_JSON_REFUSED = 1201,       // a JSON request that is no JSON or fails a check
  PKI_E_JSON_NO_ENGINE = 1202,     // a JSON dispatcher without an engine
  PKI_E_BUFFER_TOO_SMALL = 1203,   // a caller's buffer cannot take the text
  PKI_E_BAD_ARGUMENT_C = kWin32Family | PKI_E_BAD_ARGUMENT,          // 0x800703EB
  PKI_E_SIGNER_KEY_C = kWin32Family | PKI_E_SIGNER_KEY,              // 0x8007041D
  PKI_E_JSON_REFUSED_C = kWin32Family | PKI_E_JSON_REFUSED,          // 0x800704B1
  PKI_E_NO_ENGINE = kWin32Family | PKI_E_JSON_NO_ENGINE,             // 0x800704B2: the C interface has none
  PKI_E_BUFFER_TOO_SMALL_C = kWin32Family | PKI_E_BUFFER_TOO_SMALL,  // 0x800704B3

  // The engine's, the dialogs bridge's and the front ends' codes.
  PKI_E_DIALOG_APP_NOT_RUNNABLE = 0x80042711L,  // the dialogs application cannot be made runnable
  PKI_E_JAVA_NOT_INITIALIZED = 0x80042711L,     // the Java front end's engine is not initialised
  PKI_E_NOT_ON_PLATFORM = 0x80042715L,          // the operation does not exist here
  PKI_E_JAVA_STRING = 0x80042716L,              // a Java string cannot be handed over
  PKI_E_NOT_INITIALIZED = 0x80042717L,          // the library, the card layer or the dialogs did not start
  PKI_E_DIALOG_FUNCTION_MISSING = 0x80042718L,  // the dialogs framework lacks a function

  // System codes.
  PKI_E_NOT_SUPPORTED = 0x80070032L,   // a value or an operation that is not supported
  PKI_E_INVALIDARG = 0x80070057L,      // E_INVALIDARG: a required argument missing or empty
  PKI_E_NO_MORE_ITEMS = 0x80070103L,   // the end of an enumeration
  PKI_E_CANCELLED = 0x800704C7L,       // the card holder cancelled
  PKI_E_UNKNOWN_METHOD = 0x8007065EL,  // an unknown kind, method or attribute type

  // CryptoAPI codes.
  PKI_E_BAD_KEY = 0x8009000DL,            // NTE_NO_KEY: the card key cannot be used
  PKI_E_NO_MEMORY = 0x8009000EL,          // NTE_NO_MEMORY, also the catch-all of the stores
  PKI_E_KEY_EXISTS = 0x8009000FL,         // NTE_EXISTS
  PKI_E_NOT_FOUND = 0x80090011L,          // NTE_NOT_FOUND: no such object on the card
  PKI_E_BAD_PROVIDER = 0x80090013L,       // NTE_BAD_PROVIDER
  PKI_E_BAD_PROVIDER_TYPE = 0x80090014L,  // NTE_BAD_PROV_TYPE
  PKI_E_NOT_IN_PROVIDER = 0x80090016L,    // NTE_BAD_KEYSET: the certificate is not in the card list
  PKI_E_NO_KEY = 0x80090019L,             // NTE_KEYSET_NOT_DEF: no key matches
  PKI_E_FAIL = 0x80090020L,               // NTE_FAIL
  PKI_E_TOKEN_FAILED = 0x80090023L,       // the token's general error
  PKI_E_UNKNOWN_ALGORITHM = 0x80091002L,  // CRYPT_E_UNKNOWN_ALGO

  // Smart-card states.
  PKI_E_NO_READER = 0x80100009L,         // SCARD_E_UNKNOWN_READER
  PKI_E_CARD_IN_USE = 0x8010000BL,       // SCARD_E_SHARING_VIOLATION: another program holds the card
  PKI_E_NO_SMARTCARD = 0x8010000CL,      // SCARD_E_NO_SMARTCARD
  PKI_E_CARD_UNSUPPORTED = 0x8010000DL,  // SCARD_E_CARD_UNSUPPORTED: the token is not recognised
  PKI_E_INVALID_PIN = 0x8010002AL,       // SCARD_E_INVALID_CHV: invalid, out of range or expired
  PKI_E_SERVICE_BUSY = 0x80100031L,      // SCARD_E_SERVER_TOO_BUSY: the card module's service busy or not running
  PKI_E_WRONG_PIN = 0x8010006BL,         // SCARD_W_WRONG_CHV
  PKI_E_PIN_BLOCKED = 0x8010006CL,       // SCARD_W_CHV_BLOCKED

  // The library's own.
  PKI_E_EMPTY_STRING = 0x87850003L,
  PKI_E_NO_WARNING_DIALOG = 0x87850004L,
  PKI_E_INTERNAL = 0x87850005L,
  PKI_E_GENERAL = 0x87850006L,
  PKI_E_NO_CERTIFICATE = 0x87850008L,
  PKI_E_CERTIFICATE_PARSING = 0x87850009L,
  PKI_E_HEX_CONVERSION = 0x8785000AL,
  PKI_E_XML = 0x8785000BL,
  PKI_E_MESSAGE_HASH = 0x8785000CL,
  PKI_E_LOGIN_FAILED = 0x8785000DL,
  PKI_E_NOT_LOGGED_IN = 0x8785000EL,
  PKI_E_KEY_CERTIFICATE_NOT_FOUND = 0x8785000FL,
  PKI_E_CERTIFICATE_IMPORT = 0x87850010L,
  PKI_E_BASE64_DECODING = 0x87850012L,
  PKI_E_ASN1_ENCODING = 0x87850013L,
  PKI_E_ASN1_DECODING = 0x87850014L,
  PKI_E_HASH_VALUE = 0x87850015L,
  PKI_E_CERTIFICATE_NOT_FOUND = 0x87850016L,
  PKI_E_NO_SIGNER_CERTIFICATE = 0x87850017L,
  PKI_E_ADD_COSIGNER = 0x87850019L,
  PKI_E_DATA_FORMAT = 0x8785001AL,
  PKI_E_OPEN_MESSAGE = 0x8785001BL,
  PKI_E_SIGNER_NOT_FOUND = 0x8785001CL,
  PKI_E_ADD_UNSIGNED_ATTRIBUTE = 0x8785001DL,
  PKI_E_DELETE_SIGNER = 0x8785001EL,
  PKI_E_SIGNER_PRIVATE_KEY = 0x8785001FL,
  PKI_E_SIGNATURE_VERIFICATION = 0x87850020L,
  PKI_E_CHAIN_VERIFICATION = 0x87850021L,
  PKI_E_NOT_TIME_VALID = 0x87850022L,
  PKI_E_NOT_TIME_NESTED = 0x87850023L,
  PKI_E_REVOKED = 0x87850024L,
  PKI_E_NOT_SIGNATURE_VALID = 0x87850025L,
  PKI_E_WRONG_USAGE = 0x87850026L,
  PKI_E_UNTRUSTED_ROOT = 0x87850027L,
  PKI_E_REVOCATION_UNKNOWN = 0x87850028L,
  PKI_E_CYCLIC_CHAIN = 0x87850029L,
  PKI_E_PARTIAL_CHAIN = 0x8785002AL,
  PKI_E_CTL_NOT_TIME_VALID = 0x8785002BL,
  PKI_E_CTL_NOT_SIGNATURE_VALID = 0x8785002CL,
  PKI_E_CTL_WRONG_USAGE = 0x8785002DL,
  PKI_E_BAD_SIGNATURE = 0x8785002EL,
  PKI_E_NO_ORIGINAL_SIGNER = 0x8785002FL,
  PKI_E_ALGORITHM_NOT_SUPPORTED = 0x87850030L,
  PKI_E_KEY_PAIR_REFUSED = 0x87850031L,  // the card refused to make the key pair asked for
};

}  // namespace PkiCodes

}  // namespace JVOPkiLib
