#include "jvo/pki/ErrorInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jvo/crypt/CryptKey.h"
#include "jvo/crypt/JVOCrypt2.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/Resource.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"
#include "jvo_testkit/TestPki.h"

using JVOPkiLib::CryptErrorCode;
using JVOPkiLib::Pkcs11ErrorCode;
using JVOPkiLib::TErrorInfo;
using JVOPkiLib::WrapLibraryErrors;

namespace {

struct Row {
  long low;
  long result;
};

TEST(TErrorInfo, ConvertMapsBothLibraryTables) {
  using namespace JVOCrypt2Lib;
  const Row crypt[] = {
      {0, 0},
      {CRYPT_INVALID_PARAMETER, 1003},
      {CRYPT_OUT_OF_MEMORY, 0x8009000E},
      {CRYPT_SIGNER_CERTIFICATE_NOT_SET, 0x87850017},
      {CRYPT_SIGNER_KEY_UNUSABLE, 1053},
      {CRYPT_PRIVATE_KEY_UNREADABLE, 0x8785001F},
      {CRYPT_ASN1_ENCODING_ERROR, 0x87850013},
      {CRYPT_ASN1_DECODING_ERROR, 0x87850014},
      {CRYPT_BASE64_ENCODING_ERROR, 1031},
      {CRYPT_BASE64_DECODING_ERROR, 0x87850012},
      {CRYPT_PKCS12_DECODING_ERROR, 0x87850014},
      {CRYPT_ALGORITHM_NOT_SUPPORTED, 0x80091002},
      {CRYPT_INVALID_MESSAGE_FORMAT, 0x8785001B},
      {CRYPT_NO_MESSAGE, 0x8785001A},
      {CRYPT_HASH_GENERATION_ERROR, 0x8785000C},
      {CRYPT_CHAIN_VERIFICATION_ERROR, 0x87850021},
      {CRYPT_CERTIFICATE_NOT_TIME_VALID, 0x87850022},
      {CRYPT_CERTIFICATE_SIGNATURE_INVALID, 0x87850025},
      {CRYPT_ADD_SIGNER_ERROR, 0x87850019},
      {CRYPT_NO_CONTENT, 1003},
      {CRYPT_INVALID_SIGNATURE, 0x8785002E},
      {CRYPT_SIGNING_TIME_NOT_FOUND, 0x8785001C},
      {CRYPT_SIGNING_TIME_REPEATED, 0x8785001C},
      {CRYPT_NO_CARD_READER, 0x80100009},
      {CRYPT_CARD_NOT_INSERTED, 0x8010000C},
      {CRYPT_USER_ABORTED, 0x800704C7},
      {CRYPT_PIN_BLOCKED, 0x8010006C},
      {CRYPT_WRONG_PIN, 0x8010006B},
      {CRYPT_PASSWORD_INVALID_CHARACTERS, 1003},
      {CRYPT_WRONG_PASSWORD, 1003},
      {CRYPT_PKCS12_PARSING_ERROR, 0x87850014},
      {CRYPT_SIGNING_CERTIFICATE_NOT_FOUND, 0x8785001C},
      {CRYPT_SIGNING_CERTIFICATE_REPEATED, 0x8785001C},
      {CRYPT_HASH_VALUE_INCORRECT, 0x87850015},
      {CRYPT_ADD_ATTRIBUTE_ERROR, 0x8785001D},
      {CRYPT_NO_SIGNER, 0x8785002F},
      {CRYPT_SIGNER_CERTIFICATE_NOT_FOUND, 0x87850016},
      {CRYPT_SIGNATURE_VERIFICATION_ERROR, 0x87850020},
      {CRYPT_CONTENT_TYPE_NOT_FOUND, 0x8785001C},
      {CRYPT_CONTENT_TYPE_REPEATED, 0x8785001C},
      {CRYPT_CONTENT_TYPE_MISMATCH, 0x8785001C},
      {CRYPT_SIGNING_CERTIFICATE_MISMATCH, 0x8785001C},
      {CRYPT_CERTIFICATE_USAGE_INVALID, 0x87850026},
      {CRYPT_CHAIN_INCOMPLETE, 0x8785002A},
      {CRYPT_REVOCATION_STATUS_UNKNOWN, 0x87850028},
      {CRYPT_UNTRUSTED_ROOT, 0x87850027},
      {CRYPT_CERTIFICATE_REVOKED, 0x87850024},
      {CRYPT_CERTIFICATE_REJECTED, 0x87850021},
      {CRYPT_REVOCATION_CAUTION_PERIOD, 0x87850021},
      {CRYPT_CRL_SERVICE_ERROR, 0x87850021},
      {CRYPT_CRL_SERVICE_UNAVAILABLE, 0x87850021},
      {CRYPT_CRL_SERVICE_INVALID_RESPONSE, 0x87850021},
      {CRYPT_CRL_SERVICE_TIMEOUT, 0x87850021},
      {CRYPT_CRL_NOT_TIME_VALID, 0x87850021},
      {CRYPT_CRL_SIGNATURE_INVALID, 0x87850021},
      // Codes without a row of their own, and numbers that are no code.
      {CRYPT_INTERNAL_ERROR, 0x87850005},
      {CRYPT_OUT_OF_BOUNDS, 0x87850005},
      {CRYPT_SIGNING_ERROR, 0x87850005},
      {152, 0x87850005},
      {506, 0x87850005},
      {0xFFFF, 0x87850005},
  };
  const Row pkcs11[] = {
      {0, 0}, {2, 0x80091002}, {3, 1003}, {4, 0x8007065E}, {5, 0x80070032}, {6, 1003}, {7, 1003},
      {8, 0x80070032}, {10, 0x8009000E}, {500, 0x8009000E}, {501, 0x80100009}, {502, 0x80090023},
      {504, 1003}, {507, 0x8007065E}, {516, 0x8007065E}, {528, 1001}, {529, 0x8010006B},
      {530, 0x8010002A}, {531, 0x8010002A}, {532, 0x8010002A}, {533, 0x8010006C},
      {545, 0x8010000C}, {546, 0x8010000D}, {551, 0x8785000D}, {552, 0x8785000E},
      {555, 0x8785000D}, {565, 0x8009000E}, {569, 1001},
      // A card taken out and a cancelled PIN dialog: as the engine's own answers.
      {513, 0x8010000C}, {572, 0x800704C7},
      // Unlisted codes.
      {1, 0x87850005}, {9, 0x87850005}, {503, 0x87850005}, {571, 0x87850005}, {580, 0x87850005},
  };
  for (const Row& r : crypt)
    EXPECT_EQ(TErrorInfo::Convert(CryptErrorCode(static_cast<int>(r.low))), r.result) << "crypt " << r.low;
  for (const Row& r : pkcs11)
    EXPECT_EQ(TErrorInfo::Convert(Pkcs11ErrorCode(static_cast<int>(r.low))), r.result) << "pkcs11 " << r.low;

  // Everything else passes as its low 32 bits.
  const Row others[] = {
      {0x87810000, 0}, {0x87830000, 0}, {0x87850005, 0x87850005}, {0x8785FFFF, 0x8785FFFF},
      {0x80042717, 0x80042717}, {1201, 1201}, {0x80090020, 0x80090020},
      {static_cast<long>(0xFFFFFFFF80042717UL), 0x80042717},  // a sign-extended 32-bit code
      {static_cast<long>(0xFFFFFFFF87850005UL), 0x87850005},
  };
  for (const Row& r : others) EXPECT_EQ(TErrorInfo::Convert(r.low), r.result) << std::hex << r.low;
  EXPECT_EQ(TErrorInfo(0x80042717).GetNumber(), 2147755799L);
}

TEST(TErrorInfo, DescriptionsOfOwnCodesAndOfWhatCausesConvertTo) {
  auto* res = JVOPkiLib::TSingleton<JVOPkiLib::TResource>::GetInstance();
  ASSERT_TRUE(res->SetDefLangStr("CS"));
  EXPECT_EQ(TErrorInfo(0).GetDescription(), L"Akce proběhla bez chyb.");
  EXPECT_EQ(TErrorInfo(0x87850005).GetDescription(), L"Vnitřní chyba.");
  res->SetDefLangStr("EN");
  EXPECT_EQ(TErrorInfo(0x87850005).GetDescription(), L"Internal error.");
  res->SetDefLangStr("CS");
  // A wrapped library cause takes the text of the code it converts to; codes from 1 to
  // 0x7FFFFFFF and failure codes without a record have none.
  const TErrorInfo wrongPin(Pkcs11ErrorCode(529));
  EXPECT_EQ(wrongPin.GetNumber(), 0x8010006B);
  EXPECT_EQ(wrongPin.GetDescription(), L"Zadaný PIN není správný.");
  EXPECT_EQ(TErrorInfo(CryptErrorCode(JVOCrypt2Lib::CRYPT_CERTIFICATE_NOT_TIME_VALID)).GetDescription(),
            TErrorInfo(0x87850022).GetDescription());
  EXPECT_NE(TErrorInfo(0x87850022).GetDescription(), L"");
  EXPECT_EQ(TErrorInfo(CryptErrorCode(JVOCrypt2Lib::CRYPT_INVALID_PARAMETER)).GetDescription(), L"");
  EXPECT_EQ(TErrorInfo(0x80042717).GetDescription(), L"Knihovna není spuštěna.");
  EXPECT_EQ(TErrorInfo(1003).GetDescription(), L"");
  EXPECT_EQ(TErrorInfo(0x80042715).GetDescription(), L"");
  TErrorInfo detailed(0x80042717);
  detailed.AddDetail(L"Proč.");
  EXPECT_EQ(detailed.GetDescription(), L"Knihovna není spuštěna. Proč.");

  TErrorInfo copy;
  EXPECT_EQ(copy.GetNumber(), 0);
  EXPECT_EQ(copy.GetDescription(), L"");
  copy = TErrorInfo(0x87850005);
  EXPECT_EQ(copy.GetNumber(), 0x87850005);
  EXPECT_EQ(copy.GetDescription(), L"Vnitřní chyba.");
}

// The token library's and the crypto library's real failures, as the engine will meet them.
TEST(TErrorInfo, RealFailuresConvertToCallerCodes) {
  jvo_testkit::TestCard card;
  const unsigned long slotID = card.CreateToken("PKI Card", "87654321", "1234");
  static std::string answer;
  struct Dialog {
    static int Pin(int, int, unsigned char** pin, unsigned long* length, unsigned char**,
                   unsigned long*) {
      *pin = reinterpret_cast<unsigned char*>(&answer[0]);
      *length = answer.size();
      return 0;
    }
    static void Pad(int, int, int) {}
  };
  JVOPKCS11_SetCallbacks(Dialog::Pin, Dialog::Pad);

  auto login = [&](const std::string& pin) {
    answer = pin;
    JVOPKCS11Lib::PKCS11Module module(
        JVOCrypt2Lib::Utils::MultiByte2WideChar(jvo_testkit::TestCard::StandInModule(), "UTF-8").c_str());
    module.Initialize();
    const long code = WrapLibraryErrors(
        [&] {
          JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slots = module.GetSlots(1);
          for (unsigned long i = 0; i < slots.GetSize(); ++i)
            if (slots.GetAt(i)->GetSlotID() == slotID) slots.GetAt(i)->Login(JVOPKCS11Lib::UserType::User);
        },
        -1);
    module.Finalize();
    return TErrorInfo(code);
  };
  const TErrorInfo wrong = login("0000");
  EXPECT_EQ(wrong.GetNumber(), 0x8010006B);
  EXPECT_EQ(wrong.GetDescription(), L"Zadaný PIN není správný.");
  EXPECT_EQ(login("1234").GetNumber(), 0);

  jvo_testkit::CardBehaviour locked;
  locked.pinLocked = true;
  card.SetBehaviour("PKI Card", locked);
  const TErrorInfo blocked = login("1234");
  EXPECT_EQ(blocked.GetNumber(), 0x8010006C);
  EXPECT_EQ(blocked.GetDescription(), L"PIN je zablokován.");
  JVOPKCS11_SetCallbacks(JVOPKCS11Lib::defaultPINDialogCallback, JVOPKCS11Lib::defaultPINpadCallback);

  // The card store with the card out of its reader.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  card.SetBehaviour("PKI Card", removed);
  card.ShowUninitializedSlots(false);
  ASSERT_EQ(JVOCrypt2_Initialize(0), 1);
  ASSERT_EQ(JVOCrypt2_InitializePkcs11(
                JVOCrypt2Lib::Utils::MultiByte2WideChar(jvo_testkit::TestCard::StandInModule(), "UTF-8").c_str(),
                nullptr),
            1);
  const TErrorInfo noCard(WrapLibraryErrors([] { JVOCrypt2Lib::X509Pkcs11Store().Open(); }, -1));
  EXPECT_EQ(noCard.GetNumber(), 0x8010000C);
  EXPECT_EQ(noCard.GetDescription(), L"Ve čtečce není karta.");
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);

  // A PKCS#12 file opened with the wrong password.
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir / "pki");
  jvo_testkit::CertSpec selfSigned;
  selfSigned.selfSigned = true;
  selfSigned.ca = true;
  pki.Issue("holder", selfSigned);
  const std::string p12 = jvo_testkit::ReadFile(pki.Pkcs12("holder", "right", false, false));
  const TErrorInfo badPassword(WrapLibraryErrors(
      [&] {
        JVOCrypt2Lib::CryptKeyRSA().ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                                                  static_cast<long>(p12.size()), L"wrong");
      },
      -1));
  EXPECT_EQ(badPassword.GetNumber(), 1003);
  EXPECT_EQ(badPassword.GetDescription(), L"");
  EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
}

}  // namespace
