/* JPEG and PNG decoding over libjpeg and libpng. Both libraries report errors
 * by longjmp, so the decoders are C: no C++ object lives in a frame that a
 * jump passes over. */
#ifndef JVO_PDF_IMAGE_CODECS_H
#define JVO_PDF_IMAGE_CODECS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JvoDecodedImage {
  unsigned char* samples; /* malloc'ed; rows top to bottom, no padding */
  unsigned int width;
  unsigned int height;
  int channels;   /* samples per pixel: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA */
  int components; /* JPEG: the file's own component count */
} JvoDecodedImage;

enum {
  JVO_IMAGE_OK = 0,
  JVO_IMAGE_BAD = 1,            /* not decodable */
  JVO_IMAGE_COMPONENTS = 2,     /* JPEG: neither grey nor three components */
  JVO_IMAGE_ZERO_SIZE = 3,
  JVO_IMAGE_TOO_LARGE = 4,      /* more pixels than allowed */
  JVO_IMAGE_NO_MEMORY = 5
};

/* Grey files (one component) to one byte per pixel, three-component files to
 * RGB; CMYK and YCCK files give JVO_IMAGE_COMPONENTS. */
int jvo_decode_jpeg(const unsigned char* data, size_t size, unsigned long long maxPixels,
                    JvoDecodedImage* out);

/* 8 bits per channel: grey (colour type 0), grey+alpha (4), RGB (2 and
 * palettes, 3, expanded here), RGBA (6); 16-bit samples scaled to 8 bits; a
 * tRNS chunk is not applied. A palette index past the palette gives black. */
int jvo_decode_png(const unsigned char* data, size_t size, unsigned long long maxPixels,
                   JvoDecodedImage* out);

void jvo_decoded_image_free(JvoDecodedImage* image);

#ifdef __cplusplus
}
#endif

#endif
