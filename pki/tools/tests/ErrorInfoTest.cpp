/*
 * Tests how failures of the crypto and token libraries become the codes and texts a caller sees.
 * WrapLibraryErrors runs a call and turns a library exception into a number marked with its
 * family; TErrorInfo converts that into one of the PKI codes and finds its description. The first
 * tests check the conversion tables, texts and wrapping by themselves, and the last runs the whole
 * path against a simulated card and a real PKCS#12 file. The texts come from the shared TResource,
 * so they depend on the language set there.
 */
#include "jvo/pki/ErrorInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/Resource.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"

using JVOPKCS11Lib::PKCS11_ALGORITHM_NOT_SUPPORTED;
using JVOPKCS11Lib::PKCS11_ATTRIBUTE_NOT_SET;
using JVOPKCS11Lib::PKCS11_ATTRIBUTE_WRONG_TYPE;
using JVOPKCS11Lib::PKCS11_CARD_IN_USE;
using JVOPKCS11Lib::PKCS11_SERVICE_BUSY;
using JVOPKCS11Lib::PKCS11_CALLBACKS_NOT_SET;
using JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED;
using JVOPKCS11Lib::PKCS11_INVALID_ARGUMENT;
using JVOPKCS11Lib::PKCS11_NOT_IMPLEMENTED;
using JVOPKCS11Lib::PKCS11_NOT_SUPPORTED;
using JVOPKCS11Lib::PKCS11_OK;
using JVOPKCS11Lib::PKCS11_OUT_OF_BOUNDS;
using JVOPKCS11Lib::PKCS11_OUT_OF_MEMORY;
using JVOPKCS11Lib::PKCS11_SYSTEM_CALL_FAILED;
using JVOPKCS11Lib::PKCS11_UNKNOWN_CRYPTOKI_ERROR;
using JVOPkiLib::CryptErrorCode;
using JVOPkiLib::FamilyOf;
using JVOPkiLib::Pkcs11ErrorCode;
using JVOPkiLib::TErrorInfo;
using JVOPkiLib::WrapLibraryErrors;
using JVOPkiLib::kCryptFamily;
using JVOPkiLib::kPkcs11Family;
using JVOPkiLib::kPkiFamily;
using namespace JVOPkiLib::PkiCodes;

namespace {

// One expected conversion. In the two library tables low is the library's own number without its
// family; in the last table it is a complete code.
struct Row {
  long low;
  long result;
};

// Conversion loses detail on purpose in these tables: several library codes share one caller code,
// and a number without a row becomes PKI_E_INTERNAL. A new mapping needs its row here, or moving
// from the unlisted group at the table's end if it stands there.
TEST(TErrorInfo, ConvertMapsBothLibraryTables) {
  using namespace JVOCrypt2Lib;
  const Row crypt[] = {
      {0, PKI_OK},
      {CRYPT_INVALID_PARAMETER, PKI_E_BAD_ARGUMENT},
      {CRYPT_OUT_OF_MEMORY, PKI_E_NO_MEMORY},
      {CRYPT_SIGNER_CERTIFICATE_NOT_SET, PKI_E_NO_SIGNER_CERTIFICATE},
      {CRYPT_SIGNER_KEY_UNUSABLE, PKI_E_SIGNER_KEY},
      {CRYPT_PRIVATE_KEY_UNREADABLE, PKI_E_SIGNER_PRIVATE_KEY},
      {CRYPT_ASN1_ENCODING_ERROR, PKI_E_ASN1_ENCODING},
      {CRYPT_ASN1_DECODING_ERROR, PKI_E_ASN1_DECODING},
      {CRYPT_BASE64_ENCODING_ERROR, PKI_E_BASE64_ENCODING},
      {CRYPT_BASE64_DECODING_ERROR, PKI_E_BASE64_DECODING},
      {CRYPT_PKCS12_DECODING_ERROR, PKI_E_ASN1_DECODING},
      {CRYPT_ALGORITHM_NOT_SUPPORTED, PKI_E_UNKNOWN_ALGORITHM},
      {CRYPT_INVALID_MESSAGE_FORMAT, PKI_E_OPEN_MESSAGE},
      {CRYPT_NO_MESSAGE, PKI_E_DATA_FORMAT},
      {CRYPT_HASH_GENERATION_ERROR, PKI_E_MESSAGE_HASH},
      {CRYPT_CHAIN_VERIFICATION_ERROR, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CERTIFICATE_NOT_TIME_VALID, PKI_E_NOT_TIME_VALID},
      {CRYPT_CERTIFICATE_SIGNATURE_INVALID, PKI_E_NOT_SIGNATURE_VALID},
      {CRYPT_ADD_SIGNER_ERROR, PKI_E_ADD_COSIGNER},
      {CRYPT_NO_CONTENT, PKI_E_BAD_ARGUMENT},
      {CRYPT_INVALID_SIGNATURE, PKI_E_BAD_SIGNATURE},
      {CRYPT_SIGNING_TIME_NOT_FOUND, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_SIGNING_TIME_REPEATED, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_NO_CARD_READER, PKI_E_NO_READER},
      {CRYPT_CARD_NOT_INSERTED, PKI_E_NO_SMARTCARD},
      {CRYPT_USER_ABORTED, PKI_E_CANCELLED},
      {CRYPT_PIN_BLOCKED, PKI_E_PIN_BLOCKED},
      {CRYPT_WRONG_PIN, PKI_E_WRONG_PIN},
      {CRYPT_PASSWORD_INVALID_CHARACTERS, PKI_E_BAD_ARGUMENT},
      {CRYPT_WRONG_PASSWORD, PKI_E_BAD_ARGUMENT},
      {CRYPT_PKCS12_PARSING_ERROR, PKI_E_ASN1_DECODING},
      {CRYPT_SIGNING_CERTIFICATE_NOT_FOUND, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_SIGNING_CERTIFICATE_REPEATED, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_HASH_VALUE_INCORRECT, PKI_E_HASH_VALUE},
      {CRYPT_ADD_ATTRIBUTE_ERROR, PKI_E_ADD_UNSIGNED_ATTRIBUTE},
      {CRYPT_NO_SIGNER, PKI_E_NO_ORIGINAL_SIGNER},
      {CRYPT_SIGNER_CERTIFICATE_NOT_FOUND, PKI_E_CERTIFICATE_NOT_FOUND},
      {CRYPT_SIGNATURE_VERIFICATION_ERROR, PKI_E_SIGNATURE_VERIFICATION},
      {CRYPT_CONTENT_TYPE_NOT_FOUND, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_CONTENT_TYPE_REPEATED, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_CONTENT_TYPE_MISMATCH, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_SIGNING_CERTIFICATE_MISMATCH, PKI_E_SIGNER_NOT_FOUND},
      {CRYPT_CERTIFICATE_USAGE_INVALID, PKI_E_WRONG_USAGE},
      {CRYPT_CHAIN_INCOMPLETE, PKI_E_PARTIAL_CHAIN},
      {CRYPT_REVOCATION_STATUS_UNKNOWN, PKI_E_REVOCATION_UNKNOWN},
      {CRYPT_UNTRUSTED_ROOT, PKI_E_UNTRUSTED_ROOT},
      {CRYPT_CERTIFICATE_REVOKED, PKI_E_REVOKED},
      {CRYPT_CERTIFICATE_REJECTED, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_REVOCATION_CAUTION_PERIOD, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CRL_SERVICE_ERROR, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CRL_SERVICE_UNAVAILABLE, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CRL_SERVICE_INVALID_RESPONSE, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CRL_SERVICE_TIMEOUT, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CRL_NOT_TIME_VALID, PKI_E_CHAIN_VERIFICATION},
      {CRYPT_CRL_SIGNATURE_INVALID, PKI_E_CHAIN_VERIFICATION},
      // Another program holds the card: PC/SC's sharing violation.
      {CRYPT_CARD_IN_USE, PKI_E_CARD_IN_USE},
      // The card's service busy or not running: PC/SC's server too busy.
      {CRYPT_CARD_SERVICE_BUSY, PKI_E_SERVICE_BUSY},
      // Codes without a row of their own, and numbers that are no code.
      {CRYPT_INTERNAL_ERROR, PKI_E_INTERNAL},
      {CRYPT_OUT_OF_BOUNDS, PKI_E_INTERNAL},
      {CRYPT_SIGNING_ERROR, PKI_E_INTERNAL},
      {154, PKI_E_INTERNAL},
      {506, PKI_E_INTERNAL},
      {0xFFFF, PKI_E_INTERNAL},
  };
  // The token library's own codes by name, its Cryptoki results by number (CKR_ value beside).
  const Row pkcs11[] = {
      {PKCS11_OK, PKI_OK}, {PKCS11_ALGORITHM_NOT_SUPPORTED, PKI_E_UNKNOWN_ALGORITHM},
      {PKCS11_ATTRIBUTE_NOT_SET, PKI_E_BAD_ARGUMENT}, {PKCS11_ATTRIBUTE_WRONG_TYPE, PKI_E_UNKNOWN_METHOD},
      {PKCS11_NOT_IMPLEMENTED, PKI_E_NOT_SUPPORTED}, {PKCS11_INVALID_ARGUMENT, PKI_E_BAD_ARGUMENT},
      {PKCS11_CALLBACKS_NOT_SET, PKI_E_BAD_ARGUMENT}, {PKCS11_NOT_SUPPORTED, PKI_E_NOT_SUPPORTED},
      {PKCS11_OUT_OF_MEMORY, PKI_E_NO_MEMORY}, {PKCS11_CARD_IN_USE, PKI_E_CARD_IN_USE},
      {PKCS11_SERVICE_BUSY, PKI_E_SERVICE_BUSY},
      {500, PKI_E_NO_MEMORY},            // CKR_HOST_MEMORY
      {501, PKI_E_NO_READER},            // CKR_SLOT_ID_INVALID
      {502, PKI_E_TOKEN_FAILED},         // CKR_GENERAL_ERROR
      {504, PKI_E_BAD_ARGUMENT},         // CKR_ARGUMENTS_BAD
      {507, PKI_E_UNKNOWN_METHOD},       // CKR_ATTRIBUTE_TYPE_INVALID
      {516, PKI_E_UNKNOWN_METHOD},       // CKR_FUNCTION_NOT_SUPPORTED
      {528, PKI_E_TOKEN_NOT_READY},      // CKR_OPERATION_NOT_INITIALIZED
      {529, PKI_E_WRONG_PIN},            // CKR_PIN_INCORRECT
      {530, PKI_E_INVALID_PIN},          // CKR_PIN_INVALID
      {531, PKI_E_INVALID_PIN},          // CKR_PIN_LEN_RANGE
      {532, PKI_E_INVALID_PIN},          // CKR_PIN_EXPIRED
      {533, PKI_E_PIN_BLOCKED},          // CKR_PIN_LOCKED
      {545, PKI_E_NO_SMARTCARD},         // CKR_TOKEN_NOT_PRESENT
      {546, PKI_E_CARD_UNSUPPORTED},     // CKR_TOKEN_NOT_RECOGNIZED
      {551, PKI_E_LOGIN_FAILED},         // CKR_USER_ALREADY_LOGGED_IN
      {552, PKI_E_NOT_LOGGED_IN},        // CKR_USER_NOT_LOGGED_IN
      {555, PKI_E_LOGIN_FAILED},         // CKR_USER_ANOTHER_ALREADY_LOGGED_IN
      {565, PKI_E_NO_MEMORY},            // CKR_BUFFER_TOO_SMALL
      {569, PKI_E_TOKEN_NOT_READY},      // CKR_CRYPTOKI_NOT_INITIALIZED
      // A card taken out (or the device behind the module gone) and a cancelled PIN dialog: as
      // the engine's own answers.
      {513, PKI_E_NO_SMARTCARD},  // CKR_DEVICE_REMOVED
      {511, PKI_E_NO_SMARTCARD},  // CKR_DEVICE_ERROR
      {PKCS11_FUNCTION_CANCELED, PKI_E_CANCELLED},
      // Unlisted codes.
      {PKCS11_SYSTEM_CALL_FAILED, PKI_E_INTERNAL}, {PKCS11_OUT_OF_BOUNDS, PKI_E_INTERNAL},
      {503, PKI_E_INTERNAL},  // CKR_FUNCTION_FAILED
      {571, PKI_E_INTERNAL},  // the last Cryptoki result with a code of its own
      {PKCS11_UNKNOWN_CRYPTOKI_ERROR, PKI_E_INTERNAL},
  };
  // The family is added here, because the same small number means different things in the two
  // libraries: 506 is no crypto code, while the token library's numbers from 500 stand for
  // Cryptoki results. The message names the row, as the loop goes on after a failure.
  for (const Row& r : crypt)
    EXPECT_EQ(TErrorInfo::Convert(CryptErrorCode(static_cast<int>(r.low))), r.result) << "crypt " << r.low;
  for (const Row& r : pkcs11)
    EXPECT_EQ(TErrorInfo::Convert(Pkcs11ErrorCode(static_cast<int>(r.low))), r.result) << "pkcs11 " << r.low;

  // Everything else passes as its low 32 bits.
  const Row others[] = {
      {kCryptFamily, PKI_OK}, {kPkcs11Family, PKI_OK}, {PKI_E_INTERNAL, PKI_E_INTERNAL},
      {kPkiFamily | 0xFFFF, kPkiFamily | 0xFFFF}, {PKI_E_NOT_INITIALIZED, PKI_E_NOT_INITIALIZED},
      {PKI_E_JSON_REFUSED, PKI_E_JSON_REFUSED}, {PKI_E_FAIL, PKI_E_FAIL},
      // Sign-extended 32-bit codes.
      {static_cast<int32_t>(PKI_E_NOT_INITIALIZED), PKI_E_NOT_INITIALIZED},
      {static_cast<int32_t>(PKI_E_INTERNAL), PKI_E_INTERNAL},
  };
  // A family with a zero low part is success, and a 32-bit code that became negative when widened
  // must return to its positive form.
  for (const Row& r : others) EXPECT_EQ(TErrorInfo::Convert(r.low), r.result) << std::hex << r.low;
  // 2147755799 is 0x80042717: the top bit is set, so the value would be negative if held as a
  // signed 32-bit number.
  EXPECT_EQ(TErrorInfo(PKI_E_NOT_INITIALIZED).GetNumber(), 2147755799L);  // held unsigned
}

TEST(TErrorInfo, DescriptionsOfOwnCodesAndOfWhatCausesConvertTo) {
  // This is the process-wide instance, so a language set here stays set for the tests that run
  // later.
  auto* res = JVOPkiLib::TSingleton<JVOPkiLib::TResource>::GetInstance();
  // Asserted, because the Czech texts below would fail one after another without it.
  ASSERT_TRUE(res->SetDefLangStr("CS"));
  EXPECT_EQ(TErrorInfo(0).GetDescription(), L"Akce proběhla bez chyb.");
  EXPECT_EQ(TErrorInfo(PKI_E_INTERNAL).GetDescription(), L"Vnitřní chyba.");
  res->SetDefLangStr("EN");
  EXPECT_EQ(TErrorInfo(PKI_E_INTERNAL).GetDescription(), L"Internal error.");
  // Back to Czech for the rest of this test and for the last test, which compares Czech texts
  // without choosing a language.
  res->SetDefLangStr("CS");
  // A wrapped library cause takes the text of the code it converts to; codes from 1 to
  // 0x7FFFFFFF and failure codes without a record have none.
  const TErrorInfo wrongPin(Pkcs11ErrorCode(JVOPKCS11Lib::PKCS11Exception::ConvertCryptokiErrorCode(CKR_PIN_INCORRECT)));
  EXPECT_EQ(wrongPin.GetNumber(), PKI_E_WRONG_PIN);
  EXPECT_EQ(wrongPin.GetDescription(), L"Zadaný PIN není správný.");
  EXPECT_EQ(TErrorInfo(CryptErrorCode(JVOCrypt2Lib::CRYPT_CERTIFICATE_NOT_TIME_VALID)).GetDescription(),
            TErrorInfo(PKI_E_NOT_TIME_VALID).GetDescription());
  // Guards the comparison above, which two empty texts would also satisfy.
  EXPECT_NE(TErrorInfo(PKI_E_NOT_TIME_VALID).GetDescription(), L"");
  // Converts to PKI_E_BAD_ARGUMENT, which has no text of its own, so the description is empty and
  // not a hexadecimal number.
  EXPECT_EQ(TErrorInfo(CryptErrorCode(JVOCrypt2Lib::CRYPT_INVALID_PARAMETER)).GetDescription(), L"");
  EXPECT_EQ(TErrorInfo(PKI_E_NOT_INITIALIZED).GetDescription(), L"Knihovna není spuštěna.");
  EXPECT_EQ(TErrorInfo(PKI_E_BAD_ARGUMENT).GetDescription(), L"");
  EXPECT_EQ(TErrorInfo(PKI_E_NOT_ON_PLATFORM).GetDescription(), L"");
  // The detail follows the code's own text after a space and does not replace it.
  TErrorInfo detailed(PKI_E_NOT_INITIALIZED);
  detailed.AddDetail(L"Proč.");
  EXPECT_EQ(detailed.GetDescription(), L"Knihovna není spuštěna. Proč.");

  // A default object has number 0 but no text, unlike TErrorInfo(0), which describes success.
  TErrorInfo copy;
  EXPECT_EQ(copy.GetNumber(), 0);
  EXPECT_EQ(copy.GetDescription(), L"");
  // Assignment must carry both the number and the description.
  copy = TErrorInfo(PKI_E_INTERNAL);
  EXPECT_EQ(copy.GetNumber(), PKI_E_INTERNAL);
  EXPECT_EQ(copy.GetDescription(), L"Vnitřní chyba.");
}

// A call's own code comes back; only the class libraries' exceptions become codes, anything else
// goes on to the caller's guard unless the call names a code for it.
TEST(WrapLibraryErrors, TheClassLibrariesExceptionsBecomeCodes) {
  // A code the call returns passes through unchanged, and a call that returns nothing counts as
  // success.
  EXPECT_EQ(WrapLibraryErrors([] { return PKI_E_NO_KEY; }), PKI_E_NO_KEY);
  EXPECT_EQ(WrapLibraryErrors([] {}), PKI_OK);
  const auto emptyPem = [] { JVOCrypt2Lib::X509Certificate().ImportPEM(""); };
  // Only the family is compared, so the test does not depend on which code the library picks for
  // an empty PEM.
  EXPECT_EQ(FamilyOf(WrapLibraryErrors(emptyPem)), kCryptFamily);
  const auto noModule = [] { JVOPKCS11Lib::PKCS11Module module(L"/nonexistent/module.so"); };
  EXPECT_EQ(FamilyOf(WrapLibraryErrors(noModule)), kPkcs11Family);
  // Stands for an exception from outside the two libraries. Without a second argument it passes
  // through; with one it becomes that code.
  const auto bug = [] { throw std::logic_error("a bug of ours"); };
  EXPECT_THROW(WrapLibraryErrors(bug), std::logic_error);
  EXPECT_EQ(WrapLibraryErrors(bug, PKI_E_INTERNAL), PKI_E_INTERNAL);
  // The second argument is for foreign exceptions only: a library's own failure keeps its code
  // even when a fallback is given.
  EXPECT_EQ(WrapLibraryErrors(noModule, PKI_E_INTERNAL), WrapLibraryErrors(noModule));
}

// The token library's and the crypto library's real failures, as the engine will meet them.
TEST(TErrorInfo, RealFailuresConvertToCallerCodes) {
  jvo_testkit::TestCard card;
  // The returned slot id lets the login below find this token among the slots; 1234 is the PIN
  // that later logs in.
  const unsigned long slotID = card.CreateToken("PKI Card", "87654321", "1234");
  // Static, because the member functions of a local struct cannot use the automatic variables of
  // the function around it.
  static std::string answer;
  struct Dialog {
    // Answers the PIN request without a user. It hands out a pointer into answer, not a copy, so
    // the string must not change while a login runs; the length leaves out the final NUL.
    static int Pin(int, int, unsigned char** pin, unsigned long* length, unsigned char**,
                   unsigned long*) {
      *pin = reinterpret_cast<unsigned char*>(&answer[0]);
      *length = answer.size();
      return 0;
    }
    static void Pad(int, int, int) {}
  };
  // The callbacks are shared by the library's modules, so they stay in force until the defaults
  // are put back below.
  JVOPKCS11_SetCallbacks(Dialog::Pin, Dialog::Pad);

  // Runs one complete session with a fresh module: load, initialize, log in, finalize. The result
  // is the error object a caller would get.
  auto login = [&](const std::string& pin) {
    answer = pin;
    JVOPKCS11Lib::PKCS11Module module(
        JVOCrypt2Lib::Utils::MultiByte2WideChar(jvo_testkit::TestCard::StandInModule(), "UTF-8").c_str());
    module.Initialize();
    // Catching here lets Finalize run even when Login throws. A foreign exception gives -1, which
    // matches none of the codes expected below.
    const long code = WrapLibraryErrors(
        [&] {
          JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slots = module.GetSlots(1);
          // If no slot matched, no login would take place and the call would still end in success.
          // The wrong PIN being refused first shows that Login is really reached.
          for (unsigned long i = 0; i < slots.GetSize(); ++i)
            if (slots.GetAt(i)->GetSlotID() == slotID) slots.GetAt(i)->Login(JVOPKCS11Lib::UserType::User);
        },
        -1);
    module.Finalize();
    return TErrorInfo(code);
  };
  const TErrorInfo wrong = login("0000");
  EXPECT_EQ(wrong.GetNumber(), PKI_E_WRONG_PIN);
  EXPECT_EQ(wrong.GetDescription(), L"Zadaný PIN není správný.");
  // The right PIN after a wrong one: a single failure must not leave the token unusable.
  EXPECT_EQ(login("1234").GetNumber(), 0);

  // The PIN given next is the correct one, so the refusal can come only from the card's locked
  // state.
  jvo_testkit::CardBehaviour locked;
  locked.pinLocked = true;
  card.SetBehaviour("PKI Card", locked);
  const TErrorInfo blocked = login("1234");
  EXPECT_EQ(blocked.GetNumber(), PKI_E_PIN_BLOCKED);
  EXPECT_EQ(blocked.GetDescription(), L"PIN je zablokován.");
  // Puts the library's own dialogs back, so that the card store below and later tests do not get
  // the canned PIN.
  JVOPKCS11_SetCallbacks(JVOPKCS11Lib::defaultPINDialogCallback, JVOPKCS11Lib::defaultPINpadCallback);

  // The card store with the card out of its reader.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  // The behaviour is changed before the library loads the module again, so the store meets the
  // card as already gone.
  card.SetBehaviour("PKI Card", removed);
  card.ShowUninitializedSlots(false);
  // These functions return 1 for success. The crypto library is started before its token part and
  // the two are shut down in reverse order, the token part as soon as the card check is done.
  ASSERT_EQ(JVOCrypt2_Initialize(0), 1);
  ASSERT_EQ(JVOCrypt2_InitializePkcs11(
                JVOCrypt2Lib::Utils::MultiByte2WideChar(jvo_testkit::TestCard::StandInModule(), "UTF-8").c_str(),
                nullptr),
            1);
  // The store is created and opened inside the call, so a failure in either step is converted. The
  // expected code is the one the table gives for CRYPT_CARD_NOT_INSERTED and for a removed device.
  const TErrorInfo noCard(WrapLibraryErrors([] { JVOCrypt2Lib::X509Pkcs11Store().Open(); }, -1));
  EXPECT_EQ(noCard.GetNumber(), PKI_E_NO_SMARTCARD);
  EXPECT_EQ(noCard.GetDescription(),
            L"Ve čtečce není karta nebo neodpovídá: byla vyjmuta, čtečka nebo služba modulu karty není dostupná, "
            L"nebo karta selhala.");
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);

  // A PKCS#12 file opened with the wrong password.
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir / "pki");
  jvo_testkit::CertSpec selfSigned;
  // Self-signed, so the file can be made without issuing a separate authority first.
  selfSigned.selfSigned = true;
  selfSigned.ca = true;
  pki.Issue("holder", selfSigned);
  const std::string p12 = jvo_testkit::ReadFile(pki.Pkcs12("holder", "right", false, false));
  // The PKCS#12 file is sound and only the password differs, so the failure comes from the
  // password alone.
  const TErrorInfo badPassword(WrapLibraryErrors(
      [&] {
        JVOCrypt2Lib::CryptKeyRSA().ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                                                  static_cast<long>(p12.size()), L"wrong");
      },
      -1));
  // The caller gets the same code as for a bad argument, and that code has no text, hence the
  // empty description.
  EXPECT_EQ(badPassword.GetNumber(), PKI_E_BAD_ARGUMENT);
  EXPECT_EQ(badPassword.GetDescription(), L"");
  EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
}

}  // namespace
