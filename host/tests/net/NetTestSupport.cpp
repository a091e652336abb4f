#include "NetTestSupport.h"

#include <sys/stat.h>

#include "jvo/OpenSSL.h"
#include "jvo/host/HostLog.h"
#include "jvo_testkit/RecordingLog.h"

namespace host_net_test {

namespace {

// Before the first logger of a test is made.
bool InstallLog() {
  JVOFerrowHost::JVO_LogHelper::InitInterface(jvo_testkit::RecordingLog::Table());
  JVOFerrowHost::JVO_LogHelper::InitRootName(L"JVOFerrowHost");
  jvo_testkit::RecordingLog::SetMaxLevel(5);
  // As the host's downloads do: TLS, digests and the legacy provider for old PKCS#12 files.
  JVO_OpenSSL_SSL_Startup();
  return true;
}
const bool installed = InstallLog();

}  // namespace

Fixture& Fixture::Get() {
  // Destroyed at exit: the servers are stopped and the files removed.
  static Fixture fixture;
  static const bool started = [] {
    fixture.files = fixture.dir / "files";
    mkdir(fixture.files.c_str(), 0700);
    jvo_testkit::HttpServerOptions options;
    options.root = fixture.files;
    fixture.http.Start(options);
    return installed;
  }();
  (void)started;
  return fixture;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace host_net_test

namespace host_net_test {

std::string SignedContainer(const std::string& payload, const std::string& keyPem, const std::string& keyId,
                            const std::string& header) {
  Fixture& f = Fixture::Get();
  const std::string file = f.dir / ("payload-" + jvo_testkit::ToHex(jvo_testkit::RandomBytes(6)));
  jvo_testkit::WriteFile(file, payload);
  const std::string signature = jvo_testkit::RunOk({"openssl", "dgst", "-sha256", "-sign", keyPem, file}).out;
  std::string container = "JVOSIG1" + header + keyId;
  const uint32_t n = static_cast<uint32_t>(signature.size());
  for (int i = 0; i < 4; ++i) container += static_cast<char>((n >> (8 * i)) & 0xFF);
  return container + signature + payload;
}

}  // namespace host_net_test
