// A read-only OpenSSL BIO over a std::istream, so that content held by a stream reaches the
// digests in blocks. The stream must outlive the BIO.
#pragma once

#include <openssl/bio.h>

#include <istream>

namespace JVOCrypt2Lib {
namespace detail {

// A new BIO (BIO_free) reading from in; null when OpenSSL cannot make one. Reads answer the bytes
// read, 0 at the end of the stream and -1 when the stream fails; BIO_eof is true only at a clean
// end, so a reader can tell a complete stream from a broken one.
BIO* NewIstreamBio(std::istream& in);

}  // namespace detail
}  // namespace JVOCrypt2Lib
