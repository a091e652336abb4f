// The host's message loop: reads framed envelopes from standard input (a 4-byte length in
// native byte order and UTF-8 JSON), runs calls, answers each in confirmed chunks of at most
// 999500 Base64 characters, and handles confirmations and directives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "jvo/host/HostLog.h"
#include "jvo/host/JsonMessage.h"

namespace JVOFERROWHOST_NAMESPACE {

class Receiver {
 public:
  // Characters of Base64 text per response chunk.
  static constexpr size_t kChunkSize = 999500;
  // Frames above this length are refused unread (a browser sends at most 64 MiB).
  static constexpr uint32_t kMaxFrameLength = 64u << 20;
  // The longest message the host writes: browsers refuse a longer one and close the port.
  static constexpr size_t kMaxMessageLength = 1048576;
  // The longest id text of a call: every chunk of its reply repeats it.
  static constexpr size_t kMaxIdLength = 1024;

  static Receiver* _instance;
  // Where frames are read and written: standard input and output unless set (a fuzz target
  // runs the loop over a file of its own).
  static void SetDescriptors(int input, int output);
  // browserCaller: the caller's extension identifier when the browser named it on the command
  // line; directives cannot change it then.
  static void CreateInstance(const std::string& browserCaller = "");
  // From now on SIGTERM ends the loop as "close" does once the message in hand is answered (a
  // browser ends its host so); a read waiting for the next message returns at once.
  static void EndOnSignal();
  static void DestroyInstance();

  explicit Receiver(const std::string& browserCaller);
  virtual ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Runs until the "close" directive, the end of the input after a message, or SIGTERM (see
  // EndOnSignal); an error leaves it as an exception.
  void Start();

  // false when the session is over instead: asked to end, or the input ended where the next
  // message would begin after at least one message. An input that ends before any message, or
  // inside one, is HOST_STDIN_READ_FAILED.
  bool ReadStdinMessage(std::string& text);
  // Write one frame; HOST_INTERNAL_ERROR when standard output cannot take it or the text is longer
  // than kMaxMessageLength.
  static void SendStdoutMessage(const std::string& text);
  // The error message as it is written: the code and the Base64 text in their envelope.
  static std::string ErrorMessage(int code, const std::string& base64);
  static void SendStdoutErrorMessage(int code, const std::string& base64);
  static void SendStdoutExtensionIDQuery();
  // One response chunk; an id that is not a decimal integer is written as a JSON string.
  static std::string WrapResponse(const std::string& id, size_t chunks, size_t number,
                                  const std::string& piece);

  // content: what envelope.Parse returned.
  void ProcessDirective(const JsonMessage& envelope, const std::string& content);
  void ProcessConfirm(const JsonMessage& envelope);
  void ProcessCall(const JsonMessage& envelope, const std::string& content);

  const std::string& GetExtensionId() const { return m_extensionId; }

  // The caller's extension identifier from the browser's arguments: Chromium passes the
  // origin "chrome-extension://ID/", Firefox the manifest path and the add-on id; empty when
  // the starter named no caller (the plug-in).
  static std::string CallerFromCommandLine(int argc, char** argv);

 private:
  // A reply waiting for confirmations: its document, encoded chunk by chunk as they are sent.
  struct ReplyQueue {
    std::shared_ptr<const JsonMessage::Pieces> document;
    size_t chunks = 0;
    size_t front = 1;  // number of the chunk awaiting confirmation
  };

  bool IsExpectedConfirm(const JsonMessage& confirm, const ReplyQueue& queue) const;
  void LogSessionEnd() const;
  void SendFront(const std::string& id, const ReplyQueue& queue);

  JVO_LogHelper m_log;
  std::map<std::string, ReplyQueue> m_queues;
  // The frame of the chunk being sent, made anew in the same memory for every chunk.
  std::unique_ptr<char[]> m_frame;
  size_t m_frameCapacity = 0;
  std::string m_extensionId;
  std::string m_browserCaller;
  bool m_loop;
  int m_messages = 0;  // read so far
};

}  // namespace JVOFERROWHOST_NAMESPACE
