// libFuzzer entry of the CMF container reader (built with -DJVO_FUZZ=ON and clang).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ToolsFuzzTarget.h"

namespace {

std::string g_root;

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A container key of the run's own, so that signatures are checked against a real key; the
  // folder goes when the run ends.
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/jvo-cmf-fuzz-XXXXXX";
  if (!mkdtemp(&path[0])) abort();
  g_root = path;
  atexit(RemoveRoot);
  setenv("JVO_ROOT", g_root.c_str(), 1);
  pki_fuzz::WriteContainerKey(g_root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return pki_fuzz::CmfFuzzOne(data, size);
}
