// The signatures of the open document: enumeration in file order, their
// properties, contents and signed bytes, and their coverage.
#include <algorithm>
#include <memory>
#include <sstream>

#include "PDFCoreGuard.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFEOFFooter.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFString.h"

namespace JVOPDFCoreLib {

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
      if (!fields) return;
      std::vector<SignatureInfo> found;
      // Top-level fields only: /Kids are not followed and /FT is not inherited.
      for (PDFObj* element : fields->GetValue()) {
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
          if (name.empty()) m_logger->Warn(L"Fieldname is empty or wrong type.");
          PDFSignatureDictionary* signature =
              PDFSignatureDictionary::ResolveSignatureDictionary(field->GetDictEntry(L"V"), doc);
          if (!signature) {
            m_logger->Warn(L"Found corrupted or empty signature field");
            continue;
          }
          PDFByteRange range = signature->GetByteRangeValue();
          found.emplace_back(range.SortAndVerify(), signature, name);
        } catch (const PDFException&) {
        } catch (const PDFByteRangeException&) {
        } catch (const PDFLiteralStringException&) {
        } catch (const PDFHexStringException&) {
        } catch (const PDFNameException&) {
        }
      }
      std::stable_sort(found.begin(), found.end());
      if (m_logger->IsDebugEnabled()) {
        std::wostringstream text;
        text << L"Signature fileds sorted in ascending order:";
        for (size_t i = 0; i < found.size(); ++i) text << L"\n[" << i << L"] " << found[i].fieldName;
        m_logger->Debug(text.str());
      }
      m_enumeratedSignatures = std::move(found);
      m_signaturesEnumerated = true;
    });
  }
  const int count = static_cast<int>(m_enumeratedSignatures.size());
  if (m_logger->IsDebugEnabled())
    m_logger->Debug(L"Enumeration result: Signature count = " + std::to_wstring(count));
  return count;
}

int PDFCore::SigIndex_GetLastSignature() {
  m_logger->Info(L"Entering <SigIndex_GetLastSignature>");
  if (!m_signaturesEnumerated) return EnumerateSignatures() - 1;
  return static_cast<int>(m_enumeratedSignatures.size()) - 1;
}

void PDFCore::RequireSignatureIndex(int index) {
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

void PDFCore::GetSignatureInfo(SignatureInfo info) {
  RequireDocument();
  Guarded(L"Unknown exception occured", [&] {
    PDFSignatureDictionary* signature = info.dictionary;
    m_sigEnum_coversWholeDocument = SignatureCoversWholeDocument(signature, InputSize());
    m_sigEnum_coversWholeRevision = SignatureCoversWholeRevision(signature);
    m_sigEnum_signatureName = info.fieldName;
    m_sigEnum_name = signature->GetNameValue();
    m_sigEnum_filter = signature->GetFilterValue();
    m_sigEnum_subfilter = signature->GetSubFilterValue();
    m_sigEnum_reason = signature->GetReasonValue();
    m_sigEnum_location = signature->GetLocationValue();
    m_sigEnum_contactInfo = signature->GetContactInfoValue();
    m_sigEnum_notBeforeRevision =
        m_pdfDoc->GetXRefTable()->FindNotBeforeRevision(signature->GetObjectNumber(), -2);
    try {
      m_sigEnum_M = signature->GetM();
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

bool PDFCore::SignatureCoversWholeDocument(PDFSignatureDictionary* dictionary, int64_t size) {
  if (!dictionary) HandleError(ERR_BAD_ARGUMENT, L"");
  PDFByteRange range = dictionary->GetByteRangeValue();
  if (range.SortAndVerify() != size) return false;
  PDFByteRange gaps = range.Invert(size);
  gaps.SortAndVerify();
  if (gaps.segments.size() != 1) return false;
  return gaps.segments[0].length == 2 * static_cast<uint64_t>(dictionary->GetContentsValue().size()) + 2;
}

bool PDFCore::SignatureCoversWholeRevision(PDFSignatureDictionary* dictionary) {
  if (!dictionary) HandleError(ERR_BAD_ARGUMENT, L"");
  PDFByteRange range = dictionary->GetByteRangeValue();
  const int64_t end = range.SortAndVerify();
  // A revision ends with "%%EOF" and at most an end of line after it.
  if (end < 8 || static_cast<uint64_t>(end) > InputSize()) return false;
  PDFObjectParser parser(m_inputStream.get(), m_pdfDoc.get(), -1);
  std::unique_ptr<PDFObj> marker(parser.ParseDirectObject(static_cast<unsigned int>(end - 7), true));
  if (!marker || !dynamic_cast<PDFEOFFooter*>(marker.get())) return false;
  return SignatureCoversWholeDocument(dictionary, end);
}

std::vector<unsigned char> PDFCore::GetSignatureData(int index) {
  m_logger->Debug(L"Entering <GetSignatureData>");
  RequireDocument();
  RequireSignatureIndex(index);
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Transfering signature block: sig. index %d", index);
  return GetSignatureData(m_enumeratedSignatures[static_cast<size_t>(index)].dictionary);
}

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
    if (segment.End() > size)
      HandleError(ERR_GENERAL, L"ByteRange segment " + std::to_wstring(segment.offset) + L"+" +
                                   std::to_wstring(segment.length) + L" is outside of the input (" +
                                   std::to_wstring(size) + L" bytes)");
    total += segment.length;
  }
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

std::vector<unsigned char> PDFCore::GetSignatureSignedBytes(PDFSignatureDictionary* dictionary) {
  RequireDocument();
  std::vector<unsigned char> bytes;
  try {
    const PDFByteRange range = dictionary->GetByteRangeValue();  // in the order of the array
    CheckSignedBytes(range);
    bytes.reserve(static_cast<size_t>(range.TotalLength()));
    for (const PDFByteRangeSegment& segment : range.segments)
      ReadInput(segment.offset, segment.length,
                [&](const unsigned char* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  } catch (const PDFCoreException&) {
    throw;
  } catch (const std::exception& e) {
    HandleArbitraryError(e);
  } catch (...) {
    HandleError(ERR_GENERAL, L"Unknown exception occured");
  }
  return bytes;
}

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
    HandleArbitraryError(e);
  } catch (...) {
    HandleError(ERR_GENERAL, L"Unknown exception occured");
  }
}

}  // namespace JVOPDFCoreLib
