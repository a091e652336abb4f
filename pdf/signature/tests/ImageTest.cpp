// Signature images: JPEG, PNG and GIF files made by ImageMagick decoded into
// image XObjects whose samples equal ImageMagick's, listed by pdfimages; the
// refusals; and the placement of an image into a form.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceKit.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFXObject.h"

namespace image_test {

using namespace JVOPDFCoreLib;
using namespace jvo_appearance_test;
using jvo_pdf_test::ExpectPDFException;
using jvo_testkit::RunOk;

namespace {

class ImageTest : public ::testing::Test {
 protected:
  void TearDown() override { PDFImageXO::SetMaxPixelCount(PDFImageXO::kDefaultMaxPixelCount); }

  // A new image of the document (FlateDecode, as the appearance makes it).
  static PDFImageXO* NewImage(OpenDoc& doc) {
    auto* image = new PDFImageXO(0, 0, nullptr);
    doc->CreateIndirectObj(image);
    image->SetFilter(L"FlateDecode", true);
    return image;
  }
  static int Int(PDFDictionary* dict, const wchar_t* key) {
    return PDFInteger::ResolveInteger(dict->GetDictEntry(key), dict->GetDoc())->GetValue();
  }
  static std::wstring Name(PDFDictionary* dict, const wchar_t* key) {
    return PDFName::ResolveNameValue(dict->GetDictEntry(key), dict->GetDoc());
  }
  // A refusal: its text and code 2 from the decoder of the format.
  template <typename Fn>
  static void ExpectRefused(Fn fn, const std::string& text, const std::string& method) {
    ExpectPDFException(fn, text, ERR_MALFORMED_PDF, "PDFImageXO", method);
  }
};

TEST_F(ImageTest, SamplesEqualImageMagicksAndAlphaBecomesASoftMask) {
  OpenDoc doc(OnePagePdf(300, 200));
  auto* form = new PDFFormXO(0, 0, nullptr);
  doc->CreateIndirectObj(form);
  std::vector<const ImageFixture*> placed;
  for (const ImageFixture& f : ImageFixtures()) {
    SCOPED_TRACE(f.name);
    const std::string& path = f.path;
    PDFImageXO* image = NewImage(doc);
    if (f.refusal) {
      ExpectRefused([&] { image->LoadFromMemory(ReadBytes(path)); }, f.refusal, "DecodeJPEG");
      continue;
    }
    image->LoadFromMemory(ReadBytes(path));
    EXPECT_EQ(Name(image, L"ColorSpace"), std::wstring(f.colorSpace, f.colorSpace + std::strlen(f.colorSpace)));
    EXPECT_EQ(Int(image, L"BitsPerComponent"), 8);
    EXPECT_EQ(std::to_string(Int(image, L"Width")) + " " + std::to_string(Int(image, L"Height")), f.size);
    EXPECT_TRUE(image->GetDecodedData(doc.get()) == f.samples);
    PDFImageXO* mask = PDFImageXO::ResolveImageXO(image->GetDictEntry(L"SMask"), doc.get());
    ASSERT_EQ(mask != nullptr, f.smask);
    if (mask) {
      EXPECT_EQ(mask->GetObjectNumber(), image->GetObjectNumber() + 1);
      EXPECT_EQ(Name(mask, L"ColorSpace"), L"DeviceGray");
      EXPECT_EQ(Int(mask, L"Width"), Int(image, L"Width"));
      EXPECT_TRUE(mask->GetDecodedData(doc.get()) == f.alpha);
    }
    std::wstring name = L"Im" + std::to_wstring(placed.size());
    image->WriteElement(form, name, 20, 0, 0, 20, 25.0 * placed.size(), 0);
    placed.push_back(&f);
  }

  // What poppler lists: each image, with its soft mask behind it.
  AddWidget(doc, form, 0, 0, 300, 200);
  std::string pdf = WriteFile("images.pdf", doc.Save());
  RunOk({"qpdf", "--check", pdf});
  auto rows = ToolRows({"pdfimages", "-list", pdf});
  size_t row = 0;
  for (const ImageFixture* p : placed) {
    SCOPED_TRACE(p->name);
    const std::string& size = p->size;
    const bool gray = std::string(p->colorSpace) == "DeviceGray";
    ASSERT_LT(row, rows.size());
    EXPECT_EQ(rows[row][2], "image");
    EXPECT_EQ(rows[row][3] + " " + rows[row][4], size);
    EXPECT_EQ(rows[row][5], gray ? "gray" : "rgb");
    EXPECT_EQ(rows[row][7], "8");
    ++row;
    if (p->smask) {
      ASSERT_LT(row, rows.size());
      EXPECT_EQ(rows[row][2], "smask");
      EXPECT_EQ(rows[row][3] + " " + rows[row][4], size);
      EXPECT_EQ(rows[row][5], "gray");
      ++row;
    }
  }
  EXPECT_EQ(row, rows.size());
}

// A GIF of two pixels whose first index, 3, lies past its two-colour map.
Bytes GifWithIndexPastTheMap() {
  const unsigned char gif[] = {
      'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,  // screen 2x1, global map of 2 colours
      0xFF, 0, 0, 0, 0xFF, 0,                                   // red, green
      0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,                          // image 2x1
      2,                                                        // LZW minimum code size
      2, 0x1C, 0x0A, 0,                                         // codes: clear, 3, 0, end
      0x3B};
  return Bytes(gif, gif + sizeof(gif));
}

TEST_F(ImageTest, AGifIndexPastTheColourMapIsBlack) {
  OpenDoc doc(OnePagePdf(100, 100));
  PDFImageXO* image = NewImage(doc);
  image->LoadFromMemory(GifWithIndexPastTheMap());
  EXPECT_EQ(image->GetDecodedData(doc.get()), (Bytes{0, 0, 0, 0xFF, 0, 0}));
  EXPECT_EQ(image->GetDictEntry(L"SMask"), nullptr);
}

// A PNG whose header claims the size; nothing follows it.
Bytes PngHeader(uint32_t width, uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  Bytes ihdr = {'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<unsigned char>(v >> shift));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  uLong crc = crc32(0, ihdr.data(), static_cast<uInt>(ihdr.size()));
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(crc >> shift));
  return png;
}

// A JPEG whose frame header claims the size.
Bytes JpegClaiming(const std::string& jpeg, uint16_t width, uint16_t height) {
  Bytes bytes = ToBytes(jvo_testkit::ReadFile(jpeg));
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = height >> 8;
      bytes[i + 6] = height & 0xFF;
      bytes[i + 7] = width >> 8;
      bytes[i + 8] = width & 0xFF;
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

TEST_F(ImageTest, ImagesPastThePixelLimitAreRefusedBeforeDecoding) {
  const std::string jpeg = ImageFixtureNamed("rgb.jpg").path, png = ImageFixtureNamed("rgb.png").path,
                    gif = ImageFixtureNamed("animated.gif").path;
  OpenDoc doc(OnePagePdf(100, 100));
  // 24 x 16 = 384 pixels; the GIF's first frame 20 x 12 = 240.
  PDFImageXO::SetMaxPixelCount(239);
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(ReadBytes(jpeg)); },
                "JPEG image has more pixels than allowed", "DecodeJPEG");
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(ReadBytes(png)); },
                "PNG image has more pixels than allowed", "DecodePNG");
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(ReadBytes(gif)); },
                "GIF image has more pixels than allowed", "DecodeGIF");
  PDFImageXO::SetMaxPixelCount(384);
  for (const std::string& path : {jpeg, png, gif}) NewImage(doc)->LoadFromMemory(ReadBytes(path));

  // Headers that claim billions of pixels, under the default limit.
  PDFImageXO::SetMaxPixelCount(PDFImageXO::kDefaultMaxPixelCount);
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(PngHeader(100000, 100000)); },
                "PNG image has more pixels than allowed", "DecodePNG");
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(JpegClaiming(jpeg, 60000, 60000)); },
                "JPEG image has more pixels than allowed", "DecodeJPEG");
  Bytes hugeGif = GifWithIndexPastTheMap();
  hugeGif[24] = hugeGif[25] = hugeGif[26] = hugeGif[27] = 0xFF;  // image 65535 x 65535
  hugeGif.resize(30);  // up to the LZW code size
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(hugeGif); }, "GIF image has more pixels than allowed",
                "DecodeGIF");
}

void Segment(Bytes& out, unsigned char marker, const Bytes& payload) {
  const size_t length = payload.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
  out.insert(out.end(), payload.begin(), payload.end());
}

// A grey progressive JPEG whose DC scan is followed by `scans` empty AC scans.
Bytes JpegWithScans(uint16_t width, uint16_t height, int scans) {
  Bytes jpeg = {0xFF, 0xD8};
  Bytes dqt(65, 1);
  dqt[0] = 0;
  Segment(jpeg, 0xDB, dqt);
  Segment(jpeg, 0xC2,
          {8, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
           static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 1, 1, 0x11, 0});
  for (unsigned char tableClass : {0x00, 0x10}) {  // one code of length 1: symbol 0
    Bytes dht(18, 0);
    dht[0] = tableClass;
    dht[1] = 1;
    Segment(jpeg, 0xC4, dht);
  }
  Segment(jpeg, 0xDA, {1, 1, 0, 0, 0, 0});
  for (int i = 0; i < scans; ++i) Segment(jpeg, 0xDA, {1, 1, 0, 1, 63, 0});
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

// The LZW data (minimum code size 2) of `pixels` pixels of colour 0: each code
// stands for the longest run of zeros in the table, so a full table (4096
// codes) draws about 2700 pixels per byte.
Bytes LzwZeros(size_t pixels) {
  std::vector<std::pair<unsigned, unsigned>> codes = {{4, 3}};  // code, bits: clear
  std::vector<unsigned> codeOfRun = {0, 0};                      // run length -> code
  unsigned next = 6, bits = 3;
  while (pixels > 0) {
    const size_t run = std::min<size_t>(codeOfRun.size() - 1, pixels);
    codes.emplace_back(codeOfRun[run], bits);
    pixels -= run;
    // The decoder's next entry: this run and one more zero.
    if (next < 4096 && pixels > 0) {
      if (run + 1 == codeOfRun.size()) codeOfRun.push_back(next);
      ++next;
      if (next == (1u << bits) + 1 && bits < 12) ++bits;
    }
  }
  codes.emplace_back(5, bits);  // end
  Bytes packed;
  unsigned long long acc = 0;
  unsigned count = 0;
  for (const auto& code : codes) {
    acc |= static_cast<unsigned long long>(code.first) << count;
    for (count += code.second; count >= 8; count -= 8, acc >>= 8) packed.push_back(static_cast<unsigned char>(acc));
  }
  if (count) packed.push_back(static_cast<unsigned char>(acc));
  Bytes out = {2};
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
  }
  out.push_back(0);
  return out;
}

// A GIF89a of a 1 x 1 screen: a 1 x 1 frame, then frames of width x height of colour 0.
Bytes GifWithLaterFrames(int frames, uint16_t width, uint16_t height) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  auto frame = [&](uint16_t w, uint16_t h) {
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                           static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8), 0});
    Bytes data = LzwZeros(static_cast<size_t>(w) * h);
    gif.insert(gif.end(), data.begin(), data.end());
  };
  frame(1, 1);
  for (int i = 0; i < frames; ++i) frame(width, height);
  gif.push_back(0x3B);
  return gif;
}

TEST_F(ImageTest, ImagesThatExpandOverLaterScansOrFramesAreRefused) {
  OpenDoc doc(OnePagePdf(100, 100));
  // Thousands of empty scans over a large progressive JPEG: each would walk every block.
  ExpectRefused([&] { NewImage(doc)->LoadFromMemory(JpegWithScans(4096, 4096, 3000)); }, "Bad JPEG image format",
                "DecodeJPEG");
  // A few scans (a genuine progressive file has about ten) decode.
  PDFImageXO* few = NewImage(doc);
  few->LoadFromMemory(JpegWithScans(64, 32, 20));
  EXPECT_EQ(Int(few, L"Width"), 64);
  EXPECT_EQ(few->GetDecodedData(doc.get()).size(), 64u * 32u);

  // Every frame of a GIF is held to the pixel limit, not only the first, and an animation's
  // frames together to four times it.
  PDFImageXO::SetMaxPixelCount(1000);
  for (const Bytes& refused : {GifWithLaterFrames(1, 40, 40), GifWithLaterFrames(5, 30, 30)})
    ExpectRefused([&] { NewImage(doc)->LoadFromMemory(refused); }, "GIF image has more pixels than allowed",
                  "DecodeGIF");
  for (int frames : {1, 4}) {
    PDFImageXO* first = NewImage(doc);
    first->LoadFromMemory(GifWithLaterFrames(frames, 30, 30));
    EXPECT_EQ(first->GetDecodedData(doc.get()), (Bytes{0, 0, 0}));
  }
}

// The same files handed to the signing facade: refused as the image of the appearance.
TEST_F(ImageTest, TheFacadeRefusesThemWithinASecondOrTwo) {
  const std::pair<Bytes, std::string> cases[] = {
      {JpegWithScans(4096, 4096, 3000), "Bad JPEG image format"},
      {GifWithLaterFrames(1, 8000, 8000), "GIF image has more pixels than allowed"}};
  for (const auto& [image, refusal] : cases) {
    std::unique_ptr<PDFCore> core(PDFCore::Create());
    core->OpenPDFBuffer(ToBytes(OnePagePdf(300, 200)));
    core->PDFSig_SetAppearance(PDFCore::saImage);
    core->PDFSig_SetSignatureImageFromMemory(image);
    core->PDFSig_SetRectangle(10, 10, 40, 100);
    const auto started = std::chrono::steady_clock::now();
    ExpectRefused([&] { core->prepareSignatureAppearance(); }, refusal,
                  refusal[0] == 'G' ? "DecodeGIF" : "DecodeJPEG");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

TEST_F(ImageTest, FormatsAreRecognisedByTheirSignature) {
  const Bytes png = ReadBytes(ImageFixtureNamed("rgb.png").path);
  struct Case {
    Bytes bytes;
    PDFImageXO::ImageFormat format;
    const char* text;  // what LoadFromMemory then says
    e_errCodes code;
    const char* method;
  } cases[] = {
      {{}, PDFImageXO::imgUnknown, "Image format not supported", ERR_UNSUPPORTED_FORMAT, "LoadFromMemory"},
      {ToBytes("BM6\0\0\0"), PDFImageXO::imgUnknown, "Image format not supported", ERR_UNSUPPORTED_FORMAT,
       "LoadFromMemory"},
      {ToBytes("GIF88a"), PDFImageXO::imgUnknown, "Image format not supported", ERR_UNSUPPORTED_FORMAT,
       "LoadFromMemory"},
      {{0xFF, 0xD8}, PDFImageXO::imgJPEG, "Bad JPEG image format", ERR_MALFORMED_PDF, "DecodeJPEG"},
      {ToBytes("GIF87a"), PDFImageXO::imgGIF, "Bad GIF image format", ERR_MALFORMED_PDF, "DecodeGIF"},
      {ToBytes("GIF89a and no more"), PDFImageXO::imgGIF, "Bad GIF image format", ERR_MALFORMED_PDF, "DecodeGIF"},
      {Bytes(png.begin(), png.begin() + 8), PDFImageXO::imgPNG, "Bad PNG image format", ERR_MALFORMED_PDF,
       "DecodePNG"},
      {Bytes(png.begin(), png.begin() + png.size() / 2), PDFImageXO::imgPNG, "Bad PNG image format",
       ERR_MALFORMED_PDF, "DecodePNG"},
  };
  OpenDoc doc(OnePagePdf(100, 100));
  for (const Case& c : cases) {
    PDFImageXO* image = NewImage(doc);
    EXPECT_EQ(image->DetectImageFormat(c.bytes), c.format) << c.text;
    ExpectPDFException([&] { image->LoadFromMemory(c.bytes); }, c.text, c.code, "PDFImageXO", c.method);
  }
}

TEST_F(ImageTest, PlacementWritesTheMatrixWithFiveSignificantDigits) {
  OpenDoc doc(OnePagePdf(100, 100));
  PDFImageXO* image = NewImage(doc);
  EXPECT_EQ(image->BuildElement(L"Im1", 91.333333, 0, 0, 45.5, 4.666667, 4),
            L"q 91.333 0 0 45.5 4.6667 4 cm /Im1 Do Q");
  auto* form = new PDFFormXO(0, 0, nullptr);
  doc->CreateIndirectObj(form);
  image->WriteElement(form, L"Im0", 100, 0, 0, 50, 0, 0);
  image->WriteElement(form, L"Im1", 0.25, 0, 0, 123456.7, -27.5, 0);
  ExpectPDFException([&] { image->WriteElement(form, L"Im0", 1, 0, 0, 1, 0, 0); },
                     "Choosen imageName already exists", ERR_BAD_ARGUMENT, "PDFImageXO", "WriteElement");
  ExpectPDFException([&] { image->WriteElement(nullptr, L"Im2", 1, 0, 0, 1, 0, 0); },
                     "writeToFormXO can't be null", ERR_BAD_ARGUMENT, "PDFImageXO", "WriteElement");
  EXPECT_EQ(ToString(form->GetDecodedData(doc.get())),
            "q 100 0 0 50 0 0 cm /Im0 Do Q\nq 0.25 0 0 123460 -27.5 0 cm /Im1 Do Q");

  // An image of an older revision gets no soft mask.
  PDFImageXO old(0, 0, nullptr);
  old.SetDoc(doc.get());
  old.SetRevision(0);
  ExpectPDFException([&] { old.SetAlphaChannel(Bytes(4, 0), 2, 2, 8); }, "Object is not editable", ERR_GENERAL,
                     "PDFImageXO", "SetAlphaChannel");
}

}  // namespace

}  // namespace image_test
