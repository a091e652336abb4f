// Address resolution and the TCP socket.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "HttpInternal.h"

namespace jvo_http {

namespace {

// Finds the IPv4 address and port for the TCP connection: those of the proxy when one is set, else
// those of the host itself. The result is built in a local and copied at the very end, so on a
// return of 0 *address is unchanged.
int Resolve(const JVO_HTTP_Request* request, sockaddr_in* address) {
  if (!request) {
    JT_ERR("parametr 'http'");
    return 0;
  }
  // Host and port are chosen by the same test, so a proxy name is never paired with the target's
  // port.
  const char* host = request->pcProxyHost ? request->pcProxyHost : request->pcHost;
  const unsigned short port = request->pcProxyHost ? request->usProxyPort : request->usPort;
  if (!host) {
    JT_ERR("parametr 'http'");
    return 0;
  }
  if (std::strlen(host) > 255) {
    JT_ERR("parametr 'http': jmeno serveru je prilis dlouhe");
    return 0;
  }
  in_addr ip{};
  if (IsIPAddress(host)) {
    // As inet_addr reads it: a part with a leading zero is octal (127.000.000.010 is 127.0.0.8),
    // as name resolution reads such a text too. Its "none" is also 255.255.255.255, which is
    // no host to connect to.
    if (inet_aton(host, &ip) == 0 || ip.s_addr == INADDR_NONE) {
      JT_ERR("funkce inet_addr");
      return 0;
    }
  } else {
    // getaddrinfo is thread-safe, gethostbyname is not; IPv4 and the first address only.
    addrinfo hints{};
    // The cast to sockaddr_in below relies on this: with another family ai_addr would have a
    // different layout.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || !found) {
      // For EAI_SYSTEM the real reason is in errno; the other codes have their text in
      // gai_strerror.
      if (rc == EAI_SYSTEM) {
        HT_ERRNO_ERR("getaddrinfo");
      } else {
        JT_ERR("funkce getaddrinfo, rc=%i (%s)", rc, gai_strerror(rc));
      }
      if (found) freeaddrinfo(found);
      return 0;
    }
    // Copied out before freeaddrinfo, which releases the memory ai_addr points to.
    ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    if (ip.s_addr == INADDR_NONE) {
      JT_ERR("funkce inet_addr");
      return 0;
    }
  }
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr = ip;
  if (address) *address = result;
  return 1;
}

int ConnectSocket(const sockaddr_in* address, int* sock) {
  if (!address || !sock) {
    JT_ERR("parametry funkce");
    return 0;
  }
  *sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  HT_VERBOSE("socket");
  if (*sock < 0) {
    HT_ERRNO_ERR("socket");
    return 0;
  }
  int rc;
  do {
    rc = connect(*sock, reinterpret_cast<const sockaddr*>(address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  HT_VERBOSE("connect: %i", rc);
  if (rc != 0) {
    HT_ERRNO_ERR("connect");
    return 0;
  }
  return 1;
}

// Closes the socket and sets *sock to -1 even when close fails, so a second call finds nothing to
// close and returns 1.
int Finish(int* sock) {
  if (!sock) {
    JT_ERR("parametry funkce");
    return 0;
  }
  if (*sock < 0) return 1;
  const int rc = close(*sock);
  HT_VERBOSE("close: %i", rc);
  *sock = -1;
  if (rc != 0) {
    HT_ERRNO_ERR("close/closesocket");
    return 0;
  }
  return 1;
}

}  // namespace

// Zero seconds means no limit and gives a deadline that is not set. The end is fixed here on the
// steady clock, so a change of the system time does not move it.
Deadline Deadline::In(unsigned int seconds, const char* limit) {
  Deadline d;
  if (seconds == 0) return d;
  d.m_set = true;
  d.m_seconds = seconds;
  d.m_limit = limit;
  d.m_end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  return d;
}

// A deadline that is not set counts as later than one that is. With 60 s total and 10 s for
// connecting the second is returned; on a tie it is the first, which also decides the limit named
// in the timeout message.
Deadline Deadline::Earlier(const Deadline& a, const Deadline& b) {
  if (!a.m_set) return b;
  if (!b.m_set) return a;
  return a.m_end <= b.m_end ? a : b;
}

// -1 stands for no limit and 0 for expired. Part milliseconds are cut off, so 0.9 ms left already
// counts as expired.
long long Deadline::LeftMs() const {
  if (!m_set) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
  return left.count() > 0 ? left.count() : 0;
}

// Both phases share one total deadline that starts here: with 60 s in total, a connect phase of 8
// s leaves 52 s for the exchange. The wait for a single event is the request's timeout, or
// idleSeconds when that is 0.
CallTiming::CallTiming(const Limits& limits, unsigned int requestTimeout) {
  const Deadline total = Deadline::In(limits.totalSeconds, "celkovy cas");
  const unsigned int wait = requestTimeout ? requestTimeout : limits.idleSeconds;
  connect.waitSeconds = wait;
  connect.deadline = Deadline::Earlier(total, Deadline::In(limits.connectSeconds, "cas na navazani spojeni"));
  exchange.waitSeconds = wait;
  exchange.deadline = total;
}

// Waits for one event no longer than the idle wait and the time left to the deadline. Returns 1
// when ready, 0 on timeout, -1 on failure; *revents is written only for 1.
int WaitSocket(int sock, short events, const Timing& timing, short* revents) {
  // poll rather than select: a descriptor above FD_SETSIZE must not overrun an fd_set.
  const long long waitMs = timing.waitSeconds == 0 ? -1 : static_cast<long long>(timing.waitSeconds) * 1000;
  const long long leftMs = timing.deadline.LeftMs();
  // With a wait of 30 s and 12000 ms left the deadline decides; with 45000 ms left the wait of
  // 30000 ms does. With neither limit ms stays -1 and poll blocks until an event.
  const bool byDeadline = leftMs >= 0 && (waitMs < 0 || leftMs < waitMs);
  long long ms = byDeadline ? leftMs : waitMs;
  if (ms > INT_MAX) ms = INT_MAX;
  pollfd p{};
  p.fd = sock;
  p.events = static_cast<short>(events | POLLPRI);
  int n;
  do {
    n = poll(&p, 1, static_cast<int>(ms));
  } while (n < 0 && errno == EINTR);
  HT_VERBOSE("select: %i", n);
  if (n < 0) {
    HT_ERRNO_ERR("select");
    return -1;
  }
  if (n == 0) {
    if (byDeadline)
      JT_ERR("funkce select, timeout: vyprsel %s %u s", timing.deadline.Limit(), timing.deadline.Seconds());
    else
      JT_ERR("funkce select, timeout");
    return 0;
  }
  // Urgent data, or a descriptor that is not open.
  if (p.revents & (POLLPRI | POLLNVAL)) {
    JT_ERR("funkce select");
    return -1;
  }
  // POLLERR and POLLHUP also count as ready: the caller's next operation on the socket brings out
  // the actual error.
  if (revents) *revents = p.revents;
  return 1;
}

// Returns 1 once everything is sent, 0 when a wait expired, -1 on failure. Each WaitSocket call
// starts a new idle wait, while the deadline in timing stays fixed.
int SendAll(int sock, const char* data, size_t length, const Timing& timing) {
  size_t sent = 0;
  while (sent < length) {
    // MSG_DONTWAIT keeps send from blocking even on a blocking socket, so the time limits stay
    // with WaitSocket. MSG_NOSIGNAL turns SIGPIPE into the error EPIPE.
    const ssize_t n = send(sock, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) {
      HT_ERRNO_ERR("send");
      return -1;
    }
    const int ready = WaitSocket(sock, POLLOUT, timing, nullptr);
    if (ready <= 0) return ready;
  }
  return 1;
}

// Returns 1 connected, 0 timeout, -1 failure. The socket stays non-blocking, and after a failed or
// expired connect it is still open in *sock, so the caller must finish it.
int ConnectSocketTimed(const sockaddr_in* address, int* sock, const Timing& timing) {
  if (!address || !sock) {
    JT_ERR("parametry funkce");
    return -1;
  }
  *sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  HT_VERBOSE("socket");
  if (*sock < 0) {
    HT_ERRNO_ERR("socket");
    return -1;
  }
  int rc = connect(*sock, reinterpret_cast<const sockaddr*>(address), sizeof(*address));
  HT_VERBOSE("connect: %i", rc);
  if (rc == 0) return 1;
  // With EINPROGRESS, and also after EINTR, the connection goes on being set up in the background;
  // its end is awaited below.
  if (errno != EINPROGRESS && errno != EINTR) {
    HT_ERRNO_ERR("connect");
    return -1;
  }
  short revents = 0;
  const int ready = WaitSocket(*sock, POLLOUT, timing, &revents);
  if (ready <= 0) return ready;
  // A writable socket only says that the attempt has ended; SO_ERROR says whether it succeeded.
  int error = 0;
  socklen_t size = sizeof(error);
  if (getsockopt(*sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    // The error code from SO_ERROR goes into errno, from which the message is made; errno is kept
    // when getsockopt itself failed.
    errno = error ? error : errno;
    HT_ERRNO_ERR("connect");
    return -1;
  }
  return 1;
}

}  // namespace jvo_http

extern "C" {

int GetIPAddress(const JVO_HTTP_Request* request, struct sockaddr_in* address) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::Resolve(request, address));
}

// The text is a copy the caller must free. errno is restored at the end, since the calls in
// between may change it, so asking twice gives the same code.
int GetSocketError(char** text) {
  const int code = errno;
  if (text) {
    char buffer[256];
    // This is the GNU strerror_r: the returned pointer need not be the buffer, so only the pointer
    // is used.
    const char* message = strerror_r(code, buffer, sizeof(buffer));
    *text = message ? strdup(message) : nullptr;
    if (message && !*text) std::abort();
  }
  errno = code;
  return code;
}

int SetSocketConnection(const struct sockaddr_in* address, int* sock) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::ConnectSocket(address, sock));
}

int SocketFinish(int* sock) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::Finish(sock));
}

}  // extern "C"
