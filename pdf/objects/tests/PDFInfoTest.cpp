// Strings, dictionaries and arrays encoded by the object model, read by poppler and qpdf.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "PdfFile.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFString.h"
#include "jvo_testkit/Process.h"

namespace pdf_info_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;

namespace {

// UTF-8 of a wide text, by the iconv program.
std::string Utf8(const std::wstring& text) {
  // A character becomes four bytes, lowest first, so U+010D is 0D 01 00 00. This relies on a
  // wchar_t that holds a whole code point, as on Linux. The expected text comes from iconv and so
  // owes nothing to the encoder under test.
  std::string utf32;
  for (wchar_t c : text)
    for (int b = 0; b < 4; ++b) utf32 += static_cast<char>((static_cast<uint32_t>(c) >> (8 * b)) & 0xFF);
  jvo_testkit::CommandOptions opt;
  opt.input = utf32;
  return jvo_testkit::RunOk({"iconv", "-f", "UTF-32LE", "-t", "UTF-8"}, opt).out;
}

// "Key: value" lines of pdfinfo.
std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first colon; later ones belong to the value, as in a time of day. Lines
    // without a colon are skipped.
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // An empty value gives npos, and substr from there would throw, hence the empty text on the
    // next line.
    auto start = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
  }
  return fields;
}

// Builds a one-page document with catalog, page tree, page and info dictionary as objects 1 to 4.
// The numbers given to Put have to agree with the references between the objects and with the call
// to Finish.
TEST(PDFInfoTest, InfoTextsBoxesAndDatesReadBackByPoppler) {
  const std::wstring title =
      L"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl "
      L"\u010f\u00e1belsk\u00e9 \u00f3dy";
  const std::wstring author = L"Jan Nov\u00e1k \u2013 \u010cen\u011bk";
  // Parentheses that do not balance and a backslash have to be escaped in a literal string. The
  // 300 digits added below make the text long enough to be broken across lines.
  std::wstring subject = L"Escaped (parentheses) \\ backslash ) unbalanced ( and a long run: ";
  for (int i = 0; i < 30; ++i) subject += L"0123456789";
  const std::wstring creator = L"caf\u00e9";
  const std::wstring date = L"D:20150601120000+02'00'";

  DocDouble doc;
  auto* catalog = static_cast<PDFDictionary*>(doc.Put(1, new PDFDictionary(0, 0, nullptr)));
  catalog->SetDictEntry<PDFName, std::wstring>(L"Type", L"Catalog", true);
  catalog->SetDictEntry(L"Pages", PDFReferenceObj::CreateDirect(2, 0), true);

  auto* pages = static_cast<PDFDictionary*>(doc.Put(2, new PDFDictionary(0, 0, nullptr)));
  pages->SetDictEntry<PDFName, std::wstring>(L"Type", L"Pages", true);
  PDFArray* kids = new PDFArray;
  kids->Add(PDFReferenceObj::CreateDirect(3, 0));
  pages->SetDictEntry(L"Kids", kids, true);
  pages->SetDictEntry<PDFInteger, int>(L"Count", 1, true);

  auto* page = static_cast<PDFDictionary*>(doc.Put(3, new PDFDictionary(0, 0, nullptr)));
  page->SetDictEntry<PDFName, std::wstring>(L"Type", L"Page", true);
  page->SetDictEntry(L"Parent", PDFReferenceObj::CreateDirect(2, 0), true);
  PDFArray* box = new PDFArray;
  box->RectSet(10.25, 0, 595.5, 842);
  page->SetDictEntry(L"MediaBox", box, true);

  auto* info = static_cast<PDFDictionary*>(doc.Put(4, new PDFDictionary(0, 0, nullptr)));
  info->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", title, true);
  // One byte per character was chosen, but the text needs more: written as UTF-16BE.
  info->SetDictEntry(L"Author", PDFLiteralString::CreateDirect(author, PDFString::ENC_BYTES), true);
  info->SetDictEntry(L"Subject", PDFLiteralString::CreateDirect(subject, PDFString::ENC_BYTES), true);
  // U+00E9 fits in one byte, so this text can keep the chosen encoding, unlike the author.
  info->SetDictEntry(L"Creator", PDFLiteralString::CreateDirect(creator, PDFString::ENC_BYTES), true);
  PDFHexString* keywords = new PDFHexString(0, 0, nullptr);
  // U+010D needs more than one byte, so UTF-16BE is selected before the text is set.
  keywords->SetEncoding(PDFString::ENC_UTF16BE_BOM);
  keywords->SetString(L"hex \u010d");
  info->SetDictEntry(L"Keywords", keywords, true);
  info->SetDictEntry(L"CreationDate", PDFLiteralString::CreateDirect(date, PDFString::ENC_BYTES), true);

  jvo_pdf_test::PdfFile f;
  // The second line is a comment with four bytes above 127, the customary sign that a PDF holds
  // binary data.
  f.Raw("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  // The casts give the braced list a single element type.
  for (PDFObj* obj : {static_cast<PDFObj*>(catalog), static_cast<PDFObj*>(pages),
                      static_cast<PDFObj*>(page), static_cast<PDFObj*>(info)})
    f.Indirect(obj);
  // 1 is the object number of the catalog and 4 that of the info dictionary.
  std::string pdf = f.Finish(1, 4);
  // The long subject was broken into continued lines.
  EXPECT_NE(pdf.find("\\\n"), std::string::npos);

  jvo_testkit::TempDir dir;
  const std::string file = dir / "info.pdf";
  jvo_testkit::WriteFile(file, pdf);

  // qpdf exits with a nonzero code for warnings as well as for errors. Its output is attached to
  // the check so that a failure explains itself.
  auto check = jvo_testkit::RunCommand({"qpdf", "--check", file});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.err, "");

  auto infoOut = jvo_testkit::RunOk({"pdfinfo", "-enc", "UTF-8", "-box", "-isodates", file});
  EXPECT_EQ(infoOut.err, "");
  auto fields = Fields(infoOut.out);
  EXPECT_EQ(fields["Title"], Utf8(title));
  EXPECT_EQ(fields["Author"], Utf8(author));
  EXPECT_EQ(fields["Subject"], Utf8(subject));
  EXPECT_EQ(fields["Creator"], Utf8(creator));
  EXPECT_EQ(fields["Keywords"], Utf8(L"hex \u010d"));

  double llx, lly, urx, ury;
  // The box values need at most two decimals and are exact in binary, so the rounded figures
  // printed by pdfinfo read back without loss.
  std::istringstream mediaBox(fields["MediaBox"]);
  // Stops here if fewer than four numbers can be read, since the comparisons below would mean
  // nothing.
  ASSERT_TRUE(mediaBox >> llx >> lly >> urx >> ury) << fields["MediaBox"];
  EXPECT_DOUBLE_EQ(llx, box->RectGetLLX());
  EXPECT_DOUBLE_EQ(lly, box->RectGetLLY());
  EXPECT_DOUBLE_EQ(urx, box->RectGetURX());
  EXPECT_DOUBLE_EQ(ury, box->RectGetURY());

  // The date as poppler reads it, converted by the date program.
  auto seconds = jvo_testkit::RunOk({"date", "-u", "-d", fields["CreationDate"], "+%s"});
  EXPECT_EQ(PDFString::ResolveDateValue(info->GetDictEntry(L"CreationDate"), &doc),
            std::stoll(seconds.out));
  // The fixed number guards against both sides sharing a mistake. 12:00 at +02'00' is 10:00 UTC; a
  // reader that ignored the offset would come out 7200 seconds too high.
  EXPECT_EQ(std::stoll(seconds.out), 1433152800);
}

}  // namespace

}  // namespace pdf_info_test
