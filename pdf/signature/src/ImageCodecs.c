/*
 * Turns a whole JPEG or PNG held in memory into one malloc'ed block of 8-bit samples and reports
 * the outcome as a JVO_IMAGE_ code. Each decoder clears the output first, compares the pixel count
 * with the caller's limit before allocating pixels, and hands the block over only at the end.
 * Library errors jump back into the decoder, which frees its own state, so a failed call leaves a
 * zeroed output.
 */
#include "ImageCodecs.h"

#include <stdio.h> /* jpeglib.h needs FILE */

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Clearing the pointer makes a second call on the same image harmless; the struct itself stays
   with the caller. */
void jvo_decoded_image_free(JvoDecodedImage* image) {
  if (!image) return;
  free(image->samples);
  image->samples = NULL;
}

/* ------------------------------------------------------------------ JPEG */

struct jvo_jpeg_error {
  /* Must stay the first member: cinfo->err points here, and jvo_jpeg_error_exit casts that address
     back to the whole struct. */
  struct jpeg_error_mgr pub;
  jmp_buf jump;
};

/* libjpeg requires that error_exit does not return; the jump lands in the setjmp branch of
   jvo_decode_jpeg. */
static void jvo_jpeg_error_exit(j_common_ptr cinfo) {
  struct jvo_jpeg_error* err = (struct jvo_jpeg_error*)cinfo->err;
  longjmp(err->jump, 1);
}

/* Warnings (corrupt data that the decoder works around) are not printed. */
static void jvo_jpeg_output_message(j_common_ptr cinfo) { (void)cinfo; }

/* Every scan of a progressive JPEG walks all blocks of the image, even an
 * empty one: a file of many tiny scans costs time in proportion to their
 * number. Encoders write about ten; more than this refuses the file. */
#define JVO_JPEG_MAX_SCANS 100

/* libjpeg calls this while it works through the input. Scan 100 still passes; scan 101 raises an
   error that ends as JVO_IMAGE_BAD. */
static void jvo_jpeg_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      ((j_decompress_ptr)cinfo)->input_scan_number > JVO_JPEG_MAX_SCANS)
    ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
}

int jvo_decode_jpeg(const unsigned char* data, size_t size, unsigned long long maxPixels,
                    JvoDecodedImage* out) {
  struct jpeg_decompress_struct cinfo;
  struct jvo_jpeg_error err;
  struct jpeg_progress_mgr progress;
  /* volatile because it is set after setjmp and read in the jump branch, where an ordinary local
     would be indeterminate. */
  unsigned char* volatile samples = NULL;
  size_t rowBytes;
  int result;

  memset(out, 0, sizeof(*out));
  /* jpeg_mem_src takes an unsigned long, which can be narrower than size_t; the cast below would
     cut a larger size short. */
  if (size == 0 || size > (unsigned long)-1) return JVO_IMAGE_BAD;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jvo_jpeg_error_exit;
  err.pub.output_message = jvo_jpeg_output_message;
  /* Set before jpeg_create_decompress, because creation can already raise an error. */
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    free(samples);
    return JVO_IMAGE_BAD;
  }
  jpeg_create_decompress(&cinfo);
  memset(&progress, 0, sizeof(progress));
  progress.progress_monitor = jvo_jpeg_progress;
  /* Has to follow jpeg_create_decompress, which zeroes the struct apart from err. */
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);

  result = JVO_IMAGE_OK;
  if (cinfo.num_components != 1 && cinfo.num_components != 3)
    result = JVO_IMAGE_COMPONENTS;
  else if (cinfo.image_width == 0 || cinfo.image_height == 0)
    result = JVO_IMAGE_ZERO_SIZE;
  else if ((unsigned long long)cinfo.image_width * cinfo.image_height > maxPixels)
    result = JVO_IMAGE_TOO_LARGE;
  if (result != JVO_IMAGE_OK) {
    jpeg_destroy_decompress(&cinfo);
    return result;
  }

  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  rowBytes = (size_t)cinfo.output_width * (size_t)cinfo.output_components;
  samples = (unsigned char*)malloc(rowBytes * cinfo.output_height);
  if (!samples) {
    jpeg_destroy_decompress(&cinfo);
    return JVO_IMAGE_NO_MEMORY;
  }
  /* Each read advances output_scanline, which therefore also places the next row: at 5 RGB pixels
     a row takes 15 bytes, and row 2 starts at byte 30. */
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = samples + (size_t)cinfo.output_scanline * rowBytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);

  out->samples = samples;
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->channels = cinfo.output_components;
  out->components = cinfo.num_components;
  jpeg_destroy_decompress(&cinfo);
  return JVO_IMAGE_OK;
}

/* ------------------------------------------------------------------- PNG */

struct jvo_png_source {
  const unsigned char* data;
  size_t size;
  size_t position;
};

static void jvo_png_read(png_structp png, png_bytep buffer, size_t count) {
  struct jvo_png_source* source = (struct jvo_png_source*)png_get_io_ptr(png);
  /* position never exceeds size, so the subtraction cannot wrap. With size 100 and position 90, a
     request for 20 bytes fails against the 10 left. */
  if (count > source->size - source->position) png_error(png, "read past the end of the data");
  memcpy(buffer, source->data + source->position, count);
  source->position += count;
}

static void jvo_png_error(png_structp png, png_const_charp message) {
  (void)message;
  png_longjmp(png, 1);
}

static void jvo_png_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

/* Palette indices (one byte per pixel) to RGB through the palette. */
static void jvo_png_expand_palette(const unsigned char* indices, size_t count,
                                   const png_color* palette, int paletteSize,
                                   unsigned char* rgb) {
  size_t i;
  for (i = 0; i < count; ++i) {
    int index = indices[i];
    if (index < paletteSize) {
      rgb[3 * i] = palette[index].red;
      rgb[3 * i + 1] = palette[index].green;
      rgb[3 * i + 2] = palette[index].blue;
    } else {
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = 0;
    }
  }
}

int jvo_decode_png(const unsigned char* data, size_t size, unsigned long long maxPixels,
                   JvoDecodedImage* out) {
  struct jvo_png_source source;
  png_structp png;
  png_infop info;
  unsigned char* volatile raw = NULL;      /* as libpng delivers the rows */
  unsigned char* volatile samples = NULL;  /* palette images: the RGB expansion */
  png_bytep* volatile rows = NULL;
  png_uint_32 width, height, y;
  int bitDepth, colorType, channels, palette, expectedChannels;
  size_t rowBytes;
  png_colorp paletteColors = NULL;
  int paletteSize = 0;

  memset(out, 0, sizeof(*out));
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return JVO_IMAGE_BAD;
  /* The size is checked as soon as IHDR (the first chunk) is there: libpng
   * reports it only after reading every chunk up to the image data. */
  if (size >= 24 && memcmp(data + 12, "IHDR", 4) == 0) {
    /* After the 8 signature bytes come the chunk length, its type at 12, the width at 16 and the
       height at 20. Bytes 0, 0, 2, 128 give 640. Both factors are below 2^32, so their product
       fits 64 bits. */
    unsigned long long w = ((unsigned long long)data[16] << 24) | ((unsigned long long)data[17] << 16) |
                           ((unsigned long long)data[18] << 8) | data[19];
    unsigned long long h = ((unsigned long long)data[20] << 24) | ((unsigned long long)data[21] << 16) |
                           ((unsigned long long)data[22] << 8) | data[23];
    if (w * h > maxPixels) return JVO_IMAGE_TOO_LARGE;
  }
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, jvo_png_error, jvo_png_warning);
  if (!png) return JVO_IMAGE_NO_MEMORY;
  info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, NULL, NULL);
    return JVO_IMAGE_NO_MEMORY;
  }
  source.data = data;
  source.size = size;
  source.position = 0;
  /* The three buffers start as NULL, so this branch can free them whatever stage the error came
     from. */
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    free(rows);
    free(raw);
    free(samples);
    return JVO_IMAGE_BAD;
  }
  png_set_read_fn(png, &source, jvo_png_read);
  png_read_info(png, info);
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, NULL, NULL, NULL);
  if ((unsigned long long)width * height > maxPixels) {
    png_destroy_read_struct(&png, &info, NULL);
    return JVO_IMAGE_TOO_LARGE;
  }

  palette = colorType == PNG_COLOR_TYPE_PALETTE;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: expectedChannels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: expectedChannels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: expectedChannels = 4; break;
    default: expectedChannels = 3; break;
  }
  if (bitDepth == 16) png_set_scale_16(png);
  if (palette) {
    /* Indices one per byte; the palette is applied here, without tRNS (which
     * libpng's palette expansion would turn into alpha). */
    png_set_packing(png);
    /* The palette belongs to info, so the expansion below has to run before
       png_destroy_read_struct. */
    if (png_get_PLTE(png, info, &paletteColors, &paletteSize) != PNG_INFO_PLTE)
      png_error(png, "palette missing");
  } else if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  /* Makes png_read_image run all passes of an interlaced file over the same full-size rows. Like
     the other transformations, it must be requested before png_read_update_info. */
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  channels = png_get_channels(png, info);
  rowBytes = png_get_rowbytes(png, info);
  /* The allocation and the palette expansion rely on exactly this layout: 8-bit samples and rows
     without padding. */
  if (png_get_bit_depth(png, info) != 8 || channels != (palette ? 1 : expectedChannels) ||
      rowBytes != (size_t)width * (size_t)channels)
    png_error(png, "unexpected row layout");

  raw = (unsigned char*)malloc(rowBytes * height);
  rows = (png_bytep*)malloc(sizeof(png_bytep) * height);
  if (!raw || !rows) png_error(png, "out of memory");
  for (y = 0; y < height; ++y) rows[y] = raw + (size_t)y * rowBytes;
  png_read_image(png, rows);
  png_read_end(png, NULL);

  if (palette) {
    samples = (unsigned char*)malloc((size_t)width * height * 3);
    if (!samples) png_error(png, "out of memory");
    jvo_png_expand_palette(raw, (size_t)width * height, paletteColors, paletteSize, samples);
    free(raw);
    raw = NULL;
    out->samples = samples;
  } else {
    /* Ownership passes to the caller here, so raw is not freed below. */
    out->samples = raw;
  }
  out->width = width;
  out->height = height;
  out->channels = expectedChannels;
  out->components = expectedChannels;
  free(rows);
  png_destroy_read_struct(&png, &info, NULL);
  return JVO_IMAGE_OK;
}
