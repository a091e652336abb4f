/*
 * Gathers the caller's text and the queued OpenSSL errors in a memory BIO, converts the result to
 * wide text and passes it to the log. The calling thread's error queue is empty afterwards, even
 * when nothing was logged.
 */
#include "jvo/classlib/OpenSSLLogger.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <memory>
#include <string>

#include "jvo/classlib/TextUtils.h"

namespace JVOClassLib {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

void LogOpenSSLErrors(const JVO_LogHelper& log, const char* text) {
  if (text && *text) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (bio) {
      BIO_puts(bio.get(), text);
      BIO_puts(bio.get(), " openssl errors:\n");
      ERR_print_errors(bio.get());
      // A memory BIO adds no terminator of its own, and the conversion below reads data as a C
      // string.
      BIO_write(bio.get(), "", 1);
      char* data = nullptr;
      const long size = BIO_get_mem_data(bio.get(), &data);
      // More than the bare heading and its zero byte.
      if (size > 18 && data) {
        const std::wstring wide = TextUtils::MultiByte2WideChar(data, "UTF-8");
        if (!wide.empty()) log.Error(wide.c_str());
      }
    }
  }
  ERR_clear_error();
}

}  // namespace JVOClassLib
