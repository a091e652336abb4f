/*
 * Makes input for the signing tests with outside tools and reads results back through them, so
 * that the library is not checked against itself. A small document written by hand goes through
 * qpdf once per kind and stays in the caller's folder for later requests. The JSON that qpdf
 * prints of a file is the source for page boxes and object lookups. Keys, certificates and
 * signatures made with openssl come from one kit per process, which is built on first use.
 */
#include "SigTestKit.h"

#include <sstream>

#include "DocFiles.h"
#include "QpdfJson.h"
#include "jvo/pdf/JVOPDFCore.h"

namespace jvo_sig_test {

using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;

// The PKI path is derived from dir, so dir must be declared before pki: members are initialised in
// the order of declaration.
Kit::Kit() : dir("jvo-sig-test"), pki(dir / "pki") {}

jvo_testkit::NssDatabase& Kit::Nss() {
  if (!m_nss) m_nss.reset(new jvo_testkit::NssDatabase(pki, dir / "nss", "pdfsigner"));
  return *m_nss;
}

std::string Kit::CmsSign(const std::string& data, const std::vector<std::string>& options) {
  Nss();  // makes the signer
  // The counter gives each call its own files, such as cms-in-1.bin and cms-in-1.bin.p7s, so calls
  // on the same kit do not overwrite each other.
  const std::string in = dir / ("cms-in-" + std::to_string(++m_files) + ".bin");
  const std::string out = in + ".p7s";
  jvo_testkit::WriteFile(in, data);
  const jvo_testkit::PkiCert& signer = pki.Get("pdfsigner");
  // -binary keeps openssl from converting line ends, which would change the digest. The caller's
  // options are appended after these.
  std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-cades", "-md", "sha256",
                                   "-outform", "DER", "-in", in, "-out", out, "-signer", signer.certPem,
                                   "-inkey", signer.keyPem, "-certfile", pki.Intermediate().certPem};
  argv.insert(argv.end(), options.begin(), options.end());
  RunOk(argv);
  return jvo_testkit::ReadFile(out);
}

Kit& SharedKit() {
  static Kit kit;
  return kit;
}

// Objects 1 to 6 are fixed and the extra ones are numbered from 7, so catalogEntries can refer to
// the first of them as 7 0 R. Each page covers another case: an inherited media box, a crop box of
// its own, and a user unit.
std::string BaseDocument(const std::string& catalogEntries, const std::vector<std::string>& extraObjects) {
  jvo_doc_test::FileBuilder f("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
  f.Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
  f.Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 700] /CropBox [10 20 410 620] >>");
  f.Obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /UserUnit 2 >>");
  f.Stream(6, "", "BT /F1 24 Tf 72 700 Td (Page one) Tj ET");
  for (unsigned i = 0; i < extraObjects.size(); ++i) f.Obj(7 + i, extraObjects[i]);
  f.Row(0, 0, 65535, true);
  // /Size is the highest object number plus one: 7 without extra objects, 9 with two.
  f.Classic("/Size " + std::to_string(7 + extraObjects.size()) + " /Root 1 0 R");
  return f.Bytes();
}

std::string QpdfFixture(const std::string& dir, const std::string& kind) {
  const std::string path = dir + "/" + kind + ".pdf";
  if (jvo_testkit::FileExists(path)) return path;
  // sigflags needs another catalog and so has its own base file; the other kinds share one.
  const std::string base = dir + "/" + (kind == "sigflags" ? "sigflags-base" : "base") + ".pdf";
  if (!jvo_testkit::FileExists(base))
    jvo_testkit::WriteFile(base, kind == "sigflags" ? BaseDocument("/AcroForm << /Fields [] /SigFlags 1 >>")
                                                    : BaseDocument());
  // The "--" ends the encryption options, so that the file names appended below are not taken for
  // part of them.
  const std::map<std::string, std::vector<std::string>> options = {
      {"classic", {"--object-streams=disable"}},
      {"objstm", {"--object-streams=generate"}},
      {"sigflags", {"--object-streams=disable"}},
      {"encrypted", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--"}},
      {"userpw", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--"}},
  };
  std::vector<std::string> argv = {"qpdf"};
  const std::vector<std::string>& extra = options.at(kind);
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {base, path});
  RunOk(argv);
  return path;
}

Json::Value QpdfTable(const std::string& pdf) { return jvo_pdf_test::QpdfObjects(pdf); }

// Follows strings such as "3 0 R" to the value stored under "obj:3 0 R"; other values come back as
// they are. Twenty steps at most, so references in a circle end too. The result points into table
// or value, which must outlive it.
const Json::Value& QpdfResolve(const Json::Value& table, const Json::Value& value) {
  const Json::Value* v = &value;
  for (int i = 0; i < 20 && v->isString(); ++i) {
    const std::string s = v->asString();
    if (s.size() < 3 || s.compare(s.size() - 2, 2, " R") != 0 || !table.isMember("obj:" + s)) break;
    v = &table["obj:" + s]["value"];
  }
  return *v;
}

std::vector<QpdfPage> QpdfPageBoxes(const std::string& pdf) {
  const Json::Value table = QpdfTable(pdf);
  const Json::Value& root = QpdfResolve(table, table["trailer"]["value"]["/Root"]);
  std::vector<QpdfPage> pages;
  std::function<void(const Json::Value&)> walk = [&](const Json::Value& node) {
    if (QpdfResolve(table, node["/Type"]).asString() == "/Pages") {
      for (const Json::Value& kid : QpdfResolve(table, node["/Kids"])) walk(QpdfResolve(table, kid));
      return;
    }
    QpdfPage page;
    // The whole chain of parents is searched for a crop box before a media box is considered, so
    // an inherited crop box wins over the page's own media box.
    for (const char* key : {"/CropBox", "/MediaBox"}) {
      // Ends above the root of the page tree, where the missing /Parent yields a null value.
      for (const Json::Value* n = &node; n->isObject(); n = &QpdfResolve(table, (*n)["/Parent"])) {
        if (n->isMember(key)) {
          for (const Json::Value& x : QpdfResolve(table, (*n)[key])) page.box.push_back(x.asDouble());
          break;
        }
      }
      if (!page.box.empty()) break;
    }
    // Read from the page alone, since /UserUnit is not inherited.
    if (node.isMember("/UserUnit")) page.userUnit = QpdfResolve(table, node["/UserUnit"]).asDouble();
    pages.push_back(page);
  };
  walk(QpdfResolve(table, root["/Pages"]));
  return pages;
}

// Widens char by char without decoding, so it suits ASCII text only.
std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::string Str(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An empty what skips the check of the message; otherwise it must occur somewhere in it.
void ExpectCoreError(const std::function<void()>& fn, JVOPDFCoreLib::e_errCodes code, const std::string& what) {
  try {
    fn();
    ADD_FAILURE() << "no PDFCoreException, expected code " << code;
  } catch (const JVOPDFCoreLib::PDFCoreException& e) {
    EXPECT_EQ(e.GetErrCode(), code) << e.what();
    if (!what.empty()) {
      EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected PDFCoreException " << code << ", got " << typeid(e).name() << ": "
                  << e.what();
  }
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // -A leaves out "." and "..", so an empty folder gives an empty list.
  std::istringstream out(RunOk({"ls", "-A", folder}).out);
  for (std::string name; std::getline(out, name);) names.push_back(name);
  return names;
}

void ExpectQpdfCheck(const std::string& path) { jvo_doc_test::ExpectQpdfCheck(path); }

}  // namespace jvo_sig_test
