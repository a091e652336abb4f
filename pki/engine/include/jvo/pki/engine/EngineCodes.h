// Result codes the engine returns as they are (provider-style and system codes); its own
// 0x8785xxxx codes and the wrapped library families are in jvo/pki/ErrorInfo.h.
#pragma once

namespace JVOPkiLib {

constexpr long kNotInitialized = 0x80042717L;   // the library or the card layer did not start
constexpr long kNotOnPlatform = 0x80042715L;    // the operation does not exist here
constexpr long kBadArgument = 1003;             // a null or bad argument
constexpr long kMissingArgument = 0x80070057L;  // E_INVALIDARG
constexpr long kNoMoreItems = 0x80070103L;      // end of an enumeration
constexpr long kCancelled = 0x800704C7L;        // the card holder cancelled
constexpr long kUnknownMethod = 0x8007065EL;    // an unknown kind or method
constexpr long kBadKey = 0x8009000DL;           // NTE_NO_KEY: the key cannot be used
constexpr long kFailure = 0x8009000EL;          // NTE_NO_MEMORY, the catch-all of the stores
constexpr long kKeyExists = 0x8009000FL;        // NTE_EXISTS
constexpr long kBadKeyset = 0x80090011L;        // NTE_NOT_FOUND: no such object
constexpr long kProviderInfo = 0x80090013L;     // NTE_BAD_PROVIDER
constexpr long kBadProviderType = 0x80090014L;  // NTE_BAD_PROV_TYPE
constexpr long kNoKey = 0x80090019L;            // NTE_KEYSET_NOT_DEF: no key matches
constexpr long kBadData = 0x80090020L;          // NTE_FAIL
constexpr long kNoReader = 0x80100009L;         // SCARD_E_UNKNOWN_READER
constexpr long kNoSmartCard = 0x8010000CL;      // SCARD_E_NO_SMARTCARD
constexpr long kWrongPin = 0x8010006BL;         // SCARD_W_WRONG_CHV
constexpr long kPinBlocked = 0x8010006CL;       // SCARD_W_CHV_BLOCKED
constexpr long kCryptoStopFailed = 0x87810064L; // the crypto library did not stop cleanly
constexpr long kCertNotOnCard = 1053;           // the card store does not hold the certificate

// The collector's level of the engine's warnings: an operation that succeeded but passed something
// over (a damaged card object, a CA certificate not installed). Below the JSON refusals' 10.
constexpr int kWarningLevel = 5;

}  // namespace JVOPkiLib
