// Signature images: decoding JPEG, GIF and PNG files into image XObjects and
// placing them into form XObjects.
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include "FormContent.h"
#include "GifReader.h"
#include "ImageCodecs.h"
#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

namespace {

const char kImageClass[] = "PDFImageXO";

// One limit shared by all images. It is atomic so that one thread can change it while another
// decodes. Each decode reads it once and passes it on by value, so a change affects later decodes
// and not one already running.
std::atomic<unsigned long long> g_maxPixelCount{PDFImageXO::kDefaultMaxPixelCount};

// Throws and never returns, which is why the switch cases that call it need no break after them.
// The null last argument means there is no underlying exception to chain.
[[noreturn]] void ImageFail(const char* text, e_errCodes code, const char* method) {
  throw PDFException(text, code, kImageClass, method, nullptr);
}

// Owns the buffer of a C decoder.
struct DecodedImage : JvoDecodedImage {
  // The base is value-initialised, so the destructor finds a null pointer rather than garbage if a
  // decoder gives up before filling anything in.
  DecodedImage() : JvoDecodedImage() {}
  ~DecodedImage() { jvo_decoded_image_free(this); }
  // Copying is barred because two copies would free the same buffer.
  DecodedImage(const DecodedImage&) = delete;
  DecodedImage& operator=(const DecodedImage&) = delete;
};

// Closes a giflib handle on every path.
struct GifCloser {
  GifFileType* gif;
  bool closed = false;
  // False when giflib reports an error while closing.
  bool Close() {
    // Set before the call, so a failed close is not tried again by the destructor on a handle
    // giflib has already dealt with.
    closed = true;
    int error = 0;
    return DGifCloseFile(gif, &error) != GIF_ERROR;
  }
  ~GifCloser() {
    if (!closed) Close();
  }
};

}  // namespace

// ------------------------------------------------------------------ GIF

int GifMemReadFunc(GifFileType* file, GifByteType* buffer, int count) {
  // giflib's read callback: copies from the GifMemoryBuffer that was handed to DGifOpen and moves
  // its position on. At the end of the data it returns fewer bytes than asked for, or 0, which
  // giflib reports as a read error. With 10 bytes left and 16 wanted, it copies 10 and the next
  // call returns 0.
  if (count <= 0) return 0;
  GifMemoryBuffer* source = static_cast<GifMemoryBuffer*>(file->UserData);
  int available = source->size - source->position;
  int n = count < available ? count : available;
  if (n <= 0) return 0;
  std::memcpy(buffer, source->data + source->position, static_cast<size_t>(n));
  source->position += n;
  return n;
}

// An animation's frames together may hold this many times the pixels of one image.
constexpr unsigned long long kAllFramesFactor = 4;

// Returns 1 on success, 0 for a damaged or unusable file and -1 when a pixel limit is exceeded, so
// the caller can report the two failures differently. width and height are written only on
// success. rgb gets three bytes per pixel; alpha gets one, or stays empty when the image has no
// transparent colour.
int Gif2RGB(std::vector<unsigned char>& rgb, std::vector<unsigned char>& alpha,
            unsigned int* width, unsigned int* height, const std::vector<unsigned char>& bytes,
            unsigned long long maxPixels) {
  // The memory buffer keeps its size and position as int, so longer input could not be addressed.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return 0;
  GifMemoryBuffer source{bytes.data(), static_cast<int>(bytes.size()), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, GifMemReadFunc, &error);
  if (!gif) return 0;
  GifCloser closer{gif};

  // Records are read one by one rather than slurped: only the first image is
  // kept, its raster allocated after its size is checked. Later frames are
  // decoded row by row and dropped, so a damaged file is refused as a whole.
  // Each frame is held to the limit, and all of them together (the time their
  // decoding takes) to kAllFramesFactor times it, each frame's pixels counted
  // before it is decoded.
  bool haveImage = false;
  unsigned long long totalPixels = 0;
  // giflib's marker is -1, outside the 0 to 255 range of a raster index, so it cannot be confused
  // with a real colour.
  int transparent = NO_TRANSPARENT_COLOR;
  bool gcbSeen = false;
  int w = 0, h = 0;
  std::vector<GifPixelType> raster;
  ColorMapObject* map = nullptr;
  std::vector<GifColorType> colors;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return 0;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return 0;
      // The first image's own rectangle decides the output size. Its offset and the logical screen
      // size are not used.
      const int iw = gif->Image.Width, ih = gif->Image.Height;
      if (iw <= 0 || ih <= 0) return 0;
      // Both at most 65535: no overflow.
      const unsigned long long framePixels = static_cast<unsigned long long>(iw) * static_cast<unsigned long long>(ih);
      totalPixels += framePixels;
      // The total is divided rather than the limit multiplied, since a very large limit times the
      // factor could overflow. With a limit of 100, a frame of 101 pixels is refused at once, and
      // frames of 100 pixels are accepted until the fifth brings the total to 500, as 500 / 4 =
      // 125.
      if (framePixels > maxPixels || totalPixels / kAllFramesFactor > maxPixels) return -1;
      if (!haveImage) {
        w = iw;
        h = ih;
        raster.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (gif->Image.Interlace) {
          // GIF89a appendix E: four passes.
          static const int kOffsets[] = {0, 4, 2, 1};
          static const int kJumps[] = {8, 8, 4, 2};
          // Rows arrive in pass order but are stored at their final place, so the raster needs no
          // reordering later. For a height of 10 the passes fill rows 0 and 8, then 4, then 2 and
          // 6, then 1, 3, 5, 7 and 9.
          for (int pass = 0; pass < 4; ++pass)
            for (int row = kOffsets[pass]; row < h; row += kJumps[pass])
              if (DGifGetLine(gif, &raster[static_cast<size_t>(row) * w], w) == GIF_ERROR) return 0;
        } else {
          for (int row = 0; row < h; ++row)
            if (DGifGetLine(gif, &raster[static_cast<size_t>(row) * w], w) == GIF_ERROR) return 0;
        }
        // The image's own colour map takes precedence over the global one. A file with neither is
        // refused, because its indexes would have no meaning.
        map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount <= 0 || !map->Colors) return 0;
        // Copied because the map belongs to giflib, which frees an image's own map when it reads
        // the next image descriptor.
        colors.assign(map->Colors, map->Colors + map->ColorCount);
        haveImage = true;
      } else {
        std::vector<GifPixelType> row(static_cast<size_t>(iw));
        // Interlacing can be ignored here: the rows are thrown away, so only their number matters.
        for (int r = 0; r < ih; ++r)
          if (DGifGetLine(gif, row.data(), iw) == GIF_ERROR) return 0;
      }
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return 0;
      // The first graphics control block before the first image is that image's.
      if (!haveImage && !gcbSeen && code == GRAPHICS_EXT_FUNC_CODE && block) {
        gcbSeen = true;
        GraphicsControlBlock gcb;
        // The block starts with its length byte, and the data follows. If the block is malformed,
        // the image is treated as having no transparent colour.
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
          transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until giflib returns null, otherwise the next record
      // type would be read from the middle of this extension.
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return 0;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  if (!haveImage) return 0;

  const size_t pixels = raster.size();
  rgb.assign(3 * pixels, 0);
  alpha.clear();
  // Pixels start opaque, and those with the transparent index are cleared below. Leaving alpha
  // empty tells DecodeGIF that no mask is needed.
  if (transparent != NO_TRANSPARENT_COLOR) alpha.assign(pixels, 255);
  const size_t colorCount = colors.size();
  for (size_t i = 0; i < pixels; ++i) {
    const GifPixelType index = raster[i];
    if (transparent != NO_TRANSPARENT_COLOR && index == transparent) alpha[i] = 0;
    // An index past the colour map has no colour: black.
    if (index < colorCount) {
      rgb[3 * i] = colors[index].Red;
      rgb[3 * i + 1] = colors[index].Green;
      rgb[3 * i + 2] = colors[index].Blue;
    }
  }
  // Closed explicitly so that an error in closing also counts as a failed decode; the destructor
  // would discard it.
  if (!closer.Close()) return 0;
  *width = static_cast<unsigned int>(w);
  *height = static_cast<unsigned int>(h);
  return 1;
}

// ----------------------------------------------------------- PDFImageXO

const wchar_t* const PDFImageXO::imageFormatNames[4] = {L"imgJPEG", L"imgGIF", L"imgPNG",
                                                        L"imgUnknown"};

void PDFImageXO::SetMaxPixelCount(unsigned long long count) { g_maxPixelCount = count; }

unsigned long long PDFImageXO::GetMaxPixelCount() { return g_maxPixelCount; }

PDFImageXO::ImageFormat PDFImageXO::DetectImageFormat(const std::vector<unsigned char>& bytes) {
  // Zero-filled, so input shorter than a signature fails the comparisons without any read past its
  // end. Empty input gives imgUnknown.
  unsigned char head[8] = {0};
  if (!bytes.empty()) std::memcpy(head, bytes.data(), bytes.size() < 8 ? bytes.size() : 8);
  if (head[0] == 0xFF && head[1] == 0xD8) return imgJPEG;
  if (std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') && head[5] == 'a')
    return imgGIF;
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(head, kPng, 8) == 0) return imgPNG;
  return imgUnknown;
}

// The content alone selects the decoder. Unknown formats and failed decodes end in a PDFException.
void PDFImageXO::LoadFromMemory(const std::vector<unsigned char>& bytes) {
  switch (DetectImageFormat(bytes)) {
    case imgPNG:
      DecodePNG(bytes);
      return;
    case imgGIF:
      DecodeGIF(bytes);
      return;
    case imgJPEG:
      DecodeJPEG(bytes);
      return;
    default:
      ImageFail("Image format not supported", ERR_UNSUPPORTED_FORMAT, "LoadFromMemory");
  }
}

// Common last step of the three decoders. Samples are 8 bits per component, with rows packed
// without padding: one byte per pixel for DeviceGray, three for DeviceRGB.
void PDFImageXO::SetSamples(const std::vector<unsigned char>& samples, int width, int height,
                            ColorSpace colorSpace) {
  SetBPC(8, true);
  SetColorSpace(colorSpace, true);
  SetDecodedData(samples, GetDoc());
  SetHeight(height, true);
  SetWidth(width, true);
}

void PDFImageXO::DecodeJPEG(const std::vector<unsigned char>& bytes) {
  DecodedImage image;
  switch (jvo_decode_jpeg(bytes.data(), bytes.size(), GetMaxPixelCount(), &image)) {
    case JVO_IMAGE_OK:
      break;
    case JVO_IMAGE_COMPONENTS:
      ImageFail("Unsupported JPEG image components count", ERR_MALFORMED_PDF, "DecodeJPEG");
    case JVO_IMAGE_ZERO_SIZE:
      ImageFail("JPEG image has zero width or height", ERR_MALFORMED_PDF, "DecodeJPEG");
    case JVO_IMAGE_TOO_LARGE:
      ImageFail("JPEG image has more pixels than allowed", ERR_MALFORMED_PDF, "DecodeJPEG");
    default:
      ImageFail("Bad JPEG image format", ERR_MALFORMED_PDF, "DecodeJPEG");
  }
  // The cast comes first so that the whole product is computed in size_t rather than in a narrower
  // type. A 10 by 4 image with 3 channels gives 120 bytes.
  const size_t size = static_cast<size_t>(image.width) * image.height * image.channels;
  std::vector<unsigned char> samples(image.samples, image.samples + size);
  SetSamples(samples, static_cast<int>(image.width), static_cast<int>(image.height),
             image.components == 1 ? DeviceGray : DeviceRGB);
}

void PDFImageXO::DecodeGIF(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> rgb, alpha;
  unsigned int width = 0, height = 0;
  int result = Gif2RGB(rgb, alpha, &width, &height, bytes, GetMaxPixelCount());
  if (result < 0) ImageFail("GIF image has more pixels than allowed", ERR_MALFORMED_PDF, "DecodeGIF");
  if (result == 0) ImageFail("Bad GIF image format", ERR_MALFORMED_PDF, "DecodeGIF");
  // The mask goes first: if it cannot be created, the exception leaves before this image's samples
  // are replaced.
  if (!alpha.empty())
    SetAlphaChannel(alpha, static_cast<int>(width), static_cast<int>(height), 8);
  SetSamples(rgb, static_cast<int>(width), static_cast<int>(height), DeviceRGB);
}

void PDFImageXO::DecodePNG(const std::vector<unsigned char>& bytes) {
  DecodedImage image;
  switch (jvo_decode_png(bytes.data(), bytes.size(), GetMaxPixelCount(), &image)) {
    case JVO_IMAGE_OK:
      break;
    case JVO_IMAGE_TOO_LARGE:
      ImageFail("PNG image has more pixels than allowed", ERR_MALFORMED_PDF, "DecodePNG");
    default:
      ImageFail("Bad PNG image format", ERR_MALFORMED_PDF, "DecodePNG");
  }
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  // Channels are 1 for gray, 2 for gray with alpha, 3 for RGB and 4 for RGB with alpha, so an even
  // count means that alpha is the last byte of each pixel.
  const int n = image.channels;
  const bool gray = n <= 2;
  const bool hasAlpha = n == 2 || n == 4;
  std::vector<unsigned char> samples;
  if (hasAlpha) {
    samples.resize(pixels * (n - 1));
    std::vector<unsigned char> alpha(pixels);
    for (size_t i = 0; i < pixels; ++i) {
      // Splits interleaved pixels, since PDF keeps alpha in a separate mask image. With n = 4 and
      // i = 2, source bytes 8 to 10 go to samples 6 to 8, and byte 11 becomes alpha[2].
      std::memcpy(&samples[i * (n - 1)], image.samples + i * n, static_cast<size_t>(n - 1));
      alpha[i] = image.samples[i * n + n - 1];
    }
    SetAlphaChannel(alpha, static_cast<int>(image.width), static_cast<int>(image.height), 8);
  } else {
    samples.assign(image.samples, image.samples + pixels * n);
  }
  SetSamples(samples, static_cast<int>(image.width), static_cast<int>(image.height),
             gray ? DeviceGray : DeviceRGB);
}

// Builds a DeviceGray image from the alpha values, registers it in the document as an indirect
// object and attaches a reference to it as this image's soft mask. The document must be set and
// the object editable.
void PDFImageXO::SetAlphaChannel(const std::vector<unsigned char>& alpha, int width, int height,
                                 int bitsPerComponent) {
  if (!isEditable()) ImageFail("Object is not editable", ERR_GENERAL, "SetAlphaChannel");
  PDFImageXO* mask = nullptr;
  bool indirect = false;
  PDFReferenceObj* ref = nullptr;
  try {
    mask = new PDFImageXO(0, 0, nullptr);
    if (!GetDoc()) ImageFail("Parent doc not set", ERR_GENERAL, "SetAlphaChannel");
    GetDoc()->CreateIndirectObj(mask);
    // Records that the document now knows the mask, so the handler must take it out again before
    // deleting it.
    indirect = true;
    mask->SetFilter(L"FlateDecode", true);
    mask->SetColorSpace(DeviceGray, true);
    mask->SetWidth(width, true);
    mask->SetHeight(height, true);
    mask->SetBPC(bitsPerComponent, true);
    mask->SetDecodedData(alpha, GetDoc());
    ref = PDFReferenceObj::CreateDirect(mask);
    SetSMask(ref, true);
  } catch (const PDFException& e) {
    // Removal comes before the delete, so the document is not left with a pointer to a freed
    // object. The flag also implies that GetDoc() is not null here.
    if (indirect) GetDoc()->RemoveIndirectObj(mask);
    delete mask;
    delete ref;
    // The caught exception is passed along as the cause, so the original reason is kept.
    throw PDFException("SetAlphaChannel failed", kImageClass, "SetAlphaChannel", &e).LogErr();
  }
}

std::wstring PDFImageXO::BuildElement(const std::wstring& name, double a, double b, double c,
                                      double d, double e, double f) {
  // ISO 32000-1 8.8: the image is painted into the unit square that cm maps.
  std::wstring text = L"q ";
  // The six numbers are the matrix in the order cm expects. With a = 200, d = 100, e = 50, f = 60
  // and b = c = 0, the image is 200 wide and 100 high with its lower left corner at (50, 60). The
  // surrounding q and Q keep this matrix from affecting content that follows.
  for (double number : {a, b, c, d, e, f}) text += FormatContentNumber(number) + L" ";
  return text + L"cm /" + name + L" Do Q";
}

void PDFImageXO::WriteElement(PDFFormXO* form, const std::wstring& name, double a, double b,
                              double c, double d, double e, double f) {
  if (!form) ImageFail("writeToFormXO can't be null", ERR_BAD_ARGUMENT, "WriteElement");
  // The resource is registered before the drawing operators are appended, under the same name that
  // Do uses. If registering throws, the form's content stays unchanged.
  AddFormResource(form, L"XObject", name, this, kImageClass, "Choosen imageName already exists");
  AppendFormContent(form, BuildElement(name, a, b, c, d, e, f));
}

}  // namespace JVOPDFCoreLib
