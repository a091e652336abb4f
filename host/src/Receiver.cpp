#include "jvo/host/Receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/JsonMessage.h"
#include "jvo/host/TUtil.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

// Standard input and output, unless SetDescriptors named others.
int g_input = 0;
int g_output = 1;

// Set by SIGTERM (a browser ending its host): the loop ends as after "close".
volatile sig_atomic_t g_endRequested = 0;
// A byte written to the second descriptor wakes a read waiting on the first.
int g_wake[2] = {-1, -1};

void OnEndSignal(int) {
  g_endRequested = 1;
  const int saved = errno;
  if (g_wake[1] >= 0) {
    const ssize_t written = write(g_wake[1], "", 1);
    (void)written;
  }
  errno = saved;
}

// Waits until fd can be read or the end is asked for; false for the end.
bool WaitForInput(int fd) {
  if (g_wake[0] < 0) return true;
  for (;;) {
    if (g_endRequested) return false;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (g_endRequested) return false;
    // Readable, at its end or broken: read() tells which.
    if (ready < 0 || fds[0].revents != 0) return true;
  }
}

std::wstring ReceiverWide(const std::string& text) { return TUtil::MultiByte2WideChar(text, "UTF-8"); }

// Reads up to n bytes; fewer only when the input ends or the end is asked for.
size_t ReadFully(int fd, char* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (!WaitForInput(fd)) break;
    ssize_t r = read(fd, buffer + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// Writes the pieces one after the other.
bool WriteFully(int fd, struct iovec* parts, int count) {
  while (count > 0) {
    ssize_t w = writev(fd, parts, count);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    size_t left = static_cast<size_t>(w);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

void WriteParts(struct iovec* parts, int count) {
  if (!WriteFully(g_output, parts, count))
    HostException::Throw(HOST_INTERNAL_ERROR, std::string("SendStdoutMessage(): unable to write to the "
                                                          "standard output: ") +
                                                  std::strerror(errno));
}

// Bytes that already form whole frames.
void WriteBytes(const char* data, size_t size) {
  struct iovec part = {const_cast<char*>(data), size};
  WriteParts(&part, 1);
}

// One frame of a text: its length, then the text, which is not copied.
void WriteFrame(const std::string& text) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  char header[4];
  std::memcpy(header, &length, sizeof(header));
  struct iovec parts[2] = {{header, sizeof(header)}, {const_cast<char*>(text.data()), text.size()}};
  WriteParts(parts, 2);
}

// A decimal integer as JSON writes it.
bool IsDecimalInteger(const std::string& text) {
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  if (text[i] == '0') return text.size() == i + 1;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The parts of a response chunk around its content.
std::string ResponseHead(const std::string& id, size_t chunks, size_t number) {
  const std::string idText = IsDecimalInteger(id) ? id : Json::valueToQuotedString(id.c_str());
  return "{\"id\":" + idText + ",\"type\":\"response\",\"length\":" + std::to_string(chunks) +
         ",\"number\":" + std::to_string(number) + ",\"content\":\"";
}
const char kResponseTail[] = "\"}";
const size_t kResponseTailLength = sizeof kResponseTail - 1;

void Log(const wchar_t* format, const std::string& text) {
  JVO_LogHelper log(L"Receiver");
  log.DebugFormat(format, ReceiverWide(text).c_str());
}

}  // namespace

Receiver* Receiver::_instance = nullptr;

void Receiver::SetDescriptors(int input, int output) {
  g_input = input;
  g_output = output;
}

void Receiver::EndOnSignal() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  // Calls in progress (a library waiting for its PIN window) go on; the loop ends after them.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

void Receiver::CreateInstance(const std::string& browserCaller) {
  if (!_instance) _instance = new Receiver(browserCaller);
}

void Receiver::DestroyInstance() {
  delete _instance;
  _instance = nullptr;
}

Receiver::Receiver(const std::string& browserCaller)
    : m_log(L"Receiver"),
      m_extensionId(browserCaller),
      m_browserCaller(browserCaller),
      m_loop(true) {
  if (!browserCaller.empty())
    m_log.InfoFormat(L"Receiver(): the browser named the caller: %ls", ReceiverWide(browserCaller).c_str());
}

Receiver::~Receiver() {}

std::string Receiver::CallerFromCommandLine(int argc, char** argv) {
  const std::string origin = "chrome-extension://";
  if (argc >= 2 && argv[1] && std::strncmp(argv[1], origin.c_str(), origin.size()) == 0) {
    std::string id = argv[1] + origin.size();
    while (!id.empty() && id.back() == '/') id.pop_back();
    return id;
  }
  // Firefox: the manifest's path, then the add-on's id.
  if (argc >= 3 && argv[1] && argv[2]) {
    const std::string manifest = argv[1];
    if (manifest.size() > 5 && manifest.compare(manifest.size() - 5, 5, ".json") == 0)
      return argv[2];
  }
  return std::string();
}

bool Receiver::ReadStdinMessage(std::string& text) {
  text.clear();
  uint32_t length = 0;
  char header[4];
  const size_t got = ReadFully(g_input, header, sizeof(header));
  if (got == sizeof(header)) {
    std::memcpy(&length, header, sizeof(length));
  } else if (g_endRequested || (got == 0 && m_messages > 0)) {
    // Asked to end, or the caller closed the input after its last message: the session is over.
    return false;
  }
  m_log.InfoFormat(L"ReadStdinMessage(): message length %i. Reading the message.",
                   static_cast<int>(length));
  if (length == 0) HostException::Throw(HOST_STDIN_READ_FAILED, "zero message length. Returning false.");
  if (length > kMaxFrameLength)
    HostException::Throw(HOST_STDIN_READ_FAILED, "message length " + std::to_string(length) +
                                                     " is above the limit of " + std::to_string(kMaxFrameLength) +
                                                     " bytes");
  char first = 0;
  if (ReadFully(g_input, &first, 1) != 1) {
    if (g_endRequested) return false;
    HostException::Throw(HOST_STDIN_READ_FAILED, "the input ended inside the message");
  }
  if (first != '{') HostException::Throw(HOST_STDIN_READ_FAILED, "First character of the message is not '{'");
  text.resize(length);
  text[0] = first;
  if (ReadFully(g_input, &text[1], length - 1) != length - 1) {
    if (g_endRequested) return false;
    HostException::Throw(HOST_STDIN_READ_FAILED, "the input ended inside the message");
  }
  ++m_messages;
  m_log.InfoFormat(L"ReadStdinMessage(): message of %u bytes read .", length);
  return true;
}

void Receiver::SendStdoutMessage(const std::string& text) {
  if (text.size() > kMaxMessageLength)
    HostException::Throw(HOST_INTERNAL_ERROR, "SendStdoutMessage(): a message of " + std::to_string(text.size()) +
                                                  " bytes is above the limit of " + std::to_string(kMaxMessageLength) +
                                                  " bytes");
  Log(L"SendStdoutMessage(): sending messages of size: %ls", std::to_string(text.size()));
  Log(L"SendStdoutMessage(): sending messages: '%ls'", text);
  WriteFrame(text);
}

std::string Receiver::ErrorMessage(int code, const std::string& base64) {
  return "{\"type\":\"error\",\"number\":" + std::to_string(code) + ",\"content\":\"" + base64 + "\"}";
}

void Receiver::SendStdoutErrorMessage(int code, const std::string& base64) {
  SendStdoutMessage(ErrorMessage(code, base64));
}

void Receiver::SendStdoutExtensionIDQuery() {
  SendStdoutMessage("{\"type\":\"directive\",\"content\":\"extensionID\"}");
}

std::string Receiver::WrapResponse(const std::string& id, size_t chunks, size_t number,
                                   const std::string& piece) {
  return ResponseHead(id, chunks, number) + piece + kResponseTail;
}

void Receiver::Start() {
  m_log.Debug(L"Start(): entered");
  int iteration = 0;
  while (m_loop) {
    m_log.DebugFormat(L"Start(): started iteration number %i", ++iteration);
    JsonMessage envelope;
    std::string content;
    {
      std::string text;
      if (!ReadStdinMessage(text)) {
        LogSessionEnd();
        break;
      }
      content = envelope.Parse(text);
    }
    const std::string& type = envelope.GetType();
    // Calls carry cookies and whatever a page passes: their content is logged by length only.
    m_log.InfoFormat(L"Start(): '%ls' message, id '%ls', number %i, length %i, content of %i "
                     L"characters",
                     ReceiverWide(type).c_str(), ReceiverWide(envelope.GetId()).c_str(), envelope.GetNumber(),
                     envelope.GetLength(), static_cast<int>(content.size()));
    if (type == "directive") {
      ProcessDirective(envelope, content);
    } else if (type == "confirm") {
      ProcessConfirm(envelope);
    } else if (type == "call") {
      ProcessCall(envelope, content);
    } else {
      HostException::Throw(HOST_UNKNOWN_MESSAGE_TYPE, "Start(): detected message type: " + EchoText(type));
    }
    // Asked to end while the message was handled: its reply is out, nothing more is read.
    if (g_endRequested) {
      LogSessionEnd();
      break;
    }
  }
  m_log.Debug(L"Start(): finished");
}

void Receiver::ProcessCall(const JsonMessage& envelope, const std::string& content) {
  // Every chunk of the reply repeats the id: a chunk must stay within the browser's limit.
  if (envelope.GetId().size() > kMaxIdLength)
    HostException::Throw(HOST_JSON_PARSE_FAILED, "ProcessCall(): the id of the call has " +
                                                     std::to_string(envelope.GetId().size()) + " bytes, more than " +
                                                     std::to_string(kMaxIdLength));
  JsonMessage request;
  request.ParseCall(TUtil::Base64Decode(content));
  m_log.Debug(L"ProcessCall(): calling function specified in JSON");
  ReplyQueue queue;
  {
    JsonMessage response;
    FunctionCaller::_instance->CallFunctionCInvoke(request, response);
    // The compact document in pieces: a large result stays where the function left it, and
    // each chunk is encoded from there when it is sent.
    queue.document = std::make_shared<const JsonMessage::Pieces>(response.DumpPieces());
  }
  const size_t base64 = (queue.document->Size() + 2) / 3 * 4;
  queue.chunks = std::max<size_t>(1, (base64 + kChunkSize - 1) / kChunkSize);
  ReplyQueue& stored = m_queues[envelope.GetId()] = queue;
  m_log.InfoFormat(L"ProcessCall(): sending messages in queue. Length of queue: %d",
                   static_cast<int>(stored.chunks));
  SendFront(envelope.GetId(), stored);
}

void Receiver::SendFront(const std::string& id, const ReplyQueue& queue) {
  // The frame of WrapResponse, made in the one frame buffer: length, head, the chunk's Base64
  // encoded there from the document's pieces, tail. A chunk of 999500 characters is 749625 bytes
  // of the document, a whole number of 3-byte groups, so only the last chunk has padding.
  static_assert(kChunkSize % 4 == 0, "chunks of whole Base64 groups");
  const size_t bytesPerChunk = kChunkSize / 4 * 3;
  const size_t offset = (queue.front - 1) * bytesPerChunk;
  const size_t length = std::min(bytesPerChunk, queue.document->Size() - offset);
  const std::string head = ResponseHead(id, queue.chunks, queue.front);
  const size_t characters = (length + 2) / 3 * 4;
  const size_t text = head.size() + characters + kResponseTailLength;
  const size_t frame = sizeof(uint32_t) + text;
  if (m_frameCapacity < frame + 1) {  // the encoder writes a NUL behind the Base64
    m_frame.reset(new char[frame + 1]);
    m_frameCapacity = frame + 1;
  }
  char* at = m_frame.get();
  const uint32_t textLength = static_cast<uint32_t>(text);
  std::memcpy(at, &textLength, sizeof textLength);
  at += sizeof textLength;
  std::memcpy(at, head.data(), head.size());
  at += head.size();
  at += queue.document->EncodeBase64(offset, length, at);
  std::memcpy(at, kResponseTail, kResponseTailLength);
  Log(L"SendStdoutMessage(): sending messages of size: %ls", std::to_string(text));
  // Replies are logged by their length only.
  Log(L"SendStdoutMessage(): sending messages: '%ls'",
      head + "<" + std::to_string(characters) + " characters>" + kResponseTail);
  WriteBytes(m_frame.get(), frame);
}

void Receiver::LogSessionEnd() const {
  m_log.InfoFormat(g_endRequested ? L"Start(): asked to end after %i messages. Finishing."
                                  : L"Start(): the input ended after %i messages. Finishing.",
                   m_messages);
}

bool Receiver::IsExpectedConfirm(const JsonMessage& confirm, const ReplyQueue& queue) const {
  const bool expected =
      confirm.GetNumber() >= 0 && static_cast<size_t>(confirm.GetNumber()) == queue.front;
  if (!expected) m_log.Warning(L"IsExpectedConfirm(): unexpected confirm message");
  return expected;
}

void Receiver::ProcessConfirm(const JsonMessage& envelope) {
  m_log.DebugFormat(L"ProcessConfirm(): received confirm %i/%i for message: %ls",
                    envelope.GetNumber(), envelope.GetLength(), ReceiverWide(envelope.GetId()).c_str());
  auto it = m_queues.find(envelope.GetId());
  if (it == m_queues.end() || envelope.GetLength() < envelope.GetNumber())
    HostException::Throw(HOST_UNEXPECTED_CONFIRM, "unexpected confirm message");
  ReplyQueue& queue = it->second;
  if (!IsExpectedConfirm(envelope, queue)) {
    m_log.Warning(L"ProcessConfirm(): unexpected confirmation. Sending front chunk from queue again");
    SendFront(it->first, queue);
    return;
  }
  if (++queue.front <= queue.chunks) {
    m_log.Debug(L"ProcessConfirm(): sending next chunk");
    SendFront(it->first, queue);
  } else {
    m_queues.erase(it);
    m_log.Debug(L"ProcessConfirm(): all responses were confirmed, deleting queue of chunks");
  }
}

void Receiver::ProcessDirective(const JsonMessage& envelope, const std::string& content) {
  if (content == "close") {
    m_log.Info(L"ProcessDirective(): closing formula detected. Breaking the loop.");
    m_loop = false;
    return;
  }
  // Content that is no text was parsed with the envelope; a text is parsed here.
  static constexpr char kContent[] = "content";
  const Json::Value& document = envelope.GetDocument();
  const Json::Value* given =
      document.isObject() ? document.find(kContent, kContent + sizeof kContent - 1) : nullptr;
  Json::Value parsed;
  if (!given || given->isString()) {
    JsonMessage::ParseText(content, parsed);
    given = &parsed;
  }
  const Json::Value& directive = *given;
  static constexpr char kExtensionId[] = "extensionID";
  const Json::Value* member =
      directive.isObject() ? directive.find(kExtensionId, kExtensionId + sizeof kExtensionId - 1) : nullptr;
  const std::string id = member ? member->asString() : std::string();
  if (id.empty()) {
    m_log.WarningFormat(L"ProcessDirective(): unknown directive received: %ls",
                        ReceiverWide(content).c_str());
    return;
  }
  if (!m_browserCaller.empty() && id != m_browserCaller) {
    m_log.WarningFormat(L"ProcessDirective(): extension ID %ls ignored: the browser named the "
                        L"caller %ls",
                        ReceiverWide(id).c_str(), ReceiverWide(m_browserCaller).c_str());
    return;
  }
  m_extensionId = id;
  m_log.InfoFormat(L"ProcessDirective(): extension ID received: %ls", ReceiverWide(id).c_str());
}

}  // namespace JVOFERROWHOST_NAMESPACE
