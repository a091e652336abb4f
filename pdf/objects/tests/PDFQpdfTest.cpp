// Values encoded by the object model, judged by qpdf.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "PdfFile.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFToken.h"
#include "jvo_testkit/Process.h"

namespace pdf_qpdf_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;

namespace {

// The value stays owned here after the file is written, because the later loop reads the expected
// results back from the same objects. The key carries no slash; encoding it as a name adds one.
struct Entry {
  std::string key;
  std::unique_ptr<PDFObj> value;
};

TEST(PDFQpdfTest, OnePagePdfFromEncodedValuesPassesQpdf) {
  // The token brings a precision of five decimals, which SetValue keeps: the value 2 is written as
  // 2.00000, not 2.
  PDFToken parsed = PDFToken::GetInstance(PDFToken::REAL, 0, 7, 3.14159, 5);
  PDFReal* fixed = new PDFReal(0, 7, &parsed);
  fixed->SetValue(2);

  std::vector<Entry> entries;
  // Takes over the raw pointer. Entries are written in the order of these calls, and the byte
  // search near the end relies on R5 being followed directly by N0.
  auto add = [&](const char* key, PDFObj* value) { entries.push_back({key, std::unique_ptr<PDFObj>(value)}); };
  add("I0", PDFInteger::CreateDirect(0));
  add("I1", PDFInteger::CreateDirect(-42));
  add("I2", PDFInteger::CreateDirect(2147483647));
  add("R0", PDFReal::CreateDirect(0.1));
  add("R1", PDFReal::CreateDirect(0.00001));
  add("R2", PDFReal::CreateDirect(1e20));
  add("R3", PDFReal::CreateDirect(-2.5));
  add("R4", PDFReal::CreateDirect(1.0 / 3.0));
  add("R5", fixed);
  add("N0", PDFName::CreateDirect(L"a b"));
  add("N1", PDFName::CreateDirect(L"A#B"));
  add("N2", PDFName::CreateDirect(L"Ex!(x)"));
  add("B0", PDFBoolean::CreateDirect(true));
  add("Z0", PDFNull::CreateDirect());
  add("X4", PDFReferenceObj::CreateDirect(4, 0));
  add("X5", PDFReferenceObj::CreateDirect(5, 0));

  DocDouble doc;
  PDFObj* indirectInt = doc.Put(4, PDFInteger::CreateDirect(-7));
  PDFObj* indirectReal = doc.Put(5, PDFReal::CreateDirect(0.000123));

  jvo_pdf_test::PdfFile f;
  f.Raw("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  f.BeginObject(1);
  f.Raw("<< /Type ");
  std::unique_ptr<PDFObj> catalog(PDFName::CreateDirect(L"Catalog"));
  f.Value(catalog.get());
  f.Raw(" /Pages ");
  std::unique_ptr<PDFObj> pagesRef(PDFReferenceObj::CreateDirect(2, 0));
  f.Value(pagesRef.get());
  f.Raw(" /JVOTest <<");
  for (auto& e : entries) {
    std::unique_ptr<PDFName> key(PDFName::CreateDirect(std::wstring(e.key.begin(), e.key.end())));
    f.Value(key.get());
    // The space is needed because a name runs on until a delimiter or white space: /I0 followed by
    // 0 would read as the key /I00. No space follows the value, since the next key starts with a
    // slash, itself a delimiter.
    f.Raw(" ");
    f.Value(e.value.get());
  }
  f.Raw(">> >>");
  f.EndObject();
  f.BeginObject(2);
  f.Raw("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.EndObject();
  f.BeginObject(3);
  f.Raw("<< /Type /Page /Parent 2 0 R /MediaBox [");
  std::vector<std::unique_ptr<PDFObj>> box;
  for (double v : {0.0, 0.0, 612.0, 792.5}) {
    box.emplace_back(PDFReal::CreateDirect(v));
    f.Value(box.back().get());
    // Without the space, 612 and 792.5 would run together as 612792.5.
    f.Raw(" ");
  }
  f.Raw("] >>");
  f.EndObject();
  f.Indirect(indirectInt);
  f.Indirect(indirectReal);
  std::string pdf = f.Finish(1);

  jvo_testkit::TempDir dir;
  const std::string file = dir / "values.pdf";
  jvo_testkit::WriteFile(file, pdf);
  auto check = jvo_testkit::RunCommand({"qpdf", "--check", file});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos)
      << check.out;
  // Warnings go to the error stream, so it has to be empty as well.
  EXPECT_EQ(check.err, "");

  // qpdf's view of every value, one "key<TAB>json" line each.
  const char* script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "objs={}\n"
      "for part in d['qpdf'][1:]:\n"
      "  objs.update(part)\n"
      "for k,v in objs['obj:1 0 R']['value']['/JVOTest'].items():\n"
      "  print(k[1:]+'\\t'+json.dumps(v))\n"
      "print('O4\\t'+json.dumps(objs['obj:4 0 R']['value']))\n"
      "print('O5\\t'+json.dumps(objs['obj:5 0 R']['value']))\n"
      "print('MB\\t'+json.dumps(objs['obj:3 0 R']['value']['/MediaBox']))\n";
  // The script merges the object maps that follow the first element of the qpdf array and strips
  // the slash from each key. json.dumps escapes tabs and line breaks, so each value stays on one
  // line and the first tab ends the key.
  jvo_testkit::WriteFile(dir / "show.py", script);
  auto json = jvo_testkit::RunOk({"qpdf", "--json=2", "--json-key=qpdf", file, dir / "out.json"});
  auto shown = jvo_testkit::RunOk({"python3", dir / "show.py", dir / "out.json"});
  std::map<std::string, std::string> seen;
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    if (tab != std::string::npos) seen[line.substr(0, tab)] = line.substr(tab + 1);
  }

  for (auto& e : entries) {
    // Reading it through seen[...] would also create the entry that is expected to be missing
    // below.
    if (e.key == "Z0") continue;  // a null entry counts as absent (PDF 1.7 7.3.7)
    ASSERT_TRUE(seen.count(e.key)) << e.key;
    const std::string& v = seen[e.key];
    // Booleans and references match no branch, so here only their presence is tested.
    if (auto* i = dynamic_cast<PDFInteger*>(e.value.get())) {
      EXPECT_EQ(v, std::to_string(i->GetValue())) << e.key;
    } else if (auto* r = dynamic_cast<PDFReal*>(e.value.get())) {
      // A real qpdf could not read shows as a "u:" string.
      EXPECT_EQ(v.find('"'), std::string::npos) << e.key << " " << v;
      // An exact comparison: the written decimals have to give back the same double, even for 1/3.
      EXPECT_EQ(std::strtod(v.c_str(), nullptr), r->GetValue()) << e.key << " " << v;
    } else if (auto* n = dynamic_cast<PDFName*>(e.value.get())) {
      std::wstring w = n->GetValue();
      // qpdf shows names decoded, so /a#20b has to come back as "/a b" with its quotes.
      EXPECT_EQ(v, "\"/" + std::string(w.begin(), w.end()) + "\"") << e.key;
    }
  }
  EXPECT_EQ(seen["B0"], "true");
  EXPECT_EQ(seen.count("Z0"), 0u);
  EXPECT_EQ(seen["X4"], "\"4 0 R\"");
  EXPECT_EQ(seen["O4"], "-7");
  EXPECT_EQ(std::strtod(seen["O5"].c_str(), nullptr), 0.000123) << seen["O5"];
  // Searches the raw bytes, as comparing numbers would accept 2 for 2.00000.
  EXPECT_NE(pdf.find("/R5 2.00000/N0 /a#20b"), std::string::npos);
  EXPECT_EQ(seen["MB"], "[0, 0, 612, 792.5]");
}

}  // namespace

}  // namespace pdf_qpdf_test
