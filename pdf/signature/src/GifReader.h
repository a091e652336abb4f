// GIF decoding over giflib.
#pragma once

#include <gif_lib.h>

#include <vector>

namespace JVOPDFCoreLib {

// The source of the GIF reader: the file bytes and the read position.
struct GifMemoryBuffer {
  const unsigned char* data;
  int size;
  int position;
};

// giflib's input callback over a GifMemoryBuffer.
int GifMemReadFunc(GifFileType* file, GifByteType* buffer, int count);

// Decodes the first image of a GIF in memory at its own size: RGB samples
// and, when its graphics control block names a transparent index, one alpha
// byte per pixel. Returns 1 on success, 0 for a file that is not a readable
// GIF with an image, -1 for an image of more than maxPixels pixels.
int Gif2RGB(std::vector<unsigned char>& rgb, std::vector<unsigned char>& alpha,
            unsigned int* width, unsigned int* height, const std::vector<unsigned char>& bytes,
            unsigned long long maxPixels);

}  // namespace JVOPDFCoreLib
