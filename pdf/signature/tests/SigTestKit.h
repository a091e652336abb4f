// Equipment of the signature tests: a test PKI and pdfsig's NSS database made
// once per test program, documents written by qpdf, and small readers.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFException.h"
#include "jvo_testkit/PdfSig.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace jvo_sig_test {

// Made on first use and kept for the whole test program.
struct Kit {
  Kit();
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki;
  // pdfsig's database with the signer "pdfsigner" (made on first use).
  jvo_testkit::NssDatabase& Nss();
  // A detached CAdES signature (`openssl cms -sign -binary -cades -md sha256`)
  // of the data by "pdfsigner", with the intermediate certificate; DER.
  // `openssl cms -sign` of data by the test signer; extra options go on its command line.
  std::string CmsSign(const std::string& data, const std::vector<std::string>& options = {});

 private:
  std::unique_ptr<jvo_testkit::NssDatabase> m_nss;
  int m_files = 0;
};
Kit& SharedKit();

// Three pages: 1 inherits /MediaBox [0 0 612 792] from the tree, 2 has
// /MediaBox [0 0 500 700] and /CropBox [10 20 410 620], 3 has /MediaBox
// [0 0 300 400] and /UserUnit 2. Written by hand; qpdf rewrites it.
// catalogEntries go into the catalog, extraObjects (numbered from 7) after
// the pages.
std::string BaseDocument(const std::string& catalogEntries = "",
                         const std::vector<std::string>& extraObjects = {});

// BaseDocument rewritten by qpdf into dir/<kind>.pdf (made when missing):
// "classic" (cross-reference table), "objstm" (object and cross-reference
// streams), "encrypted" (RC4 128, empty user password), "userpw" (a user
// password), "sigflags" (an /AcroForm with no fields and /SigFlags 1).
// Returns the path.
std::string QpdfFixture(const std::string& dir, const std::string& kind);

// The object table of `qpdf --json`; a value resolved through references.
Json::Value QpdfTable(const std::string& pdf);
const Json::Value& QpdfResolve(const Json::Value& table, const Json::Value& value);
// qpdf's pages: the effective /CropBox (else /MediaBox), inherited through
// /Parent, of each page as [llx lly urx ury], and each page's /UserUnit.
struct QpdfPage {
  std::vector<double> box;
  double userUnit = 1;
};
std::vector<QpdfPage> QpdfPageBoxes(const std::string& pdf);

std::wstring W(const std::string& text);
std::vector<unsigned char> Bytes(const std::string& text);
std::string Str(const std::vector<unsigned char>& bytes);

// Expects fn to raise PDFCoreException with this code.
void ExpectCoreError(const std::function<void()>& fn, JVOPDFCoreLib::e_errCodes code, const std::string& what = "");

// Every entry of a folder (`ls -A`), hidden ones (temporary files) included.
std::vector<std::string> Entries(const std::string& folder);

// `qpdf --check` passes without warnings.
void ExpectQpdfCheck(const std::string& path);

}  // namespace jvo_sig_test
