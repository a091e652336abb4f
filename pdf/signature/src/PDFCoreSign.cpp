// Preparing a signature (ISO 32000-1 12.8, ETSI EN 319 142-1 for the PAdES
// entries) and writing its value: the field, widget, appearance and signature
// dictionary saved as one incremental update, which the output keeps in memory
// (a file gets it when complete), /ByteRange and then /Contents patched there.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "CoreStreams.h"
#include "PDFCoreGuard.h"
#include "jvo/pdf/CryptHash.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

namespace {

// Wider than any real /ByteRange number, so the final array fits its place.
const int kByteRangePlaceholder = std::numeric_limits<int32_t>::max();
// A clash pass may lengthen the field name this many times.
const int kFieldNameAttempts = 20;
// Upper bound for one read in ReadInput and ReadPrepared, so that a large document passes through
// in pieces; a shorter range gets a buffer of just its own length.
const size_t kReadBlock = 1024 * 1024;
// The update (the signature's objects, a font and images with it) is hashed from the output's
// memory in blocks of this size.
const size_t kUpdateBlock = 64 * 1024;

// The object must be indirect by the time this is called, because a reference names it by object
// number. New objects below therefore go through MakeIndirect first.
PDFReferenceObj* Ref(PDFObj* obj) { return PDFReferenceObj::CreateDirect(obj); }

// Takes a new object into the document, or deletes it when that fails.
template <typename T>
T* MakeIndirect(PDFDoc& doc, T* obj) {
  // The guard holds the object while CreateIndirectObj may still throw. Once that call returns,
  // the document owns it and the pointer handed back is only borrowed.
  std::unique_ptr<T> owned(obj);
  doc.CreateIndirectObj(obj);
  return owned.release();
}

std::wstring Digits(uint64_t value) { return std::to_wstring(value); }

// SplitMix64: the facade's own numbers, no process-wide state.
uint64_t NextRandom(uint64_t& state) {
  // The state moves on by an odd constant modulo 2^64, so it runs through every 64-bit value
  // before it repeats. The caller keeps the state between calls; the lines below only mix a copy
  // of it.
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Hashes the bytes that pass straight to the output (given only when there is a digest to make).
class DigestObserver : public SinkStream::Observer {
 public:
  // The hash is borrowed and must outlive the observer. It may be null here, as when SaveSignature
  // has no digest to make, because the observer is then not handed to the stream and Passed is not
  // reached.
  explicit DigestObserver(CryptHash* hash) : m_hash(hash) {}
  void Passed(const unsigned char* data, size_t size) override {
    m_hash->Update(data, size);
  }

 private:
  CryptHash* m_hash;
};

// An algorithm name that the lookup rejects throws from here, so callers run this within Guarded
// or under its handlers.
std::unique_ptr<CryptHash> NewHash(const std::string& algorithm) {
  return std::unique_ptr<CryptHash>(
      new CryptHash(CryptHash::GetHashAlgorithmByName(algorithm.c_str())));
}

}  // namespace

// -------------------------------------------------------------- prepare

void PDFCore::SetContentsByteSize(int size) {
  // The size counts value bytes, not hex digits, and its range is checked only in
  // PrepareSignatureDictionary. It must stay the same between preparing and inserting:
  // EncodeContents sizes the value by it and refuses a result that differs from the place already
  // written.
  m_contentsByteSize = size;
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "ContentsByteSize updated to: %d", size);
}

void PDFCore::SetDigestAlgorithm(const std::string& algorithm) {
  // An empty name switches the digest during saving off. Any other name is looked up just to have
  // a bad one rejected now, before the assignment below, so a refused name leaves the earlier
  // setting in force.
  if (!algorithm.empty()) {
    try {
      CryptHash::GetHashAlgorithmByName(algorithm.c_str());
    } catch (PDFException& e) {
      HandlePDFException(e);
    }
  }
  m_digestAlgorithm = algorithm;
}

// Runs the whole preparation: state and argument checks first, then the changes to the document in
// memory, then the save. The checks stand before Guarded so that a refused call has not altered
// the document.
void PDFCore::PrepareSignatureDictionary(CryptoProfile profile) {
  m_logger->Info(L"Entering <PrepareSignatureDictionary>");
  RequireDocument();
  // One preparation per state: a signature that is waiting for its value, or one already filled
  // in, blocks another.
  if (m_signaturePrepared || m_changesSaved) HandleError(ERR_STATE_CONFLICT, L"");
  if (profile == cpUnsupported) HandleError(ERR_UNSUPPORTED_FORMAT, L"");
  if (profile != cpPAdESBES && profile != cpDocTimeStamp) HandleError(ERR_UNKNOWN_PROFILE, L"");
  // The page number counts from 1 and matters only for a visible signature. An invisible one skips
  // this check because AddSignatureField puts it on page 1 whatever was set.
  if (m_pdfSig_appearance != saInvisible &&
      (m_pdfSig_signaturePage < 1 || m_pdfSig_signaturePage > m_pageCount))
    HandleError(ERR_BAD_ARGUMENT, L"Signature page number (" + std::to_wstring(m_pdfSig_signaturePage) +
                                      L") out of document's scope " + std::to_wstring(m_pageCount));

  Guarded(L"PrepareSignatureDictionary: Unknown exception occured", [&] {
    if (m_contentsByteSize < -1)
      HandleError(ERR_GENERAL, L"Contents size " + std::to_wstring(m_contentsByteSize) + L" is negative");
    // The placeholder's ten digits and the cross-reference offsets hold numbers below 2 GiB.
    const uint64_t contentsText = 2 * (static_cast<uint64_t>(m_contentsByteSize) + 1) + 2;
    // The value takes two hex digits a byte, plus one spare zero byte and the two delimiters: a
    // size of 99 gives 2 * 100 + 2 = 202 characters. A size of -1 wraps to 0 after the addition
    // and leaves just the delimiters, which is why -1 passes the check above.
    if (InputSize() + contentsText >= kMaxOutputSize)
      HandleError(ERR_GENERAL, L"The signed document would reach 2 GiB");

    // A certified document (or one a field lock restricts) receives nothing but what a time
    // stamp needs: its field, widget and value (ISO 32000-2 12.8.2.2), no catalog entries.
    if (profile == cpPAdESBES) {
      m_pdfDoc->ElevatePDFVersion(1, 4);
    } else if (DocumentCertificationPermission() == 0 && SignedLockPermission() == 0) {
      // Both permission calls give 0 when there is no restriction. A result of 1 to 3 from either
      // one skips the version and the extension, and the time stamp is added without them.
      m_pdfDoc->ElevatePDFVersion(1, 7);
      m_pdfDoc->AddExtension(L"ESIC", L"1.7", 1);
    }
    // The order is fixed: the field's /V needs a reference to the signature dictionary, and the
    // save needs both in place, since the byte offsets are known only after writing.
    PDFSignatureDictionary* signature = CreateSignatureDictionary(profile);
    AddSignatureField(signature, profile);
    SaveSignature(signature);
    LogSignatureSettings(profile);
  });
  // The flags change only after Guarded has returned, so a failed preparation does not open the
  // calls that need a prepared signature.
  m_changesSaved = false;
  m_signaturePrepared = true;
}

// Builds the dictionary with placeholders for /ByteRange and /Contents that already have their
// final width. SaveSignature and EncodeContents later overwrite them in place, so no other byte of
// the update has to move.
PDFSignatureDictionary* PDFCore::CreateSignatureDictionary(CryptoProfile profile) {
  std::unique_ptr<PDFSignatureDictionary> created;
  if (profile == cpDocTimeStamp) {
    created.reset(new PDFDocTSSignatureDictionary(0, 0, nullptr));
    created->SetSubFilter(L"ETSI.RFC3161", true);
  } else {
    created.reset(new PDFStandardSignatureDictionary(0, 0, nullptr));
    created->SetSubFilter(L"ETSI.CAdES.detached", true);
  }
  // Ownership goes from the local pointer to the document here; what follows works on a borrowed
  // pointer.
  PDFSignatureDictionary* signature = MakeIndirect(*m_pdfDoc, created.release());
  signature->SetFilter(L"Adobe.PPKMS", true);

  std::unique_ptr<PDFArray> placeholder(new PDFArray());
  // Four numbers of ten digits each (2147483647) reserve the room; the real offsets take the same
  // width or less.
  for (int i = 0; i < 4; ++i) placeholder->Add(PDFInteger::CreateDirect(kByteRangePlaceholder));
  // The array stays guarded until SetByteRange has returned. Releasing it earlier would leak it if
  // that call threw.
  signature->SetByteRange(placeholder.get(), true);
  placeholder.release();

  // The time is taken once and kept, so that /M and the logged sign date agree.
  m_pdfSig_M = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&m_pdfSig_M, &utc);
  // A document time stamp gets neither /M nor the descriptive texts; its time comes from the RFC
  // 3161 token placed in /Contents. For the other profile, tm_mon counts from 0 and tm_year from
  // 1900, hence the additions: March is 2 and is written as 03.
  if (profile == cpPAdESBES) {
    wchar_t date[64];
    std::swprintf(date, sizeof(date) / sizeof(date[0]), L"D:%d%02d%02d%02d%02d%02dZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    signature->SetM(date, true);
    if (!m_pdfSig_name.empty()) signature->SetName(m_pdfSig_name, true);
    if (!m_pdfSig_reason.empty()) signature->SetReason(m_pdfSig_reason, true);
    if (!m_pdfSig_location.empty()) signature->SetLocation(m_pdfSig_location, true);
    if (!m_pdfSig_contactInfo.empty()) signature->SetContactInfo(m_pdfSig_contactInfo, true);
  }
  // One byte more than the size is reserved, all zero. A value of the full permitted length
  // therefore still has a zero byte after it.
  signature->SetContents(std::vector<unsigned char>(static_cast<size_t>(m_contentsByteSize + 1), 0),
                         true);
  return signature;
}

// Looks at the direct entries of /Fields only and does not go down into /Kids. The caller must
// have made sure that the array exists.
std::wstring PDFCore::UniqueFieldName(CryptoProfile profile, PDFArray* fields) {
  m_logger->Debug(L"Let's find signature field name");
  PDFDoc* doc = m_pdfDoc.get();
  std::vector<std::wstring> names;
  for (PDFObj* element : fields->GetValue()) {
    try {
      PDFDictionary* field = PDFDictionary::ResolveDictionary(element, doc, true);
      if (!field) continue;
      const std::wstring name = PDFString::ResolveStringValue(field->GetDictEntry(L"T"), doc);
      if (!name.empty()) names.push_back(name);
    } catch (const PDFException&) {
      // Not a dictionary: no name.
    }
  }
  const std::wstring prefix = profile == cpDocTimeStamp ? L"DocTimeStamp_" : L"PAdES-BES_";
  // One more than the highest number in use (leading digits; none reads as 0).
  uint64_t next = 1;
  // With the prefix PAdES-BES_, the names PAdES-BES_2, PAdES-BES_7_153 and PAdES-BES_x read as 2,
  // 7 and 0, so next ends at 8 and the candidate is PAdES-BES_8. Names with the other profile's
  // prefix are passed over.
  for (const std::wstring& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    uint64_t value = 0;
    for (size_t i = prefix.size(); i < name.size() && name[i] >= L'0' && name[i] <= L'9'; ++i) {
      // Up to this limit one more digit gives at most 10^18 + 9, well below 2^64, so neither the
      // multiplication nor the later value + 1 can overflow.
      if (value > 100000000000000000ULL) break;  // stays far from the wrap
      value = value * 10 + static_cast<uint64_t>(name[i] - L'0');
    }
    if (value >= next) next = value + 1;
  }
  std::wstring candidate = prefix + Digits(next);
  int attempts = kFieldNameAttempts;
  for (const std::wstring& name : names) {
    if (name == candidate) {
      candidate += L"_" + Digits(NextRandom(m_randomState) % 10000 + 1);
      --attempts;
    }
  }
  if (attempts <= 0)
    HandleError(ERR_NO_FIELD_NAME,
                L"Failed to generate unique field name 20 times!!! Something is wrong...");
  return candidate;
}

// Links the signature into the document from two sides: the form's /Fields for its field role and
// the page's /Annots for its widget role, both referring to the same dictionary. Missing
// containers are created as indirect objects and hung into their parents first.
void PDFCore::AddSignatureField(PDFSignatureDictionary* signature, CryptoProfile profile) {
  PDFDoc* doc = m_pdfDoc.get();
  PDFDictionary* root = doc->GetRoot(-1);
  PDFDictionary* acroForm = PDFDictionary::ResolveDictionary(root->GetDictEntry(L"AcroForm"), doc, true);
  if (!acroForm) {
    m_logger->Info(L"AcroForm doesn't exists - let's create it");
    acroForm = MakeIndirect(*doc, new PDFDictionary(0, 0, nullptr));
    root->SetDictEntry(L"AcroForm", Ref(acroForm), true);
  }
  PDFArray* fields = PDFArray::ResolveArray(acroForm->GetDictEntry(L"Fields"), doc);
  if (!fields) {
    m_logger->Info(L"Fields doesn't exists - let's create it");
    fields = MakeIndirect(*doc, new PDFArray());
    acroForm->SetDictEntry(L"Fields", Ref(fields), true);
  }
  const std::wstring name = UniqueFieldName(profile, fields);

  // The field and its widget in one dictionary (ISO 32000-1 12.7.3.1).
  PDFDictionary* field = MakeIndirect(*doc, new PDFDictionary(0, 0, nullptr));
  fields->Add(Ref(field));
  field->SetDictEntry<PDFName, std::wstring>(L"FT", L"Sig", true);
  field->SetDictEntry<PDFName, std::wstring>(L"Type", L"Annot", true);
  field->SetDictEntry<PDFName, std::wstring>(L"Subtype", L"Widget", true);
  field->SetDictEntry(L"T", PDFLiteralString::CreateDirect(name, PDFString::ENC_UTF16BE_BOM), true);
  field->SetDictEntry(L"V", Ref(signature), true);
  // 132 is 4 + 128, the third and the eighth flag bit.
  field->SetDictEntry<PDFInteger, int>(L"F", 132, true);  // Print and Locked

  PDFArray* rect = new PDFArray();
  // An invisible signature gets a rectangle without area. A visible one is given by its lower
  // corner and size but stored as two corners: x 100, y 50, width 200, height 40 becomes [100 50
  // 300 90].
  if (m_pdfSig_appearance == saInvisible) {
    for (int i = 0; i < 4; ++i) rect->Add(PDFInteger::CreateDirect(0));
  } else {
    const float right = m_pdfSig_rectX + m_pdfSig_rectWidth;
    const float top = m_pdfSig_rectY + m_pdfSig_rectHeight;
    for (float v : {m_pdfSig_rectX, m_pdfSig_rectY, right, top}) rect->Add(PDFReal::CreateDirect(v));
  }
  field->SetDictEntry(L"Rect", rect, true);

  // This runs for invisible signatures as well, so each field leaves here with an /AP entry. The
  // form object is referred to, while the small dictionary around it is stored directly in the
  // field.
  PDFFormXO* appearance = prepareSignatureAppearance();
  PDFDictionary* ap = new PDFDictionary(0, 0, nullptr);
  ap->SetDictEntry(L"N", Ref(appearance), true);
  field->SetDictEntry(L"AP", ap, true);

  // A /SigFlags of the wrong type is replaced by a new entry, just as a missing one is created. An
  // existing integer with another value is changed in place, for example from 1 to 3.
  PDFInteger* flags = nullptr;
  try {
    flags = PDFInteger::ResolveInteger(acroForm->GetDictEntry(L"SigFlags"), doc);
  } catch (const PDFException&) {
    flags = nullptr;  // of another type: as if absent
  }
  if (!flags) {
    m_logger->Info(L"Creating SigFlags");
    acroForm->SetDictEntry<PDFInteger, int>(L"SigFlags", 3, true);  // SignaturesExist, AppendOnly
  } else if (flags->GetValue() == 3) {
    m_logger->Info(L"SigFlags value unchanged");
  } else {
    m_logger->Info(L"Changing SigFlags value");
    flags->SetValue(3);
  }

  // A form that asks viewers to make every field's appearance anew (/NeedAppearances true) has
  // some of them (poppler) draw an empty box in place of this signature's appearance. Viewers
  // still make the appearance of a field that has none.
  if (m_pdfSig_appearance != saInvisible) {
    PDFBoolean* need = nullptr;
    try {
      need = PDFBoolean::ResolveBoolean(acroForm->GetDictEntry(L"NeedAppearances"), doc);
    } catch (const PDFException&) {
      need = nullptr;  // of another type: not true
    }
    if (need && need->GetValue()) {
      m_logger->Info(L"Changing NeedAppearances to false");
      acroForm->SetDictEntry(L"NeedAppearances", PDFBoolean::CreateDirect(false), true);
    }
  }

  // Overwrites the configured page, so a number left over from a visible setup has no effect on an
  // invisible signature.
  if (m_pdfSig_appearance == saInvisible) m_pdfSig_signaturePage = 1;
  PDFPage* page = doc->GetPage(m_pdfSig_signaturePage, -1);
  if (!page) HandleError(ERR_PAGE_NOT_FOUND, L"Requested page number not found");
  field->SetDictEntry(L"P", Ref(page), true);
  PDFArray* annots = PDFArray::ResolveArray(page->GetDictEntry(L"Annots"), doc);
  if (!annots) {
    annots = MakeIndirect(*doc, new PDFArray());
    page->SetDictEntry(L"Annots", Ref(annots), true);
  }
  annots->Add(Ref(field));
}

// Writes the update, then settles what depends on the final offsets: first /ByteRange, then the
// digest. It leaves m_contents, m_byteRange and, if asked for, m_preparedDigest for the signing
// calls, with /Contents still all zeros.
void PDFCore::SaveSignature(PDFSignatureDictionary* signature) {
  const uint64_t inputSize = InputSize();
  OutputSink& output = Output(true);
  try {
    // An estimate: the input, the hex value, and 64 KiB for the remaining objects and the
    // cross-reference data.
    output.Reserve(inputSize + 2 * (static_cast<uint64_t>(m_contentsByteSize) + 1) + 64 * 1024);
    std::unique_ptr<CryptHash> hash;
    if (!m_digestAlgorithm.empty()) hash = NewHash(m_digestAlgorithm);
    m_preparedDigest.clear();
    m_preparedDigestAlgorithm.clear();

    // The input passes to the output (and the digest) as it is read; the
    // update follows it, kept in the output's memory, where it gets its final
    // /ByteRange and is hashed: the output file is never read back.
    // Without a digest to make, the input goes from file to file where it can.
    output.Keep(inputSize);
    // Declared before the stream, and so destroyed after it, because the stream holds a pointer to
    // it.
    DigestObserver observer(hash.get());
    SinkStream stream(output, inputSize, kMaxOutputSize, hash ? &observer : nullptr);
    try {
      m_pdfDoc->IncrementalSave(stream);
    } catch (...) {
      // A failure of the output file may surface from the save as some other exception.
      // RethrowFileFailure raises the file's own error when there is one, which lets Guarded
      // report ERR_OUTPUT_FILE; otherwise the caught exception goes on.
      if (!stream.Error().empty()) m_logger->Error(stream.Error());
      stream.RethrowFileFailure();
      throw;
    }
    const uint64_t total = stream.Written();

    if (m_logger->IsDebugEnabled())
      m_logger->Logf(Logger::eDebug, L"Prepared signature dictionary: %ls",
                     signature->ToString(0, false).c_str());
    // Borrowed from the signature dictionary and kept for later calls. Its offset and size are
    // those recorded by the save just done, and they include the two delimiters.
    m_contents = signature->GetContents();
    const uint64_t off = m_contents->GetByteOffset();
    const uint64_t len = m_contents->GetByteSize();
    PDFArray* byteRange = dynamic_cast<PDFArray*>(signature->GetDictEntry(L"ByteRange"));
    // An offset below inputSize would point into the original document, which must stay untouched;
    // the patches may only reach the update.
    if (!byteRange || off < inputSize || off + len > total)
      HandleError(ERR_GENERAL, L"The signature dictionary was not written into the update");
    const uint64_t rangeOffset = byteRange->GetByteOffset();
    const uint64_t width = byteRange->GetByteSize();
    if (rangeOffset < inputSize || rangeOffset + width > total)
      HandleError(ERR_GENERAL, L"The byte range was not written into the update");

    while (byteRange->Size() > 0) byteRange->Delete(0);
    // The signed parts are all bytes before and after the /Contents string. With off 1500, len 202
    // and total 2500 the array becomes 0, 1500, 1702, 798. The casts hold because the stream is
    // limited to kMaxOutputSize.
    for (uint64_t v : {uint64_t(0), off, off + len, total - off - len})
      byteRange->Add(PDFInteger::CreateDirect(static_cast<int>(v)));
    unsigned long at = static_cast<unsigned long>(rangeOffset);
    std::vector<unsigned char> encoded = byteRange->Encode(at);
    if (encoded.size() > width)
      HandleError(ERR_GENERAL, L"New byterange is larger than prepared byterange - something is very wrong");
    // Spaces fill the rest of the placeholder, which PDF syntax allows between tokens. Written
    // with single spaces, the placeholder has 45 characters and [0 1500 1702 798] has 17, so 28
    // spaces follow and all later offsets stay valid.
    encoded.resize(static_cast<size_t>(width), ' ');
    byteRange->SetByteSize(static_cast<unsigned long>(width));
    output.Patch(rangeOffset, encoded.data(), encoded.size());
    if (m_logger->IsDebugEnabled())
      m_logger->Logf(Logger::eDebug, L"New byteRange array: %ls", byteRange->ToString(0, false).c_str());
    // The parsed and sorted copy is what GetDataToBeSigned and GetDigestToBeSigned walk through.
    m_byteRange = PDFByteRange(byteRange, m_pdfDoc.get());
    m_byteRange.SortAndVerify();

    // This must come after the patch, because the text of /ByteRange is itself among the signed
    // bytes. The observer has already hashed the input; for an input of 1000 bytes in the example
    // above, 1000 to 1500 and 1702 to 2500 remain, in file order.
    if (hash) {
      // The update around /Contents, as it now stands in the output's memory.
      std::vector<unsigned char> block(static_cast<size_t>(std::min<uint64_t>(kUpdateBlock, total - inputSize)));
      for (const std::pair<uint64_t, uint64_t>& part : {std::make_pair(inputSize, off), std::make_pair(off + len, total)})
        for (uint64_t at = part.first; at < part.second;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), part.second - at));
          output.Read(at, block.data(), n);
          hash->Update(block.data(), n);
          at += n;
        }
      hash->Finish(m_preparedDigest);
      m_preparedDigestAlgorithm = m_digestAlgorithm;
    }
  } catch (...) {
    // A digest must not outlive the output it was made for, so both are dropped before the error
    // goes on to Guarded.
    m_preparedDigest.clear();
    m_preparedDigestAlgorithm.clear();
    ClearOutput();
    throw;
  }
}

void PDFCore::LogSignatureSettings(CryptoProfile profile) {
  // Leaves early so that the text is not built for nothing.
  if (!m_logger->IsDebugEnabled()) return;
  char date[32] = "";
  std::tm utc{};
  if (gmtime_r(&m_pdfSig_M, &utc)) std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S UTC", &utc);
  std::wostringstream text;
  text << L"Used signature settings (\n"
       << L"cryptoProfile = " << static_cast<int>(profile) << L"\n"
       << L"m_contentsByteSize = " << m_contentsByteSize << L"\n"
       << L"m_pdfSig_name = " << m_pdfSig_name << L"\n"
       << L"m_pdfSig_reason = " << m_pdfSig_reason << L"\n"
       << L"m_pdfSig_location = " << m_pdfSig_location << L"\n"
       << L"m_pdfSig_certificationLevel = " << static_cast<int>(m_pdfSig_certificationLevel) << L"\n"
       << L"signDate = " << date << L"\n)";
  m_logger->Debug(text.str());
}

// ------------------------------------------------------ signing values

std::vector<unsigned char> PDFCore::GetDataToBeSigned() {
  // Collects the signed bytes in memory, so it needs about as much as the document is large;
  // GetDigestToBeSigned reads the same segments piece by piece instead.
  m_logger->Info(L"Entering <GetDataToBeSigned>");
  RequireDocument();
  if (!m_signaturePrepared) HandleError(ERR_NOT_PREPARED, L"");
  std::vector<unsigned char> data = Guarded(L"Unknown exception occured", [&] {
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(m_byteRange.TotalLength()));
    for (const PDFByteRangeSegment& segment : m_byteRange.segments)
      ReadPrepared(segment.offset, segment.length,
                   [&](const unsigned char* part, size_t size) { bytes.insert(bytes.end(), part, part + size); });
    return bytes;
  });
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Transfered %d bytes.", static_cast<int>(data.size()));
  return data;
}

std::vector<unsigned char> PDFCore::GetDigestToBeSigned(const std::string& algorithm) {
  m_logger->Info(L"Entering <GetDigestToBeSigned>");
  RequireDocument();
  if (!m_signaturePrepared) HandleError(ERR_NOT_PREPARED, L"");
  return Guarded(L"Unknown exception occured", [&] {
    // The hash is created even if the stored digest is used, which has an unknown name rejected in
    // either case. The comparison is between algorithms, not spellings, so two names for one
    // algorithm share the digest. A different algorithm means reading all segments again.
    std::unique_ptr<CryptHash> hash = NewHash(algorithm);
    if (!m_preparedDigest.empty() && hash->GetHashAlgorithm() ==
                                         CryptHash::GetHashAlgorithmByName(m_preparedDigestAlgorithm.c_str()))
      return m_preparedDigest;
    for (const PDFByteRangeSegment& segment : m_byteRange.segments)
      ReadPrepared(segment.offset, segment.length,
                   [&](const unsigned char* part, size_t size) { hash->Update(part, size); });
    std::vector<unsigned char> digest;
    hash->Finish(digest);
    return digest;
  });
}

uint64_t PDFCore::GetSignatureContentsOffset() {
  m_logger->Info(L"Entering <GetSignatureContentsOffset>");
  RequireDocument();
  if (!m_signaturePrepared) HandleError(ERR_NOT_PREPARED, L"");
  // One past the opening delimiter: the position of the first hex digit. With the string at 1500
  // this gives 1501.
  return Guarded(L"Unknown exception occured",
                 [&] { return static_cast<uint64_t>(m_contents->GetByteOffset()) + 1; });
}

uint64_t PDFCore::GetSignatureContentsSize() {
  m_logger->Info(L"Entering <GetSignatureContentsSize>");
  RequireDocument();
  if (!m_signaturePrepared) HandleError(ERR_NOT_PREPARED, L"");
  // Leaves out both delimiters, so the result counts hex digits and not value bytes: 202 becomes
  // 200, room for 100 bytes.
  return Guarded(L"Unknown exception occured",
                 [&] { return static_cast<uint64_t>(m_contents->GetByteSize()) - 2; });
}

void PDFCore::InsertSignatureDictionaryContents(std::vector<unsigned char> value) {
  m_logger->Info(L"Entering <InsertSignatureDictionaryContents>");
  RequireDocument();
  if (!m_signaturePrepared) HandleError(ERR_NOT_PREPARED, L"");
  // Read now because the vector is moved away before the log line needs its length.
  const size_t given = value.size();
  // A reserve of n bytes holds values of up to n bytes (and at least one zero after them).
  if (static_cast<int64_t>(given) > std::max<int64_t>(m_contentsByteSize, 0))
    HandleError(ERR_CONTENTS_TOO_LARGE, L"Given: " + Digits(given) +
                                                  L", Allocated: " + std::to_wstring(m_contentsByteSize));
  Guarded(L"Unknown exception occured", [&] {
    const std::vector<unsigned char> encoded = EncodeContents(std::move(value));
    Output(false).Patch(m_contents->GetByteOffset(), encoded.data(), encoded.size());
  });
  if (m_logger->IsInfoEnabled())
    m_logger->Info(L"Data inserted: size" + Digits(given) + L" B of maximum " +
                   std::to_wstring(m_contentsByteSize) + L" B");
  // From here on the signing calls answer ERR_NOT_PREPARED, so a value can be inserted once for
  // each preparation.
  m_changesSaved = true;
  m_signaturePrepared = false;
}

// Replaces the value of the last signature already in the input and needs no preparation. The new
// document is the input with one stretch of equal length exchanged, so the offsets in the file
// stay true.
void PDFCore::ModifyLastSignatureDictionaryContents(std::vector<unsigned char> value) {
  m_logger->Info(L"Entering <ModifyLastSignatureDictionaryContents>");
  RequireDocument();
  const int last = SigIndex_GetLastSignature();
  if (last == -1) HandleError(ERR_NO_SIGNATURE, L"");
  PDFSignatureDictionary* signature = m_enumeratedSignatures[static_cast<size_t>(last)].dictionary;
  const uint64_t inputSize = InputSize();
  const size_t given = value.size();
  PDFHexString* contents = nullptr;
  size_t length = 0;

  // Every check comes before the output is touched.
  Guarded(L"Unknown exception occured", [&] {
    PDFByteRange range = signature->GetByteRangeValue();
    range.SortAndVerify();
    try {
      contents = signature->GetContents();
    } catch (const PDFException&) {
      contents = nullptr;
    }
    if (!contents) HandleError(ERR_MALFORMED_PDF, L"Contents is not PDFHexString");
    // The decoded length in bytes, with the zero padding included; it is the whole room that the
    // existing string offers.
    length = contents->GetValue().size();
    // The value must leave at least one zero byte, as an inserted one does.
    if (given >= length)
      HandleError(ERR_CONTENTS_TOO_LARGE, L"Given: " + Digits(given) + L"Allocated: " + Digits(length));
    if (range.segments.size() != 2 && m_logger->IsWarnEnabled())
      m_logger->Logf(Logger::eWarn,
                     "ByteRange array size is other than expected! Expected 2 items. Found %d items.",
                     static_cast<int>(range.segments.size()));
    // What the signed segments leave out of the input must be exactly the string. For segments 0
    // to 1500 and 1702 to 2500 of a 2500-byte input, the one gap is 202 long, matching a length of
    // 100. If the input went on to 3000, the bytes after 2500 would form a second gap and the call
    // would be refused.
    PDFByteRange gaps = range.Invert(static_cast<int64_t>(inputSize));
    gaps.SortAndVerify();
    bool exact = gaps.segments.size() == 1 && gaps.segments[0].length == 2 * uint64_t(length) + 2;
    // The gap must be the string itself, in the file's own bytes: its offset in an object
    // stream is not one, nor is that of an object holding a string.
    exact = exact && signature->ContentsLieAt(gaps.segments[0].offset, gaps.segments[0].length);
    if (!exact) {
      if (m_logger->IsDebugEnabled()) {
        std::wostringstream text;
        text << L"Inverted parsed possibleContents item count: " << gaps.segments.size();
        for (size_t i = 0; i < gaps.segments.size(); ++i)
          text << L"\n<" << i << L">: Offset: " << gaps.segments[i].offset << L" Length: "
               << gaps.segments[i].length;
        m_logger->Debug(text.str());
      }
      HandleError(ERR_BYTE_RANGE_MISMATCH, L"ByteRange does not cover the whole document");
    }
    // EncodeContents works from these two members, so they must be set before it is called. Taking
    // one off the length undoes the spare byte that it adds again.
    m_contents = contents;
    m_contentsByteSize = static_cast<int>(length - 1);
    const std::vector<unsigned char> encoded = EncodeContents(std::move(value));
    const uint64_t offset = m_contents->GetByteOffset();
    // The offset is compared first, so that the unsigned subtraction cannot wrap; adding offset
    // and size instead could overflow.
    if (offset > inputSize || encoded.size() > inputSize - offset)
      HandleError(ERR_BYTE_RANGE_MISMATCH, L"The signature's contents lie outside of the document");
    // The output: the input with the new value in place of the old, written from start to end.
    OutputSink& output = Output(true);
    try {
      output.Reserve(inputSize);
      auto append = [&](const unsigned char* data, size_t size) { output.Append(data, size); };
      ReadInput(0, offset, append);
      output.Append(encoded.data(), encoded.size());
      // The copy resumes behind the old string, which is as long as the new one because
      // EncodeContents has checked that.
      const uint64_t after = offset + encoded.size();
      ReadInput(after, inputSize - after, append);
    } catch (...) {
      // A partly written output is discarded, so that it cannot be taken for a finished document.
      ClearOutput();
      throw;
    }
  });
  m_changesSaved = true;
  m_signaturePrepared = false;
  if (m_logger->IsInfoEnabled())
    m_logger->Info(L"Data inserted: size" + Digits(given) + L" B of maximum " +
                   std::to_wstring(m_contentsByteSize) + L" B");
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Data modified: size given %d B, size real %d B",
                   static_cast<int>(given), static_cast<int>(length));
}

// --------------------------------------------------------------- input

void PDFCore::ReadPrepared(uint64_t offset, uint64_t length,
                           const std::function<void(const unsigned char*, size_t)>& sink) {
  // The prepared document lies in two places: the input's bytes come from the input stream and the
  // update from the output's memory. A segment may cross the border: with an input of 1000 bytes,
  // 0 to 1500 is read as 1000 bytes from the first and 500 from the second.
  const uint64_t inputSize = InputSize();
  if (offset < inputSize) {
    const uint64_t n = std::min(length, inputSize - offset);
    ReadInput(offset, n, sink);
    offset += n;
    length -= n;
  }
  if (length == 0) return;
  OutputSink& output = Output(false);
  std::vector<unsigned char> block(static_cast<size_t>(std::min<uint64_t>(kReadBlock, length)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length));
    output.Read(offset, block.data(), n);
    sink(block.data(), n);
    offset += n;
    length -= n;
  }
}

// Pads the value with zeros to the reserved size, stores it in m_contents and returns its text for
// the caller to write. Size 99 gives 100 bytes and 202 characters. Any difference from the
// recorded place is an error, since a patch of another length would damage the bytes around it.
std::vector<unsigned char> PDFCore::EncodeContents(std::vector<unsigned char> value) {
  value.resize(static_cast<size_t>(m_contentsByteSize + 1), 0);
  const unsigned long offset = m_contents->GetByteOffset();
  const unsigned long size = m_contents->GetByteSize();
  m_contents->SetValue(value);
  // A copy is passed because Encode takes the position as a variable it may move.
  unsigned long at = offset;
  std::vector<unsigned char> encoded = m_contents->Encode(at, false);
  if (encoded.size() != size) HandleError(ERR_GENERAL, L"Encoded contents do not fit their place in the output");
  return encoded;
}

void PDFCore::ReadInput(uint64_t offset, uint64_t length,
                        const std::function<void(const unsigned char*, size_t)>& sink) {
  static const char kClass[] = "PDFCore";
  static const char kMethod[] = "GetSignatureSignedBytes(PDFObj*)";
  std::istream& in = *m_inputStream;
  // An earlier read may have left the end or failure flag set, and a stream with its failure flag
  // set does not seek.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  if (!in) throw PDFException("Couldn't jump to startOffset", ERR_MALFORMED_PDF, kClass, kMethod, nullptr);
  // For a length of 0 the buffer is empty and the loop is not entered, so the sink is not called.
  std::vector<unsigned char> block(static_cast<size_t>(std::min<uint64_t>(kReadBlock, length)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length));
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n));
    // Fewer bytes than asked for is an error and not a normal end; otherwise a truncated input
    // would be hashed or copied as if it were complete.
    if (in.gcount() != static_cast<std::streamsize>(n))
      throw PDFException("Couldn't read segment bytes", ERR_MALFORMED_PDF, kClass, kMethod, nullptr);
    sink(block.data(), n);
    length -= n;
  }
}

}  // namespace JVOPDFCoreLib
