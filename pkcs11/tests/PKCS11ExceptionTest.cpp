/*
 * Checks the path of an error from a Cryptoki return value to a text for the user.
 * ConvertCryptokiErrorCode maps a CK_RV to the library's own code, PKCS11Exception carries that
 * code with the name of the failing function, and Resource looks up its description in g_err_msgs
 * by code and language. CryptokiName and CardGone work on the converted code too, not on the
 * CK_RV. The tests pin the exact set of codes, the fallbacks for unknown codes and languages, and
 * the sharing of one Resource between threads.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/Resource.h"

namespace pkcs11_exception_test {

using JVOPKCS11Lib::g_err_msgs;
using JVOPKCS11Lib::Language;
using JVOPKCS11Lib::PKCS11Exception;
using JVOPKCS11Lib::Resource;

namespace {

// The language is a plain int, 0 for Czech, 1 for Slovak and 2 for English, so tests can also pass
// values outside the enum. The text is copied into a wstring to be compared by content, not by
// pointer.
std::wstring Describe(int code, int lang) {
  return Resource::GetInstance()
      .GetErrorDescription(code, static_cast<Language::LangID>(lang))
      .c_str();
}

TEST(PKCS11Exception, CarriesCodeAndFunctionThroughThrow) {
  try {
    PKCS11Exception::Throw(529, "C_Login");
    // Reached only if Throw came back normally, which would otherwise let the test pass without a
    // single check.
    FAIL() << "Throw returned";
  } catch (const PKCS11Exception& e) {
    EXPECT_EQ(e.code, 529);
    EXPECT_STREQ(e.function.c_str(), "C_Login");
    EXPECT_STREQ(e.GetErrorDescription(Language::English).c_str(),
                 L"The specified PIN is incorrect.");
    EXPECT_STREQ(e.GetErrorDescription(Language::Czech).c_str(), L"Zadaný PIN je nesprávný.");
    EXPECT_STREQ(e.GetErrorDescription(Language::Slovak).c_str(), L"Zadaný PIN je nesprávny.");
  }
  // A null function name is stored as an empty string, so code that prints the name needs no null
  // check.
  PKCS11Exception noName(3, nullptr);
  ASSERT_NE(noName.function.c_str(), nullptr);
  EXPECT_STREQ(noName.function.c_str(), "");
  PKCS11Exception copy(noName);
  EXPECT_EQ(copy.code, 3);
}

// Cryptoki values come from p11-kit's header, not from our own table.
TEST(PKCS11Exception, ConvertsCryptokiReturnValues) {
  struct Case {
    CK_RV rv;
    int code;
  } cases[] = {
      {CKR_OK, 0},
      {CKR_HOST_MEMORY, 500},
      {CKR_SLOT_ID_INVALID, 501},
      {CKR_DEVICE_REMOVED, 513},
      {CKR_OPERATION_NOT_INITIALIZED, 528},
      {CKR_PIN_INCORRECT, 529},
      {CKR_PIN_LOCKED, 533},
      {CKR_SESSION_CLOSED, 534},
      {CKR_USER_NOT_LOGGED_IN, 552},
      {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, 561},
      {CKR_BUFFER_TOO_SMALL, 565},
      {CKR_INFORMATION_SENSITIVE, 567},
      {CKR_CRYPTOKI_ALREADY_INITIALIZED, 570},
      {CKR_FUNCTION_REJECTED, 571},
      {CKR_FUNCTION_CANCELED, 572},
      // Values without a row of their own.
      {CKR_CANCEL, 580},
      {CKR_NO_EVENT, 580},
      {CKR_KEY_NEEDED, 580},
      {CKR_SAVED_STATE_INVALID, 580},
      {CKR_MUTEX_BAD, 580},
      {0x160, 580},
      {CKR_VENDOR_DEFINED, 580},
      {0x80000000UL, 580},
  };
  for (const Case& c : cases) {
    // The value is printed in hex on failure, the form in which Cryptoki constants are usually
    // listed.
    EXPECT_EQ(PKCS11Exception::ConvertCryptokiErrorCode(c.rv), c.code) << std::hex << c.rv;
  }
}

// The names log lines give the module's answers, and the codes that say the card (or the device
// behind the module) is gone; names from p11-kit's header.
TEST(PKCS11Exception, NamesAnswersAndTellsTheCardGone) {
  // The argument is the library's code, not a CK_RV. Codes with no single Cryptoki value behind
  // them give null, so a caller must check before printing.
  EXPECT_STREQ(PKCS11Exception::CryptokiName(502), "CKR_GENERAL_ERROR");
  EXPECT_STREQ(PKCS11Exception::CryptokiName(544), "CKR_TEMPLATE_INCONSISTENT");
  EXPECT_STREQ(PKCS11Exception::CryptokiName(572), "CKR_FUNCTION_CANCELED");
  EXPECT_EQ(PKCS11Exception::CryptokiName(0), nullptr);
  EXPECT_EQ(PKCS11Exception::CryptokiName(7), nullptr);    // the library's own
  EXPECT_EQ(PKCS11Exception::CryptokiName(580), nullptr);  // no Cryptoki value of its own
  for (CK_RV rv : {CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT})
    EXPECT_TRUE(PKCS11Exception::CardGone(PKCS11Exception::ConvertCryptokiErrorCode(rv))) << std::hex << rv;
  // Errors that leave the card in place must not count as its loss, even those that concern the
  // token or the session.
  for (CK_RV rv : {CKR_GENERAL_ERROR, CKR_PIN_INCORRECT, CKR_TOKEN_NOT_RECOGNIZED, CKR_SESSION_HANDLE_INVALID})
    EXPECT_FALSE(PKCS11Exception::CardGone(PKCS11Exception::ConvertCryptokiErrorCode(rv))) << std::hex << rv;
}

TEST(PKCS11Exception, EveryCodeHasDistinctTextsInThreeLanguages) {
  // The full list of codes: 0 to 12, 500 to 572 and 580, which makes 13 + 73 + 1 = 87. A code
  // added to the table has to be added here as well.
  std::vector<int> expected;
  for (int c = 0; c <= 12; ++c) expected.push_back(c);
  for (int c = 500; c <= 572; ++c) expected.push_back(c);
  expected.push_back(580);

  std::vector<int> codes;
  for (const auto& row : g_err_msgs) codes.push_back(row.code);
  // Comparing whole vectors also catches a duplicate row, a gap or a row out of ascending order.
  EXPECT_EQ(codes, expected);

  // Indexed by language number like the sets below. A real code that gives this text has no row of
  // its own or shares the fallback's wording.
  const std::wstring unknown[3] = {L"Neznámá chyba.", L"Neznáma chyba.", L"Unknown error."};
  std::set<std::wstring> seen[3];
  for (int code : expected) {
    for (int lang = 0; lang < 3; ++lang) {
      const std::wstring text = Describe(code, lang);
      EXPECT_FALSE(text.empty()) << code << "/" << lang;
      EXPECT_NE(text, unknown[lang]) << code << "/" << lang;
      EXPECT_EQ(text.back(), L'.') << code << "/" << lang;
      // insert reports false in second when the text is already there, so two codes with the same
      // wording in one language fail here.
      EXPECT_TRUE(seen[lang].insert(text).second) << "duplicate text for " << code;
    }
    // Czech and Slovak are translations, never the English text.
    EXPECT_NE(Describe(code, 0), Describe(code, 2)) << code;
    EXPECT_NE(Describe(code, 1), Describe(code, 2)) << code;
  }
  // The translated texts are written with diacritics.
  int czechWithDiacritics = 0, slovakWithDiacritics = 0;
  // Counts characters beyond ASCII over all the texts together. The limit of 200 therefore catches
  // translations stripped of their accents as a whole, not a single text that happens to have
  // none.
  for (int code : expected) {
    for (wchar_t ch : Describe(code, 0)) czechWithDiacritics += ch > 0x7F;
    for (wchar_t ch : Describe(code, 1)) slovakWithDiacritics += ch > 0x7F;
  }
  EXPECT_GT(czechWithDiacritics, 200);
  EXPECT_GT(slovakWithDiacritics, 200);
}

TEST(PKCS11Exception, TextsOfTheLibrarysOwnCodesAndFallback) {
  struct Case {
    int code;
    int lang;
    const wchar_t* text;
  } cases[] = {
      {0, 0, L"Žádná chyba."},
      {9, 1, L"Index je mimo rozsah poľa."},
      {9, 2, L"Out of bounds."},
      {10, 0, L"Nedostatek paměti."},
      {533, 1,
       L"PIN je zablokovaný, pretože bol dosiahnutý maximálny počet neúspešných pokusov o "
       L"autentifikáciu."},
      {566, 2,
       L"The supplied saved cryptographic operations state is invalid, and so it cannot be "
       L"restored to the specified session."},
      {572, 0, L"Funkce byla během provádění stornována."},
      {580, 2, L"The Cryptoki library has returned an unknown error code."},
      // Languages other than 0, 1, 2 read as English.
      {571, 7, L"The signature request is rejected by the user."},
      {571, -1, L"The signature request is rejected by the user."},
      // Codes without a row.
      {999, 2, L"Unknown error."},
      {999, 0, L"Neznámá chyba."},
      {11, 1, L"Kartu práve používa iný program."},
      {12, 1, L"Služba modulu karty je zaneprázdnená inými programami alebo nebeží."},
      {12, 2, L"The card module's service is busy with other programs, or it does not run."},
      {13, 1, L"Neznáma chyba."},
      {-5, 9, L"Unknown error."},
  };
  // The rows with unknown values show that the two fallbacks are independent: code 999 in language
  // 0 gives the Czech unknown text, while code -5 in language 9 falls back on both and gives the
  // English one.
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.code, c.lang), c.text) << c.code << "/" << c.lang;
  }
}

TEST(PKCS11Exception, ResourceIsOneInstanceAcrossThreads) {
  std::vector<const Resource*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element of a vector that is not resized, so no lock is needed.
    threads.emplace_back([&seen, i] {
      seen[i] = &Resource::GetInstance();
      EXPECT_EQ(Describe(529, 2), L"The specified PIN is incorrect.");
    });
  }
  // All threads must have finished before their results are read, and before seen, which they hold
  // by reference, goes away.
  for (auto& t : threads) t.join();
  for (const Resource* r : seen) EXPECT_EQ(r, seen[0]);
}

}  // namespace

}  // namespace pkcs11_exception_test
