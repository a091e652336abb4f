// The document security store read from a file with several revisions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "jvo/pdf/DSS.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

using namespace JVOPDFCoreLib;
using jvo_pdf_test::FileDoc;
using Bytes = std::vector<unsigned char>;

namespace {

// A self-signed certificate in DER, made by openssl.
Bytes Certificate(const jvo_testkit::TempDir& dir, const std::string& name) {
  jvo_testkit::RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", dir / (name + ".key"), "-subj", "/CN=" + name, "-days", "1",
                      "-outform", "DER", "-out", dir / (name + ".der")});
  std::string der = jvo_testkit::ReadFile(dir / (name + ".der"));
  return Bytes(der.begin(), der.end());
}

// Appends revisions of indirect objects written as text or by our encoders.
class RevisionWriter {
 public:
  void Text(unsigned num, const std::string& value) {
    Record(num);
    m_file += std::to_string(num) + " 0 obj\n" + value + "\nendobj\n";
  }
  void Stream(unsigned num, const Bytes& content, bool flate, const Bytes& raw = {}) {
    PDFStreamContent s(0, 0, nullptr);
    if (flate) s.SetFilter(L"FlateDecode", true);
    if (raw.empty())
      s.SetDecodedData(content, nullptr);
    else
      s.SetData(raw);
    s.SetObjectNumber(num);
    s.SetIsDirect(false);
    Record(num);
    unsigned long offset = m_file.size();
    Bytes b = s.EncodeIndirect(offset, false);
    m_file.append(b.begin(), b.end());
    m_file += "\n";
  }
  void EndRevision() { m_revisions.push_back({m_current, 1}); m_current.clear(); }
  std::unique_ptr<FileDoc> Doc() { return std::unique_ptr<FileDoc>(new FileDoc(m_file, m_revisions)); }

 private:
  void Record(unsigned num) { m_current[num] = static_cast<unsigned>(m_file.size()); }

  std::string m_file = "%PDF-1.7\n";
  std::map<unsigned, unsigned> m_current;
  std::vector<FileDoc::Revision> m_revisions;
};

bool Logged(const std::string& text) {
  return jvo_testkit::RecordingLog::Dump().find(text) != std::string::npos;
}

TEST(DSSTest, LoadsItemsByRevisionAndSkipsDamagedData) {
  jvo_testkit::TempDir dir;
  const Bytes a = Certificate(dir, "A"), b = Certificate(dir, "B"), crl = Certificate(dir, "C");
  RevisionWriter w;
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Text(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.EndRevision();
  // Revision 1: the store with A, a damaged stream, no stream, A again and a CRL.
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R /DSS 3 0 R >>");
  w.Text(3, "<< /Certs [4 0 R 5 0 R 6 0 R 7 0 R] /CRLs [8 0 R] >>");
  w.Stream(4, a, true);
  w.Stream(5, a, true, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
  w.Text(6, "(not a stream)");
  w.Stream(7, a, false);
  w.Stream(8, crl, false);
  w.EndRevision();
  // Revision 2: /OCSPs of a wrong type spoils the whole store of the revision.
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R /DSS 9 0 R >>");
  w.Text(9, "<< /Certs [4 0 R 10 0 R] /OCSPs 11 >>");
  w.EndRevision();
  // Revision 3: B joins.
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R /DSS 12 0 R >>");
  w.Text(12, "<< /Certs [4 0 R 10 0 R] >>");
  w.Stream(10, b, true);
  w.EndRevision();

  jvo_testkit::RecordingLog::Clear();
  JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(jvo_testkit::RecordingLog::Table()), nullptr);
  std::unique_ptr<FileDoc> doc = w.Doc();
  ASSERT_EQ(doc->GetXRefTable()->GetRevisionsCount(false), 4);
  ASSERT_NO_THROW(doc->LoadDSS());
  DSS* dss = doc->GetDSS();
  ASSERT_NE(dss, nullptr);
  // The walk created and visited the updates revision.
  EXPECT_EQ(doc->GetXRefTable()->GetRevisionsCount(false), 5);
  // Items are decoded when their data is asked for, not at opening.
  EXPECT_FALSE(Logged("inflate failed"));

  EXPECT_TRUE(dss->GetCerts(0).empty());
  EXPECT_EQ(dss->GetCerts(1), (std::vector<Bytes>{a}));
  EXPECT_EQ(dss->GetCerts(2), (std::vector<Bytes>{a}));
  EXPECT_EQ(dss->GetCerts(3), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(dss->GetCerts(-1), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(dss->GetCRLs(3), (std::vector<Bytes>{crl}));
  EXPECT_TRUE(dss->GetOCSPs(-1).empty());
  EXPECT_TRUE(dss->CertExists(b, 3));
  EXPECT_FALSE(dss->CertExists(b, 2));

  EXPECT_TRUE(Logged("Entering <LoadValidationData>"));
  EXPECT_TRUE(Logged("DSS item of object 5 (revision 1) cannot be decoded: FlateDecodeFilter: inflate failed."));
  EXPECT_TRUE(Logged("DSS::LoadValidationData - Revision: 1, PDFException occured: PDFException (text=obj has bad data type"));
  EXPECT_TRUE(Logged("DSS::LoadValidationData - Revision: 2, PDFException occured:"));
  EXPECT_TRUE(Logged("DSS Cert loaded: (objNum: 4, notBeforeRev: 1, notAfterRev: -1)"));
  EXPECT_TRUE(Logged("DSS Cert loaded: (objNum: 10, notBeforeRev: 3, notAfterRev: -1)"));
  EXPECT_TRUE(Logged("DSS CRL loaded: (objNum: 8, notBeforeRev: 1, notAfterRev: -1)"));
  EXPECT_TRUE(Logged("Exiting <LoadValidationData>"));
  jvo_pdf_test::ExpectPDFException([&] { dss->GetCerts(5); }, "RevisionNumber out of bounds", ERR_GENERAL,
                                   "XRefTable", "GetAbsoluteRevNum");
  JVOPDFCore_InitializeLogging(nullptr, nullptr);
}

TEST(DSSTest, DocumentsWithoutStoreOrRootLoadNothing) {
  RevisionWriter w;
  w.Text(1, "<< /Type /Catalog >>");
  w.EndRevision();
  std::unique_ptr<FileDoc> doc = w.Doc();
  doc->LoadDSS();
  EXPECT_TRUE(doc->GetDSS()->GetCerts(-1).empty());
  // A file whose catalog is missing: every revision is logged and skipped.
  FileDoc noRoot("%PDF-1.7\n", std::vector<FileDoc::Revision>{{{}, 0}});
  EXPECT_NO_THROW(noRoot.LoadDSS());
  jvo_pdf_test::ExpectPDFException([] { DSS store(nullptr); }, "doc can't be NULL", ERR_GENERAL, "DSS", "ctor");
  jvo_pdf_test::ExpectPDFException([&] { DSSData item(nullptr, doc.get(), 0, -1); }, "obj can't be NULL",
                                   ERR_GENERAL, "DSSData", "ctor");
}

}  // namespace
