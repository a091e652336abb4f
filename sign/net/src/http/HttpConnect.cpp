// JVO_HTTP_Connect: one request over plain HTTP, directly or through a proxy in the clear.
#include <sys/socket.h>

#include <cerrno>

#include "HttpInternal.h"

namespace jvo_http {

namespace {

const char kHttpUserAgent[] = "JVO_HTTP_Client/13.02";

class PlainTransport : public Transport {
 public:
  explicit PlainTransport(int sock) : Transport(sock) {}

  Outcome Read(char* buffer, size_t size, size_t* count) override {
    const ssize_t n = recv(m_sock, buffer, size, MSG_DONTWAIT);
    HT_VERBOSE("recv: %i", static_cast<int>(n));
    if (n > 0) {
      *count = static_cast<size_t>(n);
      return kDone;
    }
    if (n == 0) return kClosed;
    if (WouldBlock(errno) || errno == EINTR) return kWantRead;
    if (errno == ECONNRESET) {
      JT_MSG("funkce recv: spojeni zruseno serverem (ECONNRESET)");
      return kReset;
    }
    HT_ERRNO_ERR("recv");
    return kFailed;
  }

  Outcome Write(const char* data, size_t size, size_t* count) override {
    const ssize_t n = send(m_sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *count = static_cast<size_t>(n);
      return kDone;
    }
    if (WouldBlock(errno) || errno == EINTR) return kWantWrite;
    if (errno == ECONNRESET || errno == EPIPE) {
      JT_MSG("funkce send: server ukoncil spojeni (errno=%i)", errno);
      return kReset;
    }
    HT_ERRNO_ERR("send");
    return kFailed;
  }

  bool ReadsWhileWriting() const override { return false; }

  bool RequestSent() override {
    if (!(g_ulJVO_HTTP_Options & JVO_HTTP_OPTION_HALF_CLOSE)) return true;
    const int rc = shutdown(m_sock, SHUT_WR);
    HT_VERBOSE("shutdown SD_SEND: %i", rc);
    if (rc != 0) {
      HT_ERRNO_ERR("shutdown");
      return false;
    }
    return true;
  }

  void ReplyEnded() override {
    const bool halfClose = (g_ulJVO_HTTP_Options & JVO_HTTP_OPTION_HALF_CLOSE) != 0;
    const int rc = shutdown(m_sock, halfClose ? SHUT_RD : SHUT_RDWR);
    if (halfClose)
      HT_VERBOSE("shutdown SD_RECEIVE: %i", rc);
    else
      HT_VERBOSE("shutdown SD_BOTH: %i", rc);
    // The server may already have gone; the reply is complete either way.
    if (rc != 0) HT_ERRNO_NOTE("shutdown");
  }
};

int RunPlain(JVO_Param* out, JVO_Param* in, const JVO_HTTP_Request* request, JVO_HTTP_ProgressCallback progress,
             void* userArg, const Limits& limits) {
  if (!request) {
    JT_ERR("parametr 'http'");
    return JVO_HTTP_FAILED;
  }
  CallTiming timing(limits, request->uiTimeout);
  PreparedRequest prepared;
  if (!prepared.Prepare(*request, 80)) return JVO_HTTP_FAILED;
  const JVO_HTTP_Request& r = prepared.Get();
  sockaddr_in address{};
  if (!GetIPAddress(&r, &address)) {
    JT_ERR("chyba ziskani IP adresy");
    return JVO_HTTP_FAILED;
  }
  CallRecords records(out, in);
  if (!records.OpenBody() || !records.OpenOutput(OutputReserve(limits))) return JVO_HTTP_FAILED;
  BIO* requestBytes = BuildRequest(r, kHttpUserAgent, records.Body(), records.BodyLength(), true);
  if (!requestBytes) {
    records.Close();
    return JVO_HTTP_FAILED;
  }
  const unsigned int requestLength = static_cast<unsigned int>(BIO_ctrl_pending(requestBytes));

  int rc = JVO_HTTP_FAILED;
  int sock = -1;
  const int connected = ConnectSocketTimed(&address, &sock, timing.connect);
  if (connected != 1) {
    JT_ERR("chyba navazani TCP spojeni");
    if (connected == 0) rc = JVO_HTTP_TIMEOUT;
  } else {
    PlainTransport transport(sock);
    rc = RunExchange(transport, requestBytes, requestLength, records.Output(), r, timing.exchange,
                     limits.maxBodyBytes, progress, userArg);
  }
  if (sock >= 0 && !SocketFinish(&sock)) {
    JT_ERR("chyba ukonceni TCP spojeni");
    rc = JVO_HTTP_FAILED;
  }
  BIO_free(requestBytes);
  if (records.Close() != JVO_HTTP_OK) rc = JVO_HTTP_FAILED;
  return rc;
}

}  // namespace

int ConnectPlain(JVO_Param* out, JVO_Param* in, const JVO_HTTP_Request* request, JVO_HTTP_ProgressCallback progress,
                 void* userArg, const Limits& limits) {
  HT_FRAME(frame);
  return frame.Return(NoThrow([&] { return RunPlain(out, in, request, progress, userArg, limits); }));
}

}  // namespace jvo_http

extern "C" int JVO_HTTP_Connect(JVO_Param* out, JVO_Param* in, const JVO_HTTP_Request* request,
                                JVO_HTTP_ProgressCallback progress, void* userArg) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::NoThrow([&] {
    const int rc = jvo_http::RunPlain(out, in, request, progress, userArg, jvo_http::DefaultLimits());
    return rc == jvo_http::kTooLarge ? JVO_HTTP_FAILED : rc;
  }));
}
