// FlateDecode over zlib and the TIFF and PNG predictors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFFilter.h"

namespace pdf_filter_test {

using namespace JVOPDFCoreLib;
using Bytes = std::vector<unsigned char>;
using jvo_pdf_test::ExpectPDFException;

namespace {

// zlib's own compressor at a given level (windowBits 15: zlib format; -15: raw deflate).
Bytes Compress(const Bytes& data, int level, int windowBits = 15) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes Inflate(const Bytes& encoded, DecodeParms parms = DecodeParms()) {
  FlateDecodeFilter filter(encoded, parms);
  return filter.Decode();
}

Bytes Deflate(const Bytes& data, DecodeParms parms = DecodeParms()) {
  FlateDecodeFilter filter(Bytes(), parms);
  filter.SetDecodedData(data);
  return filter.Encode();
}

Bytes Pattern(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
  return data;
}

DecodeParms Parms(int predictor, int columns, int colors = 1, int bpc = 8) {
  DecodeParms p;
  p.Predictor = predictor;
  p.Columns = columns;
  p.Colors = colors;
  p.BitsPerComponent = bpc;
  return p;
}

void ExpectInflateFails(const Bytes& data) {
  try {
    Inflate(data);
    ADD_FAILURE() << "inflated damaged data";
  } catch (const FlateDecodeFilterException& e) {
    EXPECT_STREQ(e.what(), "FlateDecodeFilter: inflate failed.");
  }
}

TEST(PDFFilterTest, InflatesWhatZlibWroteAtEveryLevelAndRefusesDamagedData) {
  const Bytes data = Pattern(70000);
  for (int level : {0, 1, 6, 9}) EXPECT_EQ(Inflate(Compress(data, level)), data) << level;
  // Bytes after the end of the compressed stream are ignored.
  Bytes trailing = Compress(data, 6);
  trailing.insert(trailing.end(), {'\r', '\n', 'x'});
  EXPECT_EQ(Inflate(trailing), data);

  ExpectInflateFails(Compress(data, 6, -15));  // raw deflate, no zlib header
  Bytes badAdler = Compress(data, 6);
  badAdler.back() ^= 0x01;
  ExpectInflateFails(badAdler);
  Bytes truncated = Compress(data, 6);
  truncated.resize(truncated.size() / 2);
  ExpectInflateFails(truncated);
  ExpectInflateFails(Bytes());
}

TEST(PDFFilterTest, LargeOutputArrivesWholeAndEncodingRoundTrips) {
  // Output far beyond four times the input arrives in parts, joined in order.
  const Bytes big = Pattern(3 * 512 * 1024);
  EXPECT_EQ(Inflate(Compress(big, 9)), big);
  const Bytes zeros(5 << 20, 0);
  EXPECT_EQ(Inflate(Compress(zeros, 9)), zeros);
  const Bytes rows = Pattern(7 * 100000);
  EXPECT_EQ(Inflate(Deflate(rows, Parms(12, 7)), Parms(12, 7)), rows);
  Bytes encoded = Deflate(big);
  // Our output is a plain zlib stream: zlib's inflate reads it.
  Bytes back(big.size());
  uLongf backLen = back.size();
  ASSERT_EQ(uncompress(back.data(), &backLen, encoded.data(), encoded.size()), Z_OK);
  EXPECT_EQ(backLen, big.size());
  EXPECT_EQ(back, big);
  // Empty content gives a valid stream of no bytes.
  Bytes empty = Deflate(Bytes());
  EXPECT_FALSE(empty.empty());
  EXPECT_TRUE(Inflate(empty).empty());
}

TEST(PDFFilterTest, DecodedSizeIsBoundedBySetting) {
  EXPECT_EQ(PDFFilter::GetMaxDecodedSize(), uint64_t(256) << 20);
  const Bytes bomb = Compress(Bytes(4 << 20, 0), 9);  // 4 MiB of zeros in a few KiB
  ASSERT_LT(bomb.size(), 8192u);
  PDFFilter::SetMaxDecodedSize(1 << 20);
  try {
    Inflate(bomb);
    ADD_FAILURE() << "bomb inflated";
  } catch (const FlateDecodeFilterException& e) {
    EXPECT_STREQ(e.what(), "FlateDecodeFilter: decoded data exceeds the limit of 1048576 bytes.");
  }
  EXPECT_EQ(Inflate(Compress(Bytes(1 << 20, 0), 9)).size(), 1u << 20);  // exactly the limit
  PDFFilter::SetMaxDecodedSize(uint64_t(256) << 20);
  EXPECT_EQ(Inflate(bomb).size(), 4u << 20);
  // A filter's own, smaller bound.
  FlateDecodeFilter bounded(bomb, DecodeParms());
  bounded.SetLimit(1000);
  EXPECT_THROW(bounded.Decode(), FlateDecodeFilterException);
}

TEST(PDFFilterTest, PngRowsDecodeWithEachFilterType) {
  // One-byte pixels, rows of 3: None, Sub, Up, Average, Paeth, each undone
  // against the restored bytes (PNG specification, section 9).
  const Bytes rows = {0, 10, 20, 30,  1, 1, 2, 3,  2, 5, 5, 5,  3, 2, 4, 6,  4, 1, 1, 1};
  const Bytes want = {10, 20, 30,  1, 3, 6,  6, 8, 11,  5, 10, 16,  6, 11, 17};
  EXPECT_EQ(Predictor::DecodePredictor(rows, Parms(15, 3)), want);
  // A trailing incomplete row is dropped; a tag above 4 fails.
  Bytes cut = rows;
  cut.insert(cut.end(), {2, 9});
  EXPECT_EQ(Predictor::DecodePredictor(cut, Parms(12, 3)), want);
  ExpectPDFException([&] { Predictor::DecodePredictor({5, 1, 2, 3}, Parms(12, 3)); },
                     "Unkown predictor type", ERR_GENERAL, "Predictor", "DecodePredictor");
  // Cross-reference stream rows: Predictor 12, Columns 5, every row tagged Up.
  const Bytes xref = {2, 1, 0, 0, 15, 0,  2, 0, 0, 0, 16, 0};
  EXPECT_EQ(Predictor::DecodePredictor(xref, Parms(12, 5)), (Bytes{1, 0, 0, 15, 0, 1, 0, 0, 31, 0}));
  // Sub-byte pixels use one byte as the left neighbour.
  EXPECT_EQ(Predictor::DecodePredictor({1, 0x0F, 0x01}, Parms(11, 16, 1, 1)), (Bytes{0x0F, 0x10}));
}

TEST(PDFFilterTest, TiffPredictorWorksOnEightBitComponentsOnly) {
  // RGB, two pixels per row: each component adds the one a pixel before.
  const Bytes rows = {1, 2, 3, 1, 1, 1,  9, 9, 9, 255, 1, 0,  7};
  EXPECT_EQ(Predictor::DecodePredictor(rows, Parms(2, 2, 3)),
            (Bytes{1, 2, 3, 2, 3, 4,  9, 9, 9, 8, 10, 9,  7}));
  for (int bpc : {16, 4})
    EXPECT_EQ(Predictor::DecodePredictor(rows, Parms(2, 2, 3, bpc)), rows) << bpc;
}

TEST(PDFFilterTest, EncodingThenDecodingRestoresWholeRows) {
  struct Case {
    DecodeParms parms;
    size_t bytes;
  } cases[] = {
      {Parms(2, 7, 3), 7 * 3 * 5 + 4},  // TIFF keeps trailing bytes
      {Parms(10, 7, 3), 7 * 3 * 5},   {Parms(11, 7, 3), 7 * 3 * 5},
      {Parms(12, 7, 3), 7 * 3 * 5},   {Parms(13, 7, 3), 7 * 3 * 5},
      {Parms(14, 7, 3), 7 * 3 * 5},   {Parms(15, 7, 3), 7 * 3 * 5},
      {Parms(14, 9, 1, 1), 2 * 6},    {Parms(13, 5, 4, 2), 3 * 5},
      {Parms(14, 4, 3, 16), 24 * 3},  {Parms(12, 1), 9},
  };
  for (const Case& c : cases) {
    const Bytes data = Pattern(c.bytes);
    Bytes encoded = Predictor::EncodePredictor(data, c.parms);
    EXPECT_EQ(Predictor::DecodePredictor(encoded, c.parms), data) << c.parms.Predictor;
    EXPECT_EQ(Inflate(Deflate(data, c.parms), c.parms), data) << c.parms.Predictor;
  }
  // The PNG row tag follows /Predictor 10 to 14.
  EXPECT_EQ(Predictor::EncodePredictor(Pattern(4), Parms(13, 2))[0], 3);
  ExpectPDFException([] { Predictor::EncodePredictor(Pattern(5), Parms(12, 2)); },
                     "Data is not a whole number of predictor rows", ERR_BAD_ARGUMENT, "Predictor",
                     "EncodePredictor");
}

TEST(PDFFilterTest, ParametersThatGiveNoRowAreRefusedAndHugeRowsAllocateNothing) {
  for (DecodeParms p : {Parms(12, 0), Parms(12, 4, 0), Parms(2, 0, 3)})
    ExpectPDFException([&] { Predictor::DecodePredictor({0, 1, 2}, p); },
                       "Invalid predictor parameters", ERR_MALFORMED_PDF, "Predictor",
                       "DecodePredictor");
  // Row sizes beyond the data give no complete row, whatever the file claims.
  EXPECT_TRUE(Predictor::DecodePredictor(Pattern(100), Parms(12, INT_MAX, INT_MAX, INT_MAX)).empty());
  EXPECT_EQ(Predictor::DecodePredictor(Pattern(100), Parms(2, INT_MAX, 3)), Pattern(100));
  EXPECT_TRUE(Predictor::EncodePredictor(Bytes(), Parms(12, INT_MAX, INT_MAX, INT_MAX)).empty());
}

}  // namespace

}  // namespace pdf_filter_test
