#include "NetTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>

#include "jvo/OpenSSL.h"
#include "jvo/host/HostLog.h"
#include "jvo_testkit/RecordingLog.h"

namespace host_net_test {

namespace {

// The user's data and state homes of the test program (the library store of its own calls).
jvo_testkit::TempDir g_homes("jvo-hostnet-home");

// Before the first logger of a test is made.
bool InstallLog() {
  setenv("XDG_DATA_HOME", (g_homes / "data").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_homes / "state").c_str(), 1);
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

