// The shape of a CMS SignedData read from its BER without decoding it: how many certificates,
// signer infos and unsigned attribute values it holds, the time-stamp tokens among those values
// included. Decoding a certificate costs far more than reading its bytes, so a signature from
// anyone is measured before it is decoded.
#pragma once

#include <cstddef>

namespace VelmarkPrivat {

struct CmsShape {
  size_t bytes = 0;           // of the ContentInfo
  size_t certificates = 0;    // of the SignedData and of the SignedData in its unsigned attributes
  size_t signerInfos = 0;     // likewise
  size_t unsignedValues = 0;  // values of every signer info's unsigned attributes
};

// What one signature value may hold for verification to decode it: far above real chains, and a
// signature this library makes stays within them. Decoding a certificate costs far more than its
// bytes take to read.
constexpr size_t kMaxCmsCertificates = 64, kMaxCmsSignerInfos = 8, kMaxCmsUnsignedValues = 16;

// Reads a ContentInfo holding a SignedData (BER, definite or indefinite lengths; bytes after it
// are ignored). False when the bytes are no such structure.
bool ReadCmsShape(const unsigned char* data, size_t size, CmsShape& shape);

}  // namespace VelmarkPrivat
