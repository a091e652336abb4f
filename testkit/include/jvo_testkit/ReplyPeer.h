// A peer on 127.0.0.1 inside the test program, for fuzz targets of HTTP clients: it takes one
// connection at a time, reads the request (its header and the Content-Length bytes of its body)
// and answers with the bytes set last, then ends its sending side and waits (2 s at most) until
// the client closes. It runs on a thread of its own until the program ends.
#pragma once

#include <string>

namespace jvo_testkit {

class ReplyPeer {
 public:
  // Started on first use.
  static ReplyPeer& Get();
  void SetReply(const std::string& bytes);
  int Port() const { return m_port; }

 private:
  ReplyPeer();
  void Serve();
  std::string Reply();

  int m_listener = -1;
  int m_port = 0;
};

}  // namespace jvo_testkit
