#include "jvo/pdf/PDFFilter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <typeinfo>

#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFObjHelper.h"

namespace JVOPDFCoreLib {

namespace {

// Streams are compressed whole by libdeflate at this level (a zlib stream, as FlateDecode
// wants). Measured on the embedded font of a visible signature (Debian's FreeSans, 841 KB),
// most of whose first signature's work it is: level 1 takes 5.6 ms for 447 KB, level 6
// 10.5 ms for 414 KB (zlib's level 6 28 ms for 423 KB). The 33 KB that level 6 saves cost
// about 0.02 ms to hash and write in the signed file, against its 5 ms more to compress.
const int kDeflateLevel = 1;
// Decoding writes straight into its result, whose first part is four times
// the encoded data and at least this large.
const size_t kFirstPart = 4096;

std::atomic<uint64_t> g_maxDecodedSize{uint64_t(256) << 20};
thread_local uint64_t t_inflated = 0;

[[noreturn]] void ParmsError(const char* message) {
  throw PDFException(message, ERR_GENERAL, "DecodeParms", "DecodeFromDict", nullptr);
}

// Row geometry of the predictors.
struct Rows {
  size_t rowSize;        // R: bytes of one row
  size_t bytesPerPixel;  // B: at least 1
};

Rows Geometry(const DecodeParms& p, const char* method) {
  // Parameters come from the file: refuse what gives no row (or an absurd one)
  // instead of computing with zero or negative sizes.
  if (p.Columns < 1 || p.Colors < 1 || p.BitsPerComponent < 1)
    throw PDFException("Invalid predictor parameters", ERR_MALFORMED_PDF, "Predictor", method,
                       nullptr);
  const uint64_t bitsPerPixel = uint64_t(p.Colors) * uint64_t(p.BitsPerComponent);
  // A row longer than any input holds no data; keep the size from overflowing.
  const uint64_t kHuge = uint64_t(1) << 62;
  const uint64_t rowSize = bitsPerPixel > kHuge / uint64_t(p.Columns)
                               ? kHuge
                               : (uint64_t(p.Columns) * bitsPerPixel + 7) / 8;
  uint64_t bpp = bitsPerPixel / 8;
  if (bpp < 1) bpp = 1;
  return {static_cast<size_t>(rowSize), static_cast<size_t>(bpp)};
}

unsigned char Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(a);
  if (pb <= pc) return static_cast<unsigned char>(b);
  return static_cast<unsigned char>(c);
}

// The PNG prediction of byte i from the restored bytes of the row and the prior row.
unsigned char PngPrediction(int tag, const unsigned char* row, const unsigned char* prior,
                            size_t i, size_t bpp) {
  int left = i >= bpp ? row[i - bpp] : 0;
  int up = prior[i];
  int upperLeft = i >= bpp ? prior[i - bpp] : 0;
  switch (tag) {
    case 1: return static_cast<unsigned char>(left);
    case 2: return static_cast<unsigned char>(up);
    case 3: return static_cast<unsigned char>((left + up) / 2);
    case 4: return Paeth(left, up, upperLeft);
    default: return 0;
  }
}

// TIFF predictor 2 on 8-bit components: each byte of a whole row adds (decode)
// or subtracts (encode) the byte one pixel before it; other bytes stay.
std::vector<unsigned char> TiffRows(std::vector<unsigned char> bytes, const DecodeParms& p,
                                    bool decode) {
  if (p.BitsPerComponent != 8) return bytes;
  const Rows g = Geometry(p, decode ? "DecodePredictor" : "EncodePredictor");
  const size_t rows = bytes.size() / g.rowSize;
  for (size_t r = 0; r < rows; ++r) {
    unsigned char* row = bytes.data() + r * g.rowSize;
    if (decode) {
      for (size_t i = g.bytesPerPixel; i < g.rowSize; ++i)
        row[i] = static_cast<unsigned char>(row[i] + row[i - g.bytesPerPixel]);
    } else {
      // Right to left, so every subtraction sees the unencoded byte.
      for (size_t i = g.rowSize; i-- > g.bytesPerPixel;)
        row[i] = static_cast<unsigned char>(row[i] - row[i - g.bytesPerPixel]);
    }
  }
  return bytes;
}

// Hands zlib the next part of the input when it has used the last one (its
// counters are 32-bit).
void Feed(z_stream& zs, const unsigned char*& in, size_t& inLeft) {
  if (zs.avail_in != 0 || inLeft == 0) return;
  uInt chunk = inLeft > 0x40000000u ? 0x40000000u : static_cast<uInt>(inLeft);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = chunk;
  in += chunk;
  inLeft -= chunk;
}

}  // namespace

// ------------------------------------------------------------- DecodeParms

void DecodeParms::DecodeFromDict(PDFObj* obj, PDFDoc* doc) {
  if (!obj) {
    Predictor = 0;
    return;
  }
  PDFDictionary* dict = dynamic_cast<PDFDictionary*>(obj);
  if (!dict || typeid(*dict) != typeid(PDFDictionary))
    ParmsError("DecodeParms dictionary is not a dictionary");
  // Without /Predictor the data has no predictor (PDF 1.7 table 8); 1 says
  // the same explicitly.
  PDFObj* predictor = dict->GetDictEntry(L"Predictor");
  int value = 0;
  if (predictor) {
    if (!PDFObjHelper::IsTypeof<PDFInteger>(predictor, doc, 0))
      ParmsError("Predictor is not a integer");
    value = PDFInteger::ResolveInteger(predictor, doc)->GetValue();
    if (value == 1) value = 0;
    if (value != 0 && value != 2 && value < 10) ParmsError("Invalid predictor value");
  }
  Predictor = value;
  struct Optional {
    const wchar_t* key;
    int32_t* field;
    int32_t byDefault;
  } optional[] = {{L"Columns", &Columns, 1},
                  {L"Colors", &Colors, 1},
                  {L"BitsPerComponent", &BitsPerComponent, 8}};
  for (const Optional& o : optional) {
    *o.field = o.byDefault;
    PDFObj* entry = dict->GetDictEntry(o.key);
    if (entry) *o.field = PDFInteger::ResolveInteger(entry, doc)->GetValue();
  }
}

// --------------------------------------------------------------- PDFFilter

PDFFilter::PDFFilter(const std::vector<unsigned char>& encoded, const DecodeParms& parms)
    : m_encodedData(encoded), m_decodeParms(parms), m_limit(GetMaxDecodedSize()) {}

PDFFilter::PDFFilter(std::vector<unsigned char>&& encoded, const DecodeParms& parms)
    : m_encodedData(std::move(encoded)), m_decodeParms(parms), m_limit(GetMaxDecodedSize()) {}

PDFFilter::~PDFFilter() = default;

uint64_t PDFFilter::GetMaxDecodedSize() { return g_maxDecodedSize.load(); }

void PDFFilter::SetMaxDecodedSize(uint64_t bytes) { g_maxDecodedSize.store(bytes); }

uint64_t PDFFilter::InflatedSizeBound(uint64_t content, const DecodeParms& parms) {
  const uint64_t kMax = uint64_t(1) << 62;
  if (content > kMax / 4) return kMax;
  // Deflated data is a little larger than its content: an inner layer of a
  // filter chain may exceed the content by that much.
  uint64_t bound = content + content / 64 + 4096;
  if (parms.Predictor >= 10 && parms.Columns > 0 && parms.Colors > 0 && parms.BitsPerComponent > 0) {
    // Each PNG row adds its tag byte.
    const uint64_t bits = uint64_t(parms.Colors) * uint64_t(parms.BitsPerComponent);
    const uint64_t row = bits > kMax / uint64_t(parms.Columns) ? kMax : (uint64_t(parms.Columns) * bits + 7) / 8;
    if (row < kMax / 4) bound += content / row + row + 1;
  }
  return bound;
}

// ------------------------------------------------------- FlateDecodeFilter

FlateDecodeFilter::~FlateDecodeFilter() = default;

uint64_t FlateDecodeFilter::InflatedOnThread() { return t_inflated; }

std::vector<unsigned char> FlateDecodeFilter::Decode() {
  const uint64_t limit = m_limit;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw FlateDecodeFilterException("FlateDecodeFilter: inflate failed.");
  // zlib writes straight into the result's parts: a first one that most
  // streams fit, then parts doubling what came before, up to the limit (and
  // one byte beyond, to see that the data goes on). Parts are joined at the
  // end only, so nothing is copied while the data grows, and a bomb costs
  // its limit, no more.
  const uint64_t room = limit == UINT64_MAX ? limit : limit + 1;
  const size_t first = static_cast<size_t>(
      std::min<uint64_t>(room, std::max<uint64_t>(kFirstPart, uint64_t(m_encodedData.size()) * 4)));
  std::vector<unsigned char> head(first);
  std::vector<std::vector<unsigned char>> tail;
  std::vector<unsigned char>* part = &head;
  size_t used = 0;     // bytes in *part
  uint64_t done = 0;   // bytes in the parts before it
  const unsigned char* in = m_encodedData.data();
  size_t inLeft = m_encodedData.size();
  auto tooMuch = [&] {
    return FlateDecodeFilterException("FlateDecodeFilter: decoded data exceeds the limit of " +
                                      std::to_string(limit) + " bytes.");
  };
  int rc = Z_OK;
  try {
    while (rc != Z_STREAM_END) {
      if (used == part->size()) {
        done += used;
        if (done >= room) throw tooMuch();
        tail.emplace_back(static_cast<size_t>(std::min<uint64_t>(room - done, std::max<uint64_t>(done, 1 << 20))));
        part = &tail.back();
        used = 0;
      }
      Feed(zs, in, inLeft);
      const size_t space = std::min<size_t>(part->size() - used, 0x40000000u);
      zs.next_out = part->data() + used;
      zs.avail_out = static_cast<uInt>(space);
      rc = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR with all input given means the data is truncated.
      if (rc != Z_OK && rc != Z_STREAM_END)
        throw FlateDecodeFilterException("FlateDecodeFilter: inflate failed.");
      const size_t produced = space - zs.avail_out;
      used += produced;
      t_inflated += produced;
      if (done + used > limit) throw tooMuch();
      if (rc == Z_OK && produced == 0 && zs.avail_in == 0 && inLeft == 0)
        throw FlateDecodeFilterException("FlateDecodeFilter: inflate failed.");
    }
  } catch (...) {
    inflateEnd(&zs);
    throw;
  }
  inflateEnd(&zs);
  part->resize(used);
  if (!tail.empty()) {
    head.reserve(static_cast<size_t>(done + used));
    for (const std::vector<unsigned char>& more : tail) head.insert(head.end(), more.begin(), more.end());
  } else if (head.capacity() - used > used / 4) {
    head.shrink_to_fit();
  }
  m_decodedData.clear();
  if (m_decodeParms.Predictor != 0) return Predictor::DecodePredictor(std::move(head), m_decodeParms);
  return head;
}

std::vector<unsigned char> FlateDecodeFilter::Encode() {
  m_encodedData.clear();
  if (m_decodeParms.Predictor == 0) return Compress(m_decodedData.data(), m_decodedData.size());
  const std::vector<unsigned char> predicted = Predictor::EncodePredictor(m_decodedData, m_decodeParms);
  return Compress(predicted.data(), predicted.size());
}

namespace {

// One compressor per thread, kept: its tables are allocated once.
libdeflate_compressor* ThreadCompressor() {
  struct Compressor {
    libdeflate_compressor* p = libdeflate_alloc_compressor(kDeflateLevel);
    ~Compressor() {
      if (p) libdeflate_free_compressor(p);
    }
  };
  thread_local Compressor compressor;
  if (!compressor.p) throw FlateDecodeFilterException("FlateDecodeFilter: deflate failed.");
  return compressor.p;
}

}  // namespace

std::vector<unsigned char> FlateDecodeFilter::Compress(const unsigned char* data, size_t size) {
  libdeflate_compressor* compressor = ThreadCompressor();
  // Written straight into the result, sized by libdeflate's bound for the whole input.
  std::vector<unsigned char> out(libdeflate_zlib_compress_bound(compressor, size));
  const size_t used = libdeflate_zlib_compress(compressor, data, size, out.data(), out.size());
  if (used == 0) throw FlateDecodeFilterException("FlateDecodeFilter: deflate failed.");
  out.resize(used);
  return out;
}

SharedBytes FlateDecodeFilter::CompressShared(const unsigned char* data, size_t size) {
  libdeflate_compressor* compressor = ThreadCompressor();
  // Unlike a vector's, the bound's memory is not filled first: only what the stream takes is
  // touched (a font compresses to about half), and the rest is given back.
  const size_t bound = std::max<size_t>(1, libdeflate_zlib_compress_bound(compressor, size));
  unsigned char* out = static_cast<unsigned char*>(std::malloc(bound));
  if (!out) throw std::bad_alloc();
  const size_t used = libdeflate_zlib_compress(compressor, data, size, out, bound);
  if (used == 0) {
    std::free(out);
    throw FlateDecodeFilterException("FlateDecodeFilter: deflate failed.");
  }
  if (void* fitted = std::realloc(out, used)) out = static_cast<unsigned char*>(fitted);
  SharedBytes shared;
  shared.data.reset(out, [](const unsigned char* p) { std::free(const_cast<unsigned char*>(p)); });
  shared.size = used;
  return shared;
}

// --------------------------------------------------------------- Predictor

std::vector<unsigned char> Predictor::DecodePredictor(std::vector<unsigned char> bytes,
                                                      const DecodeParms& parms) {
  if (parms.Predictor == 0) return bytes;
  if (parms.Predictor == 2) return TiffRows(std::move(bytes), parms, true);
  const Rows g = Geometry(parms, "DecodePredictor");
  std::vector<unsigned char> out;
  // Only complete rows are kept; the size follows the input, never the parameters.
  if (g.rowSize >= bytes.size()) return out;
  const size_t rows = bytes.size() / (g.rowSize + 1);
  out.resize(rows * g.rowSize);
  std::vector<unsigned char> zeros(g.rowSize, 0);
  const unsigned char* prior = zeros.data();
  for (size_t r = 0; r < rows; ++r) {
    const unsigned char* src = bytes.data() + r * (g.rowSize + 1);
    int tag = src[0];
    if (tag > 4)
      throw PDFException("Unkown predictor type", ERR_GENERAL, "Predictor", "DecodePredictor",
                         nullptr);
    unsigned char* row = out.data() + r * g.rowSize;
    for (size_t i = 0; i < g.rowSize; ++i)
      row[i] = static_cast<unsigned char>(src[1 + i] + PngPrediction(tag, row, prior, i, g.bytesPerPixel));
    prior = row;
  }
  return out;
}

std::vector<unsigned char> Predictor::EncodePredictor(std::vector<unsigned char> bytes,
                                                      const DecodeParms& parms) {
  if (parms.Predictor == 0) return bytes;
  if (parms.Predictor == 2) return TiffRows(std::move(bytes), parms, false);
  const Rows g = Geometry(parms, "EncodePredictor");
  if (bytes.empty()) return bytes;
  // Decoding keeps whole rows only: a partial row could not come back.
  if (bytes.size() % g.rowSize != 0)
    throw PDFException("Data is not a whole number of predictor rows", ERR_BAD_ARGUMENT,
                       "Predictor", "EncodePredictor", nullptr);
  const int tag = parms.Predictor >= 10 && parms.Predictor <= 14 ? parms.Predictor - 10 : 2;
  const size_t rows = bytes.size() / g.rowSize;
  std::vector<unsigned char> out(rows * (g.rowSize + 1));
  std::vector<unsigned char> zeros(g.rowSize, 0);
  const unsigned char* prior = zeros.data();
  for (size_t r = 0; r < rows; ++r) {
    const unsigned char* row = bytes.data() + r * g.rowSize;
    unsigned char* dst = out.data() + r * (g.rowSize + 1);
    dst[0] = static_cast<unsigned char>(tag);
    for (size_t i = 0; i < g.rowSize; ++i)
      dst[1 + i] = static_cast<unsigned char>(row[i] - PngPrediction(tag, row, prior, i, g.bytesPerPixel));
    prior = row;
  }
  return out;
}

}  // namespace JVOPDFCoreLib
