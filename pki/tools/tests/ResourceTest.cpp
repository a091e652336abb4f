/*
 * Checks the message table and its lookups in Czech, Slovak and English: that texts are present
 * and convertible, that selected ones match exactly, how the default language is chosen, how
 * result codes become texts and how texts are formatted. All tests work on the one TResource that
 * TSingleton hands out, so a default language set by one test would carry over to the next. The
 * fixture resets it to Czech around each test, and lookups that name no language rely on that
 * starting point.
 */
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/Resource.h"

#include <gtest/gtest.h>

#include <string>

#include "jvo/pki/Util.h"

using JVOPkiLib::CodeTextID;
using JVOPkiLib::eResourceID;
using JVOPkiLib::g_lang_msg;
using JVOPkiLib::kPkiFamily;
using JVOPkiLib::RES_CARD_LIST;
using JVOPkiLib::RES_CARD_READER;
using JVOPkiLib::RES_CERTIFICATES_TO_CARD;
using JVOPkiLib::RES_CONFIRMATION;
using JVOPkiLib::RES_DELETE_CONTAINER;
using JVOPkiLib::RES_HASH_RESULT;
using JVOPkiLib::RES_SELECT_CARD;
using JVOPkiLib::TResource;
using JVOPkiLib::TSingleton;
using JVOPkiLib::TUtil;
using Lang = JVOPkiLib::tLangID;
using namespace JVOPkiLib::PkiCodes;

namespace {

// The message table is one per process: each test starts and ends in Czech.
class ResourceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test compares texts in an
  // unexpected language.
  void SetUp() override { ASSERT_TRUE(res->SetDefLangID(JVOPkiLib::LANG_CZECH)); }
  void TearDown() override { res->SetDefLangID(JVOPkiLib::LANG_CZECH); }
  // Borrowed from the singleton; the fixture never frees it.
  TResource* res = TSingleton<TResource>::GetInstance();
};

TEST_F(ResourceTest, EveryTextExistsInAllThreeLanguages) {
  int records = 0;
  // The record with id -1 ends the table and is not counted.
  for (const JVOPkiLib::TLangMsg* row = g_lang_msg; row->id != -1; ++row, ++records) {
    for (int lang = 0; lang < 3; ++lang) {
      const std::string text = res->GetString(row->id, static_cast<Lang>(lang));
      EXPECT_FALSE(text.empty()) << std::hex << row->id << " language " << lang;
      // Every text is valid UTF-8, so that it converts to wide text.
      EXPECT_FALSE(TUtil::MultiByte2WideChar(text.c_str()).empty()) << std::hex << row->id;
    }
  }
  // Pins the size of the table: adding or removing a record means changing this number too.
  EXPECT_EQ(records, 103);
  // Lookups that name a language must leave the default as SetUp set it.
  EXPECT_EQ(res->GetDefLangStr(), "CS");
}

TEST_F(ResourceTest, FixedTextsStandByteForByte) {
  // The position in text is the language number: 0 Czech, 1 Slovak, 2 English.
  struct {
    eResourceID id;
    const char* text[3];  // null: not fixed in that language
  } fixed[] = {
      {RES_CERTIFICATES_TO_CARD,
       {"Byly staženy nové certifikáty, které budou uloženy na kartu. "
        "Při uložení certifikátu na kartu budete vyzváni k zadání PIN.",
        "Boli stiahnuté nové certifikáty, ktoré budú uložené na kartu. "
        "Pri uložení certifikátu na kartu budete vyzvaní na zadanie PIN.",
        "New certificates have been downloaded, which will be stored on the card. While importing the "
        "certificate on the card you will be prompted to enter a PIN."}},
      {CodeTextID(PKI_OK),
       {"Akce proběhla bez chyb.", "Akcia prebehla bez chýb.", "Completed successfully."}},
      {CodeTextID(PKI_E_INTERNAL), {"Vnitřní chyba.", "Vnútorná chyba.", "Internal error."}},
      {CodeTextID(PKI_E_DATA_FORMAT),
       {"Chybný formát dat PKCS#7.", "Chybný formát dat PKCS#7.",
        "The object identifier is badly formatted."}},
      {CodeTextID(PKI_E_BASE64_ENCODING), {"Chyba při kódování Base64.", nullptr, "Base64 encoding error."}},
      {CodeTextID(PKI_E_BASE64_DECODING), {"Chyba při dekódování Base64.", nullptr, "Base64 decoding error."}},
      {CodeTextID(PKI_E_PARTIAL_CHAIN), {nullptr, nullptr, "The certificate chain is not compete."}},
      {CodeTextID(PKI_E_ADD_COSIGNER), {nullptr, nullptr, "Cannot add the cosigner"}},
      {RES_DELETE_CONTAINER,
       {nullptr, nullptr,
        "Do you want to delete the key container with the name \"%s\"?\nAll key pairs in the key "
        "container are also destroyed."}},
      {CodeTextID(PKI_E_TOKEN_NOT_READY), {nullptr, nullptr, "Library not initialized."}},
  };
  for (const auto& row : fixed) {
    for (int lang = 0; lang < 3; ++lang) {
      if (!row.text[lang]) continue;
      EXPECT_EQ(res->GetString(row.id, static_cast<Lang>(lang)), row.text[lang]) << std::hex << row.id;
    }
  }
}

TEST_F(ResourceTest, LanguageByNameOrNumber) {
  // The rows depend on their order, because a refused name must keep the language of the row
  // before. "Sk" selects Slovak, and the five refused names after it all still report "SK". Case
  // is ignored, but a trailing space is not.
  struct {
    const char* code;
    bool accepted;
    const char* name;  // the language afterwards
  } cases[] = {
      {"EN", true, "EN"}, {"cs", true, "CS"}, {"Sk", true, "SK"}, {"CZ", false, "SK"},
      {"cs ", false, "SK"}, {"", false, "SK"}, {"DE", false, "SK"}, {"ská", false, "SK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(res->SetDefLangStr(c.code), c.accepted) << c.code;
    EXPECT_EQ(res->GetDefLangStr(), c.name) << c.code;
  }
  // 3 and -1 lie just outside the valid numbers 0 to 2; both must leave Slovak selected.
  EXPECT_FALSE(res->SetDefLangID(static_cast<Lang>(3)));
  EXPECT_FALSE(res->SetDefLangID(static_cast<Lang>(-1)));
  EXPECT_EQ(res->GetDefLangID(), JVOPkiLib::LANG_SLOVAK);
  ASSERT_TRUE(res->SetDefLangStr("en"));
  EXPECT_EQ(res->GetString(CodeTextID(PKI_OK)), "Completed successfully.");
  // No record (the identifier after the dialog texts): empty in every language; a language out of
  // range reads Czech.
  for (int lang = 0; lang < 3; ++lang) EXPECT_EQ(res->GetString(RES_CERTIFICATES_TO_CARD + 1, static_cast<Lang>(lang)), "");
  // The default is English at this point, so a Czech answer shows that the fallback is Czech
  // itself and not the default language.
  EXPECT_EQ(res->GetString(RES_CONFIRMATION, static_cast<Lang>(7)), "Potvrzení");
  EXPECT_EQ(res->GetString(RES_CONFIRMATION, static_cast<Lang>(-2)), "Potvrzení");
}

TEST_F(ResourceTest, TextsOfResultCodes) {
  EXPECT_EQ(res->GetAppErrorMsg(PKI_OK), "Akce proběhla bez chyb.");
  // Two kinds of code have no text: this one and -5 below come back as eight hexadecimal digits,
  // while codes of the own family without a record give an empty string.
  EXPECT_EQ(res->GetAppErrorMsg(PKI_E_NOT_ON_PLATFORM), "Error: 0x80042715");
  EXPECT_EQ(res->GetAppErrorMsg(PKI_E_NOT_INITIALIZED), "Knihovna není spuštěna.");  // a failure code with a record
  EXPECT_EQ(res->GetAppErrorMsg(PKI_E_JSON_REFUSED), "");  // identifier 11201 has no text
  EXPECT_EQ(res->GetAppErrorMsg(PKI_E_BAD_ARGUMENT), "Předaný řetězec má nulovou délku.");
  EXPECT_EQ(res->GetAppErrorMsg(kPkiFamily | 0xFF), "");  // own family, no record
  // The negative code is printed as unsigned 32-bit: 2^32 - 5 is 0xfffffffb.
  EXPECT_EQ(res->GetAppErrorMsg(-5), "Error: 0xfffffffb");
  res->SetDefLangStr("EN");
  // GetAppErrorMsg takes no language, so its text has to follow the default.
  EXPECT_EQ(res->GetAppErrorMsg(PKI_E_INTERNAL), "Internal error.");
  res->SetDefLangStr("SK");
  EXPECT_EQ(res->GetAppErrorMsg(PKI_E_INTERNAL), "Vnútorná chyba.");
}

TEST_F(ResourceTest, FormattingAndCzechPlurals) {
  res->SetDefLangStr("EN");
  EXPECT_EQ(res->GetFormatedString(RES_HASH_RESULT, "SHA256"), "The SHA256 hash result:");
  // Covers both sides of each limit: 1 takes the first text, 2 and 4 the second, and 0, 5, -1 and
  // 22 the third. 22 shows that the whole number decides, not its last digit.
  for (int n : {0, 1, 2, 4, 5, -1, 22}) {
    // Three texts that tell the choice apart.
    const eResourceID expected = n == 1 ? RES_SELECT_CARD : (n >= 2 && n <= 4 ? RES_CARD_LIST : RES_CARD_READER);
    EXPECT_EQ(res->GetFormatedCzech(n, RES_SELECT_CARD, RES_CARD_LIST, RES_CARD_READER), res->GetString(expected)) << n;
  }

  // A text longer than the 2048-byte buffer is cut, at a character boundary.
  const std::string longAscii(3000, 'a');
  // The buffer holds 2047 bytes and the final NUL. "The " takes 4 of them, which leaves 2043 for
  // the inserted text.
  EXPECT_EQ(res->GetFormatedString(RES_HASH_RESULT, longAscii.c_str()), "The " + longAscii.substr(0, 2043));
  res->SetDefLangStr("CS");
  std::string longCzech;
  // Each of these letters takes two bytes in UTF-8, 3000 in all, so the cut can fall inside a
  // letter.
  for (int i = 0; i < 1500; ++i) longCzech += "š";  // š
  const std::string cut = res->GetFormatedString(RES_HASH_RESULT, longCzech.c_str());
  EXPECT_LE(cut.size(), 2047u);
  // A cut inside a letter drops its first byte as well, so the result is at most one byte short of
  // 2047.
  EXPECT_GE(cut.size(), 2046u);
  // The conversion gives an empty text for invalid UTF-8, so half a letter at the end would show
  // here.
  EXPECT_FALSE(TUtil::MultiByte2WideChar(cut.c_str()).empty());
}

}  // namespace
