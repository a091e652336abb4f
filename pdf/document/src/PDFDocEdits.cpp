// Document-level edits: the PDF version, developer extensions and the PDF/A
// amendment element. Every change goes to the updates revision: rewriting an
// object of an earlier revision would break the signatures already in the file.
#include "jvo/pdf/PDFDoc.h"

#include <algorithm>
#include <string>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFToken.h"
#include "jvo/pdf/PDFTokenizer.h"

namespace JVOPDFCoreLib {

namespace {

// Reads and raises the document's version, records an extension under the catalog, and blanks the
// amendment element in the catalog's metadata. The methods work on the catalog that GetRoot(-1)
// returns and, apart from the metadata one, look entries up through EntryOfKind, so a missing
// entry and an unusable one look the same to them. ElevatePDFVersion relies on GetPDFVersion to
// decide whether anything needs writing. Malformed input ends in a logged PDFException from
// EditsFail.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Does not return, so code after a failed check can rely on the checked condition, such as the
// label being long enough to index.
[[noreturn]] void EditsFail(const char* message, const char* method) {
  throw PDFException(message, ERR_MALFORMED_PDF, "PDFDoc", method, nullptr).LogErr();
}

// The entry as a T, or null when it is absent, of another kind or fails to resolve.
template <typename T>
T* EntryOfKind(PDFDictionary* dict, const std::wstring& key, PDFDoc* doc) {
  try {
    PDFObj* value = dict->GetDictEntry(key);
    if (!PDFObjHelper::IsTypeof<T>(value, doc, 0)) return nullptr;
    T* typed = PDFObjHelper::ResolvePDFObj<T>(value, doc, 0, true);
    // A stream is a dictionary with data, not a dictionary of entries.
    return typed && typed->GetObjKind() != PDFObj::PDF_STREAM ? typed : nullptr;
  } catch (const PDFException&) {
    // Only PDFException becomes null; other exceptions pass through to the caller.
    return nullptr;
  }
}

}  // namespace

void PDFDoc::GetPDFVersion(int& major, int& minor) {
  CheckIs();
  // An earlier read may have left the stream in a failed state, in which seekg would not move it.
  m_inputStream->clear();
  m_inputStream->seekg(0);
  PDFTokenizer tokenizer;
  tokenizer.SetInputStream(m_inputStream);
  bool header = false;
  std::wstring label;
  // Tokenizer errors are swallowed because header then stays false and the check below reports
  // them.
  try {
    PDFToken first = tokenizer.Next(true);
    header = first.IsOfKind(PDFToken::PDF_HEADER);
    label = first.GetLabel();
  } catch (const NoTokensException&) {
  } catch (const PDFTokenizerException&) {
  }
  if (!header) EditsFail("First token in file is not header", "GetPDFVersion");
  if (label.size() < 3) EditsFail("Version in header is shorter than 3 chars", "GetPDFVersion");
  if (!IsDigit(label[0]) || !IsDigit(label[2])) EditsFail("Bad format of version in header", "GetPDFVersion");
  major = label[0] - L'0';
  minor = label[2] - L'0';

  PDFDictionary* root = GetRoot(-1);
  // The raw entry is tested first because EntryOfKind cannot tell an absent Version, which is
  // fine, from one that is not a name, which must fail below.
  PDFObj* version = root->GetDictEntry(L"Version");
  if (!version) return;
  PDFName* name = EntryOfKind<PDFName>(root, L"Version", this);
  const std::wstring value = name ? name->GetValue() : std::wstring();
  if (value.size() < 3 || !IsDigit(value[0]) || !IsDigit(value[2]))
    EditsFail("Bad format of version in Version in catalog", "GetPDFVersion");
  major = value[0] - L'0';
  minor = value[2] - L'0';
}

void PDFDoc::ElevatePDFVersion(int major, int minor) {
  m_logger->Info("Entering <ElevatePDFVersion>");
  int currentMajor = 0, currentMinor = 0;
  GetPDFVersion(currentMajor, currentMinor);
  // Never lowers the version: with 1.7 current, a request for 1.4 returns here, while 2.0 passes
  // both tests and is written.
  if (major < currentMajor || (major == currentMajor && currentMinor >= minor)) return;
  const std::wstring text = std::to_wstring(major) + L"." + std::to_wstring(minor);
  PDFDictionary* root = GetRoot(-1);
  // GetPDFVersion has already thrown for a malformed Version, so the else branch means that the
  // entry is absent.
  if (PDFName* version = EntryOfKind<PDFName>(root, L"Version", this))
    version->SetValue(text);
  else
    root->SetDictEntry<PDFName, std::wstring>(L"Version", text, true);
  m_logger->Debug("Exiting <ElevatePDFVersion>");
}

// Fills Extensions, then prefix, then the two values, reusing what exists. Levels are not ranked:
// a call with 8 followed by one with 3 for the same prefix leaves 3.
void PDFDoc::AddExtension(std::wstring const& prefix, std::wstring const& baseVersion, int level) {
  m_logger->Debug("Entering <AddExtension>");
  auto child = [this](PDFDictionary* parent, const std::wstring& key) {
    PDFDictionary* dict = EntryOfKind<PDFDictionary>(parent, key, this);
    if (dict) return dict;
    m_logger->Logf(Logger::eInfo, L"Creating %ls dictionary ...", key.c_str());
    dict = new PDFDictionary(0, 0, nullptr);
    parent->SetDictEntry(key, dict, true);  // an entry of another kind goes
    return dict;
  };
  PDFDictionary* extensions = child(GetRoot(-1), L"Extensions");
  PDFDictionary* entry = child(extensions, prefix);

  if (PDFName* base = EntryOfKind<PDFName>(entry, L"BaseVersion", this)) {
    // The setter is skipped for an equal value, so repeating a call does not touch the entry.
    if (base->GetValue() != baseVersion) base->SetValue(baseVersion);
  } else {
    m_logger->Info("Creating BaseVersion name ...");
    entry->SetDictEntry<PDFName, std::wstring>(L"BaseVersion", baseVersion, true);
  }
  if (PDFInteger* current = EntryOfKind<PDFInteger>(entry, L"ExtensionLevel", this)) {
    if (current->GetValue() != level) current->SetValue(level);
  } else {
    m_logger->Info("Creating ExtensionLevel integer ...");
    entry->SetDictEntry<PDFInteger, int>(L"ExtensionLevel", level, true);
  }
}

// Overwrites the first amendment element, tags included, with spaces, so the data keeps its
// length: a one-character value gives 12 + 1 + 13 = 26 spaces.
void PDFDoc::ModifyPDFAMetadata() {
  m_logger->Debug("Entering <ModifyPDFAMetadata>");
  PDFDictionary* root = GetRoot(-1);
  if (!root->GetDictEntry(L"Metadata")) {
    m_logger->Info("Catalog does not contain Metadata entry. Document is not PDF/A.");
    return;
  }
  // The copy of the metadata stream in the updates revision: the next save
  // writes it as a new version and leaves the file's bytes as they are.
  PDFStreamContent* metadata = PDFStreamContent::ResolveStreamContent(root->GetDictEntry(L"Metadata"), this);
  // Edits are made in a local vector and reach the stream only through SetData, so the exits below
  // leave it unchanged.
  std::vector<unsigned char> data = metadata->GetData();
  static const std::string kOpen = "<pdfaid:amd>", kClose = "</pdfaid:amd>";
  auto begin = std::search(data.begin(), data.end(), kOpen.begin(), kOpen.end());
  if (begin == data.end()) {
    m_logger->Info("Element <pdfaid:amd> not found. No action required.");
    return;
  }
  // Searching from the opening tag ignores any closing tag before it.
  auto end = std::search(begin, data.end(), kClose.begin(), kClose.end());
  if (end == data.end())
    EditsFail("Metadata stream contains invalid XML. Closing tag of <pdfaid:amd> element not found.",
         "ModifyPDFAMetadata");
  // end points at the start of the closing tag, so its length is added to blank it too; the match
  // guarantees that those bytes exist.
  std::fill(begin, end + kClose.size(), ' ');
  metadata->SetData(data);
}

}  // namespace JVOPDFCoreLib
