// The object parser: values, indirect objects, streams, file structure and hostile input.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "XorHandler.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFEOFFooter.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFTrailer.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/PDFXRefSection.h"

namespace pdf_object_parser_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::FileDoc;

namespace {

// Feeds short PDF fragments to PDFObjectParser and checks what comes back: the class and kind of
// the object, its byte offset and size, its re-encoded text, or the exact exception and message.
// This helper parses one value from offset 0 without decryption and gives the caller ownership.
// The stream and parser are gone when it returns, so it suits tests of a single value; tests that
// read several values from one input, or indirect objects, build their own parser. Where
// references must be followed, a document double resolves them by object number, which is also how
// the cycle and depth limits are reached.
std::unique_ptr<PDFObj> Direct(const std::string& text, PDFDoc* doc = nullptr) {
  std::istringstream in(text);
  PDFObjectParser parser(&in, doc, -1);
  return std::unique_ptr<PDFObj>(parser.ParseDirectObject(0, false));
}

// Each wide character is cut to one byte, so this fits only strings whose characters all lie below
// 256.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }


// For errors raised by the parser itself. Faults found by the tokenizer have another exception
// type and are checked with ExpectMessage directly.
void ExpectParseError(const std::string& text, const std::string& message) {
  jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { Direct(text); }, message);
}

// Writing the object back lets one string stand for the whole parsed tree. The output is
// normalized: comments and spare blanks go, and dictionary keys come out sorted, so << /Type /Page
// /Parent 2 0 R >> becomes <</Parent 2 0 R/Type /Page>>.
std::string Encoded(PDFObj* obj) {
  unsigned long offset = 0;
  auto b = obj->Encode(offset);
  return std::string(b.begin(), b.end());
}

TEST(PDFObjectParserTest, IndirectObjectsAndTheirPlaces) {
  // The padding puts the object at offset 100, so an offset counted from the object instead of the
  // stream start would show.
  std::string text(100, ' ');
  text += "12 0 obj << /Type /Page >> endobj";
  std::istringstream in(text);
  PDFObjectParser parser(&in, nullptr, -1);
  std::unique_ptr<PDFObj> page(parser.ParseIndirectObject(100, false, false));
  ASSERT_NE(dynamic_cast<PDFPage*>(page.get()), nullptr);
  EXPECT_EQ(dynamic_cast<PDFPageTreeNode*>(page.get()), nullptr);
  EXPECT_EQ(page->GetObjectNumber(), 12u);
  EXPECT_EQ(page->GetGenerationNumber(), 0u);
  EXPECT_FALSE(page->GetIsDirect());
  EXPECT_EQ(page->GetByteOffset(), 100u);
  // The size runs from the object number through the closing ">>", 26 bytes here, and leaves out
  // "endobj".
  EXPECT_EQ(text.substr(100, page->GetByteSize()), "12 0 obj << /Type /Page >>");
  // "endobj" stays unread.
  std::unique_ptr<PDFObj> next(parser.ParseDirectObjectFromCurrentPos());
  // Read as a value, the "endobj" keyword gives a null object. The empty object below gives null
  // as well.
  EXPECT_EQ(next->GetObjKind(), PDFObj::PDF_NULL);

  // An object with nothing between "obj" and "endobj" equals an explicit null: a real PDF_NULL
  // object that keeps its number, not a null pointer.
  for (const char* empty : {"12 0 obj endobj", "12 0 obj\nnull\nendobj"}) {
    std::istringstream n(empty);
    PDFObjectParser p(&n, nullptr, -1);
    std::unique_ptr<PDFObj> null(p.ParseIndirectObject(0, false, false));
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->GetObjKind(), PDFObj::PDF_NULL);
    EXPECT_EQ(null->GetObjectNumber(), 12u);
  }
  // Input that doesn't begin with a complete header and a value gives a null pointer, not an
  // exception. The numbers must share a line ("12\n0 obj" fails), a negative number is no object
  // number, and a header followed by the end of input has no value.
  for (const char* none : {"12 0 obj", "12 obj", "12\n0 obj", "12 0 R", "-1 0 obj 5", "", ")"}) {
    std::istringstream n(none);
    PDFObjectParser p(&n, nullptr, -1);
    EXPECT_EQ(std::unique_ptr<PDFObj>(p.ParseIndirectObject(0, false, false)), nullptr) << none;
  }
}

TEST(PDFObjectParserTest, ObjectNumberCheckRestoresThePosition) {
  std::istringstream in("xx 12 3 obj 5 endobj");
  PDFObjectParser parser(&in, nullptr, -1);
  // Position 1 is neither the start nor one of the offsets probed below, so a missing restore
  // can't go unnoticed.
  in.seekg(1);
  EXPECT_TRUE(parser.IsObjNumCorrect(3, 12));  // the generation is not compared
  EXPECT_EQ(in.tellg(), 1);
  EXPECT_FALSE(parser.IsObjNumCorrect(3, 13));
  EXPECT_FALSE(parser.IsObjNumCorrect(0, 12));
  // Offset 6 is the generation, "3 obj". A lone number before "obj" is not a header, even though
  // the number itself matches.
  EXPECT_FALSE(parser.IsObjNumCorrect(6, 3));
  EXPECT_EQ(in.tellg(), 1);
  // A parser can be built without a stream; the error comes only when parsing is tried.
  PDFObjectParser none(nullptr, nullptr, -1);
  jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { none.ParseDirectObject(0, false); },
                                        "Input stream is null!");
}

TEST(PDFObjectParserTest, ValuesOfEveryKind) {
  std::unique_ptr<PDFObj> array = Direct("[1 2 0 R /N (s) <41> 2.5 true null %c\n]");
  auto* a = dynamic_cast<PDFArray*>(array.get());
  ASSERT_NE(a, nullptr);
  // The size measures source text, including the comment and its line break: "[" is at 0 and "]"
  // at 38, which makes 39. The encoded form below no longer has the comment.
  EXPECT_EQ(a->GetByteSize(), 39u);
  EXPECT_EQ(a->GetValue()[3]->GetByteOffset(), 13u);  // a literal string begins after "("
  EXPECT_EQ(Encoded(a), "[1 2 0 R /N (s) <41> 2.5 true null]");
  EXPECT_EQ(a->GetValue()[7]->GetObjKind(), PDFObj::PDF_NULL);

  // When a key is repeated the later value wins, so /A ends as 2.
  std::unique_ptr<PDFObj> dict = Direct("<< /A 1 /A 2 /B [] >>");
  EXPECT_EQ(Encoded(dict.get()), "<</A 2/B []>>");
  // A stray "]" is returned as an object of kind PDF_NONE, which lets an array's reader recognize
  // its end. Blank input is different: it gives no object at all.
  EXPECT_EQ(Direct("]")->GetObjKind(), PDFObj::PDF_NONE);
  EXPECT_EQ(Direct("%%EOF")->GetObjKind(), PDFObj::PDF_EOF_FOOTER);
  EXPECT_EQ(Direct("   \n "), nullptr);
  // In << /A >> the ">>" becomes the value of /A; the dictionary then ends the input.
  ExpectParseError("<< /A >>", "Failed to parse dictionary element");
  // A key must be a name, so the integer 1 in key position is refused.
  ExpectParseError("<< 1 2 >>", "Failed to parse dictionary element");
  ExpectParseError("[1 2", "Failed to parse array element");
  // An unknown escape loses its backslash, so \q is q. In \18 the octal escape stops after the 1
  // because 8 is no octal digit, leaving byte 1 and the character 8. Byte 1 is written back with
  // three digits, as \001, followed by the 8.
  EXPECT_EQ(Encoded(Direct("[(\\q\\18)]").get()), "[(q\\0018)]");
  // Damaged UTF-16 (an unpaired surrogate) stays bytes and is written back unchanged.
  std::unique_ptr<PDFObj> lone = Direct("(\\376\\377\\330\\000)");
  auto* s = dynamic_cast<PDFLiteralString*>(lone.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetEncoding(), PDFString::ENC_BYTES);
  EXPECT_EQ(Encoded(s), "(\\376\\377\\330\\000)");
}

// ISO 32000-1 7.2.3: a comment is white space wherever a value, a key or a
// part of a reference may stand (Cairo puts one in every page dictionary,
// qpdf's QDF after "obj", ReportLab in the trailer).
TEST(PDFObjectParserTest, CommentsAreWhiteSpace) {
  // Each row pairs a source with its normalized output. The last rows draw the line between the
  // end marker and comments: only a line that is exactly %%EOF counts, while %%EO, %%EOFF and
  // %%EOX are skipped. They also end comments with CR, LF and CR LF in turn.
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"<< /Type /Page % 1\n/Parent 2 0 R >>", "<</Parent 2 0 R/Type /Page>>"},
      {"<< /A 1 % note\n/B 2 >>", "<</A 1/B 2>>"},
      {"<< /A %x\n 1 >>", "<</A 1>>"},
      {"[3 0 R % kid\n]", "[3 0 R]"},
      {"[1 % note\n2]", "[1 2]"},
      {"[4 %a\n0 %b\nR]", "[4 0 R]"},
      {"[%%EOF\n]", "[%%EOF]"},  // the end marker stays what it is
      {"[%%EOF\r1 %%EO\n2 %%EOFF\r\n3 %%EOX\n%\n4]", "[%%EOF 1 2 3 4]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encoded(Direct(c.text).get()), c.encoded) << c.text;
  // White space and comments longer than the read-ahead, one and then another.
  const std::string longRuns = std::string("[1 \0\t\f", 6) + std::string(200000, ' ') + "\r\n%" +
                               std::string(100000, 'x') + "\r" + std::string(70000, '\n') + "%%EOF\n2]";
  // The explicit length 6 keeps the NUL byte in the literal; NUL, tab and form feed must be
  // skipped just as spaces are. After more than 370,000 skipped bytes the end marker must still be
  // recognized, and the 2 after it still read.
  EXPECT_EQ(Encoded(Direct(longRuns).get()), "[1 %%EOF 2]");

  std::istringstream in("trailer\n<< /ID\n % ReportLab generated PDF document\n [<01> <02>] /Size 3 >>");
  PDFObjectParser trailerParser(&in, nullptr, -1);
  std::unique_ptr<PDFObj> trailer(trailerParser.ParseDirectObject(0, false));
  ASSERT_NE(dynamic_cast<PDFTrailer*>(trailer.get()), nullptr);
  // Two entries show that the comment between /ID and its array neither swallowed the value nor
  // shifted the pairing of the keys that follow.
  EXPECT_EQ(static_cast<PDFTrailer*>(trailer.get())->GetValue().size(), 2u);

  // "%% Page 1" opens with two percent signs like the end marker but is an ordinary comment, here
  // between "obj" and the value.
  std::istringstream qdf("1 0 obj\n%% Page 1\n<< /Type /Page >>\nendobj\n");
  PDFObjectParser objParser(&qdf, nullptr, -1);
  std::unique_ptr<PDFObj> page(objParser.ParseIndirectObject(0, false, false));
  EXPECT_NE(dynamic_cast<PDFPage*>(page.get()), nullptr);
}

// Values one after another, as an object stream holds them: a fault of the
// next value is its own, not that of the value read before it.
TEST(PDFObjectParserTest, LookAheadLeavesTheNextValuesFaultToIt) {
  // After a dictionary the parser must look for "stream", and after an integer for the rest of a
  // reference, so it can meet the bad token early. <4G> is no valid hex string and "(ab" is never
  // closed. The first value must still be returned, and the exception must wait for the call that
  // asks for the faulty one.
  for (const char* text : {"<< /A 1 >> <4G>", "42 <4G>", "42 0 <4G>", "[1] (ab"}) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    PDFObjectParser parser(&in, nullptr, -1);
    std::unique_ptr<PDFObj> first(parser.ParseDirectObject(0, false));
    ASSERT_NE(first, nullptr);
    // "42 0" could begin a reference, so the look-ahead for 42 reaches as far as <4G>. Both
    // integers must come out first, and only the third call may throw.
    if (std::string(text).rfind("42 0", 0) == 0) {
      std::unique_ptr<PDFObj> zero(parser.ParseDirectObjectFromCurrentPos());
      ASSERT_NE(zero, nullptr);
    }
    EXPECT_THROW(parser.ParseDirectObjectFromCurrentPos(), PDFTokenizerException);
  }
}

TEST(PDFObjectParserTest, LongRunsOfNumbersKeepTheirOrder) {
  // Every integer is read ahead of the one handed out (it could begin a
  // reference), so the look-ahead slides along the whole run.
  std::string text = "[";
  std::vector<std::string> want;
  for (int i = 0; i < 20000; ++i) {
    // Every seventh element is a reference (3, 10, 17), and every fifth is followed by a line
    // break instead of a space. The two patterns overlap differently along the run: 3 0 R is
    // followed by a space, 10 0 R by a line break.
    const bool ref = i % 7 == 3;
    text += std::to_string(i) + (ref ? " 0 R" : "") + (i % 5 ? " " : "\n");
    want.push_back(std::to_string(i) + (ref ? " 0 R" : ""));
  }
  std::unique_ptr<PDFObj> array = Direct(text + "]");
  auto* a = dynamic_cast<PDFArray*>(array.get());
  ASSERT_NE(a, nullptr);
  const std::vector<PDFObj*> elements = a->GetValue();
  ASSERT_EQ(elements.size(), want.size());
  // ASSERT stops at the first wrong element; one lost or doubled number would otherwise report
  // thousands of shifted ones.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(Encoded(elements[i]), want[i]) << i;
}

TEST(PDFObjectParserTest, StreamsTakeExactlyLengthBytes) {
  std::unique_ptr<PDFObj> s = Direct("<< /Length 5 >>stream\r\nabcde\nendstream endobj");
  auto* stream = dynamic_cast<PDFStreamContent*>(s.get());
  ASSERT_NE(stream, nullptr);
  std::vector<unsigned char> data = stream->GetData();
  EXPECT_EQ(std::string(data.begin(), data.end()), "abcde");
  // Dictionary 15, "stream" 6, CR LF 2, data 5, line break 1 and "endstream" 9 make 38. The "
  // endobj" after it is not counted.
  EXPECT_EQ(stream->GetByteSize(), 38u);
  // /Length is taken at its word: after four bytes the parser stands at "e" and reports the
  // missing keyword, without searching ahead for "endstream".
  ExpectParseError("<< /Length 4 >>stream\r\nabcde\nendstream",
                   "Failed to parse stream data, closing element not found where expected");
  // A length that runs past the end of the input is found by the tokenizer, hence the other
  // exception type. The huge length below must end in the same message, not in a failed
  // allocation.
  jvo_pdf_test::ExpectMessage<PDFTokenizerException>([] { Direct("<< /Length 50 >>stream\nabcde\nendstream"); },
                                     "Failed to parse stream data, expected length error");
  jvo_pdf_test::ExpectMessage<PDFTokenizerException>([] { Direct("<< /Length 2000000000 >>stream\nabc"); },
                                     "Failed to parse stream data, expected length error");
  ExpectParseError("<< /Length -1 >>stream\nabc", "Failed to parse stream. Length is negative");
  ExpectParseError("<< /F (x) /Length 1 >>stream\nx\nendstream",
                   "External file stream content is not supported.");
  ExpectParseError("<< >>stream\nx\nendstream", "Failed to parse stream. Length not found");
  // The /Length is valid here; it is the integer given as /Filter that makes the stream
  // unacceptable.
  ExpectParseError("<< /Filter 5 /Length 1 >>stream\nx\nendstream", "Stream doesn't complain requirements");
  // The syntax is that of a plain stream; the /Type and /Subtype entries make it a PDFImageXO.
  std::unique_ptr<PDFObj> image =
      Direct("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 3 >>stream\nabc\nendstream");
  EXPECT_NE(dynamic_cast<PDFImageXO*>(image.get()), nullptr);
}

TEST(PDFObjectParserTest, IndirectLengthIsFetchedThroughTheDocument) {
  // Object 1 takes its length from object 2, object 3 names itself as its own length, and object 4
  // names object 9, which does not exist.
  const std::string file =
      "1 0 obj << /Length 2 0 R >>stream\nhello\nendstream endobj\n"
      "2 0 obj 5 endobj\n"
      "3 0 obj << /Length 3 0 R >>stream\nhello\nendstream endobj\n"
      "4 0 obj << /Length 9 0 R >>stream\nhello\nendstream endobj\n";
  // Returns the first match, so a header must not also occur inside an earlier one, as "2 0 obj"
  // would inside "12 0 obj".
  auto at = [&](const char* header) { return static_cast<unsigned>(file.find(header)); };
  FileDoc doc(file, {{1, at("1 0 obj")}, {2, at("2 0 obj")}, {3, at("3 0 obj")}, {4, at("4 0 obj")}});
  auto* stream = dynamic_cast<PDFStreamContent*>(doc.GetObject(1, -1, false));
  ASSERT_NE(stream, nullptr);
  std::vector<unsigned char> data = stream->GetData();
  EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
  EXPECT_EQ(stream->GetDoc(), &doc);
  // An object whose parse needs itself fails instead of recursing.
  jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { doc.GetObject(3, -1, false); },
                                        "Object refers to itself while it is parsed");
  // A length that names no object.
  jvo_pdf_test::ExpectPDFException([&] { doc.GetObject(4, -1, false); }, "obj has bad data type",
                                   ERR_BAD_ARGUMENT, typeid(PDFInteger).name(), "ResolvePDFObj");
}

TEST(PDFObjectParserTest, DecryptsIndirectObjectsOfEncryptedDocuments) {
  jvo_pdf_test::DocDouble doc;
  doc.SetEncrypted(true);
  doc.SetSecurityHandler(new jvo_pdf_test::XorHandler());
  // Direct strings have object number 0: the double only strips its 16 bytes.
  const std::string crypt = std::string(16, 'I') + "secret";
  // The string sits inside a dictionary, so it counts as direct although the dictionary is object
  // 7.
  std::istringstream in("7 0 obj <</S (" + crypt + ")>> endobj");
  PDFObjectParser parser(&in, &doc, -1);
  std::unique_ptr<PDFObj> plain(parser.ParseIndirectObject(0, false, true));
  EXPECT_EQ(Narrow(static_cast<PDFLiteralString*>(static_cast<PDFDictionary*>(plain.get())
                                                      ->GetDictEntry(L"S"))
                       ->GetValue()),
            "secret");
  // The same parser reads the same offset again with the last argument false. The 16 leading bytes
  // are now still there, so decryption depends on this argument and not on the document alone.
  std::unique_ptr<PDFObj> raw(parser.ParseIndirectObject(0, false, false));
  EXPECT_EQ(Narrow(static_cast<PDFLiteralString*>(static_cast<PDFDictionary*>(raw.get())
                                                      ->GetDictEntry(L"S"))
                       ->GetValue()),
            crypt);

  // Decrypted bytes that begin like UTF-16 but are no exact UTF-16 text
  // (U+0000 inside, an odd last byte) keep every byte.
  for (const std::string& bytes : {std::string("\xFE\xFF\0A\0\0\0B", 8), std::string("\xFE\xFF\0A\0", 5)}) {
    std::string escaped;
    for (char c : std::string(16, 'I') + bytes) {
      char octal[8];
      // Without the cast a byte from 0x80 up could be sign-extended where char is signed, and
      // print more than three digits.
      std::snprintf(octal, sizeof(octal), "\\%03o", static_cast<unsigned char>(c ^ (c == 'I' ? 0 : 7)));
      escaped += octal;
    }
    std::istringstream text("7 0 obj (" + escaped + ") endobj");
    PDFObjectParser textParser(&text, &doc, -1);
    std::unique_ptr<PDFObj> s(textParser.ParseIndirectObject(0, false, true));
    EXPECT_EQ(PDFObj::WstringToByteArray(static_cast<PDFLiteralString*>(s.get())->GetValue()),
              std::vector<unsigned char>(bytes.begin(), bytes.end()));
  }

  // A cross-reference stream and its strings are never encrypted.
  std::istringstream xref("8 0 obj << /Type /XRef /ID [(" + crypt + ")] /Length 3 >>\nstream\nabc\nendstream");
  PDFObjectParser xrefParser(&xref, &doc, -1);
  // Decryption is requested and the document is encrypted, yet the data and the /ID string, with
  // its 16 leading bytes, must come back as written.
  std::unique_ptr<PDFObj> stream(xrefParser.ParseIndirectObject(0, false, true));
  auto* x = dynamic_cast<PDFStreamContent*>(stream.get());
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetData(), (std::vector<unsigned char>{'a', 'b', 'c'}));
  EXPECT_EQ(Encoded(x), "<</ID [(" + crypt + ")]/Length 3/Type /XRef>>\nstream\nabc\nendstream");
}

TEST(PDFObjectParserTest, TrailersSectionsAndStartxref) {
  std::unique_ptr<PDFObj> t = Direct("  trailer << /Size 5 >>");
  auto* trailer = dynamic_cast<PDFTrailer*>(t.get());
  ASSERT_NE(trailer, nullptr);
  // The two leading blanks are skipped: the trailer begins at 2, and its 21 bytes include the
  // keyword as well as the dictionary.
  EXPECT_EQ(trailer->GetByteOffset(), 2u);
  EXPECT_EQ(trailer->GetByteSize(), 21u);
  EXPECT_EQ(static_cast<PDFInteger*>(trailer->GetValue()[L"Size"])->GetValue(), 5);
  ExpectParseError("trailer [1]", "Trailer token is not followed by dictionary");
  // A dictionary followed by "stream" would be read as a stream object, which a trailer must not
  // be.
  ExpectParseError("trailer << >> stream\n", "Trailer can't be stream");

  std::unique_ptr<PDFObj> x =
      Direct("xref\n0 2\n0000000000 65535 f\r\n0000000017 00000 n\r\ntrailer << /Size 2 >>");
  auto* section = dynamic_cast<PDFXRefSection*>(x.get());
  ASSERT_NE(section, nullptr);
  PDFXRefSection::Rows rows = section->GetValue();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].free);
  EXPECT_EQ(rows[0].generation, 65535u);
  EXPECT_FALSE(rows[1].free);
  EXPECT_EQ(rows[1].offset, 17u);
  // "xref" with its line break is 5 bytes, "0 2" with its own is 4, and two rows of 20 bytes bring
  // the total to 49.
  EXPECT_EQ(section->GetByteSize(), 49u);  // through the last row's line break
  // Rows may also end in a space and LF. The subsections starting at 3 and at 5 land in one list
  // of rows.
  std::unique_ptr<PDFObj> spaced = Direct("xref\n3 1\n0000000099 00000 n \n5 1\n0000000100 00001 n \ntrailer");
  EXPECT_EQ(static_cast<PDFXRefSection*>(spaced.get())->GetValue().size(), 2u);
  // From here each input breaks a different place: the line break after the subsection header, the
  // flag, the first object number, the count, the offset, the generation, and the line break after
  // a row.
  ExpectParseError("xref\n0 1 0000000000 65535 f\r\ntrailer", "EOL missing.");
  ExpectParseError("xref\n0 1\n0000000000 65535 x\r\ntrailer", "Flag shall be XREF_FLAG");
  ExpectParseError("xref\nx 1\ntrailer", "Next token shall be integer (object number) and it is not");
  ExpectParseError("xref\n0 x\ntrailer", "Next token shall be integer (records count) and it is not");
  ExpectParseError("xref\n0 1\nx 0 n\ntrailer", "Offset shall be integer");
  ExpectParseError("xref\n0 1\n0 x n\ntrailer", "GenNum shall be integer");
  ExpectParseError("xref\n0 1\n0 0 n 5\ntrailer", "XRefSection: EOL missing");
  // Five rows are promised and none follow, so the end of input is reported as a missing offset.
  ExpectParseError("xref\n0 5\n", "Offset shall be integer");

  std::unique_ptr<PDFObj> s = Direct("startxref\n1234\n%%EOF");
  auto* startxref = dynamic_cast<PDFStartxref*>(s.get());
  ASSERT_NE(startxref, nullptr);
  EXPECT_EQ(startxref->GetValue(), 1234);
  // The size ends with the number: 9 + 1 + 4 bytes. The end marker is an object of its own.
  EXPECT_EQ(startxref->GetByteSize(), 14u);
  ExpectParseError("startxref abc", "Startxref offset is not integer");
}

TEST(PDFObjectParserTest, NestingIsBoundedWithoutExhaustingTheStack) {
  // 500 levels are the deepest accepted nesting; one more must fail.
  std::string deep = std::string(500, '[') + std::string(500, ']');
  EXPECT_NE(Direct(deep), nullptr);
  ExpectParseError(std::string(501, '[') + std::string(501, ']'),
                   "Arrays and dictionaries are nested more than 500 levels deep");
  // Nothing is closed here, so the nesting error must come at the limit, before the parser reaches
  // the end of input and could complain of a missing element.
  ExpectParseError(std::string(200000, '['), "Arrays and dictionaries are nested more than 500 levels deep");
  // Each dictionary is the value of /A in the one before, so dictionaries are held to the same
  // limit as arrays.
  std::string dicts;
  for (int i = 0; i < 600; ++i) dicts += "<</A ";
  ExpectParseError(dicts, "Arrays and dictionaries are nested more than 500 levels deep");
  // The bound holds for the thread: after a failure the next parse starts from zero.
  EXPECT_NE(Direct(deep), nullptr);
}

TEST(PDFObjectParserTest, ParentCyclesAndLongChainsFailCleanly) {
  // Nodes 1 and 2 name each other as /Parent: detecting 1 parses 2, whose
  // detection would parse 1 again.
  std::string file =
      "1 0 obj << /Type /Pages /Kids [] /Count 0 /Parent 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [] /Count 0 /Parent 1 0 R >> endobj\n";
  std::map<unsigned, unsigned> offsets = {{1, 0}, {2, static_cast<unsigned>(file.find("2 0 obj"))}};
  FileDoc cycle(file, offsets);
  jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { cycle.GetObject(1, -1, false); },
                                        "Object refers to itself while it is parsed");
  // A chain of 300 nodes, each the parent of the one before.
  std::string chain;
  std::map<unsigned, unsigned> chainOffsets;
  // Node n names node n + 1 as its parent, and node 300 has none. No object refers back, and each
  // holds little nesting of its own, so only the limit on objects parsed inside one another can
  // stop this.
  for (unsigned n = 1; n <= 300; ++n) {
    chainOffsets[n] = static_cast<unsigned>(chain.size());
    chain += std::to_string(n) + " 0 obj << /Type /Pages /Kids [] /Count 0" +
             (n < 300 ? " /Parent " + std::to_string(n + 1) + " 0 R" : std::string()) + " >> endobj\n";
  }
  FileDoc longChain(chain, chainOffsets);
  jvo_pdf_test::ExpectMessage<PDFObjectParserException>([&] { longChain.GetObject(1, -1, false); },
                                        "Too many objects parsed inside one another");
  // From the far end the chain is short enough: node 250 and all above it parse.
  EXPECT_NE(dynamic_cast<PDFPageTreeNode*>(longChain.GetObject(250, -1, false)), nullptr);
}

TEST(PDFObjectParserTest, BoxesOfPagesAreInheritedAndCyclesEndTheWalk) {
  jvo_pdf_test::DocDouble doc;
  auto* grandparent = static_cast<PDFPageTreeNode*>(doc.Put(1, new PDFPageTreeNode(0, 0, nullptr)));
  auto* parent = static_cast<PDFPageTreeNode*>(doc.Put(2, new PDFPageTreeNode(0, 0, nullptr)));
  auto* page = static_cast<PDFPage*>(doc.Put(3, new PDFPage(0, 0, nullptr)));
  auto* box = new PDFArray();
  box->RectSet(0, 0, 300, 400);
  // The box is held only by the grandparent, so the page finds it two /Parent steps up.
  grandparent->SetDictEntry(L"MediaBox", box, true);
  parent->SetDictEntry(L"Parent", PDFReferenceObj::CreateDirect(1, 0), true);
  page->SetDictEntry(L"Parent", PDFReferenceObj::CreateDirect(2, 0), true);
  page->SetDictEntry(L"UserUnit", PDFInteger::CreateDirect(2), true);
  EXPECT_EQ(page->GetMediaBox(), box);
  // No /CropBox is set on any of the three. With true the media box stands in for it; with false
  // the answer is null.
  EXPECT_EQ(page->GetCropBox(true), box);
  EXPECT_EQ(page->GetCropBox(false), nullptr);
  EXPECT_DOUBLE_EQ(page->GetUserUnitValue(), 2.0);
  EXPECT_DOUBLE_EQ(parent->GetUserUnitValue(), 1.0);  // not inherited
  EXPECT_EQ(parent->GetCount(), 0);
  EXPECT_EQ(parent->GetKids()->Size(), 0u);
  // Nodes that name each other as parent and hold no box: the walk ends.
  grandparent->Delete(L"MediaBox");
  // Nodes 1 and 2 now point at each other, and page 3 enters the loop through node 2.
  grandparent->SetDictEntry(L"Parent", PDFReferenceObj::CreateDirect(2, 0), true);
  EXPECT_EQ(page->GetMediaBox(), nullptr);
  EXPECT_EQ(page->GetCropBox(true), nullptr);
  // Entry rules of pages and nodes.
  auto* three = new PDFArray();
  three->RectSet(0, 0, 1, 1);
  // Dropping the last of the four numbers leaves an array that is no rectangle.
  three->Delete(3);
  jvo_pdf_test::ExpectPDFException([&] { page->SetDictEntry(L"MediaBox", three, true); },
                                   "Not allowed value for this key", ERR_BAD_ARGUMENT, "PDFDictionary",
                                   "SetDictEntry");
  // The refused array was not taken over by the page, so it has to be freed here.
  delete three;
  std::unique_ptr<PDFObj> pages(PDFName::CreateDirect(L"Pages"));
  // VerifyDictEntry answers false where SetDictEntry throws: a page can't take the /Type of a tree
  // node, and below, a /Count can't be negative.
  EXPECT_FALSE(page->VerifyDictEntry(L"Type", pages.get()));
  std::unique_ptr<PDFObj> minus(PDFInteger::CreateDirect(-1));
  EXPECT_FALSE(parent->VerifyDictEntry(L"Count", minus.get()));
}

}  // namespace

}  // namespace pdf_object_parser_test
