// Pieces shared by the plain and the TLS connect operations.
#pragma once

#include <openssl/bio.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "jvo/CallTrace.h"
#include "jvo/net/Http.h"
#include "jvo/net/HttpLimits.h"
#include "jvo_trace.h"

// A trace line only in verbose library mode.
#define HT_VERBOSE(...)                                  \
  do {                                                   \
    if (g_iJVO_HTTP_LibraryMode == 1) JT_MSG(__VA_ARGS__); \
  } while (0)

// The call trace's error-text extension for TLS failures (1 is OpenSSL's crypto errors).
#define JVO_BT_EXT_TLS 2

namespace jvo_http {

extern const char kTraceFile[];

// Entry and exit of a traced function; the exit records the code given to Return.
class Frame {
 public:
  Frame(int line, const char* function) : m_entry(jvo_bt_enter_internal(kTraceFile, line, function)) {}
  ~Frame() { jvo_bt_leave(m_entry, m_rc); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  int Return(int rc) { return m_rc = rc; }

 private:
  JVO_BtEntry* m_entry;
  int m_rc = -1;
};
#define HT_FRAME(name) jvo_http::Frame name(__LINE__, __func__)

// Runs the body of an exported C function: an exception (only running out of memory can raise
// one) ends the process instead of crossing into C.
template <class F>
auto NoThrow(F&& f) noexcept -> decltype(f()) {
  return f();
}

// Basic credentials (RFC 7617): Base64 of user, ':' and password; false when that text is
// longer than maxPlain bytes. Intermediate copies are wiped.
bool BasicCredentials(const char* user, const char* password, size_t maxPlain, std::string& out);

// SetHTTPRequestHeader, with the Proxy-Authorization line only when asked for.
int BuildHeader(const JVO_HTTP_Request* request, int bodyLength, const char* userAgent,
                JVO_dstr* out, bool withProxyAuthorization);

// Wipes and empties a secret.
void Wipe(std::string& secret);

// The trace of a failed socket call, one line: "funkce <name>, errno=<errno> (<its text>)" as an
// error (HT_ERRNO_ERR) or a note (HT_ERRNO_NOTE), on the caller's line.
void TraceErrno(int line, const char* name, bool error);
#define HT_ERRNO_ERR(name) jvo_http::TraceErrno(__LINE__, name, true)
#define HT_ERRNO_NOTE(name) jvo_http::TraceErrno(__LINE__, name, false)

// The answer of a call on the non-blocking socket that it would have to wait: wait for the
// socket, then repeat the call.
inline bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The header text with the values of Authorization and Proxy-Authorization as asterisks.
std::string MaskCredentials(const char* header);

// A point in time a phase of the call must end by (the steady clock), or none.
class Deadline {
 public:
  Deadline() = default;
  // seconds from now; 0: none. `limit` names the limit for the time-out trace.
  static Deadline In(unsigned int seconds, const char* limit);
  // The earlier of two.
  static Deadline Earlier(const Deadline& a, const Deadline& b);
  bool IsSet() const { return m_set; }
  // Milliseconds left (0 once passed), or -1 without a deadline.
  long long LeftMs() const;
  unsigned int Seconds() const { return m_seconds; }
  const char* Limit() const { return m_limit; }

 private:
  bool m_set = false;
  unsigned int m_seconds = 0;
  const char* m_limit = "";
  std::chrono::steady_clock::time_point m_end;
};

// The waits of one phase: each at most waitSeconds (0: no limit) and none past the deadline.
struct Timing {
  unsigned int waitSeconds = 0;
  Deadline deadline;
};

// Waits until the socket is ready for the events (POLLIN, POLLOUT). 1 ready (revents set),
// 0 time-out (traced), -1 failure (traced).
int WaitSocket(int sock, short events, const Timing& timing, short* revents);

// Sends all bytes (partial sends repeated); 1 done, 0 time-out, -1 failure (traced as
// "funkce send").
int SendAll(int sock, const char* data, size_t length, const Timing& timing);

// A new non-blocking TCP socket in *sock connected to the address within the timing; the
// socket is stored even when the connect fails (close it with SocketFinish). 1 connected,
// 0 time-out, -1 failure (traced).
int ConnectSocketTimed(const sockaddr_in* address, int* sock, const Timing& timing);

// The Timing of the connect phase and of the exchange of one call, from its limits and the
// request's uiTimeout; the whole-call deadline starts when this is made.
struct CallTiming {
  CallTiming(const Limits& limits, unsigned int requestTimeout);
  Timing connect;
  Timing exchange;
};

// The request record of one call with host, port and path taken from the URL when it names
// no host; the strings it points to live as long as it does.
class PreparedRequest {
 public:
  // defaultPort: 80 for HTTP, 443 for HTTPS. False (traced) for a URL without host or with a
  // port that is not a number from 1 to 65535.
  bool Prepare(const JVO_HTTP_Request& request, unsigned short defaultPort);
  const JVO_HTTP_Request& Get() const { return m_request; }
  JVO_HTTP_Request& Get() { return m_request; }

 private:
  JVO_HTTP_Request m_request{};
  std::string m_host;
  std::string m_path;
};

// The body and the output of one call, opened and closed as the records say.
class CallRecords {
 public:
  CallRecords(JVO_Param* out, JVO_Param* in) : m_outParam(out), m_inParam(in) {}
  ~CallRecords();
  // Opens the output; traced failures. A memory output gets room for `reserve` bytes at once
  // (0: it grows as bytes arrive).
  bool OpenOutput(uint64_t reserve = 0);
  // Opens the body (when given) and determines its length.
  bool OpenBody();
  // Closes both; JVO_HTTP_FAILED when a close failed (traced), else JVO_HTTP_OK.
  int Close();
  BIO* Output() const { return m_out; }
  BIO* Body() const { return m_in; }
  int BodyLength() const { return m_bodyLength; }

 private:
  JVO_Param* m_outParam;
  JVO_Param* m_inParam;
  BIO* m_out = nullptr;
  BIO* m_in = nullptr;
  int m_bodyLength = 0;
};

// Header, empty line and body of the request in one memory buffer; null (traced) on failure.
// The header omits Proxy-Authorization unless withProxyAuthorization.
BIO* BuildRequest(const JVO_HTTP_Request& request, const char* userAgent, BIO* body,
                  int bodyLength, bool withProxyAuthorization);

// Follows a reply as it arrives: finds the header, its status and the length the whole reply
// will have, so that the exchange ends once the reply is complete.
class ReplyTracker {
 public:
  // maxBody: largest body accepted (0: any).
  ReplyTracker(int method, uint64_t maxBody) : m_method(method), m_maxBody(maxBody) {}
  // Takes bytes just received: JVO_HTTP_OK, JVO_HTTP_FAILED (traced) for a header that cannot be
  // read or is too long, kTooLarge (traced) for a body larger than maxBody, announced or received.
  int Feed(const char* data, size_t length);
  // Everything the header announced has arrived.
  bool Complete() const { return !m_headerPending && m_expected > 0 && m_received >= m_expected; }
  // The judgement when the connection ends: JVO_HTTP_OK for a whole reply (or one read until the
  // close), JVO_HTTP_FAILED (traced) for one cut short.
  int AtClose() const;
  unsigned int Expected() const { return static_cast<unsigned int>(m_expected); }
  unsigned int Received() const { return static_cast<unsigned int>(m_received); }

 private:
  int HeaderComplete(size_t headerBytes, const JVO_Param& header);
  // kTooLarge (traced) when a body without Content-Length has passed maxBody, else JVO_HTTP_OK.
  int CheckBodyLimit() const;

  int m_method;
  uint64_t m_maxBody;
  uint64_t m_headerBytes = 0;
  bool m_headerPending = true;
  std::string m_buffer;  // bytes while the header is pending
  uint64_t m_expected = 0;
  uint64_t m_received = 0;
};

// One end of the exchange: the socket itself or a TLS session over it.
class Transport {
 public:
  enum Outcome {
    kDone,         // bytes moved (count set)
    kWantRead,     // wait for readability and repeat
    kWantWrite,    // wait for writability and repeat
    kClosed,       // the peer ended the stream (TLS: with close_notify)
    kUncleanClose, // TLS: the peer closed the connection without close_notify
    kReset,        // the peer reset the connection (what it sent before still counts)
    kFailed,       // traced
  };
  virtual ~Transport() {}
  virtual Outcome Read(char* buffer, size_t size, size_t* count) = 0;
  virtual Outcome Write(const char* data, size_t size, size_t* count) = 0;
  // Decrypted bytes already held (readable without a wait).
  virtual bool HasPending() const { return false; }
  // Reading starts only after the request was sent (plain HTTP), or at once (TLS).
  virtual bool ReadsWhileWriting() const = 0;
  // The request is sent whole (plain HTTP: the half-close option); false (traced) on failure.
  virtual bool RequestSent() { return true; }
  // The reply is complete or the peer closed (plain HTTP: the socket is shut down).
  virtual void ReplyEnded() {}
  int Socket() const { return m_sock; }

 protected:
  explicit Transport(int sock) : m_sock(sock) {}
  int m_sock;
};

// The output room a call under the limits reserves: 0 unless asked, or without a body cap.
uint64_t OutputReserve(const Limits& limits);

// Sends the request and reads the reply into out until it is complete or the peer closes.
// The result codes of the connect functions, or kTooLarge.
int RunExchange(Transport& transport, BIO* request, unsigned int requestLength, BIO* out,
                const JVO_HTTP_Request& options, const Timing& timing, uint64_t maxBody,
                JVO_HTTP_ProgressCallback progress, void* userArg);

}  // namespace jvo_http
