// Stream filters (FlateDecode) and the TIFF and PNG predictors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFObj;

// The predictor parameters of a /DecodeParms dictionary.
struct DecodeParms {
  int32_t Predictor = 0;  // 0: no predictor
  int32_t Columns = 1;
  int32_t Colors = 1;
  int32_t BitsPerComponent = 8;

  // Fills the values from a stream's /DecodeParms entry as stored (null: no
  // predictor). Throws PDFException (class "DecodeParms").
  void DecodeFromDict(PDFObj* obj, PDFDoc* doc);
};

class PDFFilter {
 public:
  PDFFilter(const std::vector<unsigned char>& encoded, const DecodeParms& parms);
  PDFFilter(std::vector<unsigned char>&& encoded, const DecodeParms& parms);
  virtual ~PDFFilter();
  PDFFilter(const PDFFilter&) = delete;
  PDFFilter& operator=(const PDFFilter&) = delete;

  // The decoded bytes of the encoded data, handed over (the filter keeps none).
  virtual std::vector<unsigned char> Decode() = 0;
  // The encoded bytes of the decoded data, handed over likewise.
  virtual std::vector<unsigned char> Encode() = 0;

  void SetDecodedData(const std::vector<unsigned char>& data) { m_decodedData = data; }
  void SetDecodedData(std::vector<unsigned char>&& data) { m_decodedData = std::move(data); }

  // Upper bound of the bytes one decoding may produce (a guard against
  // compression bombs); 256 MiB unless changed. Process-wide; a filter takes
  // the value when it is made.
  static uint64_t GetMaxDecodedSize();
  static void SetMaxDecodedSize(uint64_t bytes);
  // This filter's own bound, when its caller expects less than the setting.
  void SetLimit(uint64_t bytes) { m_limit = bytes; }
  // The inflated bytes that may stand behind `content` decoded bytes: the
  // PNG row tags and the small growth of deflated data in a filter chain.
  static uint64_t InflatedSizeBound(uint64_t content, const DecodeParms& parms);

 protected:
  std::vector<unsigned char> m_encodedData;
  std::vector<unsigned char> m_decodedData;
  DecodeParms m_decodeParms;
  uint64_t m_limit;
};

// Bytes kept once and shared, never changed (a font's compressed program: the document that
// embeds it and the process's kept copy hold the same bytes).
struct SharedBytes {
  std::shared_ptr<const unsigned char> data;
  size_t size = 0;

  // The bytes of a vector, taken over.
  static SharedBytes Of(std::vector<unsigned char>&& bytes) {
    auto held = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    SharedBytes shared;
    shared.size = held->size();
    shared.data = std::shared_ptr<const unsigned char>(held, held->data());
    return shared;
  }
};

// zlib (RFC 1950) compression with the stream's predictor.
class FlateDecodeFilter : public PDFFilter {
 public:
  using PDFFilter::PDFFilter;
  ~FlateDecodeFilter() override;

  // Throws FlateDecodeFilterException for damaged data and for output above
  // GetMaxDecodedSize().
  std::vector<unsigned char> Decode() override;
  // Bytes inflated on the calling thread so far, failed decodings included
  // (what a caller spent decoding is the difference).
  static uint64_t InflatedOnThread();
  std::vector<unsigned char> Encode() override;
  // The zlib stream of size bytes (no predictor), read where they are.
  static std::vector<unsigned char> Compress(const unsigned char* data, size_t size);
  // The same in a buffer of its own size, whose memory past the stream is never touched.
  static SharedBytes CompressShared(const unsigned char* data, size_t size);
};

class Predictor {
 public:
  // Predictor 2 (TIFF, 8 bits per component) and 10 and above (PNG rows).
  static std::vector<unsigned char> DecodePredictor(std::vector<unsigned char> bytes,
                                                    const DecodeParms& parms);
  // The inverse: PNG rows use the filter type Predictor - 10 for 10 to 14,
  // else Up. PNG input must be whole rows.
  static std::vector<unsigned char> EncodePredictor(std::vector<unsigned char> bytes,
                                                    const DecodeParms& parms);
};

}  // namespace JVOPDFCoreLib
