// The host program with libraries opened before its loop starts, as provisioning would open
// them: $JVO_TEST_HOST_PRELOAD names a JSON file holding an array of
// {"name", "path", "ok", "moreData", "uninit", "free"}. $JVO_TEST_HOST_DOWNLOAD_LIMITS
// ("STALL,TRANSFER" in seconds) shortens the downloads' time limits.
#include <json/reader.h>

#include <cstdlib>
#include <fstream>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostProgram.h"
#include "jvo/host/store/Download.h"

namespace {

void Preload() {
  if (const char* limits = std::getenv("JVO_TEST_HOST_DOWNLOAD_LIMITS")) {
    char* end = nullptr;
    const long stall = std::strtol(limits, &end, 10);
    JVOFerrowHost::Download::SetTimeLimits(stall, *end == ',' ? std::strtol(end + 1, nullptr, 10) : 0);
  }
  const char* file = std::getenv("JVO_TEST_HOST_PRELOAD");
  if (!file) return;
  std::ifstream in(file);
  Json::Value libraries;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &libraries, &errors)) return;
  JVOFerrowHost::LibraryManager& manager =
      JVOFerrowHost::FunctionCaller::_instance->GetLibraryManager();
  for (const Json::Value& lib : libraries) {
    const std::string path = lib["path"].asString();
    manager.Load(lib["name"].asString(), "", path.substr(0, path.rfind('/') + 1), path,
                 lib["ok"].asInt(), lib["moreData"].asInt());
    manager.SetLibraryCalls(lib["name"].asString(), lib["uninit"].asString(),
                            lib["free"].asString());
  }
}

}  // namespace

int main(int argc, char** argv) { return JVOFerrowHost::RunHost(argc, argv, &Preload); }
