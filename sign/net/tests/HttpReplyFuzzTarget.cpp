#include "HttpReplyFuzzTarget.h"

#include <string>

#include "jvo/net/Http.h"
#include "jvo/net/JVOHttpClient.h"
#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/RecordingLog.h"
#include "jvo_testkit/ReplyPeer.h"

namespace http_reply_test {

namespace {

// The reply's header read as a caller does: status, then the fields the library's callers read.
void ReadReply(void* data, int length) {
  JVO_Param in{data, length, JVO_PARAM_MEMORY};
  JVO_Param header{nullptr, 0, JVO_PARAM_MEMORY};
  JVO_Param body{nullptr, 0, JVO_PARAM_MEMORY};
  if (JVO_HTTP_SplitData(&in, &header, &body) == 0) {
    JVO_HTTP_GetCode(&header);
    for (const char* name : {"Content-Type", "Content-Length", "Transfer-Encoding"}) {
      char value[64];
      JVO_HTTP_GetHeaderItem(&header, name, value, sizeof(value));
    }
  }
  if (header.data) JVO_Param_MemFree(&header);
  if (body.data) JVO_Param_MemFree(&body);
}

// The time-stamp transport's loggers write their lines to the recording log.
struct Logging {
  Logging() {
    jvo_testkit::RecordingLog::SetMaxLevel(5);
    JVOTsp2_InitializeLogging(jvo_testkit::RecordingLog::Table());
  }
};

}  // namespace

int HttpReplyFuzzOne(const uint8_t* data, size_t size) {
  static Logging logging;
  jvo_testkit::ReplyPeer& peer = jvo_testkit::ReplyPeer::Get();
  const std::string reply(reinterpret_cast<const char*>(data), size);
  peer.SetReply(reply);
  std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/tsa";

  // The bytes alone, then as they come over a connection.
  std::string copy = reply;
  ReadReply(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
  JVO_HTTP_Request request{};
  request.pcURL = &url[0];
  request.iVersion = 1;
  request.uiTimeout = 2;
  JVO_Param out{nullptr, 0, JVO_PARAM_MEMORY};
  JVO_HTTP_Connect(&out, nullptr, &request, nullptr, nullptr);
  if (out.data) {
    ReadReply(out.data, out.length);
    JVO_Param_MemFree(&out);
  }

  // A time-stamp request over the same reply: its body, or the error it ends with.
  jvo_testkit::RecordingLog::Clear();
  JVOTsp2Lib::JVOHttpClient http;
  jvo_http::Limits limits = http.GetLimits();
  limits.connectSeconds = limits.idleSeconds = limits.totalSeconds = 2;
  http.SetLimits(limits);
  http.SetRequestContentType(L"application/timestamp-query");
  http.SetReplyContentType(L"application/timestamp-reply");
  const unsigned char query[] = {0x30, 0x00};
  try {
    const std::wstring tsa = L"http://127.0.0.1:" + std::to_wstring(peer.Port()) + L"/tsa";
    http.Post(tsa.c_str(), query, sizeof(query));
  } catch (const JVOTsp2Lib::TspException&) {
  }
  return 0;
}

}  // namespace http_reply_test
