// The PDF stream: a dictionary with a byte sequence in stored (filter-encoded) form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFFilter.h"

namespace JVOPDFCoreLib {

class PDFStreamContent : public PDFDictionary {
 public:
  // A direct stream without data; a token (of kind STREAM_DATA) gives the data.
  PDFStreamContent(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  // Deep copy: entries, data and decode parameters.
  PDFStreamContent(const PDFStreamContent& other);

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFStreamContent() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  // Entries and decoded data.
  bool IsEqual(PDFObj* other) override;
  // Entries, then the data through the document's security handler; a
  // cross-reference stream is never encrypted (ISO 32000-1 7.5.8.2).
  void Decrypt() override;
  // No entry of a cross-reference stream is encrypted.
  bool IsEntryEncrypted(const std::wstring& key) override;
  using PDFDictionary::Encode;
  // The dictionary with a fresh /Length, "stream", the data (encrypted when
  // asked and the document is encrypted) and "endstream".
  // (final: it collects EncodeBody, which EncodeIndirect calls without it.)
  std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt) final;
  // /Filter must be a name or an array of names.
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;

  static PDFStreamContent* ResolveStreamContent(PDFObj* obj, PDFDoc* doc);

  std::vector<unsigned char> GetData() const;
  // Stores the bytes as they are (no encoding).
  void SetData(const std::vector<unsigned char>& data);
  // The same with bytes shared, not copied: whoever else holds them leaves them as they are.
  void SetData(SharedBytes data);
  // The content: the data decoded through /Filter and /DecodeParms.
  std::vector<unsigned char> GetDecodedData(PDFDoc* doc);
  // The same when at most maxSize bytes of content are expected: decoding
  // stops (FlateDecodeFilterException) soon after the content passes that.
  std::vector<unsigned char> GetDecodedData(PDFDoc* doc, uint64_t maxSize);
  // Encodes the content through /Filter and stores the result.
  void SetDecodedData(const std::vector<unsigned char>& data, PDFDoc* doc);
  // The same with the content read where it lies (a font's program is not copied first).
  void SetDecodedData(const unsigned char* data, size_t size, PDFDoc* doc);
  // The low byte of each character, then as above.
  void SetDecodedData(const std::wstring& data, PDFDoc* doc);
  // Sets /Filter; the stored data is not re-encoded.
  void SetFilter(const std::wstring& name, bool deleteReplaced);
  void SetFilter(PDFObj* filter, bool deleteReplaced);
  // /Filter as stored (not resolved), or null.
  PDFObj* GetFilter() const { return GetDictEntry(L"Filter"); }

  std::vector<unsigned char> DecodeData(const std::vector<unsigned char>& data, PDFDoc* doc);
  std::vector<unsigned char> DecodeDataWithFilter(const std::wstring& filter,
                                                  const std::vector<unsigned char>& data);
  std::vector<unsigned char> EncodeDataWithFilter(const std::wstring& filter,
                                                  const std::vector<unsigned char>& data);
  // The bytes encrypted for this stream by the document's security handler.
  std::vector<unsigned char> EncryptData(const std::vector<unsigned char>& data);
  // Whether an encrypted document encrypts this stream (all but /Type /XRef).
  bool IsDecryptionRequired(PDFDoc* doc);
  // Whether the stream's own /Type is the name XRef.
  bool IsCrossReferenceStream() const;
  // Dictionary differences as PDFDictionary::Compare, and whether the
  // decoded data differ; true when nothing differs.
  bool Compare(PDFStreamContent* other, std::vector<std::wstring>& onlyHere,
               std::vector<std::wstring>& changed, std::vector<std::wstring>& onlyThere,
               bool& dataDiffer);

  const DecodeParms& GetDecodeParms() const { return m_decodeParms; }

 protected:
  // Encode's bytes, the data handed to `write` from where it lies (a font's program is not
  // copied twice more).
  size_t EncodeBody(unsigned long& offset, bool encrypt, const Writer& write) override;

 private:
  void RequireEditableStream(const char* method);
  // Applies the filters of /Filter in order (decoding) and wraps failures;
  // each decoding step stops past `limit` bytes.
  std::vector<unsigned char> RunFilters(const unsigned char* data, size_t size, PDFDoc* doc, bool decode,
                                        uint64_t limit);
  std::vector<unsigned char> RunFilter(const std::wstring& name, std::vector<unsigned char>&& data,
                                       bool decode, uint64_t limit);
  // The stream's dictionary part, with /Length set for data of this size; the rest follows it.
  std::vector<unsigned char> EncodeDictionary(size_t dataSize, unsigned long& offset, bool encrypt);
  // The stream with these bytes as its content, handed to `write`; returns its size.
  size_t WriteStream(const unsigned char* data, size_t size, unsigned long& offset, bool encrypt,
                     const Writer& write);
  // Decoded data for comparisons; the stored data when it cannot be decoded.
  std::vector<unsigned char> ComparableData();

  // Takes bytes of its own (dropping shared ones).
  void Own(std::vector<unsigned char> data);
  // The stored bytes: m_data, or those SetData shared (then m_data is empty).
  const unsigned char* StoredData() const { return m_shared.data ? m_shared.data.get() : m_data.data(); }
  size_t StoredSize() const { return m_shared.data ? m_shared.size : m_data.size(); }
  // The stored bytes as a vector: m_data itself, or a copy of shared bytes put in `copy`.
  const std::vector<unsigned char>& StoredVector(std::vector<unsigned char>& copy) const;

  std::vector<unsigned char> m_data;
  SharedBytes m_shared;
  DecodeParms m_decodeParms;
};

}  // namespace JVOPDFCoreLib
