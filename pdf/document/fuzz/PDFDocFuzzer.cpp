// libFuzzer entry: documents opened from fuzzed bytes.
#include "DocFuzzTarget.h"
#include "jvo/OpenSSL.h"

// RC4 of encrypted documents needs OpenSSL's legacy provider, loaded once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JVO_OpenSSL_Crypto_Startup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jvo_doc_test::DocFuzzOne(data, size);
}
