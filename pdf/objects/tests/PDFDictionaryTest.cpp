/*
 * Pins down how a PDFDictionary encodes, stores, verifies, compares, encrypts and protects its
 * entries. A test builds dictionaries by hand, or puts them into a DocDouble as numbered objects
 * when references, encryption or revisions matter, then reads back bytes, offsets, parents and
 * dirty marks. TypedDict supplies the hooks that the setters, the removers and the encoder
 * consult, which drives the refusal and encryption tests. Ownership matters throughout: a stored
 * value belongs to its dictionary, while one that is refused, or taken out without being deleted,
 * has to be freed by the test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFStreamContent.h"

namespace pdf_dictionary_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;
using jvo_pdf_test::Encoded;
using jvo_pdf_test::ExpectPDFException;

namespace {

// A typed dictionary: /Type must be the name Test and cannot be removed.
class TypedDict : public PDFDictionary {
 public:
  TypedDict() : PDFDictionary(0, 0, nullptr) {}
  using PDFDictionary::VerifyDict;
  // Other keys pass with whatever value they carry, null included. For /Type the cast yields null
  // both for a null pointer and for a value of another class, so both are refused. A reference is
  // not resolved here, so one that leads to the name Test is refused too.
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override {
    if (key != L"Type") return true;
    PDFName* name = dynamic_cast<PDFName*>(value);
    return name && name->GetValue() == L"Test";
  }
  // The base check judges the values; the count adds that /Type has to be present. The count alone
  // would accept a /Type that holds an integer. The using line above keeps the pointer overload
  // callable, which this override would otherwise hide.
  bool VerifyDict(const Entries& entries) override {
    return PDFDictionary::VerifyDict(entries) && entries.count(L"Type");
  }
  // Remove and Delete refuse a key for which this returns true.
  bool VerifyIsEntryMandatory(const std::wstring& key) override { return key == L"Type"; }
  // The signature contents stay unencrypted.
  bool IsEntryEncrypted(const std::wstring& key) override { return key != L"Contents"; }
};

// A value follows its key after one blank, with nothing between one entry and the next. The number
// passed to Encoded is the place where the bytes start, and the recorded positions count from
// there.
TEST(PDFDictionaryTest, EncodesSortedEntriesWithoutSeparators) {
  PDFDictionary catalog(0, 0, nullptr);
  catalog.SetDictEntry(L"Type", PDFName::CreateDirect(L"Catalog"), true);
  catalog.SetDictEntry(L"Pages", PDFReferenceObj::CreateDirect(2, 0), true);
  EXPECT_EQ(Encoded(&catalog, 50), "<</Pages 2 0 R/Type /Catalog>>");
  EXPECT_EQ(catalog.GetByteSize(), 30u);
  EXPECT_EQ(catalog.GetByteOffset(), 50u);
  // Each value knows its absolute place.
  EXPECT_EQ(catalog.GetDictEntry(L"Pages")->GetByteOffset(), 50u + 9);
  // The 2 bytes of <<, the 6 of /Pages and a blank put the reference at 9. Its 5 bytes, the 5 of
  // /Type and another blank put the name at 20, and /Catalog with >> brings the total to 30.
  EXPECT_EQ(catalog.GetDictEntry(L"Type")->GetByteOffset(), 50u + 20);

  PDFDictionary empty(0, 0, nullptr);
  EXPECT_EQ(Encoded(&empty, 7), "<<>>");
  EXPECT_EQ(empty.GetByteSize(), 4u);

  PDFDictionary order(0, 0, nullptr);
  // Stored out of order so that the sorting has work to do. The order goes by character code:
  // capitals before small letters, and a key before a longer one that begins with it, as with A
  // and AA. The blank in the last key is written as #20.
  for (const wchar_t* key : {L"a", L"Type", L"AA", L"Length", L"A", L"Z", L"a b"})
    order.SetDictEntry(key, PDFInteger::CreateDirect(1), true);
  EXPECT_EQ(Encoded(&order), "<</A 1/AA 1/Length 1/Type 1/Z 1/a 1/a#20b 1>>");

  // Null values are left out of the bytes but still count as entries.
  PDFDictionary withNull(0, 0, nullptr);
  // Null gets in through SetDict, while SetDictEntry refuses it.
  PDFDictionary::Entries entries = {{L"N", nullptr}, {L"K", PDFBoolean::CreateDirect(true)}};
  withNull.SetDict(entries, true);
  EXPECT_EQ(Encoded(&withNull), "<</K true>>");
  PDFDictionary onlyNull(0, 0, nullptr);
  onlyNull.SetDict({{L"N", nullptr}}, true);
  EXPECT_EQ(Encoded(&onlyNull), "<<>>");
  // Both encode to <<>>, yet one has an entry and the other has none, so equal bytes do not mean
  // equal dictionaries.
  EXPECT_FALSE(onlyNull.IsEqual(&empty));
  EXPECT_EQ(onlyNull.GetDictEntry(L"N"), nullptr);
  EXPECT_EQ(onlyNull.ToString(0, false), L"<<\n/N\tNULL\n>>");

  // An indirect dictionary's offset belongs to its frame.
  PDFDictionary indirect(123, 0, 9, 0, false, nullptr);
  indirect.SetDictEntry(L"K", PDFInteger::CreateDirect(1), true);
  // Encoding without the frame leaves the recorded offset at the 123 given to the constructor.
  // EncodeIndirect below is what moves it to 500.
  Encoded(&indirect, 500);
  EXPECT_EQ(indirect.GetByteOffset(), 123u);
  unsigned long offset = 500;
  auto framed = indirect.EncodeIndirect(offset, true);
  EXPECT_EQ(std::string(framed.begin(), framed.end()), "9 0 obj\n<</K 1>>\nendobj");
  EXPECT_EQ(indirect.GetByteOffset(), 500u);
  // The value lies behind the 8 bytes of the "9 0 obj" line with its line break and the 5 of <</K
  // with its blank, so at 513.
  EXPECT_EQ(indirect.GetDictEntry(L"K")->GetByteOffset(), 500u + 8 + 5);
}

// The last argument of SetDictEntry decides about the value it displaces: true deletes it, false
// leaves it to the caller. The new value gets the dictionary as its parent and takes over its
// document.
TEST(PDFDictionaryTest, StoringReplacesDetachesOrDeletes) {
  DocDouble doc;
  PDFDictionary* dict = static_cast<PDFDictionary*>(doc.Put(1, new PDFDictionary(0, 0, nullptr)));
  PDFInteger* first = PDFInteger::CreateDirect(1);
  dict->SetDictEntry(L"K", first, true);
  EXPECT_EQ(first->GetParent(), dict);
  EXPECT_EQ(first->GetDoc(), &doc);
  EXPECT_TRUE(dict->GetDirty());

  // Without the delete flag the old value is handed back detached.
  dict->SetDictEntry(L"K", PDFName::CreateDirect(L"Other"), false);
  // The dictionary has let go of this integer, so the test has to free it.
  std::unique_ptr<PDFInteger> detached(first);
  EXPECT_EQ(first->GetParent(), nullptr);
  EXPECT_EQ(first->GetDoc(), nullptr);
  EXPECT_EQ(dict->GetDictEntryResolved<PDFName>(L"K")->GetValue(), L"Other");

  // Storing the same object again deletes nothing.
  PDFObj* same = dict->GetDictEntry(L"K");
  // Cleared so that the dirty mark checked below can come from nothing but storing the same object
  // again.
  dict->ClearDirty();
  dict->SetDictEntry(L"K", same, true);
  EXPECT_EQ(dict->GetDictEntry(L"K"), same);
  EXPECT_EQ(same->GetParent(), dict);
  EXPECT_TRUE(dict->GetDirty());

  // With the delete flag the old value is gone (the sanitizer sees any leak).
  dict->SetDictEntry(L"K", PDFInteger::CreateDirect(3), true);
  // The extra parentheses keep the macro from splitting its arguments at the comma between the
  // template parameters.
  EXPECT_EQ((dict->GetDictEntryValue<PDFInteger, int>(L"K")), 3);
  // A plain dictionary has no typed rules, but null is refused all the same.
  ExpectPDFException([&] { dict->SetDictEntry(L"K", nullptr, true); },
                     "Not allowed value for this key", ERR_BAD_ARGUMENT, "PDFDictionary",
                     "SetDictEntry");
}

// Remove takes an entry out and leaves its value alive and detached, whereas Delete destroys the
// value as well. A key that is not there is no error for either of them.
TEST(PDFDictionaryTest, RemoveDeleteAndReplaceAll) {
  PDFDictionary dict(0, 0, nullptr);
  dict.SetDictEntry(L"A", PDFInteger::CreateDirect(1), true);
  dict.SetDictEntry(L"B", PDFInteger::CreateDirect(2), true);
  // Fetched beforehand, because the dictionary can no longer supply the pointer once the key is
  // gone.
  PDFObj* a = dict.GetDictEntry(L"A");
  dict.Remove(L"A");
  std::unique_ptr<PDFObj> removed(a);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_EQ(dict.GetDictEntry(L"A"), nullptr);
  dict.Remove(L"Missing");
  dict.Delete(L"Missing");
  dict.Delete(L"B");
  EXPECT_TRUE(dict.GetDict().empty());

  // Replacing all entries with a map that keeps some of the values.
  PDFInteger* keep = PDFInteger::CreateDirect(7);
  dict.SetDictEntry(L"Keep", keep, true);
  dict.SetDictEntry(L"Drop", PDFInteger::CreateDirect(8), true);
  // The map is copied but the values are not: both maps point to the same objects. SetDict with
  // the delete flag therefore has to spare the values that occur in the new map, or Keep would
  // dangle.
  PDFDictionary::Entries next = dict.GetDict();
  // This drops a pointer from the copy and nothing more. The integer 8 still belongs to the
  // dictionary until SetDict replaces the entries.
  next.erase(L"Drop");
  next[L"New"] = PDFName::CreateDirect(L"N");
  dict.SetDict(next, true);
  EXPECT_EQ(dict.GetDictEntry(L"Keep"), keep);
  EXPECT_EQ(keep->GetParent(), &dict);
  EXPECT_EQ(Encoded(&dict), "<</Keep 7/New /N>>");
  dict.SetDict({}, true);
  EXPECT_EQ(Encoded(&dict), "<<>>");
}

TEST(PDFDictionaryTest, TypedDictionariesVerifyTheirEntries) {
  TypedDict typed;
  typed.SetDictEntry(L"Type", PDFName::CreateDirect(L"Test"), true);
  // Held by the test because a throwing SetDictEntry does not take the value over, even with the
  // delete flag set.
  std::unique_ptr<PDFName> refused(PDFName::CreateDirect(L"Other"));
  ExpectPDFException([&] { typed.SetDictEntry(L"Type", refused.get(), true); },
                     "Not allowed value for this key", ERR_BAD_ARGUMENT, "PDFDictionary",
                     "SetDictEntry");
  // The refused object is the caller's; the typed setter cleans up itself.
  try {
    // This overload creates the PDFInteger itself, so no caller could free it after a refusal. Its
    // exception names the key and carries the refusal as the inner exception.
    typed.SetDictEntry<PDFInteger, int>(L"Type", 5, true);
    ADD_FAILURE();
  } catch (const PDFException& e) {
    EXPECT_STREQ(e.what(), "Can't set Type");
    EXPECT_EQ(e.GetErrCode(), ERR_BAD_ARGUMENT);
    EXPECT_EQ(e.GetSourceMethod(), "SetDictEntry<>");
    // Has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(e.GetInnerException(), nullptr);
    EXPECT_STREQ(e.GetInnerException()->what(), "Not allowed value for this key");
  }
  // After two refused writes the first name is still in place.
  EXPECT_EQ((typed.GetDictEntryValue<PDFName, std::wstring>(L"Type")), L"Test");

  ExpectPDFException([&] { typed.Remove(L"Type"); },
                     "This entry is mandatory and cannot be removed", ERR_BAD_ARGUMENT,
                     "PDFDictionary", "Remove");
  // The check comes before the destruction: /Type can still be read below.
  ExpectPDFException([&] { typed.Delete(L"Type"); },
                     "This entry is mandatory and cannot be deleted", ERR_BAD_ARGUMENT,
                     "PDFDictionary", "Delete");
  typed.Remove(L"Absent");
  EXPECT_NE(typed.GetDictEntry(L"Type"), nullptr);

  // Without /Type the map fails the check as a whole. The dictionary then takes nothing over,
  // which is why the integer is deleted by hand further down.
  PDFDictionary::Entries noType = {{L"X", PDFInteger::CreateDirect(1)}};
  ExpectPDFException([&] { typed.SetDict(noType, true); },
                     "Dictionary doesn't complain requirements of this stream type",
                     ERR_BAD_ARGUMENT, "PDFDictionary", "SetDict");
  delete noType[L"X"];
  EXPECT_NE(typed.GetDictEntry(L"Type"), nullptr);

  PDFDictionary plain(0, 0, nullptr);
  plain.SetDictEntry(L"Type", PDFName::CreateDirect(L"Test"), true);
  // Here the typed dictionary lends its rules to judge another dictionary; its own entries play no
  // part.
  EXPECT_TRUE(typed.VerifyDict(&plain));
  // The cast names the pointer overload. A null dictionary fails the check and is not
  // dereferenced.
  EXPECT_FALSE(typed.VerifyDict(static_cast<PDFDictionary*>(nullptr)));
  plain.SetDictEntry(L"Type", PDFInteger::CreateDirect(1), true);
  EXPECT_FALSE(typed.VerifyDict(&plain));
  // The same entries satisfy the base class, which makes no demands on /Type.
  EXPECT_TRUE(plain.VerifyDict(&plain));
}

// Objects 2 to 4 are the targets: a number, a name and a reference to itself. Storing references
// to them, or to object 0, raises nothing; the trouble with Loop and Zero shows when a getter
// resolves them.
TEST(PDFDictionaryTest, TypedAccessFollowsReferences) {
  DocDouble doc;
  PDFDictionary* dict = static_cast<PDFDictionary*>(doc.Put(1, new PDFDictionary(0, 0, nullptr)));
  doc.Put(2, PDFInteger::CreateDirect(7));
  doc.Put(3, PDFName::CreateDirect(L"Sig"));
  doc.Put(4, PDFReferenceObj::CreateDirect(4, 0));
  dict->SetDictEntry(L"Len", PDFReferenceObj::CreateDirect(2, 0), true);
  dict->SetDictEntry(L"Type", PDFReferenceObj::CreateDirect(3, 0), true);
  dict->SetDictEntry(L"Loop", PDFReferenceObj::CreateDirect(4, 0), true);
  dict->SetDictEntry(L"Zero", PDFReferenceObj::CreateDirect(0, 0), true);
  dict->SetDictEntry<PDFReal, double>(L"R", 1.5, true);
  // U+010C does not fit in one byte. The encoding checked below shows that this setter stores the
  // string as UTF-16BE with a byte order mark.
  dict->SetDictEntry<PDFLiteralString, std::wstring>(L"T", L"\u010c", true);
  dict->SetDictEntry<PDFName, std::wstring>(L"N", L"Name", true);
  dict->SetDictEntry<PDFHexString, std::vector<unsigned char>>(L"H", {1, 2}, true);
  dict->SetDictEntry<PDFInteger, int>(L"I", -1, true);

  EXPECT_EQ((dict->GetDictEntryValue<PDFInteger, int>(L"Len")), 7);
  EXPECT_EQ((dict->GetDictEntryValue<PDFName, std::wstring>(L"Type")), L"Sig");
  EXPECT_EQ((dict->GetDictEntryValue<PDFLiteralString, std::wstring>(L"T")), L"\u010c");
  EXPECT_EQ(dict->GetDictEntryResolved<PDFLiteralString>(L"T")->GetEncoding(),
            PDFString::ENC_UTF16BE_BOM);
  EXPECT_EQ(dict->GetDictEntryResolved<PDFHexString>(L"H")->GetValue(),
            (std::vector<unsigned char>{1, 2}));
  // Asking for a reference gives back the stored reference itself, since it already has the wanted
  // type. Asking for an integer follows it to object 2.
  EXPECT_EQ(dict->GetDictEntryResolved<PDFReferenceObj>(L"Len"), dict->GetDictEntry(L"Len"));
  // A missing key resolves to null without an exception, so callers have to test the result.
  EXPECT_EQ(dict->GetDictEntryResolved<PDFArray>(L"Missing"), nullptr);
  // Integers and reals both count as numbers, also behind a reference. The flag decides about the
  // rest: with true the fallback is returned for a name or a missing key, with false the name
  // raises an exception.
  EXPECT_DOUBLE_EQ(dict->GetDictEntryNumber(L"Len", false, 0), 7.0);
  EXPECT_DOUBLE_EQ(dict->GetDictEntryNumber(L"R", false, 0), 1.5);
  EXPECT_DOUBLE_EQ(dict->GetDictEntryNumber(L"N", true, 2.5), 2.5);
  EXPECT_DOUBLE_EQ(dict->GetDictEntryNumber(L"Missing", true, -1), -1.0);
  ExpectPDFException([&] { dict->GetDictEntryNumber(L"N", false, 0); },
                     "N doesn't exists or is not a number", ERR_BAD_ARGUMENT, "PDFDictionary",
                     "GetDictEntryNumber");
  // GetDictEntryValue reports the key and gives the dictionary as the source, while
  // GetDictEntryResolved lets the resolver's exception through, whose source class is the wanted
  // type. The text of a typeid name depends on the compiler, so it is computed and not spelled
  // out.
  ExpectPDFException([&] { dict->GetDictEntryValue<PDFInteger, int>(L"Type"); },
                     std::string("Key Type doesn't exists or is not a ") + typeid(PDFInteger).name(),
                     ERR_BAD_ARGUMENT, "PDFDictionary", "GetDictEntryValue");
  ExpectPDFException([&] { dict->GetDictEntryResolved<PDFInteger>(L"Type"); },
                     "obj has bad data type", ERR_BAD_ARGUMENT, typeid(PDFInteger).name(),
                     "ResolvePDFObj");
  ExpectPDFException([&] { dict->GetDictEntryResolved<PDFInteger>(L"Loop"); },
                     "Reference resolve max iterations count exceeded. PDF has probably "
                     "circular references",
                     ERR_MALFORMED_PDF, typeid(PDFInteger).name(), "ResolvePDFObj");
  ExpectPDFException([&] { dict->GetDictEntryResolved<PDFInteger>(L"Zero"); },
                     "Reference to object 0", ERR_MALFORMED_PDF, typeid(PDFInteger).name(),
                     "ResolvePDFObj");
  std::unique_ptr<PDFObj> toDict(PDFReferenceObj::CreateDirect(1, 0));
  EXPECT_EQ(PDFDictionary::ResolveDictionary(toDict.get(), &doc, true), dict);
}

// Dirty marks travel up to the ancestors, while clearing, the document and the revision travel
// down to the children.
TEST(PDFDictionaryTest, ChangesMarkAncestorsAndChildrenFollowTheDictionary) {
  DocDouble doc;
  PDFDictionary* dict = static_cast<PDFDictionary*>(doc.Put(1, new PDFDictionary(0, 0, nullptr)));
  PDFArray* array = new PDFArray;
  PDFInteger* leaf = PDFInteger::CreateDirect(1);
  // The leaf joins the array before the array has a document, so the check below proves that the
  // document is handed down through more than one level.
  array->Add(leaf);
  dict->SetDictEntry(L"A", array, true);
  EXPECT_EQ(leaf->GetDoc(), &doc);
  dict->ClearDirty();
  EXPECT_FALSE(leaf->GetDirty());
  EXPECT_FALSE(array->GetDirty());
  leaf->SetValue(2);
  EXPECT_TRUE(leaf->GetDirty());
  EXPECT_TRUE(array->GetDirty());
  EXPECT_TRUE(dict->GetDirty());
  // Clearing does not run upwards: the dictionary stays dirty after its changed child has been
  // cleared.
  leaf->ClearDirty();
  EXPECT_FALSE(leaf->GetDirty());
  EXPECT_TRUE(dict->GetDirty());

  DocDouble other;
  dict->SetDoc(&other);
  EXPECT_EQ(leaf->GetDoc(), &other);

  // A copy is deep, new and re-parented.
  std::unique_ptr<PDFDictionary> copy(static_cast<PDFDictionary*>(dict->MakeCopy()));
  PDFArray* copiedArray = copy->GetDictEntryResolved<PDFArray>(L"A");
  // With a shared array the checks below would look at the original and the write to the copy
  // would change it.
  ASSERT_NE(copiedArray, array);
  EXPECT_EQ(copiedArray->GetParent(), copy.get());
  EXPECT_EQ(copiedArray->GetValue()[0]->GetParent(), copiedArray);
  EXPECT_TRUE(copy->IsEqual(dict));
  // A shallow copy would turn the original leaf into 3 as well.
  static_cast<PDFInteger*>(copiedArray->GetValue()[0])->SetValue(3);
  EXPECT_EQ(leaf->GetValue(), 2);

  // CheckConsistency prints its findings, so the output is captured and dropped. Its arguments are
  // the expected revision, object number and parent, and 0 means no mismatch.
  testing::internal::CaptureStdout();
  EXPECT_EQ(dict->CheckConsistency(-1, 1, nullptr), 0);
  testing::internal::GetCapturedStdout();

  // Revisions go down to every value; a stored value takes the dictionary's.
  PDFDictionary standalone(0, 0, nullptr);
  PDFArray* inner = new PDFArray;
  inner->Add(PDFInteger::CreateDirect(1));
  standalone.SetDictEntry(L"A", inner, true);
  standalone.SetRevision(4);
  EXPECT_EQ(inner->GetValue()[0]->GetRevision(), 4);
}

// The integer 1 and the real 1.0 count as equal, so Same appears in none of the lists that Compare
// fills.
TEST(PDFDictionaryTest, EqualityComparisonAndAllowedKeys) {
  PDFDictionary a(0, 0, nullptr), b(0, 0, nullptr);
  a.SetDictEntry(L"Same", PDFInteger::CreateDirect(1), true);
  b.SetDictEntry(L"Same", PDFReal::CreateDirect(1.0), true);
  EXPECT_TRUE(a.IsEqual(&b));
  a.SetDictEntry(L"OnlyA", PDFInteger::CreateDirect(1), true);
  a.SetDictEntry(L"Diff", PDFInteger::CreateDirect(1), true);
  b.SetDictEntry(L"Diff", PDFInteger::CreateDirect(2), true);
  b.SetDictEntry(L"OnlyB", PDFInteger::CreateDirect(1), true);
  EXPECT_FALSE(a.IsEqual(&b));
  // Compare sorts the differing keys into three lists: present here alone, present on both sides
  // with different values, and present there alone.
  std::vector<std::wstring> onlyHere, changed, onlyThere;
  EXPECT_FALSE(a.Compare(&b, onlyHere, changed, onlyThere));
  EXPECT_EQ(onlyHere, (std::vector<std::wstring>{L"OnlyA"}));
  EXPECT_EQ(changed, (std::vector<std::wstring>{L"Diff"}));
  EXPECT_EQ(onlyThere, (std::vector<std::wstring>{L"OnlyB"}));
  // The lists still hold the keys from the previous call. Finding them empty afterwards shows that
  // Compare clears them itself.
  EXPECT_TRUE(a.Compare(&a, onlyHere, changed, onlyThere));
  EXPECT_TRUE(onlyHere.empty() && changed.empty() && onlyThere.empty());

  // A stream with the same entries is not the dictionary.
  PDFStreamContent stream(0, 0, nullptr);
  PDFDictionary plain(0, 0, nullptr);
  EXPECT_FALSE(plain.IsEqual(&stream));
  EXPECT_FALSE(plain.IsEqual(nullptr));
  PDFArray array;
  EXPECT_FALSE(plain.IsEqual(&array));

  // The list is an upper bound: a key of the dictionary has to be in it, but a listed key may be
  // absent, like Other. The last check fails because of Diff.
  EXPECT_TRUE(plain.CheckAllowedEntries({}));
  EXPECT_FALSE(a.CheckAllowedEntries({}));
  EXPECT_TRUE(a.CheckAllowedEntries({L"Same", L"OnlyA", L"Diff", L"Other"}));
  EXPECT_FALSE(a.CheckAllowedEntries({L"Same", L"OnlyA"}));
}

TEST(PDFDictionaryTest, EncryptionIsChosenPerKey) {
  // XOR with FF is its own inverse, so encrypting and decrypting are the same step. 00 becomes FF
  // and 0F becomes F0, which makes it plain from the digits whether the handler was used.
  struct XorHandler : PDFSecurityHandler {
    std::vector<unsigned char> DecryptObject(PDFObj* obj) override {
      auto* hex = dynamic_cast<PDFHexString*>(obj);
      return Xor(hex ? hex->GetValue() : std::vector<unsigned char>());
    }
    // Returns no bytes, so the <FFF0> expected below cannot come from this method.
    std::vector<unsigned char> EncryptObject(PDFObj*) override { return {}; }
    std::vector<unsigned char> DecryptData(PDFObj*, const std::vector<unsigned char>& d) override { return Xor(d); }
    std::vector<unsigned char> EncryptData(PDFObj*, const std::vector<unsigned char>& d) override { return Xor(d); }
    void ComputeEncryptionKey(std::vector<unsigned char>) override {}
    std::vector<unsigned char> ComputeUserPasswordValue(const std::vector<unsigned char>&) override { return {}; }
    bool AuthenticateUserPassword(const std::vector<unsigned char>&) override { return true; }
    static std::vector<unsigned char> Xor(std::vector<unsigned char> d) {
      for (auto& b : d) b ^= 0xFF;
      return d;
    }
  };
  DocDouble doc;
  doc.SetEncrypted(true);
  doc.SetSecurityHandler(new XorHandler);
  TypedDict* sig = static_cast<TypedDict*>(doc.Put(1, new TypedDict));
  sig->SetDictEntry(L"Contents", PDFHexString::CreateDirect({0x00, 0x0F}), true);
  sig->SetDictEntry(L"Name", PDFHexString::CreateDirect({0x00, 0x0F}), true);
  unsigned long offset = 0;
  // IsEntryEncrypted is false for Contents, so its digits come out as stored, while Name passes
  // through the handler.
  auto bytes = sig->Encode(offset);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<</Contents <000F>/Name <FFF0>>>");
  offset = 0;
  // The second argument switches encryption off for this call. Name showing its plain digits again
  // also proves that the first encoding left the stored value alone.
  bytes = sig->Encode(offset, false);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<</Contents <000F>/Name <000F>>>");
  // The values were stored plain, so decrypting flips Name to FF F0 in place. Contents is skipped
  // because of the same hook.
  sig->Decrypt();
  EXPECT_EQ(sig->GetDictEntryResolved<PDFHexString>(L"Contents")->GetValue(),
            (std::vector<unsigned char>{0x00, 0x0F}));
  EXPECT_EQ(sig->GetDictEntryResolved<PDFHexString>(L"Name")->GetValue(),
            (std::vector<unsigned char>{0xFF, 0xF0}));
}

TEST(PDFDictionaryTest, ReadOnlyDictionariesRefuseChanges) {
  DocDouble doc;
  // With a file revision in the store, a dictionary put in as revision 0 is read-only.
  doc.GetXRefTable()->AddOldRevision();
  PDFDictionary* dict = new PDFDictionary(0, 0, nullptr);
  // Filled before Put, since SetDictEntry is refused afterwards.
  dict->SetDictEntry(L"K", PDFInteger::CreateDirect(1), true);
  doc.Put(1, dict, 0);
  PDFObj* k = dict->GetDictEntry(L"K");
  // The refused operations do not take this integer over, so it can serve two of them and still be
  // stored at the end.
  std::unique_ptr<PDFInteger> spare(PDFInteger::CreateDirect(2));
  // ClearDirty and Encode are in the list because they write to the object too, to its dirty marks
  // and recorded positions. The method names are those the exceptions report, and the <> tells the
  // typed setter from the plain one.
  struct Op {
    const char* method;
    std::function<void()> fn;
  } ops[] = {
      {"SetDictEntry", [&] { dict->SetDictEntry(L"K", spare.get(), true); }},
      {"SetDictEntry<>", [&] { dict->SetDictEntry<PDFInteger, int>(L"K", 2, true); }},
      {"SetDict", [&] { dict->SetDict({}, true); }},
      {"Remove", [&] { dict->Remove(L"K"); }},
      {"Delete", [&] { dict->Delete(L"K"); }},
      {"ReplaceChildObj", [&] { dict->ReplaceChildObj(k, spare.get()); }},
      {"ClearDirty", [&] { dict->ClearDirty(); }},
      {"Encode", [&] { Encoded(dict); }},
  };
  for (const auto& op : ops)
    ExpectPDFException(op.fn, "Object is not editable", ERR_GENERAL, "PDFDictionary", op.method);
  EXPECT_EQ(dict->GetDictEntry(L"K"), k);
  // SetDictEntryInternal skips the test (typed dictionaries build their mandatory entries).
  dict->SetDictEntryInternal(L"New", spare.release(), true);
  EXPECT_NE(dict->GetDictEntry(L"New"), nullptr);
}

TEST(PDFDictionaryTest, ReplaceChildObjSwapsPointersOnly) {
  PDFDictionary dict(0, 0, nullptr);
  PDFInteger* oldChild = PDFInteger::CreateDirect(1);
  dict.SetDictEntry(L"A", oldChild, true);
  // The swap below lets the old child go without freeing it, so the test has to.
  std::unique_ptr<PDFInteger> owner(oldChild);
  PDFInteger* newChild = PDFInteger::CreateDirect(2);
  dict.ClearDirty();
  EXPECT_TRUE(dict.ReplaceChildObj(oldChild, newChild));
  EXPECT_TRUE(dict.GetDirty());
  EXPECT_EQ(dict.GetDictEntry(L"A"), newChild);
  EXPECT_EQ(oldChild->GetParent(), &dict);  // neither detached nor deleted
  EXPECT_EQ(newChild->GetParent(), nullptr);
  // No entry holds the old child any longer, so the second call has nothing to swap and returns
  // false.
  EXPECT_FALSE(dict.ReplaceChildObj(oldChild, newChild));
  // Setting the parent is left to the caller of ReplaceChildObj.
  newChild->SetParent(&dict);
}

}  // namespace

}  // namespace pdf_dictionary_test
