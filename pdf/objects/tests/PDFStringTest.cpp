/*
 * Checks PDF strings in both spellings, literal and hexadecimal, from text to bytes and back. A
 * string object has a value and a text encoding; a byte order mark in the data or a character
 * above 0xFF can change the encoding, and escaping, encryption and date reading build on the
 * result. Expectations are fixed, or come from the date program for instants and from qpdf for
 * text without a mark, so both programs have to be installed. The document object supplies the
 * encryption flag, the handler, old revisions and the targets of references.
 */
#include <gtest/gtest.h>
#include <utf8.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "PdfFile.h"
#include "QpdfJson.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFToken.h"
#include "jvo/pdf/StringUtils.h"
#include "jvo_testkit/Process.h"

namespace pdf_string_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;

namespace {

typedef std::vector<unsigned char> Bytes;

// Starts at 10 rather than 0, so that an Encode that sets the offset instead of adding to it
// fails. When Encode throws, the exception passes straight through to the caller.
std::string Encoded(PDFObj* obj, bool encrypt = true) {
  unsigned long offset = 10;
  Bytes b = obj->Encode(offset, encrypt);
  EXPECT_EQ(offset, 10 + b.size());
  EXPECT_EQ(obj->GetByteSize(), b.size());
  return std::string(b.begin(), b.end());
}

std::unique_ptr<PDFLiteralString> Literal(const std::wstring& text, PDFString::TextEncoding enc) {
  return std::unique_ptr<PDFLiteralString>(PDFLiteralString::CreateDirect(text, enc));
}

// Adds 1 to every byte to encrypt, subtracts 1 to decrypt; counts its calls.
class ShiftHandler : public PDFSecurityHandler {
 public:
  int calls = 0;
  // Returns the shifted bytes and leaves the object alone; storing them is up to the caller.
  // Literal characters are narrowed to one byte each, and an object of another type gives an empty
  // result.
  Bytes DecryptObject(PDFObj* obj) override {
    ++calls;
    Bytes data;
    if (auto* lit = dynamic_cast<PDFLiteralString*>(obj))
      for (wchar_t c : lit->GetString()) data.push_back(static_cast<unsigned char>(c));
    if (auto* hex = dynamic_cast<PDFHexString*>(obj)) data = hex->GetValue();
    return Shift(data, -1);
  }
  Bytes EncryptObject(PDFObj*) override { return {}; }
  Bytes DecryptData(PDFObj*, const Bytes& data) override { return Shift(data, -1); }
  Bytes EncryptData(PDFObj*, const Bytes& data) override {
    ++calls;
    return Shift(data, 1);
  }
  void ComputeEncryptionKey(Bytes) override {}
  Bytes ComputeUserPasswordValue(const Bytes&) override { return {}; }
  bool AuthenticateUserPassword(const Bytes&) override { return true; }

 private:
  // Works on its own copy. The cast wraps modulo 256, 0xFF + 1 giving 0x00, so a shift by -1
  // undoes a shift by 1 for every byte value.
  static Bytes Shift(Bytes data, int by) {
    for (auto& b : data) b = static_cast<unsigned char>(b + by);
    return data;
  }
};

TEST(PDFStringTest, LiteralStringsEscapeAndBreakLongLines) {
  // Non-printing bytes without a short escape become three octal digits: 0xE9 is 351, as 3*64 +
  // 5*8 + 1 = 233. A backslash and line feed, which PDF readers skip, are added as soon as a
  // line's count reaches 201, even at the very end of the text. An opening parenthesis counts 2,
  // so 199 letters complete that line; the byte 0x01 counts 3, so 198 do. The text holding a zero
  // character passes its length, since the zero would otherwise end it.
  struct Case {
    std::wstring text;
    PDFString::TextEncoding enc;
    std::string expected;
  } cases[] = {
      {L"A", PDFString::ENC_UTF16BE_BOM, "(\\376\\377\\000A)"},
      {L"A", PDFString::ENC_UTF16LE_BOM, "(\\377\\376A\\000)"},
      {L"A", PDFString::ENC_UTF16BE, "(\\000A)"},
      {L"A", PDFString::ENC_UTF16LE, "(A\\000)"},
      {L"a(b)c", PDFString::ENC_BYTES, "(a\\(b\\)c)"},
      {L"x\\y", PDFString::ENC_BYTES, "(x\\\\y)"},
      {L"\b\t\n\f\r", PDFString::ENC_BYTES, "(\\b\\t\\n\\f\\r)"},
      {std::wstring(L"\x7f\x0b\xe9\x01", 4), PDFString::ENC_BYTES, "(\\177\\013\\351\\001)"},
      {std::wstring(L"\0", 1), PDFString::ENC_BYTES, "(\\000)"},
      {std::wstring(200, L'a'), PDFString::ENC_BYTES, "(" + std::string(200, 'a') + ")"},
      {std::wstring(201, L'a'), PDFString::ENC_BYTES, "(" + std::string(201, 'a') + "\\\n)"},
      {std::wstring(403, L'a'), PDFString::ENC_BYTES,
       "(" + std::string(201, 'a') + "\\\n" + std::string(201, 'a') + "\\\na)"},
      // An escape counts one more, an octal escape two more than a plain character.
      {std::wstring(L"(") + std::wstring(199, L'a'), PDFString::ENC_BYTES,
       "(\\(" + std::string(199, 'a') + "\\\n)"},
      {std::wstring(L"\x01") + std::wstring(198, L'a'), PDFString::ENC_BYTES,
       "(\\001" + std::string(198, 'a') + "\\\n)"},
      {L"", PDFString::ENC_BYTES, "()"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encoded(Literal(c.text, c.enc).get()), c.expected);

  PDFLiteralString s(0, 0, nullptr);
  // The result is a decimal number whose digits are the octal ones: 10 gives twelve and 255 gives
  // 377. Padding to three digits is not part of it, as 0 stays 0.
  EXPECT_EQ(s.DecToOct('\x0a'), 12);
  EXPECT_EQ(s.DecToOct('\xff'), 377);
  EXPECT_EQ(s.DecToOct('\0'), 0);
}

TEST(PDFStringTest, TextOutsideEightBitsIsWrittenAsUtf16BigEndianWithMark) {
  // U+010C and U+0159 do not fit a byte, and one such character moves the whole text to UTF-16.
  // Nine characters give 2 mark bytes and 18 text bytes; even U+00FD, which fits a byte, takes 00
  // FD.
  const std::wstring czech = L"\u010cesk\u00fd \u0159ez";
  auto lit = Literal(czech, PDFString::ENC_BYTES);
  Bytes expected = {0xFE, 0xFF, 0x01, 0x0C, 0x00, 'e', 0x00, 's', 0x00, 'k', 0x00, 0xFD,
                    0x00, ' ',  0x01, 0x59, 0x00, 'e', 0x00, 'z'};
  EXPECT_EQ(lit->EncodeText(czech), expected);
  const std::wstring written = lit->EncodeToWstring(expected);
  EXPECT_EQ(Encoded(lit.get()), std::string(written.begin(), written.end()));
  EXPECT_EQ(written.substr(0, 9), L"(\\376\\377");
  // Latin-1 text stays one byte per character.
  EXPECT_EQ(Encoded(Literal(L"caf\u00e9", PDFString::ENC_BYTES).get()), "(caf\\351)");

  std::unique_ptr<PDFHexString> hex(new PDFHexString(0, 0, nullptr));
  hex->SetString(czech);
  EXPECT_EQ(hex->GetValue(), expected);
  EXPECT_EQ(hex->GetString(), czech);
  EXPECT_EQ(hex->GetEncoding(), PDFString::ENC_UTF16BE_BOM);
  // The Czech text left the marked encoding set; without this reset AB would be stored with a mark
  // and two bytes per letter.
  hex->SetEncoding(PDFString::ENC_BYTES);
  hex->SetString(L"AB");
  EXPECT_EQ(hex->GetValue(), (Bytes{'A', 'B'}));
}

TEST(PDFStringTest, DecodingReadsByteOrderMarks) {
  PDFHexString hex(0, 0, nullptr);
  // FF FE announces the low byte first, so 41 00 is A. The mark found also becomes the object's
  // encoding, and encoding the text again gives back the same six bytes.
  hex.SetValue({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00});
  EXPECT_EQ(hex.GetString(), L"AB");
  EXPECT_EQ(hex.GetEncoding(), PDFString::ENC_UTF16LE_BOM);
  EXPECT_EQ(hex.EncodeText(L"AB"), (Bytes{0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}));

  hex.SetValue({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42});
  EXPECT_EQ(hex.GetString(), L"A");  // the text ends at U+0000
  // A mark with no text after it is not taken as a mark: both bytes read as Latin-1 characters.
  hex.SetValue({0xFE, 0xFF});
  EXPECT_EQ(hex.GetString(), L"\u00fe\u00ff");
  EXPECT_EQ(hex.GetEncoding(), PDFString::ENC_BYTES);
  hex.SetValue({0xFE, 0xFF, 0x00, 0x41, 0x00});  // odd length: the last byte is dropped
  EXPECT_EQ(hex.GetString(), L"A");
  // Damaged UTF-16 (an unpaired surrogate) reads as bytes: nothing is lost.
  hex.SetValue({0xFE, 0xFF, 0xD8, 0x00});
  // The zero byte is kept here, unlike in the valid UTF-16 above, where U+0000 ends the text;
  // hence the explicit length 4.
  EXPECT_EQ(hex.GetString(), std::wstring(L"\u00fe\u00ff\u00d8\u0000", 4));
  EXPECT_EQ(hex.GetEncoding(), PDFString::ENC_BYTES);

  // A literal token's label holds one character per byte.
  PDFToken token = PDFToken::GetInstance(PDFToken::LITERAL_STRING, 5, 9,
                                         std::wstring(L"\u00fe\u00ff\u0001\u000c", 4));
  // The label's four characters stand for the bytes FE FF 01 0C, which decode to the single
  // character U+010C.
  PDFLiteralString lit(5, 9, &token);
  EXPECT_EQ(lit.GetValue(), L"\u010c");
  EXPECT_EQ(lit.GetEncoding(), PDFString::ENC_UTF16BE_BOM);
  EXPECT_EQ(lit.GetByteOffset(), 5u);
  EXPECT_FALSE(lit.GetDirty());
}

TEST(PDFStringTest, HexStringsAndEquality) {
  std::unique_ptr<PDFHexString> hex(PDFHexString::CreateDirect({0x0A, 0xFF}));
  EXPECT_EQ(Encoded(hex.get()), "<0AFF>");
  EXPECT_EQ(hex->GetByteOffset(), 10u);
  std::unique_ptr<PDFHexString> empty(PDFHexString::CreateDirect({}));
  EXPECT_EQ(Encoded(empty.get()), "<>");
  std::unique_ptr<PDFHexString> large(PDFHexString::CreateDirect(Bytes(300, 0xAB)));
  std::string expectedLarge = "<";
  for (int i = 0; i < 300; ++i) expectedLarge += "AB";
  EXPECT_EQ(Encoded(large.get()), expectedLarge + ">");  // no line breaks, however long
  EXPECT_EQ(hex->ToString(1, false), L"\t<HEXSTRING|2>");

  auto ab = Literal(L"AB", PDFString::ENC_BYTES);
  std::unique_ptr<PDFHexString> hexAB(PDFHexString::CreateDirect({0x41, 0x42}));
  // Equality goes by content across the two classes and in both directions; the integer and the
  // null pointer below compare unequal without an exception.
  EXPECT_TRUE(ab->IsEqual(hexAB.get()));
  EXPECT_TRUE(hexAB->IsEqual(ab.get()));
  EXPECT_FALSE(ab->IsEqual(hex.get()));
  std::unique_ptr<PDFInteger> i(PDFInteger::CreateDirect(1));
  EXPECT_FALSE(ab->IsEqual(i.get()));
  EXPECT_FALSE(ab->IsEqual(nullptr));
  EXPECT_EQ(ab->ToString(0, false), L"(AB)");

  std::unique_ptr<PDFObj> copy(hexAB->MakeCopy());
  ASSERT_NE(dynamic_cast<PDFHexString*>(copy.get()), nullptr);
  EXPECT_TRUE(copy->IsEqual(hexAB.get()));
  // The literal being copied dies at the end of this statement, so the copy has to hold its own
  // data; its encoding comes along as well.
  std::unique_ptr<PDFObj> litCopy(Literal(L"x", PDFString::ENC_UTF16BE)->MakeCopy());
  EXPECT_EQ(static_cast<PDFString*>(litCopy.get())->GetEncoding(), PDFString::ENC_UTF16BE);
}

TEST(PDFStringTest, TokensAndReadOnlyStrings) {
  Bytes bytes = {1, 2};
  PDFToken hexToken = PDFToken::GetInstance(PDFToken::HEX_STRING, 0, 6, bytes);
  PDFToken name = PDFToken::GetInstance(PDFToken::NAME, 0, 2, std::wstring(L"N"));
  EXPECT_EQ(PDFHexString(0, 6, &hexToken).GetValue(), bytes);
  struct Refusal {
    std::function<void()> fn;
    const char* message;
  } refusals[] = {
      {[&] { PDFHexString(0, 0, &name); }, "Not valid HexString token"},
      {[&] { PDFLiteralString(0, 0, &hexToken); }, "Not valid LiteralString token"},
      {[&] { PDFHexString(0, 0, nullptr).FillInstanceViaToken(nullptr); }, "token is NULL"},
      {[&] { PDFLiteralString(0, 0, nullptr).FillInstanceViaToken(nullptr); }, "token is NULL"},
  };
  for (const auto& r : refusals) {
    try {
      r.fn();
      ADD_FAILURE() << r.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }

  DocDouble doc;
  doc.GetXRefTable()->AddOldRevision();
  auto* lit = static_cast<PDFLiteralString*>(doc.Put(1, PDFLiteralString::CreateDirect(L"a", PDFString::ENC_BYTES), 0));
  auto* hex = static_cast<PDFHexString*>(doc.Put(2, PDFHexString::CreateDirect({1}), 0));
  struct ReadOnly {
    std::function<void()> fn;
    const char* message;
  } readOnly[] = {
      {[&] { lit->SetValue(L"b"); }, "PDFLiteralString::SetValue() : Object is not editable."},
      {[&] { lit->SetEncoding(PDFString::ENC_UTF16BE); }, "PDFString::SetEncoding() : Object is not editable."},
      {[&] { Encoded(lit); }, "PDFLiteralString::Encode() : Object is not editable."},
      {[&] { hex->SetValue({2}); }, "PDFHexString::SetValue() : Object is not editable."},
      {[&] { hex->SetString(L"b"); }, "PDFHexString::SetString() : Object is not editable."},
      {[&] { Encoded(hex); }, "PDFHexString::Encode() : Object is not editable."},
  };
  for (const auto& r : readOnly) {
    try {
      r.fn();
      ADD_FAILURE() << r.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  EXPECT_EQ(lit->GetValue(), L"a");
  EXPECT_EQ(hex->GetValue(), Bytes{1});
}

TEST(PDFStringTest, EncryptionGoesThroughTheDocumentsHandler) {
  DocDouble doc;
  auto* lit = static_cast<PDFLiteralString*>(doc.Put(1, PDFLiteralString::CreateDirect(L"ab(", PDFString::ENC_BYTES)));
  auto* hex = static_cast<PDFHexString*>(doc.Put(2, PDFHexString::CreateDirect({0x10, 0xFF})));

  // Not encrypted: plain bytes, the handler is never asked.
  EXPECT_EQ(Encoded(lit), "(ab\\()");
  EXPECT_EQ(Encoded(hex), "<10FF>");

  doc.SetEncrypted(true);
  // An encrypted document without a handler has to raise an error rather than write plain text.
  // The source names tell where the failure is reported: Encode ends in EncryptData, and Decrypt
  // names PDFLiteralString for the literal but PDFString for the hexadecimal string.
  auto expectNoHandler = [](std::function<void()> fn, const char* cls, const char* method) {
    try {
      fn();
      ADD_FAILURE() << cls << "::" << method;
    } catch (const PDFException& e) {
      EXPECT_STREQ(e.what(), "Security handler is not set");
      EXPECT_EQ(e.GetErrCode(), ERR_GENERAL);
      EXPECT_EQ(e.GetSourceClass(), cls);
      EXPECT_EQ(e.GetSourceMethod(), method);
    }
  };
  expectNoHandler([&] { Encoded(lit); }, "PDFLiteralString", "EncryptData");
  expectNoHandler([&] { Encoded(hex); }, "PDFHexString", "EncryptData");
  expectNoHandler([&] { lit->Decrypt(); }, "PDFLiteralString", "Decrypt");
  expectNoHandler([&] { hex->Decrypt(); }, "PDFString", "Decrypt");

  ShiftHandler* handler = new ShiftHandler;
  doc.SetSecurityHandler(handler);
  // Escaping comes after encryption: ab( shifts to bc), and the closing parenthesis is what gets
  // the backslash. Escaping first would shift the backslash too.
  EXPECT_EQ(Encoded(lit), "(bc\\))");
  EXPECT_EQ(Encoded(hex), "<1100>");
  // Passing false skips the handler even in an encrypted document, so the count stays at the two
  // calls above.
  EXPECT_EQ(Encoded(lit, false), "(ab\\()");
  EXPECT_EQ(handler->calls, 2);
  // Decryption replaces the data without marking the strings dirty.
  lit->ClearDirty();
  // Encoding has not changed the stored values, so decryption starts from ab( and not from the
  // encrypted form; each byte drops by one.
  lit->Decrypt();
  EXPECT_EQ(lit->GetValue(), L"`a'");
  hex->ClearDirty();
  hex->Decrypt();
  EXPECT_EQ(hex->GetValue(), (Bytes{0x0F, 0xFE}));
  EXPECT_FALSE(lit->GetDirty());
  EXPECT_FALSE(hex->GetDirty());
}

TEST(PDFStringTest, DatesAgainstTheDateProgram) {
  // Missing parts fall back to the first month, the first day and midnight, and a missing zone to
  // UTC. The zone offset is subtracted to reach UTC: noon at +02'00' is 10:00 UTC.
  struct Case {
    const char* pdf;
    const char* date;  // the same instant for date -d
  } cases[] = {
      {"D:20150601", "2015-06-01T00:00:00Z"},
      {"D:2015", "2015-01-01T00:00:00Z"},
      {"D:201506011230", "2015-06-01T12:30:00Z"},
      {"D:20150601120000+02'00'", "2015-06-01T12:00:00+02:00"},
      {"D:20150601120000+02", "2015-06-01T12:00:00+02:00"},
      {"D:20150601120000-05'30'", "2015-06-01T12:00:00-05:30"},
      {"D:20150601120000+05'45", "2015-06-01T12:00:00+05:45"},
      {"D:20150601120000Z", "2015-06-01T12:00:00Z"},
      {"D:20150601120000Z00'00'", "2015-06-01T12:00:00Z"},
      {"D:20150601120000+00'00'", "2015-06-01T12:00:00Z"},
      {"D:20151231235959-12'00'", "2015-12-31T23:59:59-12:00"},
      {"D:19991231235959+24'00'", "1999-12-31T23:59:59Z"},  // zone hours above 23 are dropped
      {"D:20150601120000+13'75'", "2015-06-01T12:00:00+13:00"},  // minutes above 59 too
      {"D:2015-06-01", "2015-01-01T06:00:00Z"},  // stops after the year; "-06" is a zone
      {"D:20241301", "2024-01-01T00:00:00Z"},    // month 13: only the year counts
      {"D:20240229", "2024-02-29T00:00:00Z"},
      {"D:19700101000000Z", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    std::string pdf = c.pdf;
    auto lit = Literal(std::wstring(pdf.begin(), pdf.end()), PDFString::ENC_BYTES);
    auto date = jvo_testkit::RunOk({"date", "-u", "-d", c.date, "+%s"});
    EXPECT_EQ(lit->DecodeDate(), std::stoll(date.out)) << c.pdf;
    // The same from a UTF-16 hexadecimal string.
    std::unique_ptr<PDFHexString> hex(new PDFHexString(0, 0, nullptr));
    // With this encoding each character takes two bytes, so the date is only found if DecodeDate
    // works on the decoded text.
    hex->SetEncoding(PDFString::ENC_UTF16BE_BOM);
    hex->SetString(std::wstring(pdf.begin(), pdf.end()));
    EXPECT_EQ(hex->DecodeDate(), std::stoll(date.out)) << c.pdf;
  }

  // These fail before or at the year; the third has the letter O in place of a zero. Faults after
  // the year, such as month 13 above, are tolerated.
  struct Bad {
    const wchar_t* text;
    const char* message;
  } bad[] = {
      {L"2015", "String is not a date"},
      {L"X:20150601", "String is not a date, D: is missing"},
      {L"D:2O15", "String is not a valid date, year decode error"},
  };
  for (const auto& b : bad) {
    try {
      Literal(b.text, PDFString::ENC_BYTES)->DecodeDate();
      ADD_FAILURE() << b.message;
    } catch (const PDFException& e) {
      EXPECT_STREQ(e.what(), b.message);
      EXPECT_EQ(e.GetErrCode(), ERR_BAD_ARGUMENT);
      EXPECT_EQ(e.GetSourceClass(), "PDFString");
      EXPECT_EQ(e.GetSourceMethod(), "DecodeDate");
    }
  }
}

TEST(PDFStringTest, ResolvingStringsAndDates) {
  DocDouble doc;
  doc.Put(3, PDFLiteralString::CreateDirect(L"D:20150601120000Z", PDFString::ENC_BYTES));
  doc.Put(4, PDFHexString::CreateDirect({'h', 'i'}));
  doc.Put(5, PDFInteger::CreateDirect(9));
  std::unique_ptr<PDFObj> toDate(PDFReferenceObj::CreateDirect(3, 0)),
      toHex(PDFReferenceObj::CreateDirect(4, 0)), toInt(PDFReferenceObj::CreateDirect(5, 0)),
      zero(PDFReferenceObj::CreateDirect(0, 0));
  EXPECT_EQ(PDFString::ResolveDateValue(toDate.get(), &doc), 1433160000);
  // Where DecodeDate would throw on text that is no date, resolving gives -1; a target that is not
  // a string and a null pointer end the same way.
  EXPECT_EQ(PDFString::ResolveDateValue(toHex.get(), &doc), -1);
  EXPECT_EQ(PDFString::ResolveDateValue(toInt.get(), &doc), -1);
  EXPECT_EQ(PDFString::ResolveDateValue(nullptr, &doc), -1);
  EXPECT_EQ(PDFString::ResolveStringValue(toHex.get(), &doc), L"hi");
  EXPECT_EQ(PDFString::ResolveStringValue(toDate.get(), &doc), L"D:20150601120000Z");
  // For text, a failed lookup gives an empty string: here an integer target, object 0 and a
  // missing document.
  EXPECT_EQ(PDFString::ResolveStringValue(toInt.get(), &doc), L"");
  EXPECT_EQ(PDFString::ResolveStringValue(zero.get(), &doc), L"");
  EXPECT_EQ(PDFString::ResolveStringValue(toHex.get(), nullptr), L"");
  // Over-long chains are not swallowed.
  doc.Put(6, PDFReferenceObj::CreateDirect(6, 0));
  // Object 6 refers to itself, so following it never reaches a value; this error is passed on
  // instead of becoming an empty text.
  std::unique_ptr<PDFObj> loop(PDFReferenceObj::CreateDirect(6, 0));
  EXPECT_THROW(PDFString::ResolveStringValue(loop.get(), &doc), PDFException);
}

// Text strings without a byte order mark are PDFDocEncoding: every byte, in a literal and in a
// hexadecimal string, reads as qpdf reads it where qpdf takes it for text; the bytes qpdf leaves
// as bytes (controls, 0x7F, the soft hyphen) read as Latin-1.
TEST(PDFStringTest, TextStringsReadByPdfDocEncodingAsQpdfReadsThem) {
  jvo_pdf_test::PdfFile f;
  f.Raw("%PDF-1.7\n");
  f.BeginObject(1);
  f.Raw("<< /Type /Catalog /Pages 2 0 R >>");
  f.EndObject();
  f.BeginObject(2);
  f.Raw("<< /Type /Pages /Kids [] /Count 0 >>");
  f.EndObject();
  f.BeginObject(3);
  f.Raw("<<");
  static const char kHex[] = "0123456789ABCDEF";
  // The byte b sits between "Text " and " x", all in hexadecimal: 159 gives 54657874209F2078.
  // Being in the middle, FE or FF is never read as part of a byte order mark.
  for (int b = 0; b < 256; ++b)
    f.Raw(" /K" + std::to_string(b) + " <5465787420" + kHex[b >> 4] + kHex[b & 15] + "2078>");
  f.Raw(" >>");
  f.EndObject();
  jvo_testkit::TempDir dir;
  const std::string path = dir / "pdfdoc.pdf";
  jvo_testkit::WriteFile(path, f.Finish(1));
  const Json::Value strings = jvo_pdf_test::QpdfObjects(path)["obj:3 0 R"]["value"];

  DocDouble doc;
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const Bytes bytes = {'T', 'e', 'x', 't', ' ', static_cast<unsigned char>(b), ' ', 'x'};
    const std::string qpdf = strings["/K" + std::to_string(b)].asString();
    std::wstring expected;
    // qpdf prefixes a string it takes for text with u: and gives it as UTF-8. Otherwise the raw
    // bytes, widened one by one, serve as the expected Latin-1 text.
    if (qpdf.compare(0, 2, "u:") == 0) {
      utf8::utf8to32(qpdf.begin() + 2, qpdf.end(), std::back_inserter(expected));
    } else {
      expected = std::wstring(bytes.begin(), bytes.end());
    }
    // The tests' reading of qpdf's strings gives back the bytes.
    EXPECT_EQ(jvo_pdf_test::QpdfStringBytes(strings["/K" + std::to_string(b)]), bytes) << qpdf;
    // Numbers 10 to 265 hold the hexadecimal strings and 300 to 555 the literals, so the two
    // ranges do not meet.
    doc.Put(10 + b, PDFHexString::CreateDirect(bytes));
    PDFToken token = PDFToken::GetInstance(PDFToken::LITERAL_STRING, 0, 10, std::wstring(bytes.begin(), bytes.end()));
    doc.Put(300 + b, new PDFLiteralString(0, 10, &token));
    std::unique_ptr<PDFObj> hex(PDFReferenceObj::CreateDirect(10 + b, 0)), literal(PDFReferenceObj::CreateDirect(300 + b, 0));
    EXPECT_EQ(PDFString::ResolveStringValue(hex.get(), &doc), expected) << qpdf;
    EXPECT_EQ(PDFString::ResolveStringValue(literal.get(), &doc), expected) << qpdf;
  }
  // Characters are mapped one by one: A0 is the euro sign, 18 the breve, and 9F has no meaning and
  // gives U+FFFD. The last character, already beyond a byte, passes unchanged.
  EXPECT_EQ(StringUtils::PdfDocEncodingToWideChar(std::wstring(L"\u00a0\u0080\u0018\u009f\u00fc\u20ac", 6)),
            L"\u20ac\u2022\u02d8\ufffd\u00fc\u20ac");
}

}  // namespace

}  // namespace pdf_string_test
