// The signatures of the open document: enumeration in file order, their
// properties, contents and signed bytes, and their coverage.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "PDFCoreGuard.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFString.h"

namespace JVOPDFCoreLib {

namespace {

// Stands in as the end of a signature whose byte range is not evaluated; no end computed from a
// real range can be larger.
const int64_t kFarEnd = std::numeric_limits<int64_t>::max();

// The /V of a signature field that the object model does not take for a signature dictionary
// only because its /ByteRange holds reals (the tokenizer reads numbers beyond 32 bits as reals):
// a hex-string /Contents and a direct array of an even number of whole numbers, at least one of
// them a real. Any whole-number real counts, also one in the 32-bit range written with a point
// (10.0); a range with numbers beyond 32 bits reaches past any input the facade opens. Its /Type,
// if any, is that of a signature.
bool ByteRangeBeyond32Bits(PDFDictionary* value, PDFDoc* doc) {
  if (!PDFSignatureDictionary::IsSignatureType(value->GetDictEntry(L"Type"), doc)) return false;
  if (!PDFObjHelper::IsTypeof<PDFHexString>(value->GetDictEntry(L"Contents"), doc, 0)) return false;
  PDFObj* range = value->GetDictEntry(L"ByteRange");
  // The null test comes first because typeid on a dereferenced null pointer throws. The comparison
  // is with the exact dynamic type, so a reference to an array, or a class derived from PDFArray,
  // is refused as well.
  if (!range || typeid(*range) != typeid(PDFArray)) return false;
  const std::vector<PDFObj*> numbers = static_cast<PDFArray*>(range)->GetValue();
  // An empty array, a lone number or an odd count such as [0 100 200] cannot be split into offset
  // and length pairs.
  if (numbers.size() < 2 || numbers.size() % 2 != 0) return false;
  bool beyond = false;
  for (PDFObj* number : numbers) {
    if (PDFObjHelper::IsTypeof<PDFInteger>(number, doc, 0)) continue;
    // Anything that is neither an integer nor a whole real rejects the entire range: 4294967296.0
    // is accepted, 10.5 is not.
    PDFReal* real = PDFReal::ResolveReal(number, doc);
    if (!real || real->GetValue() != std::floor(real->GetValue())) return false;
    beyond = true;
  }
  // Still false when all numbers were plain integers; then the dictionary was left untyped for
  // some other reason and is not this case.
  return beyond;
}

}  // namespace

// Walks the form's fields once and keeps the outcome in two lists: typed signatures in
// m_enumeratedSignatures, those with an out-of-range /ByteRange in m_leftOutSignatures. Later
// calls answer from the cache while m_signaturesEnumerated is set. The returned count is that of
// the first list alone, because only its entries can be addressed by index.
int PDFCore::EnumerateSignatures() {
  m_logger->Info(L"Entering <EnumerateSignatures>");
  RequireDocument();
  if (m_signaturesEnumerated) {
    m_logger->Debug(L"Enumerating signatures [from CACHE]");
  } else {
    Guarded(L"Unknown exception occured", [&] {
      PDFDoc* doc = m_pdfDoc.get();
      PDFDictionary* acroForm =
          PDFDictionary::ResolveDictionary(doc->GetRoot(-1)->GetDictEntry(L"AcroForm"), doc, true);
      PDFArray* fields = acroForm ? PDFArray::ResolveArray(acroForm->GetDictEntry(L"Fields"), doc) : nullptr;
      // Leaves the lambda only, so the count below is still returned. The cache flag stays unset,
      // and the next call looks for the fields again.
      if (!fields) return;
      // Results are gathered in locals and moved into the members after the loop, so an exception
      // that escapes it leaves no half-filled lists behind.
      std::vector<SignatureInfo> found, leftOut;
      // A signature dictionary is one signature, however many fields name it.
      std::unordered_set<PDFDictionary*> listed;
      const uint64_t inputSize = InputSize();
      // Top-level fields only: /Kids are not followed and /FT is not inherited.
      for (PDFObj* element : fields->GetValue()) {
        // The handlers sit inside the loop: a field that raises one of the listed exceptions is
        // dropped and the walk goes on with the next one.
        try {
          PDFDictionary* field = PDFDictionary::ResolveDictionary(element, doc, true);
          if (!field) {
            m_logger->Warn(L"Found corrupted field. Field is not a PDFDictionary");
            continue;
          }
          PDFName* type = PDFName::ResolveName(field->GetDictEntry(L"FT"), doc);
          if (!type) {
            m_logger->Warn(L"Corrupted field, FT is not a PDFName");
            continue;
          }
          if (type->GetValue() != L"Sig") continue;
          const std::wstring name = PDFString::ResolveStringValue(field->GetDictEntry(L"T"), doc);
          // Only a warning: a signature without a usable name is still listed, under the empty
          // name.
          if (name.empty()) m_logger->Warn(L"Fieldname is empty or wrong type.");
          PDFObj* v = field->GetDictEntry(L"V");
          PDFSignatureDictionary* signature = nullptr;
          bool otherValue = false;  // a /V of another kind: dropped silently
          // Two failures are told apart here. An exception sets otherValue and suppresses the
          // warning below, while a null result without an exception is reported as a corrupted or
          // empty field.
          try {
            signature = PDFSignatureDictionary::ResolveSignatureDictionary(v, doc);
          } catch (const PDFException&) {
            otherValue = true;
          }
          if (!signature) {
            // A dictionary whose byte range is out of the 32-bit range lies about it.
            PDFDictionary* value = v ? PDFDictionary::ResolveDictionary(v, doc, true) : nullptr;
            if (value && ByteRangeBeyond32Bits(value, doc)) {
              // The second field that names the same dictionary is skipped, so the entry carries
              // the name of the first field in /Fields.
              if (!listed.insert(value).second) continue;
              // The typed dictionary is null in such an entry and the plain one goes into value.
              // Code that receives a SignatureInfo must therefore test dictionary before using it.
              SignatureInfo info(kFarEnd, nullptr, name);
              info.value = value;
              info.byteRangeLies = true;
              leftOut.push_back(info);
            } else if (!otherValue) {
              m_logger->Warn(L"Found corrupted or empty signature field");
            }
            continue;
          }
          if (listed.count(signature)) continue;
          // A missing, indirect, odd-sized or overlapping /ByteRange throws: no signature.
          PDFByteRange range = signature->GetByteRangeValue();
          // The end is where the last signed segment stops: [0 100 200 50] gives 250. With an
          // input of 240 bytes that range lies; with exactly 250 it does not.
          const int64_t end = range.SortAndVerify();
          // Recorded only after the range has been verified, so a dictionary whose range throws
          // never enters the set.
          listed.insert(signature);
          found.emplace_back(end, signature, name);
          found.back().byteRangeLies = static_cast<uint64_t>(end) > inputSize;
        } catch (const PDFException&) {
        } catch (const PDFByteRangeException&) {
        } catch (const PDFLiteralStringException&) {
        } catch (const PDFHexStringException&) {
        } catch (const PDFNameException&) {
        }
      }
      // Stable, so signatures that compare equal keep their order in /Fields.
      std::stable_sort(found.begin(), found.end());
      // Numbered after sorting, so that index equals the position in m_enumeratedSignatures, which
      // is what the methods taking an index use. Entries in leftOut get no such number.
      for (size_t i = 0; i < found.size(); ++i) found[i].index = static_cast<int>(i);
      std::stable_sort(leftOut.begin(), leftOut.end());
      if (m_logger->IsDebugEnabled()) {
        std::wostringstream text;
        text << L"Signature fileds sorted in ascending order:";
        for (size_t i = 0; i < found.size(); ++i) text << L"\n[" << i << L"] " << found[i].fieldName;
        m_logger->Debug(text.str());
      }
      m_enumeratedSignatures = std::move(found);
      m_leftOutSignatures = std::move(leftOut);
      // Set last, once both lists are in place, since other methods take the flag as proof that
      // the lists can be used.
      m_signaturesEnumerated = true;
    });
  }
  const int count = static_cast<int>(m_enumeratedSignatures.size());
  if (m_logger->IsDebugEnabled())
    m_logger->Debug(L"Enumeration result: Signature count = " + std::to_wstring(count));
  return count;
}

// Merges both lists into one sorted copy; the cached lists and their indexes stay as they are.
// With two enumerated signatures and one left out it returns three entries, although
// EnumerateSignatures returns 2. A position in this result is therefore not an index for the
// methods that take one.
std::vector<SignatureInfo> PDFCore::GetReportedSignatures() {
  EnumerateSignatures();
  std::vector<SignatureInfo> reported = m_enumeratedSignatures;
  reported.insert(reported.end(), m_leftOutSignatures.begin(), m_leftOutSignatures.end());
  std::stable_sort(reported.begin(), reported.end());
  return reported;
}

// Gives the zero-based index of the last enumerated signature: 2 for three signatures, -1 for
// none. It enumerates first if that has not been done.
int PDFCore::SigIndex_GetLastSignature() {
  m_logger->Info(L"Entering <SigIndex_GetLastSignature>");
  if (!m_signaturesEnumerated) return EnumerateSignatures() - 1;
  return static_cast<int>(m_enumeratedSignatures.size()) - 1;
}

// Checks against the list as it stands and does not enumerate, so with an empty list every index
// is refused. Callers use the index on the vector right afterwards and rely on HandleError not
// returning.
void PDFCore::RequireSignatureIndex(int index) {
  // The negative test must come first, since the cast would turn -1 into a huge unsigned number.
  if (index < 0 || static_cast<size_t>(index) >= m_enumeratedSignatures.size())
    HandleError(ERR_BAD_ARGUMENT, L"");
}

void PDFCore::GetSignatureInfo(int index) {
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Obtaining signature info: sig. index %d", index);
  RequireDocument();
  RequireSignatureIndex(index);
  GetSignatureInfo(m_enumeratedSignatures[static_cast<size_t>(index)]);
}

// Leaves its results in the m_sigEnum_ members, which the next call overwrites, so a caller must
// read them before asking about another signature. It also accepts the left-out entries from
// GetReportedSignatures, which the overload with an index cannot reach.
void PDFCore::GetSignatureInfo(SignatureInfo info) {
  RequireDocument();
  Guarded(L"Unknown exception occured", [&] {
    PDFSignatureDictionary* signature = info.dictionary;
    // A left-out entry has no typed dictionary, so its plain one is used; an entry with neither is
    // a bad argument.
    PDFDictionary* value = signature ? signature : info.value;
    if (!value) HandleError(ERR_BAD_ARGUMENT, L"");
    // A byte range that lies covers nothing it can be held to.
    m_sigEnum_coversWholeDocument = !info.byteRangeLies && SignatureCoversWholeDocument(signature, InputSize());
    // The short circuit matters: left-out entries have byteRangeLies set and a null signature,
    // which the coverage methods would refuse as a bad argument.
    m_sigEnum_coversWholeRevision = !info.byteRangeLies && SignatureCoversWholeRevision(signature);
    m_sigEnum_signatureName = info.fieldName;
    if (signature) {
      m_sigEnum_name = signature->GetNameValue();
      m_sigEnum_filter = signature->GetFilterValue();
      m_sigEnum_subfilter = signature->GetSubFilterValue();
      m_sigEnum_reason = signature->GetReasonValue();
      m_sigEnum_location = signature->GetLocationValue();
      m_sigEnum_contactInfo = signature->GetContactInfoValue();
    } else {
      // The same entries of a dictionary the object model did not type.
      PDFDoc* doc = m_pdfDoc.get();
      auto text = [&](const wchar_t* key) { return PDFString::ResolveStringValue(value->GetDictEntry(key), doc); };
      auto name = [&](const wchar_t* key) {
        PDFName* entry = PDFName::ResolveName(value->GetDictEntry(key), doc);
        // A missing name entry reads as an empty string, not as an error.
        return entry ? entry->GetValue() : std::wstring();
      };
      m_sigEnum_name = text(L"Name");
      m_sigEnum_filter = name(L"Filter");
      m_sigEnum_subfilter = name(L"SubFilter");
      m_sigEnum_reason = text(L"Reason");
      m_sigEnum_location = text(L"Location");
      m_sigEnum_contactInfo = text(L"ContactInfo");
    }
    // The revision its signed bytes define; -1 when the document left it behind; where they
    // define none, the one that wrote its dictionary.
    const SignedRevision signedRevision = SignatureRevision(info);
    // leftBehind is tested besides the number, because a negative revision alone does not tell a
    // signature the document left behind from one whose bytes define no revision. Only the latter
    // falls back to the cross-reference table.
    m_sigEnum_notBeforeRevision =
        signedRevision.revision >= 0 || signedRevision.leftBehind
            ? signedRevision.revision
            : m_pdfDoc->GetXRefTable()->FindNotBeforeRevision(value->GetObjectNumber(), -2);
    // For an untyped dictionary m_sigEnum_M ends up as the parsed date, as -1 when /M exists but
    // cannot be read as a date, or as 0 when it is missing. A PDFException from GetM also ends in
    // 0 with a warning.
    try {
      if (signature) {
        m_sigEnum_M = signature->GetM();
      } else if (!value->GetDictEntry(L"M")) {
        // Caught by the outer handler below, so a missing /M takes the same path as a failing
        // GetM.
        throw PDFException("M entry doesn't exist", ERR_GENERAL, "PDFCore", "GetSignatureInfo", nullptr);
      } else {
        try {
          m_sigEnum_M = static_cast<int64_t>(PDFString::ResolveDateValue(value->GetDictEntry(L"M"), m_pdfDoc.get()));
        } catch (const PDFException&) {
          m_sigEnum_M = -1;
        }
      }
    } catch (const PDFException& e) {
      m_sigEnum_M = 0;
      if (m_logger->IsWarnEnabled())
        m_logger->Logf(Logger::eWarn, "Couldn't get M value. Exception = %s", e.what());
    }
    if (m_logger->IsDebugEnabled()) {
      std::wostringstream text;
      text << L"Obtained signature info: "
           << L"\nm_sigEnum_coversWholeDocument = " << (m_sigEnum_coversWholeDocument ? L"TRUE" : L"FALSE")
           << L"\nm_sigEnum_signatureName = " << m_sigEnum_signatureName
           << L"\nm_sigEnum_name = " << m_sigEnum_name << L"\nm_sigEnum_filter = " << m_sigEnum_filter
           << L"\nm_sigEnum_subfilter = " << m_sigEnum_subfilter
           << L"\nm_sigEnum_reason = " << m_sigEnum_reason
           << L"\nm_sigEnum_location = " << m_sigEnum_location
           << L"\nm_sigEnum_contactInfo = " << m_sigEnum_contactInfo << L"\nm_sigEnum_M = " << m_sigEnum_M;
      m_logger->Debug(text.str());
    }
  });
}

// True when the signed bytes run up to size and leave out exactly one gap, this dictionary's own
// /Contents. The size need not be that of the input: SignatureCoversWholeRevision passes the end
// of the range instead. For example, [0 100 300 50] with size 350 leaves the gap 100 to 300, which
// is 200 bytes long and fits a /Contents of 99 bytes.
bool PDFCore::SignatureCoversWholeDocument(PDFSignatureDictionary* dictionary, int64_t size) {
  if (!dictionary) HandleError(ERR_BAD_ARGUMENT, L"");
  PDFByteRange range = dictionary->GetByteRangeValue();
  if (range.SortAndVerify() != size) return false;
  PDFByteRange gaps = range.Invert(size);
  gaps.SortAndVerify();
  // A second gap would mean unsigned bytes outside /Contents, as with [10 90 300 50], where the
  // first ten bytes are left out too. No gap means there is no room for the signature itself.
  if (gaps.segments.size() != 1) return false;
  // The size alone: a /Contents of megabytes may be named by thousands of signatures.
  PDFHexString* contents = dictionary->GetContents();
  if (!contents)
    throw PDFException("Contents entry doesn't exist", ERR_GENERAL, "PDFSignatureDictionary", "GetContentsValue",
                       nullptr);
  const PDFByteRangeSegment& gap = gaps.segments[0];
  // Two hex digits for each byte plus the angle brackets. White space inside the string makes the
  // gap longer than this, and the answer is false.
  if (gap.length != 2 * static_cast<uint64_t>(contents->GetValueSize()) + 2) return false;
  // The gap is this dictionary's own string where it lies in the file, not the gap of another
  // signature whose /ByteRange was copied.
  return dictionary->ContentsLieAt(gap.offset, gap.length);
}

// Asks the same question as SignatureCoversWholeDocument, but for the file cut off at the end of
// the signed bytes, and requires that a revision ends there. Bytes appended later do not change
// the answer: a range ending at 350 in an input of 500 bytes is judged by bytes 342 to 350 and by
// its gap.
bool PDFCore::SignatureCoversWholeRevision(PDFSignatureDictionary* dictionary) {
  if (!dictionary) HandleError(ERR_BAD_ARGUMENT, L"");
  PDFByteRange range = dictionary->GetByteRangeValue();
  const int64_t end = range.SortAndVerify();
  // Keeps the subtraction below from wrapping around and the read from going past the input.
  if (end < 8 || static_cast<uint64_t>(end) > InputSize()) return false;
  std::string tail;
  // The sink appends, so the tail is complete even if the bytes arrive in several pieces.
  ReadInput(static_cast<uint64_t>(end) - 8, 8,
            [&tail](const unsigned char* data, size_t size) { tail.append(reinterpret_cast<const char*>(data), size); });
  return PDFCore::EndsRevision(tail) && SignatureCoversWholeDocument(dictionary, end);
}

// Tells whether the signer's signed bytes include the other signature, meaning both its dictionary
// and its /Contents string. Left-out entries on either side give false, as does a signer whose
// range lies. Exceptions from reading or verifying the range are not caught here and reach the
// caller.
bool PDFCore::SignedWithin(const SignatureInfo& signature, const SignatureInfo& signer) {
  RequireDocument();
  if (!signature.dictionary || !signer.dictionary || signer.byteRangeLies) return false;
  PDFByteRange range = signer.dictionary->GetByteRangeValue();
  range.SortAndVerify();
  // The object's bytes in one segment, the object in an indirect object of the file's own bytes.
  auto covered = [&range](const PDFObj* object) {
    const PDFObj* holder = object;
    while (holder->GetIsDirect() && holder->GetParent()) holder = holder->GetParent();
    // A holder that is still direct belongs to no indirect object, and one in an object stream has
    // no bytes of its own in the file to compare with the segments.
    if (holder->GetIsDirect() || holder->GetIsInObjectStream()) return false;
    // The end is exclusive. An object of 40 bytes at offset 120 occupies 120 to 160 and lies
    // within a segment 0 to 200, but not within 0 to 150 followed by 150 to 200, because one
    // segment must hold all of it.
    const uint64_t begin = object->GetByteOffset(), end = begin + object->GetByteSize();
    for (const PDFByteRangeSegment& segment : range.segments)
      if (segment.offset <= begin && end <= segment.End()) return true;
    return false;
  };
  PDFHexString* contents = signature.dictionary->GetContents();
  // The string is checked on its own because a dictionary value may be a reference to an object
  // elsewhere, and then the dictionary's bytes say nothing about it.
  return contents && covered(signature.dictionary) && covered(contents);
}

std::vector<unsigned char> PDFCore::GetSignatureData(int index) {
  m_logger->Debug(L"Entering <GetSignatureData>");
  RequireDocument();
  RequireSignatureIndex(index);
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Transfering signature block: sig. index %d", index);
  // The dictionary is set for each enumerated entry, since only typed signatures go into that
  // list.
  return GetSignatureData(m_enumeratedSignatures[static_cast<size_t>(index)].dictionary);
}

// Needs a non-null dictionary, so a left-out entry from GetReportedSignatures must not be passed
// on unchecked. Failures are turned into the core's own errors. No value is returned after the
// handlers, so both error calls have to throw.
std::vector<unsigned char> PDFCore::GetSignatureData(PDFSignatureDictionary* dictionary) {
  RequireDocument();
  try {
    return dictionary->GetContentsValue();
  } catch (const std::exception& e) {
    HandleArbitraryError(e);
  } catch (...) {
    HandleError(ERR_GENERAL, L"Unknown exception occured");
  }
}

void PDFCore::CheckSignedBytes(const PDFByteRange& range) {
  // Checked before a byte is allocated: a hostile /ByteRange may claim gigabytes.
  const uint64_t size = InputSize();
  uint64_t total = 0;
  for (const PDFByteRangeSegment& segment : range.segments) {
    // Testing each end before its length is added also keeps the sum from growing by more than the
    // input size per segment.
    if (segment.End() > size)
      HandleError(ERR_GENERAL, L"ByteRange segment " + std::to_wstring(segment.offset) + L"+" +
                                   std::to_wstring(segment.length) + L" is outside of the input (" +
                                   std::to_wstring(size) + L" bytes)");
    total += segment.length;
  }
  // Segments can fit one by one and still add up to too much when they overlap: [0 100 0 100] in
  // an input of 150 bytes claims 200.
  if (total > size)
    HandleError(ERR_GENERAL, L"ByteRange covers more bytes than the input holds");
}

std::vector<unsigned char> PDFCore::GetSignatureSignedBytes(int index) {
  m_logger->Debug(L"Entering <GetSignatureSignedBytes>");
  RequireDocument();
  RequireSignatureIndex(index);
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Transfering signature signed bytes: sig. index %d", index);
  return GetSignatureSignedBytes(m_enumeratedSignatures[static_cast<size_t>(index)].dictionary);
}

// Joins the signed segments into one buffer in the order of the array, without sorting: [200 50 0
// 100] yields bytes 200 to 250 first, then 0 to 100. The order matters because a digest over the
// result depends on it.
std::vector<unsigned char> PDFCore::GetSignatureSignedBytes(PDFSignatureDictionary* dictionary) {
  RequireDocument();
  std::vector<unsigned char> bytes;
  try {
    const PDFByteRange range = dictionary->GetByteRangeValue();  // in the order of the array
    CheckSignedBytes(range);
    // Must follow CheckSignedBytes, which limits the total to the input size; otherwise the
    // reservation would be as large as the file claims.
    bytes.reserve(static_cast<size_t>(range.TotalLength()));
    for (const PDFByteRangeSegment& segment : range.segments)
      ReadInput(segment.offset, segment.length,
                [&](const unsigned char* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  } catch (const PDFCoreException&) {
    // Passed on unchanged, so that an error already in the core's form is not converted a second
    // time by the handlers below.
    throw;
  } catch (const std::exception& e) {
    HandleArbitraryError(e);
  } catch (...) {
    HandleError(ERR_GENERAL, L"Unknown exception occured");
  }
  return bytes;
}

// Delivers the same bytes in the same order as GetSignatureSignedBytes, but hands them to the sink
// without collecting them in memory. The range is checked before the first byte is delivered. If
// reading fails later, the sink has already received part of the data, so the caller must discard
// what it built from it.
void PDFCore::ReadSignatureSignedBytes(int index,
                                       const std::function<void(const unsigned char*, size_t)>& sink) {
  m_logger->Debug(L"Entering <ReadSignatureSignedBytes>");
  RequireDocument();
  RequireSignatureIndex(index);
  try {
    const PDFByteRange range = m_enumeratedSignatures[static_cast<size_t>(index)].dictionary->GetByteRangeValue();
    CheckSignedBytes(range);
    for (const PDFByteRangeSegment& segment : range.segments) ReadInput(segment.offset, segment.length, sink);
  } catch (const PDFCoreException&) {
    throw;
  } catch (const std::exception& e) {
    // Also reached by a standard exception thrown in the sink, since the sink runs inside this try
    // block.
    HandleArbitraryError(e);
  } catch (...) {
    HandleError(ERR_GENERAL, L"Unknown exception occured");
  }
}

}  // namespace JVOPDFCoreLib
