#include "jvo/pki/Resource.h"

#include <gtest/gtest.h>

#include <string>

#include "jvo/pki/Util.h"

using JVOPkiLib::eResourceID;
using JVOPkiLib::g_lang_msg;
using JVOPkiLib::TResource;
using JVOPkiLib::TSingleton;
using JVOPkiLib::TUtil;
using Lang = JVOPkiLib::tLangID;

namespace {

// The message table is one per process: each test starts and ends in Czech.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(res->SetDefLangID(JVOPkiLib::LANG_CZECH)); }
  void TearDown() override { res->SetDefLangID(JVOPkiLib::LANG_CZECH); }
  TResource* res = TSingleton<TResource>::GetInstance();
};

TEST_F(ResourceTest, EveryTextExistsInAllThreeLanguages) {
  int records = 0;
  for (const JVOPkiLib::TLangMsg* row = g_lang_msg; row->id != -1; ++row, ++records) {
    for (int lang = 0; lang < 3; ++lang) {
      const std::string text = res->GetString(row->id, static_cast<Lang>(lang));
      EXPECT_FALSE(text.empty()) << std::hex << row->id << " language " << lang;
      // Every text is valid UTF-8, so that it converts to wide text.
      EXPECT_FALSE(TUtil::MultiByte2WideChar(text.c_str()).empty()) << std::hex << row->id;
    }
  }
  EXPECT_EQ(records, 97);
  EXPECT_EQ(res->GetDefLangStr(), "CS");
}

TEST_F(ResourceTest, FixedTextsStandByteForByte) {
  struct {
    eResourceID id;
    const char* text[3];  // null: not fixed in that language
  } fixed[] = {
      {20,
       {"Byly staženy nové certifikáty, které budou uloženy na kartu. "
        "Při uložení certifikátu na kartu budete vyzváni k zadání PIN.",
        "Boli stiahnuté nové certifikáty, ktoré budú uložené na kartu. "
        "Pri uložení certifikátu na kartu budete vyzvaní na zadanie PIN.",
        "New certificates have been downloaded, which will be stored on the card. While importing the "
        "certificate on the card you will be prompted to enter a PIN."}},
      {10000,
       {"Akce proběhla bez chyb.", "Akcia prebehla bez chýb.", "Completed successfully."}},
      {int32_t(0x87852715), {"Vnitřní chyba.", "Vnútorná chyba.", "Internal error."}},
      {int32_t(0x8785272A),
       {"Chybný formát dat PKCS#7.", "Chybný formát dat PKCS#7.",
        "The object identifier is badly formatted."}},
      {11031, {"Chyba při kódování Base64.", nullptr, "Base64 encoding error."}},
      {int32_t(0x87852722), {"Chyba při dekódování Base64.", nullptr, "Base64 decoding error."}},
      {int32_t(0x8785273A), {nullptr, nullptr, "The certificate chain is not compete."}},
      {int32_t(0x87852729), {nullptr, nullptr, "Cannot add the cosigner"}},
      {8, {nullptr, nullptr,
           "Do you want to delete the key container with the name \"%s\"?\nAll key pairs in the key "
           "container are also destroyed."}},
      {11001, {nullptr, nullptr, "Library not initialized."}},
  };
  for (const auto& row : fixed) {
    for (int lang = 0; lang < 3; ++lang) {
      if (!row.text[lang]) continue;
      EXPECT_EQ(res->GetString(row.id, static_cast<Lang>(lang)), row.text[lang]) << std::hex << row.id;
    }
  }
}

TEST_F(ResourceTest, LanguageByNameOrNumber) {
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
  EXPECT_FALSE(res->SetDefLangID(static_cast<Lang>(3)));
  EXPECT_FALSE(res->SetDefLangID(static_cast<Lang>(-1)));
  EXPECT_EQ(res->GetDefLangID(), JVOPkiLib::LANG_SLOVAK);
  ASSERT_TRUE(res->SetDefLangStr("en"));
  EXPECT_EQ(res->GetString(10000), "Completed successfully.");
  // No record: empty in every language; a language out of range reads Czech.
  for (int lang = 0; lang < 3; ++lang) EXPECT_EQ(res->GetString(21, static_cast<Lang>(lang)), "");
  EXPECT_EQ(res->GetString(6, static_cast<Lang>(7)), "Potvrzení");
  EXPECT_EQ(res->GetString(6, static_cast<Lang>(-2)), "Potvrzení");
}

TEST_F(ResourceTest, TextsOfResultCodes) {
  EXPECT_EQ(res->GetAppErrorMsg(0), "Akce proběhla bez chyb.");
  EXPECT_EQ(res->GetAppErrorMsg(0x80042715L), "Error: 0x80042715");
  EXPECT_EQ(res->GetAppErrorMsg(0x80042717L), "Knihovna není spuštěna.");  // a failure code with a record
  EXPECT_EQ(res->GetAppErrorMsg(1201), "");  // identifier 11201 has no text
  EXPECT_EQ(res->GetAppErrorMsg(1003), "Předaný řetězec má nulovou délku.");
  EXPECT_EQ(res->GetAppErrorMsg(0x878500FFL), "");  // own family, no record
  EXPECT_EQ(res->GetAppErrorMsg(-5), "Error: 0xfffffffb");
  res->SetDefLangStr("EN");
  EXPECT_EQ(res->GetAppErrorMsg(0x87850005L), "Internal error.");
  res->SetDefLangStr("SK");
  EXPECT_EQ(res->GetAppErrorMsg(0x87850005L), "Vnútorná chyba.");
}

TEST_F(ResourceTest, FormattingAndCzechPlurals) {
  res->SetDefLangStr("EN");
  EXPECT_EQ(res->GetFormatedString(4, "SHA256"), "The SHA256 hash result:");
  for (int n : {0, 1, 2, 4, 5, -1, 22}) {
    const eResourceID expected = n == 1 ? 15 : (n >= 2 && n <= 4 ? 16 : 17);
    EXPECT_EQ(res->GetFormatedCzech(n, 15, 16, 17), res->GetString(expected)) << n;
  }

  // A text longer than the 2048-byte buffer is cut, at a character boundary.
  const std::string longAscii(3000, 'a');
  EXPECT_EQ(res->GetFormatedString(4, longAscii.c_str()), "The " + longAscii.substr(0, 2043));
  res->SetDefLangStr("CS");
  std::string longCzech;
  for (int i = 0; i < 1500; ++i) longCzech += "š";  // š
  const std::string cut = res->GetFormatedString(4, longCzech.c_str());
  EXPECT_LE(cut.size(), 2047u);
  EXPECT_GE(cut.size(), 2046u);
  EXPECT_FALSE(TUtil::MultiByte2WideChar(cut.c_str()).empty());
}

}  // namespace
