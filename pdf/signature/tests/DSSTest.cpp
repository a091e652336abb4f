// The document security store read from a file with several revisions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "DocFiles.h"
#include "SigTestKit.h"
#include "TestHelpers.h"
#include "jvo/pdf/DSS.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo_testkit/OcspResponder.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace dss_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::FileDoc;
using Bytes = std::vector<unsigned char>;

namespace {

// A self-signed certificate in DER, made by openssl.
Bytes Certificate(const jvo_testkit::TempDir& dir, const std::string& name) {
  // The name serves as file stem and common name alike, so a second call with the same name in one
  // directory would overwrite the first key and certificate. Each call makes a new key, so the
  // bytes differ from run to run and tests compare against the returned value.
  jvo_testkit::RunOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", dir / (name + ".key"), "-subj", "/CN=" + name, "-days", "1",
                      "-outform", "DER", "-out", dir / (name + ".der")});
  // The string is only a byte container here: copying by iterators keeps the zero bytes that DER
  // may contain.
  std::string der = jvo_testkit::ReadFile(dir / (name + ".der"));
  return Bytes(der.begin(), der.end());
}

// Appends revisions of indirect objects written as text or by our encoders.
class RevisionWriter {
 public:
  // Record has to run before the append, because it takes the current end of the file as the place
  // where "num 0 obj" will start.
  void Text(unsigned num, const std::string& value) {
    Record(num);
    m_file += std::to_string(num) + " 0 obj\n" + value + "\nendobj\n";
  }
  // With raw empty, the content goes through the stream's own encoder. With raw given, the content
  // is ignored and the raw bytes are stored as they are, while a flate flag still names
  // FlateDecode in the dictionary. That is how a test gets a stream whose data does not match its
  // filter.
  void Stream(unsigned num, const Bytes& content, bool flate, const Bytes& raw = {}) {
    PDFStreamContent s(0, 0, nullptr);
    if (flate) s.SetFilter(L"FlateDecode", true);
    if (raw.empty())
      s.SetDecodedData(content, nullptr);
    else
      s.SetData(raw);
    // This must be the number that Record files the offset under, or the revision's table would
    // lead to an object with another number.
    s.SetObjectNumber(num);
    s.SetIsDirect(false);
    Record(num);
    // Nothing is appended between Record and this line, so both hold the same offset, and the
    // encoder is told the position at which its bytes really land.
    unsigned long offset = m_file.size();
    Bytes b = s.EncodeIndirect(offset, false);
    m_file.append(b.begin(), b.end());
    m_file += "\n";
  }
  // Clearing the map makes the next revision list just the objects written after this call.
  // Objects written after the last call would be in the file's bytes but in no revision.
  void EndRevision() { m_revisions.push_back({m_current, 1}); m_current.clear(); }
  std::unique_ptr<FileDoc> Doc() { return std::unique_ptr<FileDoc>(new FileDoc(m_file, m_revisions)); }

 private:
  // Writing the same number twice within one revision keeps the later offset. Across revisions
  // both stay, since each revision has its own map.
  void Record(unsigned num) { m_current[num] = static_cast<unsigned>(m_file.size()); }

  // The header is 9 bytes long, so the first object written is recorded at offset 9.
  std::string m_file = "%PDF-1.7\n";
  std::map<unsigned, unsigned> m_current;
  std::vector<FileDoc::Revision> m_revisions;
};

// Searches everything recorded since the last Clear, so a test must clear the log before it checks
// that a message is absent. The match is by substring: "objNum: 8" would also be found in "objNum:
// 80".
bool Logged(const std::string& text) {
  return jvo_testkit::RecordingLog::Dump().find(text) != std::string::npos;
}

TEST(DSSTest, LoadsItemsByRevisionAndSkipsDamagedData) {
  jvo_testkit::TempDir dir;
  // The "CRL" is simply a third certificate. The store is expected to hand back the bytes it was
  // given, so any distinct data will do.
  const Bytes a = Certificate(dir, "A"), b = Certificate(dir, "B"), crl = Certificate(dir, "C");
  RevisionWriter w;
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Text(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Closes revision 0, which has no /DSS. The four calls in this test give revisions 0 to 3.
  w.EndRevision();
  // Revision 1: the store with A, a damaged stream, no stream, A again and a CRL.
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R /DSS 3 0 R >>");
  w.Text(3, "<< /Certs [4 0 R 5 0 R 6 0 R 7 0 R] /CRLs [8 0 R] >>");
  w.Stream(4, a, true);
  // The dictionary announces Flate but the stored bytes are the text "not zlib", so the failure
  // appears when the data is decoded, not when the object is read.
  w.Stream(5, a, true, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
  w.Text(6, "(not a stream)");
  // Holds the same certificate as object 4 but without a filter. The stored bytes and the object
  // numbers differ, so listing A once requires comparing decoded data.
  w.Stream(7, a, false);
  w.Stream(8, crl, false);
  w.EndRevision();
  // Revision 2: /OCSPs of a wrong type spoils the whole store of the revision.
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R /DSS 9 0 R >>");
  // Object 10 is listed here but first written in revision 3. The integer under /OCSPs makes the
  // load of this revision's store throw, and A stays listed because of revision 1.
  w.Text(9, "<< /Certs [4 0 R 10 0 R] /OCSPs 11 >>");
  w.EndRevision();
  // Revision 3: B joins.
  w.Text(1, "<< /Type /Catalog /Pages 2 0 R /DSS 12 0 R >>");
  // This store is a new object without /CRLs, which lets the test check that the CRL of revision 1
  // remains valid although the newest store no longer names it.
  w.Text(12, "<< /Certs [4 0 R 10 0 R] >>");
  w.Stream(10, b, true);
  w.EndRevision();

  jvo_testkit::RecordingLog::Clear();
  JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(jvo_testkit::RecordingLog::Table()), nullptr);
  std::unique_ptr<FileDoc> doc = w.Doc();
  // Revision 0 and three updates. The count is taken before LoadDSS because loading raises it to
  // 5.
  ASSERT_EQ(doc->GetXRefTable()->GetRevisionsCount(false), 4);
  ASSERT_NO_THROW(doc->LoadDSS());
  DSS* dss = doc->GetDSS();
  ASSERT_NE(dss, nullptr);
  // The walk created and visited the updates revision.
  EXPECT_EQ(doc->GetXRefTable()->GetRevisionsCount(false), 5);
  // Items are decoded when their data is asked for, not at opening.
  EXPECT_FALSE(Logged("inflate failed"));

  EXPECT_TRUE(dss->GetCerts(0).empty());
  // Of the four entries, object 5 cannot be decoded, object 6 is no stream and object 7 repeats A,
  // which leaves one.
  EXPECT_EQ(dss->GetCerts(1), (std::vector<Bytes>{a}));
  EXPECT_EQ(dss->GetCerts(2), (std::vector<Bytes>{a}));
  EXPECT_EQ(dss->GetCerts(3), (std::vector<Bytes>{a, b}));
  // Minus one asks for the newest state, here the same as revision 3.
  EXPECT_EQ(dss->GetCerts(-1), (std::vector<Bytes>{a, b}));
  // An item stays valid until its stream is rewritten, not until a store stops listing it.
  EXPECT_EQ(dss->GetCRLs(3), (std::vector<Bytes>{crl}));
  EXPECT_TRUE(dss->GetOCSPs(-1).empty());
  EXPECT_TRUE(dss->CertExists(b, 3));
  EXPECT_FALSE(dss->CertExists(b, 2));
  // By the revision that wrote them: the same rules.
  EXPECT_EQ(dss->GetCerts(1, 0, 1), (std::vector<Bytes>{a}));
  // The second and third arguments bound the revision that wrote the item. A came in revision 1,
  // outside 2 to 3, so B alone remains.
  EXPECT_EQ(dss->GetCerts(-1, 2, 3), (std::vector<Bytes>{b}));

  EXPECT_TRUE(Logged("Entering <LoadValidationData>"));
  // This message can appear only after the queries above, as the check before them found no
  // inflate failure.
  EXPECT_TRUE(Logged("DSS item of object 5 (revision 1) cannot be decoded: FlateDecodeFilter: inflate failed."));
  // Object 6 is a string. Unlike the bad /OCSPs of revision 2, it costs the store just this one
  // entry: A and the CRL of the same revision are loaded.
  EXPECT_TRUE(Logged("DSS::LoadValidationData - Revision: 1, PDFException occured: PDFException (text=obj has bad data type"));
  EXPECT_TRUE(Logged("DSS::LoadValidationData - Revision: 2, PDFException occured:"));
  // A notAfterRev of -1 means that no later revision ends the item's validity.
  EXPECT_TRUE(Logged("DSS Cert loaded: (objNum: 4, notBeforeRev: 1, notAfterRev: -1)"));
  EXPECT_TRUE(Logged("DSS Cert loaded: (objNum: 10, notBeforeRev: 3, notAfterRev: -1)"));
  EXPECT_TRUE(Logged("DSS CRL loaded: (objNum: 8, notBeforeRev: 1, notAfterRev: -1)"));
  EXPECT_TRUE(Logged("Exiting <LoadValidationData>"));
  // With the updates revision there are five, numbered 0 to 4, so 5 is the first number out of
  // range.
  jvo_pdf_test::ExpectPDFException([&] { dss->GetCerts(5); }, "RevisionNumber out of bounds", ERR_GENERAL,
                                   "XRefTable", "GetAbsoluteRevNum");
  // Detaches the recording table so that later tests do not log into it.
  JVOPDFCore_InitializeLogging(nullptr, nullptr);
}

TEST(DSSTest, DocumentsWithoutStoreOrRootLoadNothing) {
  RevisionWriter w;
  w.Text(1, "<< /Type /Catalog >>");
  w.EndRevision();
  std::unique_ptr<FileDoc> doc = w.Doc();
  doc->LoadDSS();
  // A catalog without /DSS still yields a store object, one that answers with empty lists, so
  // callers need no null check here.
  EXPECT_TRUE(doc->GetDSS()->GetCerts(-1).empty());
  // A file whose catalog is missing: every revision is logged and skipped.
  FileDoc noRoot("%PDF-1.7\n", std::vector<FileDoc::Revision>{{{}, 0}});
  EXPECT_NO_THROW(noRoot.LoadDSS());
  jvo_pdf_test::ExpectPDFException([] { DSS store(nullptr); }, "doc can't be NULL", ERR_GENERAL, "DSS", "ctor");
  // The document is valid in this call, so the error can come only from the null object.
  jvo_pdf_test::ExpectPDFException([&] { DSSData item(nullptr, doc.get(), 0, -1); }, "obj can't be NULL",
                                   ERR_GENERAL, "DSSData", "ctor");
}

// Many incremental updates over one large store, as a stranger's file may
// have: opening costs what the updates add, not updates times items. Some
// updates rewrite an item's stream (one of them while the catalog has no
// /DSS), the store dictionary or the /Certs array; the items of every
// revision are listed as the revisions hold them.
TEST(DSSTest, ManyUpdatesOverALargeStoreOpenQuickly) {
  const unsigned kItems = 2500, kUpdates = 200;
  // The items are objects 10 to 2509, the OCSP response is 2510 and the added certificate 2511.
  const unsigned first = 10, ocspNum = first + kItems, addedNum = ocspNum + 1;
  // Numbers of the updates that change something. The certs lambda below relies on their ascending
  // order, because it appends the new versions in that sequence.
  const unsigned rewrite7 = 60, gap = 100, storeRewritten = 140, arrayRewritten = 170;
  auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  // Leaves the array open, as in "[10 0 R 11 0 R ", so that a caller can add another reference
  // before the closing bracket.
  auto refs = [&](unsigned count) {
    std::string text = "[";
    for (unsigned i = 0; i < count; ++i) text += std::to_string(first + i) + " 0 R ";
    return text;
  };
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R /DSS 4 0 R >>";
  jvo_doc_test::FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  f.Classic("/Size 4 /Root 1 0 R");
  f.Obj(1, catalog);
  f.Obj(4, "<< /Certs 5 0 R /CRLs [6 0 R] >>");
  // The array is an object of its own, so update 170 can rewrite it while the store dictionary,
  // object 4, stays untouched.
  f.Obj(5, refs(kItems) + "]");
  f.Stream(6, "", "crl");
  for (unsigned i = 0; i < kItems; ++i) f.Stream(first + i, "", "cert-" + std::to_string(i));
  // The size is 2512 from the start, one above the highest number used later, although objects
  // 2510 and 2511 are written only in updates 140 and 170.
  f.Classic("/Size " + std::to_string(addedNum + 1) + " /Root 1 0 R");
  // Revisions 0 and 1 exist already, so r is also the number of the revision being written, and
  // the last one is 200.
  for (unsigned r = 2; r <= kUpdates; ++r) {
    f.Obj(1, r == gap ? "<< /Type /Catalog /Pages 2 0 R >>" : catalog);
    // Rewrites object 17 without touching the array that lists it: the old data ends with revision
    // 59 and the new data begins with 60.
    if (r == rewrite7) f.Stream(first + 7, "", "cert-7b");
    // Rewrites object 18 in the one update whose catalog has no /DSS. The new data can first be
    // found through the store in revision 101, yet it counts as written in 100.
    if (r == gap) f.Stream(first + 8, "", "cert-8b");
    if (r == storeRewritten) {
      f.Obj(4, "<< /Certs 5 0 R /CRLs [6 0 R] /OCSPs [" + std::to_string(ocspNum) + " 0 R] >>");
      f.Stream(ocspNum, "", "ocsp");
    }
    if (r == arrayRewritten) {
      f.Obj(5, refs(kItems) + std::to_string(addedNum) + " 0 R]");
      f.Stream(addedNum, "", "cert-added");
    }
    f.Classic("/Size " + std::to_string(addedNum + 1) + " /Root 1 0 R");
  }

  std::unique_ptr<PDFCore> core(PDFCore::Create());
  // The file is built before the clock starts, so the limit covers opening and the copy of the
  // buffer. Visiting 2500 items in each of 200 updates would mean 500,000 visits.
  const auto start = std::chrono::steady_clock::now();
  core->OpenPDFBuffer(Bytes(f.Bytes().begin(), f.Bytes().end()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 1.0) << "opening " << kUpdates << " updates of a store of " << kItems << " items";

  // The items in list order: loaded in revision 1, then each new version
  // where it was found.
  auto certs = [&](unsigned revision) {
    // States the expected list independently of the library. A rewritten item loses its old place
    // and its new version goes to the end: revision 59 has 2500 entries, revision 200 has 2500 - 2
    // + 3 = 2501.
    std::vector<Bytes> list;
    if (revision == 0) return list;
    for (unsigned i = 0; i < kItems; ++i)
      if ((i != 7 || revision < rewrite7) && (i != 8 || revision < gap))
        list.push_back(bytes("cert-" + std::to_string(i)));
    if (revision >= rewrite7) list.push_back(bytes("cert-7b"));
    // Found where the store is back, valid from the update that wrote it.
    if (revision >= gap) list.push_back(bytes("cert-8b"));
    if (revision >= arrayRewritten) list.push_back(bytes("cert-added"));
    return list;
  };
  // Takes the revisions on both sides of each change to the certificates, so a validity range that
  // is off by one shows up. Update 140 adds only an OCSP response and must leave this list as it
  // was.
  for (unsigned r : {0u, 1u, 2u, rewrite7 - 1, rewrite7, gap - 1, gap, gap + 1, storeRewritten,
                     arrayRewritten - 1, arrayRewritten, kUpdates})
    EXPECT_EQ(core->ValData_GetCerts(static_cast<int>(r)), certs(r)) << "revision " << r;
  EXPECT_EQ(core->ValData_GetCerts(-1), certs(kUpdates));
  EXPECT_EQ(core->ValData_GetCRLs(1), std::vector<Bytes>{bytes("crl")});
  EXPECT_EQ(core->ValData_GetCRLs(-1), std::vector<Bytes>{bytes("crl")});
  // Revision 139 is the last one before the store dictionary gains /OCSPs.
  EXPECT_TRUE(core->ValData_GetOCSPs(storeRewritten - 1).empty());
  EXPECT_EQ(core->ValData_GetOCSPs(-1), std::vector<Bytes>{bytes("ocsp")});
  // By the update that wrote them.
  EXPECT_EQ(core->ValData_GetCerts(-1, rewrite7, rewrite7), std::vector<Bytes>{bytes("cert-7b")});
  EXPECT_EQ(core->ValData_GetCerts(-1, gap, gap), std::vector<Bytes>{bytes("cert-8b")});
  // Starting at 101 leaves out cert-8b, which confirms that it is dated by the update that wrote
  // it and not by the one where the store came back.
  EXPECT_EQ(core->ValData_GetCerts(-1, gap + 1, -1), std::vector<Bytes>{bytes("cert-added")});
  // The items of revision 1 that are still valid at the end: 2498, because cert-7 and cert-8 have
  // been replaced.
  EXPECT_EQ(core->ValData_GetCerts(-1, 0, 1).size(), kItems - 2);
  core->Close();
}

// The decoded data of the streams that the newest /DSS lists under the key, as qpdf reads them
// (each one a Flate stream).
std::vector<Bytes> QpdfStoreItems(const std::string& pdf, const std::string& key) {
  const Json::Value table = jvo_sig_test::QpdfTable(pdf);
  const Json::Value& root = jvo_sig_test::QpdfResolve(table, table["trailer"]["value"]["/Root"]);
  // The store and its array may each be direct or a reference, so both steps go through the
  // resolver.
  const Json::Value& array = jvo_sig_test::QpdfResolve(table, jvo_sig_test::QpdfResolve(table, root["/DSS"])[key]);
  std::vector<Bytes> items;
  for (const Json::Value& ref : array) {
    EXPECT_EQ(table["obj:" + ref.asString()]["stream"]["dict"]["/Filter"].asString(), "/FlateDecode");
    // Cuts a reference such as "12 0 R" down to "12", the form passed to qpdf's option.
    const std::string num = ref.asString().substr(0, ref.asString().find(' '));
    const std::string data =
        jvo_testkit::RunOk({"qpdf", "--show-object=" + num, "--filtered-stream-data", pdf}).out;
    items.emplace_back(data.begin(), data.end());
  }
  return items;
}

// The facade's queries over a file of four revisions: 1 adds /DSS with A and
// B, 2 adds C and lists A twice, 3 adds D to a store whose /OCSPs is an integer.
TEST(DSSTest, QueriesByRevisionThroughTheFacade) {
  jvo_testkit::TempDir dir;
  const Bytes a = Certificate(dir, "A"), b = Certificate(dir, "B"), c = Certificate(dir, "C"),
              d = Certificate(dir, "D");
  auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  jvo_doc_test::FileBuilder f;
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  f.Classic("/Size 4 /Root 1 0 R");
  f.Obj(1, "<< /Type /Catalog /Pages 2 0 R /DSS 4 0 R >>");
  f.Obj(4, "<< /Certs [5 0 R 6 0 R] >>");
  f.Stream(5, "", text(a));
  f.Stream(6, "", text(b));
  f.Classic("/Size 7 /Root 1 0 R");
  // Listing object 5 twice must give neither a second entry in the results nor a second load
  // record in the log.
  f.Obj(4, "<< /Certs [5 0 R 6 0 R 7 0 R 5 0 R] >>");
  f.Stream(7, "", text(c));
  f.Classic("/Size 8 /Root 1 0 R");
  // D's stream in object 8 is sound and listed, but the bad /OCSPs rejects the store of this
  // revision as a whole, so D is never loaded.
  f.Obj(4, "<< /Certs [5 0 R 6 0 R 7 0 R 8 0 R] /OCSPs 11 >>");
  f.Stream(8, "", text(d));
  f.Classic("/Size 9 /Root 1 0 R");
  const std::string path = dir / "dss.pdf";
  jvo_testkit::WriteFile(path, f.Bytes());
  // The wrong type under /OCSPs is no obstacle to qpdf's check, so the test file counts as well
  // formed apart from its store.
  jvo_sig_test::ExpectQpdfCheck(path);

  jvo_testkit::RecordingLog::Clear();
  JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(jvo_testkit::RecordingLog::Table()), nullptr);
  std::unique_ptr<PDFCore> core(PDFCore::Create());
  core->OpenFile(jvo_sig_test::W(path));
  EXPECT_TRUE(core->ValData_GetCerts(0).empty());
  EXPECT_EQ(core->ValData_GetCerts(1), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(core->ValData_GetCerts(2), (std::vector<Bytes>{a, b, c}));
  // Revision 3's store is skipped whole; the items stay valid while their streams are not rewritten.
  EXPECT_EQ(core->ValData_GetCerts(3), (std::vector<Bytes>{a, b, c}));
  EXPECT_EQ(core->ValData_GetCerts(-1), (std::vector<Bytes>{a, b, c}));
  EXPECT_TRUE(core->ValData_GetOCSPs(-1).empty());
  const std::string log = jvo_testkit::RecordingLog::Dump();
  const std::string first = "DSS Cert loaded: (objNum: 5, notBeforeRev: 1, notAfterRev: -1)";
  // Needed before the next comparison: if the text were missing, find and rfind would both return
  // npos and compare equal.
  EXPECT_NE(log.find(first), std::string::npos);
  EXPECT_EQ(log.find(first), log.rfind(first)) << "one record for a stream listed twice";
  EXPECT_TRUE(Logged("DSS Cert loaded: (objNum: 7, notBeforeRev: 2, notAfterRev: -1)"));
  EXPECT_FALSE(Logged("objNum: 8"));
  EXPECT_TRUE(Logged("DSS::LoadValidationData - Revision: 3, PDFException occured:"));

  // Created within a range of revisions, as valid in another.
  EXPECT_EQ(core->ValData_GetCerts(2, 2, 2), (std::vector<Bytes>{c}));
  // C is valid in the newest state but was written in revision 2, past the upper bound of 1.
  EXPECT_EQ(core->ValData_GetCerts(-1, 0, 1), (std::vector<Bytes>{a, b}));
  // The upper bound of -1 leaves the creation range open, and C is still missing because it is not
  // yet valid in revision 1.
  EXPECT_EQ(core->ValData_GetCerts(1, 1, -1), (std::vector<Bytes>{a, b}));
  EXPECT_TRUE(core->ValData_GetCRLs(-1, 0, -1).empty());
  jvo_testkit::RecordingLog::Clear();
  // Contradictory ranges give an empty result and a log entry, whereas a revision number that does
  // not exist throws, as checked further down.
  EXPECT_TRUE(core->ValData_GetCerts(3, 2, 1).empty());
  EXPECT_TRUE(Logged("Bad parameters (createdNotBefore > createdNotAfter). Returning empty vector."));
  EXPECT_TRUE(core->ValData_GetCerts(1, 2, 2).empty());
  EXPECT_TRUE(Logged("Bad parameters (createdNotBefore > validIn). Returning empty vector."));
  EXPECT_TRUE(Logged("Entering<ValData_GetCerts>"));
  jvo_sig_test::ExpectCoreError([&] { core->ValData_GetCerts(5); }, ERR_GENERAL, "RevisionNumber out of bounds");
  // The bounds of the creation range are checked against the existing revisions too, not just the
  // first argument.
  jvo_sig_test::ExpectCoreError([&] { core->ValData_GetOCSPs(0, 0, 7); }, ERR_GENERAL, "RevisionNumber out of bounds");
  core->Close();
  jvo_sig_test::ExpectCoreError([&] { core->ValData_GetCerts(0); }, ERR_NO_DOCUMENT);
  jvo_sig_test::ExpectCoreError([&] { core->ValData_AddCRL(a); }, ERR_NO_DOCUMENT);
  JVOPDFCore_InitializeLogging(nullptr, nullptr);
}

// A certificate and a CRL of the test PKI and a response of the test kit's
// OCSP responder added to a file without a store, written, judged by qpdf and
// read back.
TEST(DSSTest, AddedItemsAreWrittenAndReadBack) {
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki& pki = jvo_sig_test::SharedKit().pki;
  const jvo_testkit::PkiCert& holder = pki.EndEntity("dss-holder");
  pki.OcspSigning("dss-ocsp");
  const std::string certDer = jvo_testkit::ReadFile(holder.certDer);
  const std::string crlDer = jvo_testkit::ReadFile(pki.Crl().der);
  jvo_testkit::OcspResponder responder(dir.path());
  // The fetch below needs a running responder, so a failed start ends the test here and shows the
  // responder's log.
  ASSERT_TRUE(responder.Start(jvo_testkit::OcspSpec(pki, "dss-ocsp"))) << responder.Log();
  const std::string ocspDer = jvo_testkit::FetchOcspResponse(responder.Url(), pki.Intermediate().certPem,
                                                             {holder.certPem}, dir / "ocsp.der");
  responder.Stop();
  const Bytes cert(certDer.begin(), certDer.end()), crl(crlDer.begin(), crlDer.end()),
      ocsp(ocspDer.begin(), ocspDer.end());

  JVOPDFCore_InitOpenSSL();  // RC4 of the encrypted file
  jvo_testkit::RecordingLog::Clear();
  JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(jvo_testkit::RecordingLog::Table()), nullptr);
  const std::string out = dir / "with-dss.pdf";
  std::unique_ptr<PDFCore> core(PDFCore::Create());
  core->OpenFile(jvo_sig_test::W(jvo_sig_test::QpdfFixture(dir.path(), "classic")));
  core->ValData_AddCert(cert);
  core->ValData_AddCRL(crl);
  core->ValData_AddOCSP(ocsp);
  EXPECT_TRUE(Logged("Creating new DSS dictionary"));
  EXPECT_TRUE(Logged("Creating new validation data dictionary. Name: Certs"));
  EXPECT_TRUE(Logged("Validation data added. (size: " + std::to_string(cert.size()) + ", type: Certs)"));
  // Without this the record of the first addition would still be there and the check for its
  // absence would fail.
  jvo_testkit::RecordingLog::Clear();
  core->ValData_AddCert(cert);
  EXPECT_TRUE(Logged("Validation data already exists. (size: " + std::to_string(cert.size()) + ", type: Certs)"));
  EXPECT_FALSE(Logged("Validation data added."));
  // Valid in the update before it is saved, not in the file's revisions.
  EXPECT_EQ(core->ValData_GetCerts(-1), std::vector<Bytes>{cert});
  // Revision 0 is the file as opened, and pending additions must not appear in it.
  EXPECT_TRUE(core->ValData_GetCerts(0).empty());
  core->WriteFile(jvo_sig_test::W(out));
  // Once written, the document accepts neither additions nor queries. The test closes and opens
  // the result before it goes on.
  jvo_sig_test::ExpectCoreError([&] { core->ValData_AddCert(cert); }, ERR_STATE_CONFLICT);
  jvo_sig_test::ExpectCoreError([&] { core->ValData_GetCerts(-1); }, ERR_STATE_CONFLICT);
  core->Close();

  jvo_sig_test::ExpectQpdfCheck(out);
  const Json::Value table = jvo_sig_test::QpdfTable(out);
  const Json::Value& root = jvo_sig_test::QpdfResolve(table, table["trailer"]["value"]["/Root"]);
  // PDF 1.7 itself does not define /DSS, so the catalog has to declare the extension that it
  // belongs to.
  const Json::Value& esic = jvo_sig_test::QpdfResolve(table, root["/Extensions"]["/ESIC"]);
  EXPECT_EQ(esic["/BaseVersion"].asString(), "/1.7");
  EXPECT_EQ(esic["/ExtensionLevel"].asInt(), 1);
  // Reads the result with another PDF implementation, so an error that our writer and reader share
  // would not go unnoticed.
  EXPECT_EQ(QpdfStoreItems(out, "/Certs"), std::vector<Bytes>{cert});
  EXPECT_EQ(QpdfStoreItems(out, "/CRLs"), std::vector<Bytes>{crl});
  EXPECT_EQ(QpdfStoreItems(out, "/OCSPs"), std::vector<Bytes>{ocsp});

  core->OpenFile(jvo_sig_test::W(out));
  EXPECT_EQ(core->ValData_GetCerts(-1), std::vector<Bytes>{cert});
  EXPECT_EQ(core->ValData_GetCRLs(-1), std::vector<Bytes>{crl});
  EXPECT_EQ(core->ValData_GetOCSPs(-1), std::vector<Bytes>{ocsp});
  jvo_testkit::RecordingLog::Clear();
  // The item is recognised after reopening as well, by comparison with the data read from the
  // file. Nothing changes, which is why the write below reports that there is nothing to save.
  core->ValData_AddOCSP(ocsp);
  EXPECT_TRUE(Logged("Validation data already exists."));
  jvo_sig_test::ExpectCoreError([&] { core->WritePDFBuffer(); }, ERR_NOTHING_SAVED);  // nothing to save
  // A later update adds to the existing store: its /Certs array is written again with both.
  const std::string issuerDer = jvo_testkit::ReadFile(pki.Intermediate().certDer);
  const Bytes issuer(issuerDer.begin(), issuerDer.end());
  const std::string later = dir / "with-dss-2.pdf";
  core->ValData_AddCert(issuer);
  core->WriteFile(jvo_sig_test::W(later));
  core->Close();
  jvo_sig_test::ExpectQpdfCheck(later);
  EXPECT_EQ(QpdfStoreItems(later, "/Certs"), (std::vector<Bytes>{cert, issuer}));
  EXPECT_EQ(QpdfStoreItems(later, "/CRLs"), std::vector<Bytes>{crl});
  core->OpenFile(jvo_sig_test::W(later));
  EXPECT_EQ(core->ValData_GetCerts(-1), (std::vector<Bytes>{cert, issuer}));
  // The fixture is revision 0, the first save made revision 1 and the second made revision 2, so
  // the issuer must not show in 1.
  EXPECT_EQ(core->ValData_GetCerts(1), std::vector<Bytes>{cert});
  EXPECT_EQ(core->ValData_GetCerts(-1, 2, 2), std::vector<Bytes>{issuer});
  EXPECT_EQ(core->ValData_GetOCSPs(-1), std::vector<Bytes>{ocsp});
  core->Close();

  // An encrypted document: the new stream is encrypted with it.
  const std::string encrypted = dir / "encrypted-dss.pdf";
  core->OpenFile(jvo_sig_test::W(jvo_sig_test::QpdfFixture(dir.path(), "encrypted")));
  core->ValData_AddCert(cert);
  core->WriteFile(jvo_sig_test::W(encrypted));
  core->Close();
  jvo_sig_test::ExpectQpdfCheck(encrypted);
  // qpdf returns the plain certificate, so the added stream was encrypted in the way the
  // document's own settings demand.
  EXPECT_EQ(QpdfStoreItems(encrypted, "/Certs"), std::vector<Bytes>{cert});
  EXPECT_EQ(jvo_testkit::ReadFile(encrypted).find(certDer.substr(0, 64)), std::string::npos);
  core->OpenFile(jvo_sig_test::W(encrypted));
  EXPECT_EQ(core->ValData_GetCerts(-1), std::vector<Bytes>{cert});
  JVOPDFCore_InitializeLogging(nullptr, nullptr);
}

}  // namespace

}  // namespace dss_test
