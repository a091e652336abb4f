#include "HostFuzzTarget.h"

#include "HostTestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/HostProgram.h"
#include "jvo/host/Receiver.h"

namespace host_fuzz {

namespace {

using JVOFerrowHost::FunctionCaller;
using JVOFerrowHost::HostException;
using JVOFerrowHost::LibraryManager;
using JVOFerrowHost::Receiver;
using host_test::Base64;
using host_test::Frame;
using JVOFerrowHost::HOST_UNKNOWN_ERROR;

const char kStandIn[] = JVO_HOST_FUZZLIB;

// What every input shares: the stand-in, opened once, and where the host writes.
struct Setup {
  int output = -1;
  std::string path;  // PATH as it was: each opening of a library extends it
  void (*reset)() = nullptr;

  Setup() {
    // Library provisioning reaches no server: every download goes to a closed port.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY"})
      setenv(proxy, "http://127.0.0.1:9", 1);
    // An exception list in the environment could let a download bypass the proxy set above.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    // To read what the host answered to an input, name a file in JVO_HOST_FUZZ_OUTPUT.
    const char* answers = std::getenv("JVO_HOST_FUZZ_OUTPUT");
    output = open(answers ? answers : "/dev/null", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const char* current = std::getenv("PATH");
    path = current ? current : "";
    void* library = dlopen(kStandIn, RTLD_NOW | RTLD_LOCAL);
    auto setRoom =
        library ? reinterpret_cast<void (*)(size_t (*)(const void*))>(dlsym(library, "FuzzSetRoom"))
                : nullptr;
    reset = library ? reinterpret_cast<void (*)()>(dlsym(library, "FuzzReset")) : nullptr;
    if (output < 0 || !setRoom || !reset) {
      std::fprintf(stderr, "host fuzz target: no stand-in library %s (%s)\n", kStandIn,
                   library ? "no FuzzSetRoom" : dlerror());
      std::abort();
    }
    setRoom(&FunctionCaller::HostBlockRoom);
  }
};

// The host's standard input for an input (see the header).
std::string Translate(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  // The size is tested first, because an empty input has no first byte to look at.
  if (size > 0 && data[0] == 0) return std::string(p + 1, end);
  std::string input;
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const std::string line(p, eol);
    p = eol < end ? eol + 1 : end;
    size_t digits = 0;
    // Counts the digits after the first character, at most nine, which keeps the id within 32
    // bits. "C12 f" has two and becomes a call with id 12. With ten digits the tenth stands where
    // the space must be, so the line is sent as plain text.
    while (1 + digits < line.size() && digits < 9 && line[1 + digits] >= '0' &&
           line[1 + digits] <= '9')
      ++digits;
    if (line.size() > 1 + digits && line[0] == 'C' && digits > 0 && line[1 + digits] == ' ') {
      input += Frame("{\"id\":" + line.substr(1, digits) + ",\"type\":\"call\",\"content\":\"" +
                     Base64(line.substr(2 + digits)) + "\"}");
    } else {
      input += Frame(line);
    }
  }
  return input;
}

// The host's loop over the input, as its main runs it.
void Run() {
  try {
    FunctionCaller::CreateInstance();
    LibraryManager& manager = FunctionCaller::_instance->GetLibraryManager();
    const std::string path = kStandIn;
    // The folder is the path up to and including its last slash.
    manager.Load("stand", "", path.substr(0, path.rfind('/') + 1), path, 0, 2);
    manager.SetLibraryCalls("stand", "", "FuzzClose");
    Receiver::CreateInstance();
    Receiver::_instance->Start();
  } catch (const HostException& e) {
    Receiver::SendStdoutErrorMessage(e.GetCode(), e.GetErrorStringInBase64());
  } catch (const std::exception&) {
    Receiver::SendStdoutErrorMessage(HOST_UNKNOWN_ERROR, "");
  } catch (...) {
    Receiver::SendStdoutErrorMessage(HOST_UNKNOWN_ERROR, "");
  }
  // Reached after a normal end and after a caught exception alike.
  JVOFerrowHost::Finish(0);
}

}  // namespace

int HostFuzzOne(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::string input = Translate(data, size);
  // A memory file takes the whole input before the host reads, where a pipe could fill up and
  // block. Writing moves the shared offset, hence the seek back to the start.
  const int in = memfd_create("jvo-host-fuzz", MFD_CLOEXEC);
  if (in < 0 || write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      lseek(in, 0, SEEK_SET) != 0) {
    std::perror("host fuzz target: input file");
    std::abort();
  }
  setup.reset();
  Receiver::SetDescriptors(in, setup.output);
  Run();
  // Receiver lets go of the input descriptor before it is closed.
  Receiver::SetDescriptors(0, 1);
  close(in);
  // Without this PATH would grow with every input.
  setenv("PATH", setup.path.c_str(), 1);
  return 0;
}

}  // namespace host_fuzz
