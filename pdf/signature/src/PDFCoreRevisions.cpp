// What the signing facade tells of each signature's revision: the revision its signed bytes
// define, the judgement of every revision after it, its certification's permission and its
// field lock (ISO 32000-2 12.8.2.2 DocMDP, 12.7.5.5 signature field lock, 12.8.2.4 FieldMDP).
#include <algorithm>
#include <string>

#include "PDFCoreGuard.h"
#include "PDFRevisionUses.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

using namespace revisions;

namespace {

// The /P of a DocMDP transform among a signature dictionary's /Reference entries; 0 for none.
int DocMdpPermission(PDFDictionary* signature, PDFDoc* doc) {
  if (!signature) return 0;
  PDFArray* references = Entry<PDFArray>(signature, L"Reference", doc);
  if (!references) return 0;
  for (PDFObj* element : references->GetElements()) {
    PDFDictionary* reference = Resolved<PDFDictionary>(element, doc);
    if (!reference || NameOf(reference, L"TransformMethod", doc) != L"DocMDP") continue;
    PDFDictionary* params = Entry<PDFDictionary>(reference, L"TransformParams", doc);
    PDFInteger* p = params ? Entry<PDFInteger>(params, L"P", doc) : nullptr;
    // Absent: 2; out of range: the strictest.
    if (!p) return 2;
    return p->GetValue() >= 1 && p->GetValue() <= 3 ? p->GetValue() : 1;
  }
  return 0;
}

}  // namespace

std::vector<RevisionChanges> PDFCore::JudgeRevisions(int revision, bool readFirst) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    const int count = m_pdfDoc->GetTotalRevisionCount();
    std::vector<RevisionChanges> changes(static_cast<size_t>(count > 0 ? count : 0));
    // One analyzer for them all: each revision's uses are read once, for it and the next. What
    // it reads of a revision is given up once the revision after it is judged.
    PDFAnalyzer analyzer(m_pdfDoc.get());
    XRefTable* xref = m_pdfDoc->GetXRefTable();
    struct Reads {
      XRefTable* xref;
      ~Reads() { xref->NoteReads(false); }
    } reads{xref};
    xref->NoteReads(true);
    const int first = revision < 0 ? 1 : revision + 1;
    for (int r = first; r < count; ++r) {
      xref->ForgetReads(r - 1);
      RevisionChanges& judged = changes[static_cast<size_t>(r)];
      try {
        judged.changes = analyzer.ClassifyRevision(r);
        judged.fields.assign(analyzer.ChangedFields().begin(), analyzer.ChangedFields().end());
        if (r == first) changes[static_cast<size_t>(r - 1)].reads = analyzer.BytesRead(r - 1);
        judged.reads = analyzer.BytesRead(r);
      } catch (const std::exception& e) {
        m_logger->Logf(Logger::eError, "Revision %d could not be judged: %s", r, e.what());
        judged.changes = PDFAnalyzer::chContent;
        judged.fields.clear();
        judged.reads = UINT64_MAX;
        if (r == first) changes[static_cast<size_t>(r - 1)].reads = UINT64_MAX;
      }
    }
    if (readFirst && first == count && revision >= 0 && revision < count) {
      try {
        changes[static_cast<size_t>(revision)].reads = analyzer.BytesRead(revision);
      } catch (const std::exception& e) {
        m_logger->Logf(Logger::eError, "Revision %d could not be read: %s", revision, e.what());
        changes[static_cast<size_t>(revision)].reads = UINT64_MAX;
      }
    }
    return changes;
  });
}

std::vector<unsigned> PDFCore::JudgeRevisionsAfter(int revision) {
  std::vector<unsigned> bits;
  for (const RevisionChanges& judged : JudgeRevisions(revision)) bits.push_back(judged.changes);
  return bits;
}

namespace {

bool Within(const std::wstring& field, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names)
    if (field == name || (field.size() > name.size() && field.compare(0, name.size(), name) == 0 &&
                          field[name.size()] == L'.'))
      return true;
  return false;
}

// The permission of a lock or FieldMDP parameters: 1 to 3 (out of range: the strictest); 0 for none.
int LockPermission(PDFDictionary* lock, PDFDoc* doc) {
  PDFInteger* p = lock ? Entry<PDFInteger>(lock, L"P", doc) : nullptr;
  if (!p) return 0;
  return p->GetValue() >= 1 && p->GetValue() <= 3 ? p->GetValue() : 1;
}

int Stricter(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// One lock dictionary or FieldMDP parameters as a rule (an action it does not name locks all).
void AddLockRule(PDFDictionary* lock, PDFDoc* doc, FieldLock& out) {
  if (!lock) return;
  FieldLock::Rule rule{FieldLock::All, {}};
  const std::wstring action = NameOf(lock, L"Action", doc);
  if (action == L"Include") rule.action = FieldLock::Include;
  if (action == L"Exclude") rule.action = FieldLock::Exclude;
  if (PDFArray* fields = Entry<PDFArray>(lock, L"Fields", doc))
    for (PDFObj* name : fields->GetElements()) {
      const std::wstring text = PDFString::ResolveStringValue(name, doc);
      if (!text.empty()) rule.fields.push_back(text);
    }
  out.rules.push_back(rule);
  out.permission = Stricter(out.permission, LockPermission(lock, doc));
}

// The signature's /Reference entries of a transform method.
std::vector<PDFDictionary*> TransformParams(PDFDictionary* signature, const wchar_t* method, PDFDoc* doc) {
  std::vector<PDFDictionary*> params;
  PDFArray* references = signature ? Entry<PDFArray>(signature, L"Reference", doc) : nullptr;
  if (!references) return params;
  for (PDFObj* element : references->GetElements()) {
    PDFDictionary* reference = Resolved<PDFDictionary>(element, doc);
    if (!reference || NameOf(reference, L"TransformMethod", doc) != method) continue;
    PDFDictionary* p = Entry<PDFDictionary>(reference, L"TransformParams", doc);
    params.push_back(p);
  }
  return params;
}

// The top-level signature fields of the newest revision's form whose value is a signature.
std::vector<PDFDictionary*> SignedFields(PDFDoc* doc) {
  std::vector<PDFDictionary*> signedFields;
  PDFDictionary* root = doc->GetRoot(doc->GetTotalRevisionCount() - 1);
  PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", doc) : nullptr;
  PDFArray* fields = form ? Entry<PDFArray>(form, L"Fields", doc) : nullptr;
  if (!fields) return signedFields;
  for (PDFObj* element : fields->GetElements()) {
    PDFDictionary* field = Resolved<PDFDictionary>(element, doc);
    if (field && NameOf(field, L"FT", doc) == L"Sig" && Entry<PDFDictionary>(field, L"V", doc))
      signedFields.push_back(field);
  }
  return signedFields;
}

}  // namespace

bool FieldLock::Locks(const std::wstring& field) const {
  const bool existed = std::binary_search(signedFields.begin(), signedFields.end(), field);
  for (const Rule& rule : rules) {
    if (rule.action == All && existed) return true;
    if (rule.action == Include && Within(field, rule.fields)) return true;
    if (rule.action == Exclude && existed && !Within(field, rule.fields)) return true;
  }
  return false;
}

FieldLock PDFCore::SignatureFieldLock(const SignatureInfo& signature) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    FieldLock lock;
    PDFDoc* doc = m_pdfDoc.get();
    PDFDictionary* value = signature.value;
    if (!value) return lock;
    for (PDFDictionary* params : TransformParams(value, L"FieldMDP", doc)) AddLockRule(params, doc, lock);
    // The field's lock as it was when the field was signed.
    PDFDictionary* root = doc->GetRoot(doc->GetTotalRevisionCount() - 1);
    PDFDictionary* form = root ? Entry<PDFDictionary>(root, L"AcroForm", doc) : nullptr;
    PDFArray* fields = form ? Entry<PDFArray>(form, L"Fields", doc) : nullptr;
    for (PDFObj* element : fields ? fields->GetElements() : std::vector<PDFObj*>()) {
      PDFDictionary* field = Resolved<PDFDictionary>(element, doc);
      PDFObj* v = field ? field->GetDictEntry(L"V") : nullptr;
      PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(v);
      const bool same = ref ? !value->GetIsDirect() && ref->GetValue().GetObjectNum() == value->GetObjectNumber() : v == value;
      if (!v || !same || !field->GetDictEntry(L"Lock")) continue;
      const int revision = SignatureRevision(signature).revision;
      PDFObj* entry = field->GetDictEntry(L"Lock");
      if (PDFReferenceObj* lockRef = dynamic_cast<PDFReferenceObj*>(entry)) {
        const unsigned num = lockRef->GetValue().GetObjectNum();
        const int written = revision < 0 ? -1 : m_pdfDoc->GetXRefTable()->FindNotBeforeRevision(num, revision);
        entry = written < 0 ? nullptr : m_pdfDoc->GetObject(num, written, true);
      }
      AddLockRule(dynamic_cast<PDFDictionary*>(entry), doc, lock);
      break;
    }
    const bool everyField = std::any_of(lock.rules.begin(), lock.rules.end(),
                                        [](const FieldLock::Rule& rule) { return rule.action != FieldLock::Include; });
    if (everyField) {
      const int revision = SignatureRevision(signature).revision;
      if (revision >= 0) lock.signedFields = PDFAnalyzer(doc).FieldNames(revision);
    }
    return lock;
  });
}

int PDFCore::SignedLockPermission() {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    PDFDoc* doc = m_pdfDoc.get();
    int permission = 0;
    for (PDFDictionary* field : SignedFields(doc)) {
      permission = Stricter(permission, LockPermission(Entry<PDFDictionary>(field, L"Lock", doc), doc));
      for (PDFDictionary* params : TransformParams(Entry<PDFDictionary>(field, L"V", doc), L"FieldMDP", doc))
        permission = Stricter(permission, LockPermission(params, doc));
    }
    return permission;
  });
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// The offset the last "startxref" of a revision's last bytes names (ISO 32000-1 7.5.5: the
// keyword, the offset, "%%EOF", each on a line); -1 when they hold none.
int64_t NamedSection(const std::string& tail) {
  const size_t keyword = tail.rfind("startxref");
  if (keyword == std::string::npos) return -1;
  size_t at = keyword + 9;
  while (at < tail.size() && IsBlank(tail[at])) ++at;
  int64_t offset = 0;
  size_t digits = 0;
  for (; at < tail.size() && tail[at] >= '0' && tail[at] <= '9' && digits < 12; ++at, ++digits)
    offset = offset * 10 + (tail[at] - '0');
  while (at < tail.size() && IsBlank(tail[at])) ++at;
  if (digits == 0 || tail.compare(at, 5, "%%EOF") != 0) return -1;
  return offset;
}

// Whether the bytes begin a cross-reference table ("xref") or stream ("N G obj").
bool BeginsSection(const std::string& head) {
  if (head.compare(0, 4, "xref") == 0) return true;
  size_t at = 0;
  for (int number = 0; number < 2; ++number) {
    const size_t first = at;
    while (at < head.size() && head[at] >= '0' && head[at] <= '9') ++at;
    if (at == first) return false;
    while (at < head.size() && IsBlank(head[at])) ++at;
  }
  return head.compare(at, 3, "obj") == 0;
}

}  // namespace

bool PDFCore::EndsRevision(std::string tail) {
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  if (!tail.empty() && tail.back() == '\r') tail.pop_back();
  static const std::string kMarker = "%%EOF";
  if (tail.size() <= kMarker.size() || tail.compare(tail.size() - kMarker.size(), kMarker.size(), kMarker) != 0)
    return false;
  const char before = tail[tail.size() - kMarker.size() - 1];
  return before == '\n' || before == '\r' || before == ' ' || before == '\t' || before == '\f' || before == '\0';
}

SignedRevision PDFCore::RevisionOfBytes(uint64_t end) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    SignedRevision signedRevision;
    if (end < 8 || end > InputSize()) return signedRevision;
    auto read = [this](uint64_t offset, uint64_t length) {
      std::string bytes;
      ReadInput(offset, length,
                [&bytes](const unsigned char* data, size_t size) { bytes.append(reinterpret_cast<const char*>(data), size); });
      return bytes;
    };
    // "startxref", its offset and "%%EOF" take a few dozen bytes; white space may pad them.
    const uint64_t tailLength = std::min<uint64_t>(end, 1024);
    const std::string tail = read(end - tailLength, tailLength);
    if (!EndsRevision(tail)) return signedRevision;
    const int64_t named = NamedSection(tail);
    if (named <= 0 || static_cast<uint64_t>(named) >= end) return signedRevision;
    PDFDoc* doc = m_pdfDoc.get();
    const uint32_t start = doc->SkipBlanks(static_cast<uint32_t>(named));
    if (start >= end || !BeginsSection(read(start, std::min<uint64_t>(32, end - start)))) return signedRevision;
    // The bytes define a document: from here on it is left behind unless the chain keeps it.
    signedRevision.leftBehind = true;
    const int revision = doc->RevisionOfSection(start);
    if (revision < 0) return signedRevision;
    // Below it, the bytes' own chain: every section, stream and row within them, and none left
    // unread because a later revision read it first; after it, one chain (a table and its
    // stream that name different sections before them are two documents to different readers).
    const PDFDoc::ChainSection& section = doc->GetChain()[static_cast<size_t>(revision)];
    if (section.reach > end || section.namedAgainFrom > revision || section.twoChainsAfter) return signedRevision;
    signedRevision.revision = revision;
    signedRevision.leftBehind = false;
    return signedRevision;
  });
}

SignedRevision PDFCore::SignatureRevision(const SignatureInfo& signature) {
  if (signature.byteRangeLies || signature.coveredEnd <= 0) return SignedRevision();
  return RevisionOfBytes(static_cast<uint64_t>(signature.coveredEnd));
}

int PDFCore::CertificationPermission(const SignatureInfo& signature) {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] { return DocMdpPermission(signature.value, m_pdfDoc.get()); });
}

int PDFCore::DocumentCertificationPermission() {
  RequireDocument();
  return Guarded(L"Unknown exception occured", [&] {
    PDFDictionary* root = m_pdfDoc->GetRoot(m_pdfDoc->GetTotalRevisionCount() - 1);
    PDFDictionary* perms = root ? Entry<PDFDictionary>(root, L"Perms", m_pdfDoc.get()) : nullptr;
    PDFDictionary* certification = perms ? Entry<PDFDictionary>(perms, L"DocMDP", m_pdfDoc.get()) : nullptr;
    return DocMdpPermission(certification, m_pdfDoc.get());
  });
}

}  // namespace JVOPDFCoreLib