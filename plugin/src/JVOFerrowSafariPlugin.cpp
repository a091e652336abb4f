/*
 * Links a web page to a native host process: page messages go to the host's standard input, and
 * its output returns through a queue that the page empties. The constructor starts the host and a
 * reader thread; the page enters through SendPluginMessage while the reader loops in
 * ReadFromHostSTDOUT. The threads share the queue under m_queueMutex and the host's input under
 * m_writeLock. Failures on both paths go through HandleErrors, which queues an error message and
 * sends the close directive. Destruction sends that directive, reaps the child, joins the reader
 * and closes the pipes.
 */
#include "jvo/plugin/JVOFerrowSafariPlugin.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <json/json.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

#include "jvo/Locations.h"
#include "jvo/plugin/AxException.h"

namespace {

const char kComponentVersion[] = "1.0.0.0";
const char kCloseDirective[] = "{\"type\":\"directive\",\"content\":\"close\"}";
const char kConnectAnswer[] = "{\"type\":\"directive\",\"content\":\"connectExtension\"}";

// One table for the whole process: each control's constructor passes it to SetLoggingFramework
// again.
JVO_LogInterface LOG_INTERFACE;

// The log formats take wide text through %ls, so UTF-8 strings are converted first. The temporary
// lives until the end of the logging statement, which keeps its c_str() valid there.
std::wstring Wide(const std::string& text) { return TUtil::MultiByte2WideChar(text, "UTF-8"); }
std::string Utf8(const std::wstring& text) { return TUtil::WideChar2String(text, false); }

// The host's install folder, ending in "/" (under $JVO_ROOT in tests).
std::string HostFolder() { return jvo::locations::HostFolder() + "/"; }

// Returns false on malformed text. errors, when given, is overwritten in both cases and is left
// empty if the parser had nothing to report.
bool Parse(const std::string& text, Json::Value& root, std::string* errors = nullptr) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string messages;
  const bool ok = reader->parse(text.data(), text.data() + text.size(), &root, &messages);
  if (errors) *errors = messages;
  return ok;
}

std::string Styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

// RFC 6454 4: scheme, host and port (the default port of http and https left out), lower-case.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  // Empty stands for "no usable origin", so a caller must test for it before comparing two
  // results.
  if (scheme == std::string::npos || scheme == 0) return "";
  std::string lower;
  for (char c : url.substr(0, scheme)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  // An authority with user information is refused instead of being cut down to its host.
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if ((lower == "http" && port == "80") || (lower == "https" && port == "443") || port.empty())
      authority.resize(colon);
  }
  return lower + "://" + authority;
}

// A write to a pipe whose reader is gone fails with EPIPE instead of raising SIGPIPE in the
// browser: the signal is blocked for this thread and a pending one taken back.
ssize_t WriteNoSignal(int fd, const void* data, size_t length) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending is not this write's, so it is noted here and left pending
  // below.
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n;
  do {
    n = write(fd, data, length);
  } while (n < 0 && errno == EINTR);
  // The calls that follow can change errno, so the write's own error is kept and put back for the
  // caller.
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    // A zero timeout takes the pending signal without waiting. This has to happen before the old
    // mask returns, or the signal would be delivered at that moment.
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

// Reads up to length bytes; 0 at the end of the data, -1 on failure.
ssize_t ReadSome(int fd, void* data, size_t length) {
  ssize_t n;
  do {
    n = read(fd, data, length);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

const char* JVOFerrowSafariPluginAPI::ExtensionId() { return JVO_PLUGIN_EXTENSION_ID; }

// The script members are registered before the start-up runs, and the start-up runs inside
// HandleErrors. A failure there becomes a queued error that the page can fetch, and the object
// still comes into being.
JVOFerrowSafariPluginAPI::JVOFerrowSafariPluginAPI(const std::shared_ptr<JVOFerrowSafariPlugin>& plugin,
                                                   const std::shared_ptr<FB::BrowserHost>& host,
                                                   const std::string& fsPath)
    : FB::JSAPIAuto(host, "<JSAPI-Auto Javascript Object>"), m_plugin(plugin), m_fsPath(fsPath) {
  registerMethod("SendPluginMessage", [this](const Args& args) {
    SendPluginMessage(args.empty() ? std::string() : args[0].ToString());
    return FB::Variant();
  });
  registerProperty("PluginMessageAvailable", [this] { return FB::Variant(get_messageNumber()); },
                   [](const FB::Variant&) {});
  // Reading this property has an effect: it takes the oldest message off the queue. The empty
  // setters here and above make assignments do nothing.
  registerProperty("GetPluginMessage", [this] { return FB::Variant(get_messageString()); },
                   [](const FB::Variant&) {});
  registerEvent("onPluginMessageReady");

  HandleErrors("CJVOFerrowControl", "standard exception: ", [this] {
    const std::string folder = HostFolder();
    m_hostPath = folder + "JVOFerrowHost";
    TUtil::SetLoggingFramework(&LOG_INTERFACE, folder + "logplugin.txt");
    // Anything that fails before this line finds m_log empty, which is why the error and write
    // paths test it.
    m_log.reset(new jvo::plugin::JVO_LogHelper(L"CJVOFerrowControl"));
    m_log->Info(L"CJVOFerrowControl: start");
    m_componentVersion = kComponentVersion;
    m_extensionId = ExtensionId();
    m_log->InfoFormat(L"CJVOFerrowControl: component version: %ls", Wide(m_componentVersion).c_str());
    m_log->InfoFormat(L"CJVOFerrowControl: component Id: %ls", Wide(m_extensionId).c_str());
    m_log->InfoFormat(L"CJVOFerrowControl: host path: %ls", Wide(m_hostPath).c_str());
    if (pthread_mutex_init(&m_queueMutex, nullptr) != 0)
      AxException::Throw(AX_MUTEX_FAILED, "CJVOFerrowControl: could not create mutex.");
    // Set before the reader starts, since WriteToPage on that thread decides by this flag whether
    // to lock. If the mutex could not be made, the throw above keeps the reader from starting at
    // all.
    m_queueMutexMade = true;
    CreateHostProcess();
    StartReadProcess();
  });
}

// The close directive needs the input pipe still open, so it goes first. The queue mutex is
// destroyed only after EndHost has joined the reader, which may use it until then.
JVOFerrowSafariPluginAPI::~JVOFerrowSafariPluginAPI() {
  FinalRelease();
  EndHost();
  if (m_queueMutexMade) pthread_mutex_destroy(&m_queueMutex);
  if (m_log) m_log->Info(L"~JVOFerrowSafariPluginAPI");
}

// After the close directive: the host's input ends, the host is given a moment to finish and is
// then stopped, the reader sees the end of its output and is joined, the child is reaped.
void JVOFerrowSafariPluginAPI::EndHost() {
  // Without a child there is nothing to signal; kill with 0 or -1 would reach other processes.
  if (m_child > 0) {
    int status = 0;
    pid_t done = 0;
    // Polls up to 100 times at 50 ms, about 5 seconds, before SIGTERM; the second loop gives 40 *
    // 50 ms, about 2 seconds, before SIGKILL. A waitpid error makes done -1, which also ends the
    // waiting.
    for (int i = 0; i < 100 && (done = waitpid(m_child, &status, WNOHANG)) == 0; ++i) usleep(50000);
    if (done == 0) {
      kill(m_child, SIGTERM);
      for (int i = 0; i < 40 && (done = waitpid(m_child, &status, WNOHANG)) == 0; ++i) usleep(50000);
      if (done == 0) {
        kill(m_child, SIGKILL);
        waitpid(m_child, &status, 0);
      }
    }
    m_child = -1;
  }
  // The reader is still using m_Host_OUT[0], so it is joined before the descriptors are closed;
  // otherwise it could read from a number already reused for another file.
  if (m_readerStarted) pthread_join(m_reader, nullptr);
  m_readerStarted = false;
  // Taken so that no write is under way while the descriptors close. The -1 left behind makes a
  // later WriteToHostSTDIN fail with EBADF.
  pthread_mutex_lock(&m_writeLock);
  for (int* fd : {&m_Host_IN[1], &m_Host_OUT[0], &m_Host_IN[0], &m_Host_OUT[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  pthread_mutex_unlock(&m_writeLock);
}

// The script object holds the plug-in weakly, so it does not keep it alive; once the plug-in is
// gone, the caller gets a script error.
std::shared_ptr<JVOFerrowSafariPlugin> JVOFerrowSafariPluginAPI::getPlugin() const {
  std::shared_ptr<JVOFerrowSafariPlugin> plugin = m_plugin.lock();
  if (!plugin) throw FB::script_error("The plugin is invalid");
  return plugin;
}

// Runs body at once and lets none of its exceptions out, which matters on the reader thread, where
// an escaping one would end the browser process. AxException texts reach the page in Base64, other
// standard exceptions as plain text behind standardPrefix. Every failure ends with the close
// directive to the host.
template <class Body>
void JVOFerrowSafariPluginAPI::HandleErrors(const char* place, const char* standardPrefix, Body body) {
  try {
    body();
    return;
  } catch (const AxException& e) {
    WriteErrorMessageToPage(e.GetCode(), e.GetErrorStringInBase64());
  } catch (const std::exception& e) {
    WriteErrorMessageToPage(AX_OTHER_FAILURE, std::string(standardPrefix) + e.what());
  } catch (...) {
    const AxException e(AX_OTHER_FAILURE, nullptr);
    WriteErrorMessageToPage(e.GetCode(), e.GetErrorStringInBase64());
  }
  if (m_log) m_log->InfoFormat(L"%ls: error message send. Finishing the loop.", Wide(place).c_str());
  FinalRelease();
}

void JVOFerrowSafariPluginAPI::CreateHostProcess() {
  // O_CLOEXEC keeps these descriptors out of the started program; the duplicates made by dup2 do
  // not carry the flag. Otherwise the host would hold a write end of its own input and never see
  // it end.
  if (pipe2(m_Host_IN, O_CLOEXEC) != 0) AxException::Throw(AX_PIPE_FAILED, "CreateHostProcess: m_Host_IN CreatePipe.");
  if (pipe2(m_Host_OUT, O_CLOEXEC) != 0)
    AxException::Throw(AX_PIPE_FAILED, "CreateHostProcess: m_Host_OUT CreatePipe.");
  m_log->Debug(L"CreateHostProcess: forking process");
  // The path and argument array are made before fork, because allocating memory in the child of a
  // threaded process could deadlock.
  const std::string path = m_hostPath;
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  const pid_t child = fork();
  if (child < 0) AxException::Throw(AX_PIPE_FAILED, "CreateHostProcess: forking process.");
  if (child == 0) {
    // Only async-signal-safe calls until exec.
    if (dup2(m_Host_IN[0], STDIN_FILENO) < 0 || dup2(m_Host_OUT[1], STDOUT_FILENO) < 0) _exit(127);
    execv(path.c_str(), argv);
    // Reached only if execv failed. _exit skips the browser's exit handlers and buffered output,
    // which the child has as copies; its end of the output pipe closes, so the reader sees the end
    // of the data.
    _exit(127);
  }
  m_child = child;
  // The parent gives up the child's ends. Were it to keep the output's write end, the reader would
  // never get end of data after the host exits. The -1 keeps EndHost from closing the numbers
  // twice.
  close(m_Host_IN[0]);
  m_Host_IN[0] = -1;
  close(m_Host_OUT[1]);
  m_Host_OUT[1] = -1;
}

void JVOFerrowSafariPluginAPI::StartReadProcess() {
  const int error = pthread_create(&m_reader, nullptr, &JVOFerrowSafariPluginAPI::RunReadInThread, this);
  if (error != 0) {
    m_log->ErrorFormat(L"StartReadProcess: unable to create thread. Error: %i", error);
    return;
  }
  // Set only when a thread exists, because EndHost joins on this flag.
  m_readerStarted = true;
}

// pthread_create takes a plain function, so the object travels as the raw pointer. It stays valid
// because the destructor joins this thread before the members go.
void* JVOFerrowSafariPluginAPI::RunReadInThread(void* self) {
  static_cast<JVOFerrowSafariPluginAPI*>(self)->ReadFromHostSTDOUT();
  return nullptr;
}

void JVOFerrowSafariPluginAPI::ReadFromHostSTDOUT() {
  HandleErrors("ReadFromHostSTDOUT", "standart exception: ", [this] {
    m_log->Debug(L"ReadFromHostSTDOUT: start");
    // No statement leaves this loop: it ends only by an exception, which HandleErrors turns into a
    // message for the page.
    for (;;) {
      m_log->Debug(L"ReadFromHostSTDOUT: reading message length");
      unsigned char lengthBytes[4];
      size_t got = 0;
      // A pipe may deliver fewer bytes than asked for, so the four length bytes are gathered over
      // as many reads as needed.
      while (got < sizeof lengthBytes) {
        const ssize_t n = ReadSome(m_Host_OUT[0], lengthBytes + got, sizeof lengthBytes - got);
        if (n < 0)
          AxException::Throw(AX_HOST_IO_FAILED,
                             "ReadFromHostSTDOUT: could not fetch message length. Error number: " + std::to_string(n));
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      // The host's output ended: length 0. Ended inside the length: a cut frame.
      if (got != 0 && got != sizeof lengthBytes)
        AxException::Throw(AX_HOST_IO_FAILED, "ReadFromHostSTDOUT: host output ended inside a frame.");
      uint32_t length = 0;
      // The length is in the machine's own byte order, as WriteToHostSTDIN writes it. At the end
      // of the output it stays 0; the message is then empty, CheckDirective throws on it, and the
      // loop is over.
      if (got) std::memcpy(&length, lengthBytes, sizeof length);
      m_log->InfoFormat(L"ReadFromHostSTDOUT: reading message of length: %u", length);
      std::string message;
      int32_t due = static_cast<int32_t>(length);  // a negative length reads nothing
      char piece[1000];
      // Large pieces are read only while at least 1000 bytes are due, so no read can run into the
      // next frame. With full reads, 2500 bytes take two of 1000 and then 500 single ones; a short
      // read of 600 leaves 1900 due.
      while (due >= 1000) {
        const ssize_t n = ReadSome(m_Host_OUT[0], piece, 1000);
        if (n < 0)
          AxException::Throw(
              AX_HOST_IO_FAILED,
              "ReadFromHostSTDOUT: could not read 1000 bytes host output. Error number: " + std::to_string(n));
        if (n == 0) AxException::Throw(AX_HOST_IO_FAILED, "ReadFromHostSTDOUT: host output ended inside a frame.");
        message.append(piece, static_cast<size_t>(n));
        due -= static_cast<int32_t>(n);
      }
      while (due > 0) {
        const ssize_t n = ReadSome(m_Host_OUT[0], piece, 1);
        if (n < 0)
          AxException::Throw(
              AX_HOST_IO_FAILED,
              "ReadFromHostSTDOUT: could not read 1 byte host output. Error number: " + std::to_string(n));
        if (n == 0) AxException::Throw(AX_HOST_IO_FAILED, "ReadFromHostSTDOUT: host output ended inside a frame.");
        message.append(piece, 1);
        --due;
      }
      m_log->Info(L"ReadFromHostSTDOUT: Reading finished.");
      m_log->DebugFormat(L"ReadFromHostSTDOUT: message read: '%ls'", Wide(Loggable(message)).c_str());

      std::string content;
      if (!CheckDirective(message, content)) {
        m_log->Debug(L"ReadFromHostSTDOUT: message is not directive.");
      } else if (content == "extensionID") {
        m_log->Info(L"ReadFromHostSTDOUT: message is 'extensionID' directive.");
        // The host's question is answered on this thread, and the continue keeps it from the page.
        // Other directives, the two upgrade ones included, are passed on below.
        WriteToHostSTDIN("{\"type\":\"directive\",\"content\":{\"extensionID\":" +
                         Json::valueToQuotedString(m_extensionId.c_str()) + "}}");
        continue;
      } else if (content == "upgrading") {
        m_log->Info(L"ReadFromHostSTDOUT: message is 'upgrading' directive. No need to close the Ax component.");
      } else if (content == "upgradingAx") {
        m_log->Info(L"ReadFromHostSTDOUT: message is 'upgradingAx' directive. Need to close component after "
                    L"resending the directive to the page.");
      }
      WriteToPage(message);
    }
  });
}

// Sends one frame: a four-byte length, then the text. The close directive has 38 characters and so
// makes a frame of 42 bytes. A failure is logged and not thrown, which lets error handlers and the
// destructor call this through FinalRelease.
void JVOFerrowSafariPluginAPI::WriteToHostSTDIN(const std::string& message) const {
  if (m_log) m_log->DebugFormat(L"WriteToHostSTDIN: sending message: '%ls'", Wide(Loggable(message)).c_str());
  std::string frame(4, '\0');
  const uint32_t length = static_cast<uint32_t>(message.size());
  std::memcpy(&frame[0], &length, sizeof length);
  frame += message;
  // Held for the whole frame, since the page's thread and the reader both write here and a partial
  // write must not be followed by bytes of another frame.
  pthread_mutex_lock(&m_writeLock);
  size_t written = 0;
  int error = 0;
  while (written < frame.size()) {
    const ssize_t n = m_Host_IN[1] >= 0 ? WriteNoSignal(m_Host_IN[1], frame.data() + written, frame.size() - written)
                                        : (errno = EBADF, -1);
    if (n <= 0) {
      // errno has no meaning after a write of zero bytes, so EIO stands in and the loop does not
      // spin.
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(n);
  }
  pthread_mutex_unlock(&m_writeLock);
  if (error && m_log) m_log->ErrorFormat(L"WriteToHostSTDIN: could not write to file. Error %i", error);
}

void JVOFerrowSafariPluginAPI::WriteToPage(const std::string& message) {
  if (m_queueMutexMade) pthread_mutex_lock(&m_queueMutex);
  // The message is queued before the event is fired, so a handler finds it there. The lock is
  // released first, because reading the queue takes it again.
  m_queue.push_back(message);
  if (m_queueMutexMade) pthread_mutex_unlock(&m_queueMutex);
  fire_PluginMessageReady();
}

void JVOFerrowSafariPluginAPI::WriteErrorMessageToPage(int code, const std::string& text) {
  // Quoting escapes quotes, backslashes and line breaks in the text, which keeps the hand-built
  // JSON well formed.
  WriteToPage("{\"type\":\"error\",\"number\":" + std::to_string(code) +
              ",\"content\":" + Json::valueToQuotedString(text.c_str()) + "}");
}

// The count is a snapshot: the reader may add a message right after it is taken.
int JVOFerrowSafariPluginAPI::get_messageNumber() {
  if (m_queueMutexMade) pthread_mutex_lock(&m_queueMutex);
  const int count = static_cast<int>(m_queue.size());
  if (m_queueMutexMade) pthread_mutex_unlock(&m_queueMutex);
  if (m_log) m_log->InfoFormat(L"get_messageNumber: %i messages available", count);
  return count;
}

std::string JVOFerrowSafariPluginAPI::get_messageString() {
  std::string message;
  if (m_queueMutexMade) pthread_mutex_lock(&m_queueMutex);
  // The count is taken before the removal, so with three messages queued the log says 3 and two
  // remain. An empty queue gives empty text and no log line.
  const int count = static_cast<int>(m_queue.size());
  if (count) {
    message = m_queue.front();
    m_queue.pop_front();
  }
  if (m_queueMutexMade) pthread_mutex_unlock(&m_queueMutex);
  if (count && m_log) m_log->InfoFormat(L"get_messageString: %i messages available", count);
  return message;
}

// Non-directives go to the host unchanged. Two directives are answered here without the host, and
// one with purpose "cookie" is completed by FillCookies. Any other is an error, and like every
// failure in this body it also sends the host the close directive.
void JVOFerrowSafariPluginAPI::SendPluginMessage(const std::string& message) {
  if (message.empty()) {
    if (m_log) m_log->Warning(L"SendMessage: zero message length");
    return;
  }
  HandleErrors("SendMessage", "standard exception: ", [&] {
    if (m_log) m_log->DebugFormat(L"SendMessage: received message from page: '%ls'", Wide(Loggable(message)).c_str());
    std::string content;
    if (!CheckDirective(message, content)) {
      WriteToHostSTDIN(message);
    } else if (content == "connectExtension") {
      WriteToPage(kConnectAnswer);
    } else if (content == "extensionVersion") {
      WriteToPage("{\"type\":\"directive\",\"content\":{\"extensionVersion\":" +
                  Json::valueToQuotedString(m_componentVersion.c_str()) + "}}");
    } else if (!CheckPurposeCookie(message)) {
      AxException::Throw(AX_HOST_IO_FAILED, "SendMessage: unknown directive.");
    } else {
      FillCookies(message);
    }
  });
}

// Returns true and fills content for a directive, false for any other type; content is untouched
// on false. Text that is not JSON, or has no type, throws instead. The reader depends on that to
// stop at an empty message.
bool JVOFerrowSafariPluginAPI::CheckDirective(const std::string& message, std::string& content) const {
  m_log->Debug(L"CheckDirective: start");
  Json::Value root;
  if (!Parse(message, root)) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "unable to parse message from the page");
  m_log->Debug(L"CheckDirective: parsed");
  if (root.isNull()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "CheckDirective: root == NULL.");
  if (root.empty()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "CheckDirective: root empty");
  m_log->Debug(L"CheckDirective: root not NULL nor empty");
  // A JSON array or number has no members, so it is given an empty type here and refused below.
  const std::string type = root.isObject() ? root.get("type", "").asString() : std::string();
  m_log->Debug(L"CheckDirective: type received");
  if (type.empty()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "CheckDirective: type is empty");
  if (type != "directive") {
    m_log->Info(L"CheckDirective: it is not directive");
    return false;
  }
  // A missing content reads as empty text. An object or array cannot be turned into a string, so
  // JsonCpp throws and HandleErrors reports AX_OTHER_FAILURE.
  content = root.get("content", "").asString();
  m_log->Info(L"CheckDirective: its directive");
  return true;
}

// Called after CheckDirective has accepted the same text, so the root is known to be an object and
// get may be used on it.
bool JVOFerrowSafariPluginAPI::CheckPurposeCookie(const std::string& message) const {
  m_log->Debug(L"CheckPurposeCookie: start");
  Json::Value root;
  if (!Parse(message, root)) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "unable to parse message from the page");
  m_log->Debug(L"CheckPurposeCookie: parsed");
  if (root.isNull()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "CheckPurposeCookie: root == NULL");
  if (root.empty()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "CheckPurposeCookie: root empty");
  m_log->Debug(L"CheckPurposeCookie: root not NULL nor empty");
  const std::string purpose = root.get("purpose", "").asString();
  m_log->Debug(L"CheckCookieMessage: purpose recieved");
  if (purpose == "cookie") {
    m_log->Info(L"CheckPurposeCookie: purpose is cookie");
    return true;
  }
  m_log->Info(L"CheckPurposeCookie: purpose is not cookie");
  return false;
}

// Opens three layers: the message, the Base64 JSON in its content, and the JSON text in the first
// entry of inParamsVal, which lists the cookies wanted. That entry is replaced by the cookie
// values, and the layers are closed again from the inside out.
void JVOFerrowSafariPluginAPI::FillCookies(const std::string& message) {
  Json::Value root;
  if (!Parse(message, root)) AxException::Throw(AX_JSON_PARSE_FAILED, "unable to parse JSON message");
  if (root.isNull()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "messageRoot == NULL");
  if (root.empty()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "messageRoot empty");
  m_log->Debug(L"messageRoot not NULL nor empty");

  const std::string content = TUtil::Base64Decode(root.get("content", "").asString());
  Json::Value call;
  std::string errors;
  if (!Parse(content, call, &errors)) {
    m_log->ErrorFormat(L"PARSING ERRORS: %ls", Wide(errors).c_str());
    AxException::Throw(AX_JSON_PARSE_FAILED, "unable to parse message content");
  }
  if (call.isNull()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "contentRoot == NULL");
  if (call.empty()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "contentRoot empty");
  m_log->Debug(L"contentRoot not NULL nor empty");

  // A reference into call, so the assignment further down changes the document that is encoded
  // again. Missing members are created as null, whose text is empty and fails to parse.
  Json::Value& parameters = call["function"]["inParamsVal"];
  const std::string requestText = parameters[0].asString();
  m_log->DebugFormat(L"inParamsValStr: %ls", Wide(requestText).c_str());
  Json::Value requests;
  if (!Parse(requestText, requests)) AxException::Throw(AX_JSON_PARSE_FAILED, "could not parse inParamsValStr");
  if (requests.isNull()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "inParamsVal == NULL");
  if (requests.empty()) AxException::Throw(AX_BAD_DIRECTIVE_FORMAT, "inParamsVal empty");
  m_log->Debug(L"inParamsVal not NULL nor empty");

  std::string joined;
  for (Json::Value::ArrayIndex i = 0; i < requests.size(); ++i) {
    const std::wstring url = Wide(requests[i].get("url", "").asString());
    const std::wstring name = Wide(requests[i].get("name", "").asString());
    m_log->DebugFormat(L"Retrieving cookie for url: %ls, name: %ls", url.c_str(), name.c_str());
    std::wstring value;
    // One cookie that cannot be had fails the whole message; the host gets no partial list.
    if (!GetCookieData(url, name, value)) AxException::Throw(AX_COOKIE_FAILED, "unable to retrieve cookie");
    // Only the values are joined, in request order and without their names: "x" and "y" give "x;
    // y".
    if (i) joined += "; ";
    joined += Utf8(value);
  }
  parameters[0] = joined;

  const std::string styled = Styled(call);
  root["content"] = TUtil::Base64Encode(reinterpret_cast<const unsigned char*>(styled.data()),
                                        static_cast<unsigned int>(styled.size()));
  // The host receives an ordinary call instead of the directive. The type also makes Loggable
  // leave out the content, so the cookie values stay out of the log.
  root["type"] = "call";
  WriteToHostSTDIN(Styled(root));
}

bool JVOFerrowSafariPluginAPI::GetCookieData(const std::wstring& url, const std::wstring& name,
                                             std::wstring& value) const {
  const std::string narrowUrl = Utf8(url);
  std::string cookie;
  // Only the page's own origin: a page must not read another site's cookies.
  const std::string origin = OriginOf(narrowUrl);
  // Both sides pass through OriginOf, so letter case or a spelled-out default port makes no
  // difference. The emptiness test is needed because two unusable addresses would otherwise
  // compare equal.
  const bool sameOrigin = !origin.empty() && origin == OriginOf(GetHost().DocumentOrigin());
  // The origin is tested first, so for a foreign address the browser is not asked for cookies at
  // all. The log lines name the address and the cookie but not its value.
  if (!sameOrigin || !Cookies::GetCookie(GetHost(), narrowUrl, Utf8(name), cookie)) {
    m_log->ErrorFormat(L"GetCookieData: Failed to retrieve data for: %ls, %ls", url.c_str(), name.c_str());
    return false;
  }
  value = Wide(cookie);
  m_log->DebugFormat(L"GetCookieData: Cookie data retrieved for: %ls, %ls", url.c_str(), name.c_str());
  return true;
}

// Only sends the directive; stopping the process is left to EndHost. It can go out more than once,
// after an error and again on destruction.
void JVOFerrowSafariPluginAPI::FinalRelease() const {
  if (m_log) m_log->Debug(L"FinalRelease: start, sending close directive to the host.");
  WriteToHostSTDIN(kCloseDirective);
}

// Shortens calls and responses for the log and returns other text unchanged, malformed JSON
// included. A call with content "QUJD" is logged as {"type":"call"} (content of 4 characters).
std::string JVOFerrowSafariPluginAPI::Loggable(const std::string& message) {
  Json::Value root;
  if (!Parse(message, root) || !root.isObject() || !root.isMember("content")) return message;
  const Json::Value& type = root["type"];
  if (!type.isString() || (type.asString() != "call" && type.asString() != "response")) return message;
  const Json::Value& content = root["content"];
  // Measured before removeMember, which destroys the value that content refers to.
  const size_t length = content.isString() ? content.asString().size() : 0;
  root.removeMember("content");
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  return Json::writeString(compact, root) + " (content of " + std::to_string(length) + " characters)";
}

// The script object is let go first; if this was the last reference, its destructor stops the host
// process before the kept browser references are given back.
JVOFerrowSafariPlugin::~JVOFerrowSafariPlugin() {
  m_rootJSAPI.reset();
  if (m_host) m_host->freeRetainedObjects();
}

std::shared_ptr<FB::JSAPIAuto> JVOFerrowSafariPlugin::createJSAPI() {
  // shared_from_this raises bad_weak_ptr when the plug-in's own reference has expired.
  return std::make_shared<JVOFerrowSafariPluginAPI>(
      std::static_pointer_cast<JVOFerrowSafariPlugin>(shared_from_this()), m_host, m_filesystemPath);
}

// The MIME type is ignored: getMIMEDescription offers a single one.
std::shared_ptr<FB::PluginCore> PluginFactory::createPlugin(const std::string&) {
  return std::make_shared<JVOFerrowSafariPlugin>();
}

std::shared_ptr<FB::FactoryBase> getFactoryInstance() {
  // Made on the first call and shared by all later ones; C++ runs this initialisation once even if
  // threads race for it.
  static const std::shared_ptr<FB::FactoryBase> factory = std::make_shared<PluginFactory>();
  return factory;
}

const char* getPluginName() { return "JVO Ferrow Safari Plugin_x86_64"; }
const char* getPluginDescription() { return "Component for calling native PKI libraries"; }
// The fields are type, file extensions and description, separated by colons; the empty middle one
// claims no file extension.
const char* getMIMEDescription() { return "application/x-jvoferrow::Component for calling native PKI libraries;"; }
