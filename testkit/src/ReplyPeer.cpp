#include "jvo_testkit/ReplyPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace jvo_testkit {

namespace {

std::mutex g_lock;
std::string g_reply;

// Waits until the descriptor is readable; false after timeoutMs.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// The request is whole: its header and the Content-Length bytes behind it.
bool RequestComplete(const std::string& data) {
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t length = 0;
  size_t line = data.find("\r\n") + 2;
  while (line < end) {
    const size_t next = data.find("\r\n", line);
    const std::string field = data.substr(line, next - line);
    if (field.size() > 15 && strncasecmp(field.c_str(), "content-length:", 15) == 0)
      length = std::strtoul(field.c_str() + 15, nullptr, 10);
    line = next + 2;
  }
  return data.size() >= end + 4 + length;
}

}  // namespace

ReplyPeer& ReplyPeer::Get() {
  static ReplyPeer* peer = new ReplyPeer();  // lives until the program ends, as its thread does
  return *peer;
}

ReplyPeer::ReplyPeer() {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("ReplyPeer: no listening socket");
  m_port = ntohs(address.sin_port);
  std::thread([this] { Serve(); }).detach();
}

void ReplyPeer::SetReply(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_reply = bytes;
}

std::string ReplyPeer::Reply() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_reply;
}

void ReplyPeer::Serve() {
  for (;;) {
    const int conn = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::string request;
    char buffer[4096];
    while (!RequestComplete(request) && request.size() < (1u << 20) && Readable(conn, 2000)) {
      const ssize_t n = recv(conn, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string reply = Reply();
    for (size_t done = 0; done < reply.size();) {
      const ssize_t n = send(conn, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(conn, SHUT_WR);
    // Until the client closes, so that its unread request bytes cause no reset.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end && Readable(conn, 100)) {
      if (recv(conn, buffer, sizeof(buffer), 0) <= 0) break;
    }
    close(conn);
  }
}

}  // namespace jvo_testkit
