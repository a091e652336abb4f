#include "jvo/pkcs11/PKCS11Exception.h"

#include "jvo/pkcs11/Resource.h"

namespace JVOPKCS11Lib {

PKCS11Exception::PKCS11Exception(int c, const char* f) : code(c), function(f) {}

void PKCS11Exception::Throw(int c, const char* f) { throw PKCS11Exception(c, f); }

int PKCS11Exception::ConvertCryptokiErrorCode(CK_RV rv) {
  // CKR_SAVED_STATE_INVALID, CKR_CANCEL, CKR_NO_EVENT, CKR_KEY_NEEDED,
  // CKR_MUTEX_BAD and vendor values have no row of their own.
  switch (rv) {
    case CKR_OK: return 0;
    case CKR_HOST_MEMORY: return 500;
    case CKR_SLOT_ID_INVALID: return 501;
    case CKR_GENERAL_ERROR: return 502;
    case CKR_FUNCTION_FAILED: return 503;
    case CKR_ARGUMENTS_BAD: return 504;
    case CKR_ATTRIBUTE_READ_ONLY: return 505;
    case CKR_ATTRIBUTE_SENSITIVE: return 506;
    case CKR_ATTRIBUTE_TYPE_INVALID: return 507;
    case CKR_ATTRIBUTE_VALUE_INVALID: return 508;
    case CKR_DATA_INVALID: return 509;
    case CKR_DATA_LEN_RANGE: return 510;
    case CKR_DEVICE_ERROR: return 511;
    case CKR_DEVICE_MEMORY: return 512;
    case CKR_DEVICE_REMOVED: return 513;
    case CKR_ENCRYPTED_DATA_INVALID: return 514;
    case CKR_ENCRYPTED_DATA_LEN_RANGE: return 515;
    case CKR_FUNCTION_NOT_SUPPORTED: return 516;
    case CKR_KEY_HANDLE_INVALID: return 517;
    case CKR_KEY_SIZE_RANGE: return 518;
    case CKR_KEY_TYPE_INCONSISTENT: return 519;
    case CKR_KEY_INDIGESTIBLE: return 520;
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return 521;
    case CKR_KEY_NOT_WRAPPABLE: return 522;
    case CKR_KEY_UNEXTRACTABLE: return 523;
    case CKR_MECHANISM_INVALID: return 524;
    case CKR_MECHANISM_PARAM_INVALID: return 525;
    case CKR_OBJECT_HANDLE_INVALID: return 526;
    case CKR_OPERATION_ACTIVE: return 527;
    case CKR_OPERATION_NOT_INITIALIZED: return 528;
    case CKR_PIN_INCORRECT: return 529;
    case CKR_PIN_INVALID: return 530;
    case CKR_PIN_LEN_RANGE: return 531;
    case CKR_PIN_EXPIRED: return 532;
    case CKR_PIN_LOCKED: return 533;
    case CKR_SESSION_CLOSED: return 534;
    case CKR_SESSION_COUNT: return 535;
    case CKR_SESSION_HANDLE_INVALID: return 536;
    case CKR_SESSION_READ_ONLY: return 537;
    case CKR_SESSION_EXISTS: return 538;
    case CKR_SESSION_READ_ONLY_EXISTS: return 539;
    case CKR_SESSION_READ_WRITE_SO_EXISTS: return 540;
    case CKR_SIGNATURE_INVALID: return 541;
    case CKR_SIGNATURE_LEN_RANGE: return 542;
    case CKR_TEMPLATE_INCOMPLETE: return 543;
    case CKR_TEMPLATE_INCONSISTENT: return 544;
    case CKR_TOKEN_NOT_PRESENT: return 545;
    case CKR_TOKEN_NOT_RECOGNIZED: return 546;
    case CKR_TOKEN_WRITE_PROTECTED: return 547;
    case CKR_UNWRAPPING_KEY_HANDLE_INVALID: return 548;
    case CKR_UNWRAPPING_KEY_SIZE_RANGE: return 549;
    case CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT: return 550;
    case CKR_USER_ALREADY_LOGGED_IN: return 551;
    case CKR_USER_NOT_LOGGED_IN: return 552;
    case CKR_USER_PIN_NOT_INITIALIZED: return 553;
    case CKR_USER_TYPE_INVALID: return 554;
    case CKR_USER_ANOTHER_ALREADY_LOGGED_IN: return 555;
    case CKR_USER_TOO_MANY_TYPES: return 556;
    case CKR_WRAPPED_KEY_INVALID: return 557;
    case CKR_WRAPPED_KEY_LEN_RANGE: return 558;
    case CKR_WRAPPING_KEY_HANDLE_INVALID: return 559;
    case CKR_WRAPPING_KEY_SIZE_RANGE: return 560;
    case CKR_WRAPPING_KEY_TYPE_INCONSISTENT: return 561;
    case CKR_RANDOM_SEED_NOT_SUPPORTED: return 562;
    case CKR_RANDOM_NO_RNG: return 563;
    case CKR_DOMAIN_PARAMS_INVALID: return 564;
    case CKR_BUFFER_TOO_SMALL: return 565;
    case CKR_INFORMATION_SENSITIVE: return 567;
    case CKR_STATE_UNSAVEABLE: return 568;
    case CKR_CRYPTOKI_NOT_INITIALIZED: return 569;
    case CKR_CRYPTOKI_ALREADY_INITIALIZED: return 570;
    case CKR_FUNCTION_REJECTED: return 571;
    case CKR_FUNCTION_CANCELED: return PKCS11_FUNCTION_CANCELED;
    default: return PKCS11_UNKNOWN_CRYPTOKI_ERROR;
  }
}

StlStringW PKCS11Exception::GetErrorDescription(Language::LangID lang) const {
  return Resource::GetInstance().GetErrorDescription(code, lang);
}

}  // namespace JVOPKCS11Lib
