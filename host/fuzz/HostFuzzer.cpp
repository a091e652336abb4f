// libFuzzer entry: the native-messaging host's frames, envelopes, directives and calls.
#include "HostFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return host_fuzz::HostFuzzOne(data, size);
}
