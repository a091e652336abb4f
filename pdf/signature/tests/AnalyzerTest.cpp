// Whether a revision only adds a signature: the facade's own invisible
// signatures on qpdf's files, its document time stamps, and hand-written
// updates that differ from the facade's in one respect each.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "SigTestKit.h"
#include "SignatureUpdates.h"
#include "jvo/pdf/JVOPDFCore.h"
#include "jvo/pdf/PDFAnalyzer.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace analyzer_test {

using namespace JVOPDFCoreLib;
using jvo_sig_test::Bytes;
using jvo_sig_test::ExpectCoreError;
using jvo_sig_test::HandSignedFile;
using jvo_sig_test::W;
using jvo_testkit::RecordingLog;

namespace {

// Gives each test its own core and an empty log, so that a test can check both the answer of the
// analysis and the reason it logged. The log table is global to the library and not part of a
// core, so the order in SetUp and TearDown matters: a core lives only while the table is
// installed.
class AnalyzerTest : public ::testing::Test {
 protected:
  // OpenSSL is set up once for the whole suite, before the first core is created.
  static void SetUpTestSuite() { JVOPDFCore_InitOpenSSL(); }
  void SetUp() override {
    RecordingLog::Clear();
    // The recording table has to be in place before Create, so that lines logged from then on
    // reach it. The cast only fits the table to the parameter's type, which is not const.
    JVOPDFCore_InitializeLogging(const_cast<JVO_LogInterface*>(RecordingLog::Table()), nullptr);
    core.reset(PDFCore::Create());
  }
  void TearDown() override {
    // The core goes first: whatever its destruction logs still finds the recording table
    // installed.
    core.reset();
    JVOPDFCore_InitializeLogging(nullptr, nullptr);
  }

  // The facade's signature (or time stamp) on a copy of the file, with a
  // value the analysis does not read, opened again.
  void OpenSignedByFacade(const std::string& path, PDFCore::CryptoProfile profile) {
    core->OpenFile(W(path));
    // The room for the signature value is fixed before the dictionary is prepared. The 32 bytes of
    // 0x5A put in below fit into the 64 set here.
    core->SetContentsByteSize(64);
    core->PrepareSignatureDictionary(profile);
    core->InsertSignatureDictionaryContents(std::vector<unsigned char>(32, 0x5A));
    // The result is held in a vector of its own, so the source document can be closed before the
    // signed bytes are opened in the same core. The caller is left with the signed document open.
    std::vector<unsigned char> signedBytes = core->WritePDFBuffer();
    core->Close();
    core->OpenPDFBuffer(std::move(signedBytes));
  }
  // Searches the whole record since the last Clear. A loop over cases therefore has to clear it
  // for each case, or a message of an earlier case would satisfy a later one.
  static bool Logged(const std::string& text) { return RecordingLog::Dump().find(text) != std::string::npos; }

  jvo_testkit::TempDir dir{"jvo-analyzer"};
  std::unique_ptr<PDFCore> core;
};

TEST_F(AnalyzerTest, FacadeSignaturesOnQpdfFiles) {
  // The same signature is put on both kinds of file qpdf writes here, and the answers must not
  // differ between them.
  for (const char* kind : {"classic", "objstm"}) {
    SCOPED_TRACE(kind);
    RecordingLog::Clear();
    OpenSignedByFacade(jvo_sig_test::QpdfFixture(dir.path(), kind), PDFCore::cpPAdESBES);
    // Revision 0 is qpdf's file and revision 1 the signature. The revision numbers below rest on
    // this count, so the test stops here if it differs.
    ASSERT_EQ(core->Document_GetTotalRevisionCount(), 2);
    // The argument names the revision that was updated, not the update: 0 asks about the step from
    // revision 0 to revision 1, as the log line checked below says.
    EXPECT_TRUE(core->IsIncrementalUpdateOnlySignature(0)) << RecordingLog::Dump();
    // Counted from the newest: the updates revision, the signature's, the base.
    EXPECT_TRUE(core->IsIncrementalUpdateOnlySignature(-3));
    EXPECT_TRUE(Logged("Entering<IsIncrementalUpdateOnlySignature>"));
    EXPECT_TRUE(Logged("Analyzing incremental update from revision 0 to revision 1."));
    EXPECT_TRUE(Logged("Exiting <AnalyzeIncrementalUpdate>"));
    // No later revision in the file; outside the table.
    ExpectCoreError([&] { core->IsIncrementalUpdateOnlySignature(1); }, ERR_BAD_ARGUMENT, "Incorrect revision number");
    // Counted from the newest, -1 is the updates revision and -2 the signature's. So -2 means the
    // same as 1 above and gets the same error, while -3 is the base and gets an answer.
    ExpectCoreError([&] { core->IsIncrementalUpdateOnlySignature(-2); }, ERR_BAD_ARGUMENT, "Incorrect revision number");
    // A number outside the table is told apart from one that merely has no later revision: the
    // error code differs as well as the text.
    ExpectCoreError([&] { core->IsIncrementalUpdateOnlySignature(7); }, ERR_GENERAL, "RevisionNumber out of bounds");
    core->Close();
  }
  // The loop closed its last document, so the core is still there but holds nothing to analyze.
  ExpectCoreError([&] { core->IsIncrementalUpdateOnlySignature(0); }, ERR_NO_DOCUMENT);

  // A document time stamp also adds the catalog's /Extensions.
  RecordingLog::Clear();
  OpenSignedByFacade(jvo_sig_test::QpdfFixture(dir.path(), "classic"), PDFCore::cpDocTimeStamp);
  EXPECT_FALSE(core->IsIncrementalUpdateOnlySignature(0));
  EXPECT_TRUE(Logged("Catalog contains disallowed changes."));
}

TEST_F(AnalyzerTest, HandWrittenUpdates) {
  // A change edits object bodies by number before the file is put together. 1 is the catalog, 3
  // the page, 4 its content, 10 the new field, 11 the signature dictionary and 12 the appearance.
  // With a form in the base, 7 is /Fields and 8 /Annots; without one, the update brings the form
  // as 13, its /Fields as 14 and /Annots as 15.
  typedef std::function<void(HandSignedFile&)> Change;
  auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    // A text that is not found must fail the case, or it would run on an unchanged file and prove
    // nothing. The assertion leaves only this lambda: the failure is recorded and the case goes
    // on. Only the first occurrence is replaced.
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // A copy of the field's body, taken once from an unchanged file; the case with two fields writes
  // it again under another number.
  const std::string field10 = HandSignedFile().update[10];
  // Each case names the message it must log besides the answer, so that a refusal for some other
  // reason than the intended one does not pass.
  struct Case {
    const char* name;
    bool form;  // the base has /AcroForm, /Fields and /Annots already
    Change change;
    bool expected;
    const char* logged;
  } cases[] = {
      {"as the facade writes it", false, nullptr, true, "Exiting <AnalyzeIncrementalUpdate>"},
      {"into existing /Fields and /Annots", true, nullptr, true, "Exiting <AnalyzeIncrementalUpdate>"},
      {"version raised to 1.4", false,
       [&](HandSignedFile& f) { replace(f.update[1], "/Pages", "/Version /1.4 /Pages"); }, true,
       "Exiting <AnalyzeIncrementalUpdate>"},
      {"version raised to 1.7", false,
       [&](HandSignedFile& f) { replace(f.update[1], "/Pages", "/Version /1.7 /Pages"); }, false,
       "Catalog: unexpected value of the Version entry."},
      {"field flags 4", true, [&](HandSignedFile& f) { replace(f.update[10], "/F 132", "/F 4"); }, false,
       "Signature field: unexpected value of the F entry."},
      {"field without /FT", true, [&](HandSignedFile& f) { replace(f.update[10], "/FT /Sig ", ""); }, false,
       "Revision 1: Signature field does not contain the FT entry"},
      {"PKCS#7 sub-filter", false,
       [&](HandSignedFile& f) { replace(f.update[11], "/ETSI.CAdES.detached", "/adbe.pkcs7.detached"); },
       false, "Signature dictionary: unexpected value of the SubFilter entry."},
      {"signature dictionary without /Type", true, [&](HandSignedFile& f) { replace(f.update[11], "/Type /Sig ", ""); },
       true, "Exiting <AnalyzeIncrementalUpdate>"},
      {"signature dictionary with /Type null", false,
       [&](HandSignedFile& f) { replace(f.update[11], "/Type /Sig", "/Type null"); }, true,
       "Exiting <AnalyzeIncrementalUpdate>"},
      {"document time-stamp type", true,
       [&](HandSignedFile& f) { replace(f.update[11], "/Type /Sig", "/Type /DocTimeStamp"); }, false,
       "Signature dictionary: unexpected value of the Type entry."},
      {"other type", true, [&](HandSignedFile& f) { replace(f.update[11], "/Type /Sig", "/Type /Foo"); }, false,
       "Signature field: the V entry is not a signature dictionary."},
      {"no signing time", true, [&](HandSignedFile& f) { replace(f.update[11], "/M (D:20240501120000Z) ", ""); },
       false, "Signature field: unexpected type of the M entry."},
      {"byte range of two numbers", true,
       [&](HandSignedFile& f) { replace(f.update[11], "[0 10 20 30]", "[0 10]"); }, false,
       "Unexpected size of the ByteRange array"},
      {"font in the appearance's resources", true,
       [&](HandSignedFile& f) {
         // /Font makes a second entry beside /ProcSet, and it is the number of entries that is
         // refused. Object 16 below only gives the reference something to point to.
         f.update[12] = HandSignedFile::Form(
             "<< /ProcSet [/PDF /Text /ImageB /ImageC /ImageI] /Font << /F1 16 0 R >> >>");
         f.update[16] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
       },
       false, "Signature appearance stream: Unexpected number of entries in the Resources dictionary."},
      {"ProcSet with a name twice", true,
       [&](HandSignedFile& f) {
         // Still five names, but /ImageC stands twice and /ImageI is gone, so counting the names
         // would not notice it.
         f.update[12] = HandSignedFile::Form("<< /ProcSet [/PDF /Text /ImageB /ImageC /ImageC] >>");
       },
       false, "Resources (in the signature appearance stream): unexpected contents of the ProcSet array."},
      {"indirect /AP", true,
       [&](HandSignedFile& f) {
         // The appearance stays object 12 and is still reached, now by way of 16. The object in
         // between is the only addition, and the log has to list it.
         replace(f.update[10], "/AP << /N 12 0 R >>", "/AP 16 0 R");
         f.update[16] = "<< /N 12 0 R >>";
       },
       false, "List of their object numbers: 16."},
      {"information dictionary rewritten", false,
       [&](HandSignedFile& f) { f.update[5] = "<< /Title (Changed) >>"; }, false,
       "List of their object numbers: 5."},
      {"page content replaced", true,
       [&](HandSignedFile& f) { f.update[4] = "<< /Length 15 >>\nstream\n0 0 m 50 90 l S\nendstream"; }, false,
       "List of their object numbers: 4."},
      {"object freed", true, [&](HandSignedFile& f) { f.freed.push_back(5); }, false,
       "This revision includes deleted objects."},
      {"page keys changed", false,
       [&](HandSignedFile& f) { f.update[3] = HandSignedFile::Page(" /Annots 15 0 R /Rotate 90"); }, false,
       "Page object contains disallowed changes."},
      {"annotation is not the new field", true, [&](HandSignedFile& f) { f.update[8] = "[11 0 R]"; }, false,
       "Page annotation does not refer to the signature field created in this revision."},
      {"two fields added", true,
       [&](HandSignedFile& f) {
         // Both fields are listed in the existing /Fields, and the second has the same body as the
         // first, so that only their number is out of order.
         f.update[7] = "[10 0 R 16 0 R]";
         f.update[16] = field10;
       },
       false, "AcroForm: Wrong number of added fields. Expected: 1 added field. Found: 2 added fields."},
      {"new form with another entry", false,
       [&](HandSignedFile& f) { f.update[13] = "<< /Fields 14 0 R /SigFlags 3 /NeedAppearances true >>"; },
       false, "Unexpected number of entries in the AcroForm dictionary."},
      {"catalog gains /Names", false,
       [&](HandSignedFile& f) { replace(f.update[1], "/Pages", "/Names << >> /Pages"); }, false,
       "Catalog contains disallowed changes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandSignedFile file(c.form);
    // An empty function stands for the update as it is written by default.
    if (c.change) c.change(file);
    RecordingLog::Clear();
    core->OpenPDFBuffer(Bytes(file.Signed()));
    // Starts as the wrong answer, so that a call that throws cannot leave the expected one behind.
    bool answer = !c.expected;
    try {
      answer = core->IsIncrementalUpdateOnlySignature(0);
    } catch (const PDFCoreException& e) {
      ADD_FAILURE() << e.what() << "\n" << RecordingLog::Dump();
    }
    EXPECT_EQ(answer, c.expected) << RecordingLog::Dump();
    EXPECT_TRUE(Logged(c.logged)) << RecordingLog::Dump();
    core->Close();
  }
}

// What a revision changes, object by object: the hand-written signature revision alone, and with
// one more change each. Whatever no part of a signature, validation data, metadata, a form value
// or an annotation accounts for is content; an object nothing names shows nowhere, unless the
// revision before named it already.
TEST_F(AnalyzerTest, RevisionChangesAccountForEveryObject) {
  // The kinds of change are bits: a revision that signs and also alters content carries both.
  const unsigned kSignature = PDFAnalyzer::chSignature, kContent = PDFAnalyzer::chContent;
  const struct Case {
    const char* name;
    // Bodies by object number, written over those of the signature's update or added to them.
    std::map<unsigned, std::string> more;
    std::vector<unsigned> freed;
    unsigned changes;
  } cases[] = {
      {"the signature", {}, {}, kSignature},
      {"an object nothing names", {{20, "<< /Length 1 >>\nstream\n0\nendstream"}}, {}, kSignature},
      {"content replaced", {{4, "<< /Length 1 >>\nstream\n0\nendstream"}}, {}, kSignature | kContent},
      {"content freed", {}, {4}, kSignature | kContent},
      {"information", {{5, "<< /Title (Changed) >>"}}, {}, kSignature | PDFAnalyzer::chMetadata},
      {"validation data",
       {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R /DSS 20 0 R >>"},
        {20, "<< /Certs [21 0 R] >>"},
        {21, "<< /Length 1 >>\nstream\n0\nendstream"}},
       {},
       kSignature | PDFAnalyzer::chValidationData},
      {"validation data naming the page's content",
       {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R /DSS 20 0 R >>"},
        {20, "<< /Certs [4 0 R] >>"},
        {4, "<< /Length 1 >>\nstream\n0\nendstream"}},
       {},
       kSignature | PDFAnalyzer::chValidationData | kContent},
      {"a direct signature field", {{7, "[10 0 R << /FT /Sig /T (copy) /V 11 0 R >>]"}}, {}, kSignature},
      {"an annotation",
       {{8, "[10 0 R 20 0 R]"}, {20, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (note) >>"}},
       {},
       kSignature | PDFAnalyzer::chAnnotation},
      {"a text field added", {{7, "[10 0 R 20 0 R]"}, {20, "<< /FT /Tx /T (x) >>"}}, {}, kSignature | kContent},
      {"a page added",
       {{2, "<< /Type /Pages /Kids [3 0 R 20 0 R] /Count 2 >>"},
        {20, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}},
       {},
       kSignature | kContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandSignedFile file(true);
    // Assignment replaces a body the update already has, such as 7 or 8, and adds one it lacks,
    // such as 20. A replaced list must therefore still name field 10, or the signature itself
    // would be lost from it.
    for (const auto& object : c.more) file.update[object.first] = object.second;
    file.freed = c.freed;
    core->OpenPDFBuffer(Bytes(file.Signed()));
    const std::vector<unsigned> changes = core->JudgeRevisionsAfter(0);
    // The result has one entry per revision, with the base at 0 and the update at 1.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], 0u);
    // Compared as a whole and not bit by bit, so that a kind of change too many fails as well as
    // one missing. Validation data that names the page's content, for example, must give exactly
    // three bits.
    EXPECT_EQ(changes[1], c.changes) << RecordingLog::Dump();
    core->Close();
  }
  // The signature's appearance, which the page named before it was there: the page draws it too.
  core->OpenPDFBuffer(Bytes(HandSignedFile(true, " /Resources << /XObject << /X 12 0 R >> >>").Signed()));
  EXPECT_EQ(core->JudgeRevisionsAfter(0).at(1), kSignature | kContent) << RecordingLog::Dump();
}

// The form's default resources are judged by what each name draws, and the objects that hold the
// names by every use: a /DR dictionary that is also page 1's resources is content when rewritten;
// one of the form alone draws its fields otherwise (form filling), and the field that sets that
// font by its /DA counts as changed; a name added is form filling too; a /DR written anew with the
// same names changes nothing.
TEST_F(AnalyzerTest, FormResourcesByTheirNames) {
  const unsigned kFill = PDFAnalyzer::chFormFill, kContent = PDFAnalyzer::chContent;
  // In the base /Helv is this font, object 20. Re-pointing the name to object 24, which is
  // Courier, changes what is drawn without touching object 20.
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string courier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
  const struct Case {
    const char* name;
    const char* resources;  // the form's /DR in the base
    std::map<unsigned, std::string> update;
    // Zero where the objects differ but each name still leads to the same font.
    unsigned changes;
    bool redrawn;  // the field drawn with /Helv is changed
  } cases[] = {
      {"shared with the page, re-pointed", "21 0 R", {{21, "<< /Font << /Helv 24 0 R >> >>"}, {24, courier}},
       kContent | kFill, true},
      {"the form's own, re-pointed", "22 0 R", {{22, "<< /Font << /Helv 24 0 R >> >>"}, {24, courier}}, kFill, true},
      {"the form's own, a name added", "22 0 R", {{22, "<< /Font << /Helv 20 0 R /Cour 24 0 R >> >>"}, {24, courier}},
       kFill, false},
      {"written anew with the same names", "22 0 R",
       {{6, "<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) /DR 24 0 R >>"}, {24, "<< /Font << /Helv 20 0 R >> >>"}}, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jvo_doc_test::FileBuilder f;
    f.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>");
    f.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The page takes its resources from 21, and its content draws with /Helv. That makes a
    // rewritten 21 content, whatever the form does with it.
    f.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 21 0 R /Contents 4 0 R "
             "/Annots [10 0 R] >>");
    f.Stream(4, "", "BT /Helv 12 Tf 10 10 Td (page) Tj ET");
    f.Obj(6, "<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) /DR " + std::string(c.resources) + " >>");
    // The field sets /Helv by its own /DA, so what it looks like depends on the font the form's
    // /DR gives for that name.
    f.Obj(10, "<< /FT /Tx /T (Name) /V (Alice) /Type /Annot /Subtype /Widget /Rect [0 0 100 20] /P 3 0 R "
              "/DA (/Helv 12 Tf 0 g) >>");
    f.Obj(20, font);
    f.Obj(21, "<< /Font << /Helv 20 0 R >> >>");
    // The same body as 21 but not named by the page, so the two differ only in who uses them.
    f.Obj(22, "<< /Font << /Helv 20 0 R >> >>");
    // Ends the base revision; what is added after it belongs to the update. /Size is the highest
    // object number plus one: 22 gives 23 here, and the 24 that each case writes gives 25 below.
    f.Classic("/Size 23 /Root 1 0 R");
    for (const auto& object : c.update) f.Obj(object.first, object.second);
    f.Classic("/Size 25 /Root 1 0 R");
    core->OpenPDFBuffer(Bytes(f.Bytes()));
    const std::vector<RevisionChanges> judged = core->JudgeRevisions(0);
    ASSERT_EQ(judged.size(), 2u);
    EXPECT_EQ(judged[1].changes, c.changes) << RecordingLog::Dump();
    // The list has to match exactly. With /Cour added, the form filling bit is set but no field is
    // named, since /Helv still leads to object 20.
    EXPECT_EQ(judged[1].fields, c.redrawn ? std::vector<std::wstring>{L"Name"} : std::vector<std::wstring>{});
    core->Close();
  }
}

}  // namespace

}  // namespace analyzer_test
