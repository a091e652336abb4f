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
  const Row crypt[] = {
      {0, 0}, {102, 1003}, {104, 0x8009000E}, {105, 0x87850017}, {106, 1053}, {107, 0x8785001F},
      {108, 0x87850013}, {109, 0x87850014}, {110, 1031}, {111, 0x87850012}, {112, 0x87850014},
      {113, 0x80091002}, {114, 0x8785001B}, {115, 0x8785001A}, {116, 0x8785000C},
      {117, 0x87850021}, {118, 0x87850022}, {119, 0x87850025}, {120, 0x87850019}, {121, 1003},
      {122, 0x8785002E}, {123, 0x8785001C}, {124, 0x8785001C}, {126, 0x80100009},
      {127, 0x8010000C}, {128, 0x800704C7}, {129, 0x8010006C}, {130, 0x8010006B}, {131, 1003},
      {132, 1003}, {133, 0x87850014}, {134, 0x8785001C}, {135, 0x8785001C}, {136, 0x87850015},
      {137, 0x8785001D}, {138, 0x8785002F}, {139, 0x87850016}, {140, 0x87850020},
      {141, 0x8785001C}, {142, 0x8785001C}, {143, 0x8785001C}, {144, 0x8785001C},
      {145, 0x87850026}, {146, 0x8785002A}, {147, 0x87850028}, {148, 0x87850027},
      {149, 0x87850024}, {150, 0x87850021}, {151, 0x87850021}, {500, 0x87850021},
      {501, 0x87850021}, {502, 0x87850021}, {503, 0x87850021}, {504, 0x87850021},
      {505, 0x87850021},
      // Unlisted numbers.
      {101, 0x87850005}, {103, 0x87850005}, {125, 0x87850005}, {152, 0x87850005},
      {506, 0x87850005}, {0xFFFF, 0x87850005},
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
  EXPECT_EQ(TErrorInfo(CryptErrorCode(118)).GetDescription(), TErrorInfo(0x87850022).GetDescription());
  EXPECT_NE(TErrorInfo(0x87850022).GetDescription(), L"");
  EXPECT_EQ(TErrorInfo(CryptErrorCode(102)).GetDescription(), L"");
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
