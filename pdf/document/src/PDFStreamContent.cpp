#include "jvo/pdf/PDFStreamContent.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

namespace {

const char kStreamClass[] = "PDFStreamContent";

[[noreturn]] void StreamError(const char* message, e_errCodes code, const char* method) {
  throw PDFException(message, code, kStreamClass, method, nullptr);
}

}  // namespace

PDFStreamContent::PDFStreamContent(unsigned int byteOffset, unsigned int byteSize,
                                   PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, nullptr) {
  SetObjKind(PDF_STREAM);
  if (token) FillInstanceViaToken(token);
}

PDFStreamContent::PDFStreamContent(const PDFStreamContent& other)
    : PDFDictionary(other), m_data(other.m_data), m_shared(other.m_shared), m_decodeParms(other.m_decodeParms) {}

PDFStreamContent::~PDFStreamContent() = default;

void PDFStreamContent::FillInstanceViaToken(PDFToken* token) {
  if (!token) StreamError("token is NULL", ERR_BAD_ARGUMENT, "FillInstanceViaToken");
  if (!token->IsOfKind(PDFToken::STREAM_DATA))
    StreamError("Not valid StreamContent token", ERR_BAD_ARGUMENT, "FillInstanceViaToken");
  Own(token->GetBuffer());
}

std::wstring PDFStreamContent::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"<STREAM|" + std::to_wstring(StoredSize()) + L"-" +
         PDFDictionary::ToString(indent, true);
}

PDFObj* PDFStreamContent::MakeCopy() { return new PDFStreamContent(*this); }

std::vector<unsigned char> PDFStreamContent::ComparableData() {
  try {
    return GetDecodedData(GetDoc());
  } catch (const PDFException&) {
  } catch (const FlateDecodeFilterException&) {
  }
  return GetData();
}

bool PDFStreamContent::IsEqual(PDFObj* other) {
  PDFStreamContent* stream = dynamic_cast<PDFStreamContent*>(other);
  if (!stream) return false;
  Entries mine = GetDict(), theirs = stream->GetDict();
  if (mine.size() != theirs.size()) return false;
  for (const auto& entry : mine) {
    auto it = theirs.find(entry.first);
    if (it == theirs.end()) return false;
    bool same = entry.second ? entry.second->IsEqual(it->second) : it->second == nullptr;
    if (!same) return false;
  }
  return ComparableData() == stream->ComparableData();
}

bool PDFStreamContent::IsCrossReferenceStream() const {
  const PDFName* type = dynamic_cast<const PDFName*>(GetDictEntry(L"Type"));
  return type && type->GetValue() == L"XRef";
}

bool PDFStreamContent::IsEntryEncrypted(const std::wstring& key) {
  return !IsCrossReferenceStream() && PDFDictionary::IsEntryEncrypted(key);
}

void PDFStreamContent::Decrypt() {
  if (IsCrossReferenceStream()) return;
  PDFDictionary::Decrypt();
  PDFSecurityHandler* handler = GetDoc() ? GetDoc()->GetSecurityHandler() : nullptr;
  if (!handler) StreamError("Security handler is not set", ERR_GENERAL, "Decrypt");
  Own(handler->DecryptObject(this));
}

std::vector<unsigned char> PDFStreamContent::Encode(unsigned long& offset, bool encrypt) {
  std::vector<unsigned char> out;
  EncodeBody(offset, encrypt, [&out](const unsigned char* data, size_t size) {
    out.insert(out.end(), data, data + size);
  });
  return out;
}

bool PDFStreamContent::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFDictionary::VerifyDictEntry(key, value)) return false;
  if (key != L"Filter") return true;
  try {
    if (PDFObjHelper::IsTypeof<PDFName>(value, GetDoc(), 0)) return true;
    if (!PDFObjHelper::IsTypeof<PDFArray>(value, GetDoc(), 0)) return false;
    PDFArray* array = PDFObjHelper::ResolvePDFObj<PDFArray>(value, GetDoc(), 0, true);
    for (PDFObj* element : array->GetValue())
      if (!PDFObjHelper::IsTypeof<PDFName>(element, GetDoc(), 0)) return false;
    return true;
  } catch (const PDFException&) {
    return false;
  }
}

PDFStreamContent* PDFStreamContent::ResolveStreamContent(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFStreamContent>(obj, doc, 0, true);
}

void PDFStreamContent::RequireEditableStream(const char* method) {
  if (!isEditable()) StreamError("Object is not editable", ERR_GENERAL, method);
}

void PDFStreamContent::SetData(const std::vector<unsigned char>& data) {
  RequireEditableStream("SetData");
  Own(data);
  SetDirtyInternal();
}

void PDFStreamContent::SetData(SharedBytes data) {
  RequireEditableStream("SetData");
  if (!data.data) StreamError("Data is null", ERR_BAD_ARGUMENT, "SetData");
  m_data.clear();
  m_data.shrink_to_fit();
  m_shared = std::move(data);
  SetDirtyInternal();
}

void PDFStreamContent::Own(std::vector<unsigned char> data) {
  m_data = std::move(data);
  m_shared = SharedBytes();
}

std::vector<unsigned char> PDFStreamContent::GetData() const {
  return m_shared.data ? std::vector<unsigned char>(StoredData(), StoredData() + StoredSize()) : m_data;
}

const std::vector<unsigned char>& PDFStreamContent::StoredVector(std::vector<unsigned char>& copy) const {
  if (!m_shared.data) return m_data;
  copy = GetData();
  return copy;
}

std::vector<unsigned char> PDFStreamContent::GetDecodedData(PDFDoc* doc) {
  return GetDecodedData(doc, PDFFilter::GetMaxDecodedSize());
}

std::vector<unsigned char> PDFStreamContent::GetDecodedData(PDFDoc* doc, uint64_t maxSize) {
  if (StoredSize() == 0) return {};
  DecodeParms parms;
  parms.DecodeFromDict(GetDictEntry(L"DecodeParms"), doc);
  m_decodeParms = parms;
  const uint64_t limit = std::min(PDFFilter::GetMaxDecodedSize(),
                                  PDFFilter::InflatedSizeBound(maxSize, parms));
  return RunFilters(StoredData(), StoredSize(), doc, true, limit);
}

std::vector<unsigned char> PDFStreamContent::RunFilter(const std::wstring& name,
                                                       std::vector<unsigned char>&& data,
                                                       bool decode, uint64_t limit) {
  if (name != L"FlateDecode")
    StreamError("Unknown filter", ERR_BAD_ARGUMENT,
                decode ? "DecodeDataWithFilter" : "EncodeDataWithFilter");
  if (decode) {
    FlateDecodeFilter flate(std::move(data), m_decodeParms);
    flate.SetLimit(limit);
    return flate.Decode();
  }
  FlateDecodeFilter flate(std::vector<unsigned char>(), m_decodeParms);
  flate.SetDecodedData(std::move(data));
  return flate.Encode();
}

std::vector<unsigned char> PDFStreamContent::RunFilters(const unsigned char* data, size_t size, PDFDoc* doc,
                                                        bool decode, uint64_t limit) {
  PDFObj* filter = GetFilter();
  if (!filter) return std::vector<unsigned char>(data, data + size);
  // A single name; a failure of the name form falls back to the array form.
  try {
    PDFName* name = PDFObjHelper::ResolvePDFObj<PDFName>(filter, doc, 0, true);
    // Compressed where the content lies (a font of a megabyte is not copied first).
    if (!decode && name->GetValue() == L"FlateDecode" && m_decodeParms.Predictor == 0)
      return FlateDecodeFilter::Compress(data, size);
    return RunFilter(name->GetValue(), std::vector<unsigned char>(data, data + size), decode, limit);
  } catch (const PDFException&) {
  }
  try {
    PDFArray* names = PDFObjHelper::ResolvePDFObj<PDFArray>(filter, doc, 0, true);
    std::vector<unsigned char> out(data, data + size);
    for (PDFObj* element : names->GetValue())
      out = RunFilter(PDFObjHelper::ResolvePDFObj<PDFName>(element, doc, 0, true)->GetValue(),
                      std::move(out), decode, limit);
    return out;
  } catch (const PDFException& e) {
    throw PDFException("Bad PDFObj type in Filter value", kStreamClass,
                       decode ? "DecodeData" : "GetEncodedData", &e);
  }
}

std::vector<unsigned char> PDFStreamContent::DecodeData(const std::vector<unsigned char>& data,
                                                        PDFDoc* doc) {
  DecodeParms parms;
  parms.DecodeFromDict(GetDictEntry(L"DecodeParms"), doc);
  m_decodeParms = parms;
  return RunFilters(data.data(), data.size(), doc, true, PDFFilter::GetMaxDecodedSize());
}

void PDFStreamContent::SetDecodedData(const std::vector<unsigned char>& data, PDFDoc* doc) {
  SetDecodedData(data.data(), data.size(), doc);
}

void PDFStreamContent::SetDecodedData(const unsigned char* data, size_t size, PDFDoc* doc) {
  RequireEditableStream("SetDecodedData");
  SetDirtyInternal();
  Own(RunFilters(data, size, doc, false, 0));
}

void PDFStreamContent::SetDecodedData(const std::wstring& data, PDFDoc* doc) {
  SetDecodedData(WstringToByteArray(data), doc);
}

void PDFStreamContent::SetFilter(const std::wstring& name, bool deleteReplaced) {
  std::unique_ptr<PDFName> filter(PDFName::CreateDirect(name));
  SetFilter(filter.get(), deleteReplaced);
  filter.release();
}

void PDFStreamContent::SetFilter(PDFObj* filter, bool deleteReplaced) {
  RequireEditableStream("SetFilter");
  try {
    SetDictEntry(L"Filter", filter, deleteReplaced);
  } catch (const PDFException& e) {
    throw PDFException("Can't set filter", kStreamClass, "SetFilter", &e);
  }
}

std::vector<unsigned char> PDFStreamContent::DecodeDataWithFilter(
    const std::wstring& filter, const std::vector<unsigned char>& data) {
  return RunFilter(filter, std::vector<unsigned char>(data), true, PDFFilter::GetMaxDecodedSize());
}

std::vector<unsigned char> PDFStreamContent::EncodeDataWithFilter(
    const std::wstring& filter, const std::vector<unsigned char>& data) {
  return RunFilter(filter, std::vector<unsigned char>(data), false, 0);
}

std::vector<unsigned char> PDFStreamContent::EncodeDictionary(size_t dataSize, unsigned long& offset,
                                                              bool encrypt) {
  RequireEditableStream("Encode");
  if (dataSize > static_cast<size_t>(INT_MAX))
    StreamError("Stream data is too long", ERR_BAD_ARGUMENT, "Encode");
  SetDictEntry(L"Length", PDFInteger::CreateDirect(static_cast<int>(dataSize)), true);
  return PDFDictionary::Encode(offset, encrypt);
}

size_t PDFStreamContent::WriteStream(const unsigned char* data, size_t size, unsigned long& offset,
                                     bool encrypt, const Writer& write) {
  const unsigned long start = offset;
  const std::vector<unsigned char> dictionary = EncodeDictionary(size, offset, encrypt);
  static const char kStream[] = "\nstream\n", kEnd[] = "\nendstream";
  const size_t body = dictionary.size() + 8 + size + 10;
  write(dictionary.data(), dictionary.size());
  write(reinterpret_cast<const unsigned char*>(kStream), 8);
  write(data, size);
  write(reinterpret_cast<const unsigned char*>(kEnd), 10);
  offset = start;
  RecordEncoded(offset, body);
  return body;
}

size_t PDFStreamContent::EncodeBody(unsigned long& offset, bool encrypt, const Writer& write) {
  RequireEditableStream("Encode");
  PDFDoc* doc = GetDoc();
  std::vector<unsigned char> encrypted;
  const bool encrypting = doc && doc->IsEncrypted() && encrypt && !IsCrossReferenceStream();
  if (encrypting) {
    std::vector<unsigned char> copy;
    encrypted = EncryptData(StoredVector(copy));
  }
  const unsigned char* data = encrypting ? encrypted.data() : StoredData();
  const size_t size = encrypting ? encrypted.size() : StoredSize();
  return WriteStream(data, size, offset, encrypting, write);
}

std::vector<unsigned char> PDFStreamContent::EncryptData(const std::vector<unsigned char>& data) {
  PDFSecurityHandler* handler = GetDoc() ? GetDoc()->GetSecurityHandler() : nullptr;
  if (!handler) StreamError("Security handler is not set", ERR_GENERAL, "EncryptData");
  return handler->EncryptData(this, data);
}

bool PDFStreamContent::IsDecryptionRequired(PDFDoc* doc) {
  if (!doc || !doc->IsEncrypted()) return false;
  return GetDictEntryValue<PDFName, std::wstring>(L"Type") != L"XRef";
}

bool PDFStreamContent::Compare(PDFStreamContent* other, std::vector<std::wstring>& onlyHere,
                               std::vector<std::wstring>& changed,
                               std::vector<std::wstring>& onlyThere, bool& dataDiffer) {
  bool sameEntries = PDFDictionary::Compare(other, onlyHere, changed, onlyThere);
  dataDiffer = !other || GetDecodedData(GetDoc()) != other->GetDecodedData(other->GetDoc());
  return sameEntries && !dataDiffer;
}

}  // namespace JVOPDFCoreLib
