#include "StreamBio.h"

namespace JVOCrypt2Lib {
namespace detail {

namespace {

std::istream* StreamOf(BIO* bio) { return static_cast<std::istream*>(BIO_get_data(bio)); }

int Read(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  std::istream* in = StreamOf(bio);
  if (!in || !out || size <= 0) return 0;
  try {
    in->read(out, size);
    const std::streamsize got = in->gcount();
    if (got > 0) return static_cast<int>(got);
    return in->eof() && !in->bad() ? 0 : -1;
  } catch (...) {
    return -1;  // a stream set to throw: no exception crosses OpenSSL
  }
}

long Control(BIO* bio, int command, long, void*) {
  std::istream* in = StreamOf(bio);
  switch (command) {
    case BIO_CTRL_EOF:
      return in && in->eof() && !in->bad() ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// One method for the process, made on first use.
const BIO_METHOD* Method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "std::istream");
    if (m && (!BIO_meth_set_read(m, Read) || !BIO_meth_set_ctrl(m, Control) ||
              !BIO_meth_set_create(m, Create))) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewIstreamBio(std::istream& in) {
  const BIO_METHOD* method = Method();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (bio) BIO_set_data(bio, &in);
  return bio;
}

}  // namespace detail
}  // namespace JVOCrypt2Lib
