// Encryption dictionaries: entry checks, mandatory entries and getters.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFToken.h"

namespace pdf_encryption_dictionary_test {

using namespace JVOPDFCoreLib;

namespace {

// Stands for the binary /O and /U values, so a getter's result compares byte for byte with what
// was put in.
typedef std::vector<unsigned char> Bytes;

// Name and Int return the base pointer, because a captureless lambda fits the table's function
// pointer only if it returns exactly PDFObj*. Rows that build other classes cast for the same
// reason.
PDFObj* Name(const wchar_t* v) { return PDFName::CreateDirect(v); }
PDFObj* Int(int v) { return PDFInteger::CreateDirect(v); }

TEST(PDFEncryptionDictionaryTest, EntryChecks) {
  PDFEncryptionDictionary plain(0, 0, nullptr);
  PDFStandardEncryptionDictionary standard(0, 0, nullptr);
  // Rows where the two results differ show where the standard class is stricter: /Filter must be
  // its own name, and /U, /P and /EncryptMetadata are checked for type. An unknown key passes
  // both. For /Length, 128 passes, while 41 is no multiple of 8 and fails, and the real 128.0
  // fails for its class alone.
  const struct {
    const wchar_t* key;
    PDFObj* (*make)();
    bool plainAccepts, standardAccepts;
  } kCases[] = {
      {L"Filter", [] { return Name(L"Standard"); }, true, true},
      {L"Filter", [] { return Name(L"Adobe.PubSec"); }, true, false},
      {L"Filter", [] { return Int(1); }, false, false},
      {L"SubFilter", [] { return Name(L"x"); }, true, true},
      {L"StmF", [] { return Int(1); }, false, false},
      {L"StrF", [] { return Name(L"StdCF"); }, true, true},
      {L"EFF", [] { return static_cast<PDFObj*>(PDFBoolean::CreateDirect(true)); }, false, false},
      {L"V", [] { return Int(4); }, true, true},
      {L"V", [] { return Name(L"4"); }, false, false},
      {L"Length", [] { return Int(128); }, true, true},
      {L"Length", [] { return Int(41); }, false, false},
      {L"Length", [] { return static_cast<PDFObj*>(PDFReal::CreateDirect(128.0)); }, false, false},
      {L"CF", [] { return static_cast<PDFObj*>(new PDFDictionary(0, 0, nullptr)); }, true, true},
      {L"CF", [] { return Name(L"StdCF"); }, false, false},
      {L"O", [] { return static_cast<PDFObj*>(PDFHexString::CreateDirect(Bytes(32, 1))); }, true,
       true},
      {L"U", [] {
         return static_cast<PDFObj*>(PDFLiteralString::CreateDirect(L"u", PDFString::ENC_BYTES));
       },
       true, true},
      {L"U", [] { return Int(3); }, true, false},
      {L"R", [] { return Int(4); }, true, true},
      {L"P", [] { return Name(L"x"); }, true, false},
      {L"EncryptMetadata", [] { return static_cast<PDFObj*>(PDFBoolean::CreateDirect(false)); },
       true, true},
      {L"EncryptMetadata", [] { return Int(0); }, true, false},
      {L"Other", [] { return Int(0); }, true, true},
  };
  for (const auto& c : kCases) {
    // Each class gets its own fresh object, so neither result can depend on the other call.
    // Verifying does not take ownership, hence the two deletes below.
    PDFObj* a = c.make();
    PDFObj* b = c.make();
    // The message narrows the wide key one character at a time, which is lossless only because the
    // keys are ASCII.
    EXPECT_EQ(plain.VerifyDictEntry(c.key, a), c.plainAccepts) << std::string(c.key, c.key + wcslen(c.key));
    EXPECT_EQ(standard.VerifyDictEntry(c.key, b), c.standardAccepts)
        << std::string(c.key, c.key + wcslen(c.key));
    delete a;
    delete b;
  }
}

TEST(PDFEncryptionDictionaryTest, MandatoryEntriesAndPlaceholders) {
  PDFEncryptionDictionary plain(0, 0, nullptr);
  EXPECT_EQ(PDFName::ResolveNameValue(plain.GetDictEntry(L"Filter"), nullptr), L"");
  EXPECT_TRUE(plain.VerifyIsEntryMandatory(L"Filter"));
  EXPECT_FALSE(plain.VerifyIsEntryMandatory(L"V"));

  PDFStandardEncryptionDictionary standard(0, 0, nullptr);
  EXPECT_EQ(PDFName::ResolveNameValue(standard.GetDictEntry(L"Filter"), nullptr), L"Standard");
  // The mandatory entries can be read before any are set: numbers give 0 and strings give no
  // bytes.
  EXPECT_EQ(standard.GetR(), 0);
  EXPECT_EQ(standard.GetPValue(), 0);
  EXPECT_TRUE(standard.GetOValue().empty());
  EXPECT_TRUE(standard.GetUValue().empty());
  for (const wchar_t* key : {L"Filter", L"R", L"O", L"U", L"P"})
    EXPECT_TRUE(standard.VerifyIsEntryMandatory(key));
  EXPECT_FALSE(standard.VerifyIsEntryMandatory(L"Length"));

  // The maps the parser hands over: /Filter alone for the plain class, and
  // /R, /O, /U and /P besides for the standard one.
  PDFDictionary::Entries entries;
  entries[L"Filter"] = Name(L"Standard");
  EXPECT_TRUE(plain.VerifyDict(entries));
  // The /Filter value is right, but /R, /O, /U and /P are still absent.
  EXPECT_FALSE(standard.VerifyDict(entries));
  entries[L"R"] = Int(3);
  entries[L"O"] = PDFHexString::CreateDirect(Bytes(32, 0));
  entries[L"U"] = PDFHexString::CreateDirect(Bytes(32, 0));
  // /P is a set of flags read as a signed number, so a negative value must come back unchanged.
  entries[L"P"] = Int(-4);
  EXPECT_TRUE(standard.VerifyDict(entries));
  // /Length is optional, yet a bad value still fails the whole map: 44 is no multiple of 8.
  entries[L"Length"] = Int(44);
  EXPECT_FALSE(standard.VerifyDict(entries));
  // The map holds raw pointers, so the object is deleted before its entry goes; erase alone would
  // leak it.
  delete entries[L"Length"];
  entries.erase(L"Length");
  // This copies pointers, not objects. Erasing /Filter here must not delete it, since entries
  // still uses it below.
  PDFDictionary::Entries noFilter = entries;
  noFilter.erase(L"Filter");
  EXPECT_FALSE(plain.VerifyDict(noFilter));
  EXPECT_FALSE(standard.VerifyDict(noFilter));

  // The parser's SetDict replaces the placeholders.
  standard.SetDict(entries, true);
  EXPECT_EQ(standard.GetR(), 3);
  EXPECT_EQ(standard.GetPValue(), -4);
  EXPECT_EQ(standard.GetOValue(), Bytes(32, 0));
  // A mandatory entry can be replaced but not deleted.
  EXPECT_THROW(standard.Delete(L"U"), PDFException);
}

TEST(PDFEncryptionDictionaryTest, GettersAndDefaults) {
  PDFStandardEncryptionDictionary dict(0, 0, nullptr);
  EXPECT_EQ(dict.GetVValue(), 0);
  // The default 40 looks the same as a written 40; HasLength tells them apart.
  EXPECT_EQ(dict.GetLengthValue(), 40);
  EXPECT_FALSE(dict.HasLength());
  EXPECT_EQ(dict.GetCF(), nullptr);
  EXPECT_EQ(dict.GetStmFValue(), L"Identity");
  EXPECT_EQ(dict.GetStrFValue(), L"Identity");
  EXPECT_TRUE(dict.GetEncryptMetadataValue());

  dict.SetDictEntry(L"V", Int(4), true);
  dict.SetDictEntry(L"Length", Int(128), true);
  // The pointer is kept to check below that GetCF returns this very object and not a copy.
  auto* cf = new PDFDictionary(0, 0, nullptr);
  dict.SetDictEntry(L"CF", cf, true);
  dict.SetDictEntry(L"StmF", Name(L"StdCF"), true);
  // The value differs from the default Identity, so a getter that fell back to the default would
  // be noticed.
  dict.SetDictEntry(L"StrF", Name(L"Identity2"), true);
  dict.SetDictEntry(L"EncryptMetadata", PDFBoolean::CreateDirect(false), true);
  EXPECT_EQ(dict.GetVValue(), 4);
  EXPECT_EQ(dict.GetLengthValue(), 128);
  EXPECT_TRUE(dict.HasLength());
  EXPECT_EQ(dict.GetCF(), cf);
  EXPECT_EQ(dict.GetStmFValue(), L"StdCF");
  EXPECT_EQ(dict.GetStrFValue(), L"Identity2");
  EXPECT_FALSE(dict.GetEncryptMetadataValue());
  // The refused object stays with the caller: unique_ptr frees it after the throw, and the old 128
  // remains, as the copy shows below.
  std::unique_ptr<PDFObj> refused(Int(12));
  EXPECT_THROW(dict.SetDictEntry(L"Length", refused.get(), true), PDFException);

  // A copy is of the same class with the same entries.
  std::unique_ptr<PDFObj> copy(dict.MakeCopy());
  // MakeCopy returns the base type, so the cast proves the class. The assertion after it stops the
  // test before a null pointer is used.
  auto* typed = dynamic_cast<PDFStandardEncryptionDictionary*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(typed->IsEqual(&dict));
  EXPECT_EQ(typed->GetLengthValue(), 128);
  EXPECT_EQ(PDFStandardEncryptionDictionary::ResolveStandardEncryptionDictionary(typed, nullptr),
            typed);
  EXPECT_EQ(PDFEncryptionDictionary::ResolveEncryptionDictionary(typed, nullptr), typed);
}

TEST(PDFEncryptionDictionaryTest, StringValuesKeepTheirBytes) {
  // /O and /U are binary: a literal string that begins with a UTF-16 byte
  // order mark by chance still gives its bytes back, odd length included.
  const std::vector<Bytes> kValues = {
      {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42},        // valid UTF-16BE text
      {0xFE, 0xFF, 0xD8, 0x00, 0x12, 0x34, 0x56},  // unpaired surrogate, odd length
      {0xFE, 0xFF, 0x00, 0x00, 0x9A},              // U+0000
      {0xFF, 0xFE, 0x41},                          // odd length
      {0x00, 0x80, 0xFF, 0x28, 0x5C},
  };
  for (const Bytes& value : kValues) {
    // Each byte becomes one wide character of the same value, 0 to 255, with no decoding: 0xFE
    // 0xFF gives two characters, not a mark.
    std::wstring label(value.begin(), value.end());
    PDFToken token = PDFToken::GetInstance(PDFToken::LITERAL_STRING, 0, 0, label);
    // The string is built from a token, not by CreateDirect, so the constructor that takes raw
    // token text is the one tested.
    auto* literal = new PDFLiteralString(0, 0, &token);
    PDFStandardEncryptionDictionary dict(0, 0, nullptr);
    dict.SetDictEntry(L"U", literal, true);
    dict.SetDictEntry(L"O", PDFHexString::CreateDirect(value), true);
    // Read as UTF-16BE text, the first value would shrink to the two letters AB; all six bytes
    // must return. The hex string in /O holds the same bytes for comparison.
    EXPECT_EQ(dict.GetUValue(), value);
    EXPECT_EQ(dict.GetOValue(), value);
  }
}

}  // namespace

}  // namespace pdf_encryption_dictionary_test
