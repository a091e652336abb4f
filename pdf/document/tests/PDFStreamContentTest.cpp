// Stream objects: filters, decode parameters, writing and encryption.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <typeinfo>
#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "XorHandler.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFToken.h"

namespace pdf_stream_content_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;
using jvo_pdf_test::ExpectPDFException;
using jvo_pdf_test::XorHandler;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// compressBound gives room for the worst case. compress2 takes that capacity in n and returns the
// real size in it, to which the buffer is then cut.
Bytes Zlib(const Bytes& data, int level = 6) {
  Bytes out(compressBound(data.size()));
  uLongf n = out.size();
  EXPECT_EQ(compress2(out.data(), &n, data.data(), data.size(), level), Z_OK);
  out.resize(n);
  return out;
}

// The stream belongs to no document, so it has no security handler and takes no part in revisions.
std::unique_ptr<PDFStreamContent> Stream(const Bytes& data) {
  std::unique_ptr<PDFStreamContent> s(new PDFStreamContent(0, 0, nullptr));
  s->SetData(data);
  return s;
}

// Returns a bare pointer for SetDictEntry to take over; one that is never stored has to be freed
// by the test.
PDFDictionary* Parms(std::initializer_list<std::pair<const wchar_t*, int>> values) {
  PDFDictionary* d = new PDFDictionary(0, 0, nullptr);
  for (const auto& v : values) d->SetDictEntry(v.first, PDFInteger::CreateDirect(v.second), true);
  return d;
}

PDFArray* Names(std::initializer_list<const wchar_t*> names) {
  PDFArray* a = new PDFArray();
  for (const wchar_t* n : names) a->AddInternal(PDFName::CreateDirect(n));
  return a;
}

// Also checks the bookkeeping that cross-reference offsets rest on: encoding moves the offset by
// exactly the bytes written, and the object remembers the same size.
std::string Encoded(PDFObj* obj, unsigned long start, bool encrypt) {
  unsigned long offset = start;
  Bytes b = obj->Encode(offset, encrypt);
  EXPECT_EQ(offset, start + b.size());
  EXPECT_EQ(obj->GetByteSize(), b.size());
  return S(b);
}

TEST(PDFStreamContentTest, DecodesThroughTheFilterChain) {
  const Bytes text = B("BT /F1 12 Tf (Hello) Tj ET");
  auto plain = Stream(text);
  EXPECT_EQ(plain->GetDecodedData(nullptr), text);

  auto flate = Stream(Zlib(text));
  flate->SetFilter(L"FlateDecode", true);
  EXPECT_EQ(flate->GetDecodedData(nullptr), text);
  // With no /DecodeParms the predictor reads as 0, not as PDF's default of 1; both leave the data
  // alone.
  EXPECT_EQ(flate->GetDecodeParms().Predictor, 0);

  // Two layers need two passes: after the first filter the data is still a zlib stream, so
  // stopping early would give compressed bytes.
  auto twice = Stream(Zlib(Zlib(text)));
  twice->SetFilter(Names({L"FlateDecode", L"FlateDecode"}), true);
  EXPECT_EQ(twice->GetDecodedData(nullptr), text);

  auto none = Stream(text);
  // An empty array counts as no filter, so the data passes through untouched.
  none->SetFilter(Names({}), true);
  EXPECT_EQ(none->GetDecodedData(nullptr), text);

  // Only FlateDecode is known, not even its abbreviation.
  for (const wchar_t* name : {L"Fl", L"ASCIIHexDecode"}) {
    auto other = Stream(text);
    // Setting an unsupported name succeeds; it is refused later, on use. Decoding and encoding
    // both report a bad /Filter, while the direct call to the single filter says which step
    // failed.
    other->SetFilter(name, true);
    ExpectPDFException([&] { other->GetDecodedData(nullptr); }, "Bad PDFObj type in Filter value",
                       ERR_BAD_ARGUMENT, "PDFStreamContent", "DecodeData");
    ExpectPDFException([&] { other->DecodeDataWithFilter(name, text); }, "Unknown filter",
                       ERR_BAD_ARGUMENT, "PDFStreamContent", "DecodeDataWithFilter");
    ExpectPDFException([&] { other->SetDecodedData(text, nullptr); }, "Bad PDFObj type in Filter value",
                       ERR_BAD_ARGUMENT, "PDFStreamContent", "GetEncodedData");
  }
  // Empty data is empty content, whatever /Filter says.
  auto empty = Stream({});
  // The name would be refused if it were looked at, so the empty result shows that the data's size
  // is tested first.
  empty->SetFilter(L"Bogus", true);
  EXPECT_TRUE(empty->GetDecodedData(nullptr).empty());
  // Damaged Flate data is the filter's own exception.
  auto damaged = Stream(B("not zlib"));
  damaged->SetFilter(L"FlateDecode", true);
  EXPECT_THROW(damaged->GetDecodedData(nullptr), FlateDecodeFilterException);
}

TEST(PDFStreamContentTest, DecodeParmsRules) {
  // Rows of 4 bytes, tagged Up (PNG), as cross-reference streams are written.
  const Bytes rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  const Bytes content = {1, 2, 3, 4, 2, 3, 4, 5};
  // The parms pointers are handed over to the stream when their case runs, so each case can be
  // used once.
  struct Case {
    const char* what;
    PDFObj* parms;
    Bytes want;          // empty: fails
    const char* error;
  } cases[] = {
      {"Predictor 12", Parms({{L"Predictor", 12}, {L"Columns", 4}}), content, nullptr},
      {"Predictor 2", Parms({{L"Predictor", 2}, {L"Columns", 10}}),
       {2, 3, 5, 8, 12, 14, 15, 16, 17, 18}, nullptr},
      // PDF's default: no /Predictor, or Predictor 1, means no predictor.
      {"no Predictor", Parms({{L"Columns", 4}}), rows, nullptr},
      {"Predictor 1", Parms({{L"Predictor", 1}}), rows, nullptr},
      {"Predictor 5", Parms({{L"Predictor", 5}}), {}, "Invalid predictor value"},
      {"Predictor 0", Parms({{L"Predictor", 0}}), rows, nullptr},
      {"reference", PDFReferenceObj::CreateDirect(7, 0), {}, "DecodeParms dictionary is not a dictionary"},
      {"array", Names({}), {}, "DecodeParms dictionary is not a dictionary"},
  };
  // Without a predictor the tag bytes stay in the result, hence rows itself as the expected value.
  // Predictor 2 sums along one row of ten: 2, 2+1=3, 3+2=5, 5+3=8, 8+4=12, 12+2=14, then 15 to 18.
  for (Case& c : cases) {
    auto s = Stream(Zlib(rows));
    s->SetFilter(L"FlateDecode", true);
    s->SetDictEntry(L"DecodeParms", c.parms, true);
    if (c.error)
      ExpectPDFException([&] { s->GetDecodedData(nullptr); }, c.error, ERR_GENERAL, "DecodeParms",
                         "DecodeFromDict");
    else
      EXPECT_EQ(s->GetDecodedData(nullptr), c.want) << c.what;
  }
  auto named = Stream(Zlib(rows));
  named->SetFilter(L"FlateDecode", true);
  // A predictor of the wrong type is an error and doesn't fall back to the default, unlike an
  // absent one.
  PDFDictionary* p = Parms({});
  p->SetDictEntry(L"Predictor", PDFName::CreateDirect(L"Up"), true);
  named->SetDictEntry(L"DecodeParms", p, true);
  ExpectPDFException([&] { named->GetDecodedData(nullptr); }, "Predictor is not a integer", ERR_GENERAL,
                     "DecodeParms", "DecodeFromDict");
}

TEST(PDFStreamContentTest, NewContentUsesTheFilterAndThePredictorLastRead) {
  const Bytes rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  auto s = Stream(Zlib(rows));
  s->SetFilter(L"FlateDecode", true);
  s->SetDictEntry(L"DecodeParms", Parms({{L"Predictor", 12}, {L"Columns", 4}}), true);
  // This read is needed for more than its result: it makes the stream learn the predictor that
  // SetDecodedData applies below.
  ASSERT_EQ(s->GetDecodedData(nullptr).size(), 8u);
  // Cleared so that the flag checked below can come only from SetDecodedData.
  s->ClearDirty();
  const Bytes next = {9, 9, 9, 9, 9, 9, 9, 10};
  s->SetDecodedData(next, nullptr);
  EXPECT_TRUE(s->GetDirty());
  // Stored with the PNG rows again: zlib sees tags, the stream its content.
  Bytes raw(64);
  // Goes in as the buffer's capacity and comes out as the number of bytes unpacked, here 10: two
  // rows of a tag and four values.
  uLongf n = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &n, s->GetData().data(), s->GetData().size()), Z_OK);
  // The first row has zeros above it and keeps its 9s; the second stores differences, 9-9=0 three
  // times and 10-9=1. Both carry tag 2.
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + n), (Bytes{2, 9, 9, 9, 9, 2, 0, 0, 0, 1}));
  EXPECT_EQ(s->GetDecodedData(nullptr), next);
  // Text content: one byte per character.
  auto t = Stream({});
  t->SetDecodedData(std::wstring(L"q 1 0 0 1 0 0 cm Q"), nullptr);
  EXPECT_EQ(S(t->GetData()), "q 1 0 0 1 0 0 cm Q");
}

TEST(PDFStreamContentTest, WritesFramingWithAFreshDirectLength) {
  auto s = Stream(B("abcde"));
  // A reference left from an earlier file would point at an outdated number, so writing must
  // replace it with the actual size, 5.
  s->SetDictEntry(L"Length", PDFReferenceObj::CreateDirect(8, 0), true);
  unsigned long offset = 100;
  Bytes out = s->Encode(offset);
  EXPECT_EQ(S(out), "<</Length 5>>\nstream\nabcde\nendstream");
  // The dictionary takes 13 bytes. The rest is 8 for the stream keyword with its line breaks, 5 of
  // data and 10 for the closing keyword: 23.
  EXPECT_EQ(offset, 100u + 13 + 23);
  EXPECT_EQ(s->GetByteOffset(), 100u);
  EXPECT_EQ(s->GetByteSize(), out.size());
  // The value follows the 10 characters of the opening brackets, the key and a space.
  EXPECT_EQ(s->GetDictEntry(L"Length")->GetByteOffset(), 100u + 10);  // the value's place
  // Binary data goes out byte for byte.
  Bytes binary(256);
  for (int i = 0; i < 256; ++i) binary[i] = static_cast<unsigned char>(i);
  auto b = Stream(binary);
  offset = 0;
  Bytes written = b->Encode(offset);
  // The closing keyword and its line break are the last 10 bytes, so the 256 before them must be
  // the data. They include zero and both line-end bytes, which text handling could alter.
  EXPECT_EQ(Bytes(written.end() - 10 - 256, written.end() - 10), binary);
  // Indirect framing is the object's.
  s->SetObjectNumber(3);
  // The wrapper needs an object number and an indirect object, so both are set before
  // EncodeIndirect.
  s->SetIsDirect(false);
  offset = 0;
  EXPECT_EQ(S(s->EncodeIndirect(offset, true)),
            "3 0 obj\n<</Length 5>>\nstream\nabcde\nendstream\nendobj");
  // Handed out in pieces (the data from where it lies): the same bytes, offsets and sizes.
  std::vector<Bytes> pieces;
  offset = 7;
  // Each piece is copied during the call, as the pointer may refer to the stream's own buffer. How
  // the output is divided isn't checked, just the joined bytes.
  s->EncodeIndirect(offset, true,
                    [&](const unsigned char* bytes, size_t size) { pieces.emplace_back(bytes, bytes + size); });
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  EXPECT_EQ(S(joined), "3 0 obj\n<</Length 5>>\nstream\nabcde\nendstream\nendobj");
  EXPECT_EQ(offset, 7u + joined.size());
  EXPECT_EQ(s->GetByteOffset(), 7u);
  EXPECT_EQ(s->GetByteSize(), joined.size());
  // 7 is the starting offset, 8 the object header with its line break, and 10 the characters
  // before the value.
  EXPECT_EQ(s->GetDictEntry(L"Length")->GetByteOffset(), 7u + 8 + 10);
}

TEST(PDFStreamContentTest, EncryptedDocumentsEncryptDataAndCountEncryptedBytes) {
  DocDouble doc;
  doc.SetEncrypted(true);
  doc.SetSecurityHandler(new XorHandler());
  auto* s = new PDFStreamContent(0, 0, nullptr);
  s->SetData(B("abcde"));
  // The stream reaches the handler through its document, so it must be placed there before it is
  // encoded with encryption.
  doc.Put(3, s);
  // The handler's output is 16 marker bytes and then the data with each byte XORed with 3. That
  // makes 16 + 5 = 21, and /Length has to count those, not the 5 plain bytes.
  std::string crypt(16, 'I');
  for (char c : std::string("abcde")) crypt += static_cast<char>(c ^ 3);
  EXPECT_EQ(Encoded(s, 0, true), "<</Length 21>>\nstream\n" + crypt + "\nendstream");
  // Still the plain data after an encrypted encoding: encrypting works on the way out and leaves
  // the stored bytes alone.
  EXPECT_EQ(Encoded(s, 0, false), "<</Length 5>>\nstream\nabcde\nendstream");
  for (bool encrypt : {true, false}) {
    std::string pieces;
    unsigned long offset = 0;
    s->EncodeIndirect(offset, encrypt,
                      [&](const unsigned char* bytes, size_t size) { pieces.append(bytes, bytes + size); });
    // The pieces and the single buffer must agree in both modes, because with encryption the data
    // handed out can't be the stream's stored bytes.
    EXPECT_EQ(pieces, S(s->EncodeIndirect(offset, encrypt)));
    EXPECT_EQ(pieces, encrypt ? "3 0 obj\n<</Length 21>>\nstream\n" + crypt + "\nendstream\nendobj"
                              : "3 0 obj\n<</Length 5>>\nstream\nabcde\nendstream\nendobj");
  }
  // Decrypting replaces the data with the handler's result.
  s->SetData(B(crypt));
  s->Decrypt();
  EXPECT_EQ(S(s->GetData()), "abcde");
  // In an encrypted document the decision reads /Type, and this stream has none yet. The message
  // includes the compiler's name for the type, so it is built with typeid.
  ExpectPDFException([&] { s->IsDecryptionRequired(&doc); },
                     "Key Type doesn't exists or is not a " + std::string(typeid(PDFName).name()),
                     ERR_BAD_ARGUMENT, "PDFDictionary", "GetDictEntryValue");
  s->SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  EXPECT_TRUE(s->IsDecryptionRequired(&doc));
  // Cross-reference streams are stored unencrypted even in encrypted files, since a reader needs
  // them to find the encryption dictionary.
  s->SetDictEntry(L"Type", PDFName::CreateDirect(L"XRef"), true);
  EXPECT_FALSE(s->IsDecryptionRequired(&doc));
  doc.SetEncrypted(false);
  EXPECT_FALSE(s->IsDecryptionRequired(&doc));

  // With no document there is no handler to ask, and both directions must report that instead of
  // passing the data through.
  auto loose = Stream(B("x"));
  ExpectPDFException([&] { loose->Decrypt(); }, "Security handler is not set", ERR_GENERAL,
                     "PDFStreamContent", "Decrypt");
  ExpectPDFException([&] { loose->EncryptData(B("x")); }, "Security handler is not set", ERR_GENERAL,
                     "PDFStreamContent", "EncryptData");
}

TEST(PDFStreamContentTest, EqualityComparesEntriesAndDecodedData) {
  const Bytes text(3000, 'q');
  auto a = Stream(Zlib(text, 1));
  auto b = Stream(Zlib(text, 9));
  a->SetFilter(L"FlateDecode", true);
  b->SetFilter(L"FlateDecode", true);
  // Confirms that the two compression levels gave different bytes; otherwise the equality below
  // would say nothing about comparing decoded data.
  ASSERT_NE(a->GetData(), b->GetData());
  EXPECT_TRUE(a->IsEqual(b.get()));
  std::vector<std::wstring> onlyHere, changed, onlyThere;
  // Starts with the opposite of the expected answer, so the check proves that Compare wrote it.
  bool dataDiffer = true;
  EXPECT_TRUE(a->Compare(b.get(), onlyHere, changed, onlyThere, dataDiffer));
  EXPECT_FALSE(dataDiffer);

  auto c = Stream(Zlib(B("other")));
  c->SetFilter(L"FlateDecode", true);
  EXPECT_FALSE(a->IsEqual(c.get()));
  EXPECT_FALSE(a->Compare(c.get(), onlyHere, changed, onlyThere, dataDiffer));
  EXPECT_TRUE(dataDiffer);

  // A stream and a dictionary with the same entries are never equal.
  PDFDictionary dict(0, 0, nullptr);
  dict.SetDictEntry(L"Filter", PDFName::CreateDirect(L"FlateDecode"), true);
  // Tested from both sides, as each class has its own comparison and the stream is a dictionary
  // too.
  EXPECT_FALSE(a->IsEqual(&dict));
  EXPECT_FALSE(dict.IsEqual(a.get()));
  // Copies are deep and equal.
  std::unique_ptr<PDFObj> copy(a->MakeCopy());
  EXPECT_TRUE(a->IsEqual(copy.get()));
  EXPECT_EQ(copy->GetObjKind(), PDFObj::PDF_STREAM);

  // Shared bytes (as libdeflate's own compression gives them) serve as the stream's own until
  // other data replaces them; the sharer's stay.
  const SharedBytes shared = FlateDecodeFilter::CompressShared(text.data(), text.size());
  // A private copy of the bytes, kept to show later that neither the sharer nor the stream's copy
  // changed.
  const Bytes packed(shared.data.get(), shared.data.get() + shared.size);
  // Replaces the data but not the entries, so the /FlateDecode set earlier must still fit the new
  // bytes.
  c->SetData(shared);
  EXPECT_EQ(c->GetData(), packed);
  EXPECT_EQ(c->GetDecodedData(nullptr), text);
  EXPECT_TRUE(a->IsEqual(c.get()));
  std::unique_ptr<PDFStreamContent> sharedCopy(static_cast<PDFStreamContent*>(c->MakeCopy()));
  EXPECT_EQ(sharedCopy->GetDecodedData(nullptr), text);
  unsigned long offset = 0;
  // No /Length was ever set; writing adds it, with the size of the shared bytes.
  EXPECT_EQ(S(c->Encode(offset)), "<</Filter /FlateDecode/Length " + std::to_string(packed.size()) +
                                      ">>\nstream\n" + S(packed) + "\nendstream");
  EXPECT_EQ(FlateDecodeFilter::Compress(text.data(), text.size()), packed);
  // The new content is compressed into a buffer of the stream's own. Writing into the shared bytes
  // instead would change the sharer and the copy as well, which the last two checks rule out.
  c->SetDecodedData(B("plain"), nullptr);
  EXPECT_EQ(c->GetDecodedData(nullptr), B("plain"));
  EXPECT_EQ(Bytes(shared.data.get(), shared.data.get() + shared.size), packed);
  EXPECT_EQ(sharedCopy->GetData(), packed);
}

TEST(PDFStreamContentTest, FilterEntryMustBeANameOrNames) {
  auto s = Stream({});
  std::unique_ptr<PDFObj> names(Names({L"FlateDecode"}));
  EXPECT_TRUE(s->VerifyDictEntry(L"Filter", names.get()));
  PDFArray* mixed = Names({L"FlateDecode"});
  mixed->AddInternal(PDFInteger::CreateDirect(5));
  std::unique_ptr<PDFObj> five(PDFInteger::CreateDirect(5));
  // VerifyDictEntry inspects a value without taking it, so the test keeps the owners; mixed stays
  // valid through this one.
  std::unique_ptr<PDFObj> mixedOwner(mixed);
  EXPECT_FALSE(s->VerifyDictEntry(L"Filter", five.get()));
  EXPECT_FALSE(s->VerifyDictEntry(L"Filter", mixed));
  // The same integer is accepted under another key: the rule depends on the key and not on the
  // value alone.
  EXPECT_TRUE(s->VerifyDictEntry(L"Length", five.get()));
  // A refused /Filter is wrapped by SetFilter with the store's code.
  ExpectPDFException([&] { s->SetFilter(five.get(), true); }, "Can't set filter", ERR_BAD_ARGUMENT,
                     "PDFStreamContent", "SetFilter");
  EXPECT_EQ(s->GetFilter(), nullptr);
}

TEST(PDFStreamContentTest, TokensLoggingTextAndReadOnlyStreams) {
  Bytes data = B("xyz");
  PDFToken token = PDFToken::GetInstance(PDFToken::STREAM_DATA, 40, 3, data);
  PDFStreamContent fromToken(0, 0, &token);
  EXPECT_EQ(S(fromToken.GetData()), "xyz");
  // Filling from a token counts as loading, not as a change, so the stream isn't marked for
  // saving.
  EXPECT_FALSE(fromToken.GetDirty());
  PDFToken wrong = PDFToken::GetInstance(PDFToken::INTEGER, 0, 1, 5);
  ExpectPDFException([&] { fromToken.FillInstanceViaToken(&wrong); }, "Not valid StreamContent token",
                     ERR_BAD_ARGUMENT, "PDFStreamContent", "FillInstanceViaToken");
  ExpectPDFException([&] { fromToken.FillInstanceViaToken(nullptr); }, "token is NULL",
                     ERR_BAD_ARGUMENT, "PDFStreamContent", "FillInstanceViaToken");
  // Two tabs for an indentation of 2, then the kind. Only the first 12 characters are compared.
  EXPECT_EQ(fromToken.ToString(2, false).substr(0, 12), L"\t\t<STREAM|3-");

  // An object of an older revision refuses every change.
  DocDouble doc;
  doc.GetXRefTable()->AddOldRevision();
  doc.GetXRefTable()->AddOldRevision();
  auto* old = new PDFStreamContent(0, 0, nullptr);
  // Placed in revision 0 while later ones exist, which is what makes the object read-only.
  doc.Put(4, old, 0);
  unsigned long offset = 0;
  struct Op {
    const char* method;
    std::function<void()> fn;
  } ops[] = {
      {"SetData", [&] { old->SetData(data); }},
      {"SetDecodedData", [&] { old->SetDecodedData(data, &doc); }},
      {"SetFilter", [&] { old->SetFilter(L"FlateDecode", true); }},
      {"Encode", [&] { old->Encode(offset, false); }},
  };
  // The error must name the method that was called, so each one checks for itself before doing
  // work. SetDecodedData, for instance, may not leave the refusal to SetData.
  for (const Op& op : ops)
    ExpectPDFException(op.fn, "Object is not editable", ERR_GENERAL, "PDFStreamContent", op.method);
  // No refused call may have stored something before it threw.
  EXPECT_TRUE(old->GetData().empty());
}

}  // namespace

}  // namespace pdf_stream_content_test
