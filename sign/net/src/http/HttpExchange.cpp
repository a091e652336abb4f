// The request record, body and output of a call, the request bytes, and the exchange loop that
// both connect operations run.
#include <openssl/buffer.h>
#include <poll.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HttpInternal.h"

namespace jvo_http {

namespace {

// Carries one HTTP call from the caller's records to the finished reply. PreparedRequest settles
// host, port and path, CallRecords opens the body and the output, BuildRequest joins header and
// body into one memory BIO, and RunExchange sends that BIO and receives the reply through a
// Transport. Received bytes go to the output first and then to ReplyTracker, which works out where
// the reply ends and whether it is too large. OpenBody has to run before BuildRequest, because the
// length it finds goes into the header.
constexpr size_t kPiece = 4096;

bool IsDecimal(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// A calloc'd text taken over.
std::string Take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

}  // namespace

bool PreparedRequest::Prepare(const JVO_HTTP_Request& request, unsigned short defaultPort) {
  m_request = request;
  if (request.pcHost || !request.pcURL) return true;
  char* host = ParseURL(request.pcURL, 1);
  char* port = ParseURL(request.pcURL, 2);
  char* path = ParseURL(request.pcURL, 3);
  // Noted before Take turns a null into an empty text: a missing host fails, while a missing path
  // leaves pcPath null and RequestHeader then sends "/".
  const bool hasHost = host != nullptr;
  const bool hasPath = path != nullptr;
  m_host = Take(host);
  m_path = Take(path);
  const std::string portText = Take(port);
  if (!hasHost) {
    JT_ERR("parametr 'http': URL neobsahuje jmeno serveru");
    return false;
  }
  unsigned long number = defaultPort;
  if (!portText.empty()) {
    // Five digits at most keep strtoul far from overflow, and 0 marks a bad text: "8443" gives
    // 8443, "443a" and "123456" give 0, and "99999" passes here but fails the range test below.
    number = IsDecimal(portText.c_str()) && portText.size() <= 5 ? std::strtoul(portText.c_str(), nullptr, 10) : 0;
    if (number == 0 || number > 65535) {
      JT_ERR("parametr 'http': chybne cislo portu v URL");
      return false;
    }
  }
  // These pointers lead into this object's own strings, so in a copy of the object they would
  // still point into the original.
  m_request.pcHost = &m_host[0];
  m_request.usPort = static_cast<unsigned short>(number);
  m_request.pcPath = hasPath ? &m_path[0] : nullptr;
  return true;
}

CallRecords::~CallRecords() { Close(); }

bool CallRecords::OpenOutput(uint64_t reserve) {
  if (!m_outParam) {
    JT_ERR("parametr 'out'");
    return false;
  }
  m_out = JVO_Param_BioOpen(m_outParam, JVO_PARAM_OUT);
  if (!m_out) {
    JT_ERR("parametr 'out', funkce JVO_Param_BioOpen");
    return false;
  }
  if (reserve == 0 || BIO_method_type(m_out) != BIO_TYPE_MEM || reserve > SIZE_MAX) return true;
  // A memory BIO grows by copying into a buffer a third larger: near the cap it would hold the
  // reply twice. Untouched room costs address space only.
  BUF_MEM* room = BUF_MEM_new();
  char* data = room ? static_cast<char*>(OPENSSL_malloc(static_cast<size_t>(reserve))) : nullptr;
  if (!data) {
    BUF_MEM_free(room);
    return true;  // it grows instead
  }
  // max tells BUF_MEM how much it can fill before it reallocates, and length 0 keeps the output
  // empty. BIO_CLOSE hands room over to the BIO, so it must not be freed here.
  room->data = data;
  room->max = static_cast<size_t>(reserve);
  room->length = 0;
  BIO_set_mem_buf(m_out, room, BIO_CLOSE);
  return true;
}

// RunExchange stores each piece before ReplyTracker judges it, so a body refused for its size can
// already lie up to one piece beyond the cap. With a cap of 1000000 and a header limit of 8192 the
// room is 1000000 + 8192 + 4096 = 1012288 bytes.
uint64_t OutputReserve(const Limits& limits) {
  if (!limits.reserveOutput || limits.maxBodyBytes == 0) return 0;
  // The body, the longest header and the last piece read past the cap.
  return limits.maxBodyBytes + g_uiJVO_HTTP_HeaderLimit + kPiece;
}

// Without a body m_in stays null and the length 0. When a check after the open fails, the BIO
// stays in m_in for Close or the destructor to release.
bool CallRecords::OpenBody() {
  if (!m_inParam) return true;
  long long size = 0;
  const int medium = m_inParam->flags & JVO_PARAM_MEDIUM;
  if (medium == JVO_PARAM_FILENAME) {
    struct stat st {};
    const int rc = m_inParam->data ? stat(static_cast<const char*>(m_inParam->data), &st) : -1;
    if (rc != 0) {
      JT_ERR("funkce stat, rc=%i", rc);
      return false;
    }
    size = st.st_size;
  }
  m_in = JVO_Param_BioOpen(m_inParam, JVO_PARAM_IN);
  if (!m_in) {
    JT_ERR("parametr 'in', funkce JVO_Param_BioOpen");
    return false;
  }
  switch (BIO_method_type(m_in)) {
    case BIO_TYPE_FILE:
      // An open FILE* has no known size: its bytes go without Content-Type and Content-Length.
      break;
    case BIO_TYPE_MEM:
      size = static_cast<long long>(BIO_ctrl_pending(m_in));
      break;
    default:
      JT_ERR("parametr 'in': typ BIO");
      return false;
  }
  if (size > INT_MAX) {
    JT_ERR("parametr 'in': telo pozadavku je prilis velke");
    return false;
  }
  m_bodyLength = static_cast<int>(size);
  return true;
}

// Tries both closes even when the first fails, and nulls each pointer so that the destructor's
// later call does nothing. The destructor drops the result, so only an explicit call reports a
// failed close.
int CallRecords::Close() {
  int rc = JVO_HTTP_OK;
  if (m_in) {
    if (JVO_Param_BioClose(m_inParam, JVO_PARAM_IN, m_in) != 0) {
      JT_ERR("funkce JVO_Param_BioClose");
      rc = JVO_HTTP_FAILED;
    }
    m_in = nullptr;
  }
  if (m_out) {
    if (JVO_Param_BioClose(m_outParam, JVO_PARAM_OUT, m_out) != 0) {
      JT_ERR("funkce JVO_Param_BioClose");
      rc = JVO_HTTP_FAILED;
    }
    m_out = nullptr;
  }
  return rc;
}

BIO* BuildRequest(const JVO_HTTP_Request& request, const char* userAgent, BIO* body, int bodyLength,
                  bool withProxyAuthorization) {
  JVO_dstr* header = JVO_dstr_new();
  const int built = BuildHeader(&request, bodyLength, userAgent, header, withProxyAuthorization);
  const int headerLength = header->iLength;
  char* text = JVO_dstr_close(header);
  BIO* out = nullptr;
  if (!built) {
    JT_ERR("chyba vytvoreni hlavicky HTTP dotazu");
  } else {
    JT_MSG("hlavicka HTTP pozadavku:\n%s", MaskCredentials(text).c_str());
    // RequestHeader stops after its last field. The empty line added here tells the server that
    // the header is over; without it the body would be read as more fields.
    out = BIO_new(BIO_s_mem());
    if (!out) {
      JT_ERR("funkce BIO_new");
      JT_SSLERR();
    } else if (BIO_write(out, text, headerLength) != headerLength || BIO_write(out, "\r\n", 2) != 2) {
      JT_ERR("funkce BIO_puts");
      BIO_free(out);
      out = nullptr;
    }
  }
  OPENSSL_cleanse(text, static_cast<size_t>(headerLength));
  std::free(text);
  char piece[kPiece];
  while (out && body) {
    const int n = BIO_read(body, piece, sizeof(piece));
    // A drained memory BIO answers -1 with its retry flag set, which is the normal end of the
    // body. Only a negative result without that flag is an error, and then the half-built request
    // is dropped.
    if (n <= 0) {
      if (n < 0 && !BIO_should_retry(body)) {
        JT_ERR("funkce BIO_read, rc=%i", n);
        BIO_free(out);
        out = nullptr;
      }
      break;
    }
    const int written = BIO_write(out, piece, n);
    if (written != n) {
      JT_ERR("funkce BIO_write, rc=%i", written);
      BIO_free(out);
      out = nullptr;
    }
  }
  return out;
}

// Until the empty line is seen, each call appends to m_buffer and splits the whole buffer again
// from its start, so an empty line cut between two pieces is still found. Afterwards the bytes are
// only counted, not kept.
int ReplyTracker::Feed(const char* data, size_t length) {
  m_received += length;
  if (!m_headerPending) return CheckBodyLimit();
  if (length == 0) return JVO_HTTP_OK;
  m_buffer.append(data, length);
  JVO_Param in{&m_buffer[0], static_cast<int>(m_buffer.size()), JVO_PARAM_MEMORY};
  JVO_Param header{nullptr, 0, JVO_PARAM_MEMORY};
  const int split = JVO_HTTP_SplitData(&in, &header, nullptr);
  int rc = JVO_HTTP_OK;
  if (split == JVO_HTTP_FAILED) {
    JT_ERR("chyba rozdeleni HTTP dat");
    rc = JVO_HTTP_FAILED;
  } else if (split == JVO_HTTP_NO_EMPTY_LINE) {
    if (m_buffer.size() > g_uiJVO_HTTP_HeaderLimit) {
      JT_ERR("hlavicka HTTP odpovedi je delsi nez %u bajtu", g_uiJVO_HTTP_HeaderLimit);
      rc = JVO_HTTP_FAILED;
    }
  } else {
    // The header output holds the lines and one NUL byte; the empty line adds CR LF.
    const size_t headerBytes = static_cast<size_t>(header.length) - 1 + 2;
    // If "HTTP/1.1 200 OK" with its CR LF is the only line, header.length is 18 and headerBytes is
    // 18 - 1 + 2 = 19, the offset at which the body starts.
    if (headerBytes > g_uiJVO_HTTP_HeaderLimit) {
      JT_ERR("hlavicka HTTP odpovedi je delsi nez %u bajtu", g_uiJVO_HTTP_HeaderLimit);
      rc = JVO_HTTP_FAILED;
    } else {
      rc = HeaderComplete(headerBytes, header);
      // A body without Content-Length may already be too long.
      if (rc == JVO_HTTP_OK) rc = CheckBodyLimit();
    }
  }
  if (header.data) JVO_Param_MemFree(&header);
  return rc;
}

// Applies only while m_expected is 0, when the reply runs until the close; an announced length is
// compared in HeaderComplete instead. A body of exactly maxBody bytes passes.
int ReplyTracker::CheckBodyLimit() const {
  if (m_maxBody && m_expected == 0 && m_received - m_headerBytes > m_maxBody) {
    JT_ERR("telo HTTP odpovedi je delsi nez %llu bajtu", static_cast<unsigned long long>(m_maxBody));
    return kTooLarge;
  }
  return JVO_HTTP_OK;
}

int ReplyTracker::HeaderComplete(size_t headerBytes, const JVO_Param& header) {
  m_headerPending = false;
  m_headerBytes = headerBytes;
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  JT_MSG("hlavicka HTTP odpovedi:\n%s", MaskCredentials(static_cast<const char*>(header.data)).c_str());
  JVO_Param copy = header;
  const int code = JVO_HTTP_GetCode(&copy);
  if (code < 0) {
    JT_ERR("chyba ziskani kodu HTTP odpovedi");
    return JVO_HTTP_FAILED;
  }
  char transferEncoding[1024];
  char contentLength[1024];
  if (JVO_HTTP_GetHeaderItem(&copy, "Transfer-Encoding", transferEncoding, sizeof(transferEncoding)) != JVO_HTTP_OK ||
      JVO_HTTP_GetHeaderItem(&copy, "Content-Length", contentLength, sizeof(contentLength)) != JVO_HTTP_OK) {
    JT_ERR("chyba ziskani hodnoty polozky hlavicky HTTP odpovedi");
    return JVO_HTTP_FAILED;
  }
  JT_MSG("Response Transfer-Encoding: %s", transferEncoding);
  JT_MSG("Response Content-Length: %s", contentLength);
  // RFC 7230 3.3.3: no body after HEAD, 1xx, 204 and 304.
  if (m_method == 2 || (code >= 100 && code <= 199) || code == 204 || code == 304) {
    // The reply is complete with its header, even when a Content-Length is present, as it may be
    // in an answer to HEAD.
    m_expected = headerBytes;
  } else if (contentLength[0]) {
    // A non-negative decimal; the whole reply must stay countable in 32 bits.
    const size_t digits = std::strlen(contentLength);
    uint64_t value = 0;
    // Ten digits cannot overflow 64 bits but can exceed 32, which the next test catches: after a
    // 200-byte header the largest length taken is 4294967295 - 200 = 4294967095.
    bool valid = IsDecimal(contentLength) && digits <= 10;
    if (valid) value = std::strtoull(contentLength, nullptr, 10);
    if (!valid || value > UINT_MAX - headerBytes) {
      JT_ERR("chybna hodnota polozky Content-Length: %s", contentLength);
      return JVO_HTTP_FAILED;
    }
    // Refused before any of the body is read.
    if (m_maxBody && value > m_maxBody) {
      JT_ERR("Content-Length %s je vetsi nez %llu bajtu", contentLength, static_cast<unsigned long long>(m_maxBody));
      return kTooLarge;
    }
    // This cannot be 0, the mark of an unknown length: "Content-Length: 0" after a 19-byte header
    // gives 19, so the exchange ends without waiting for the close.
    m_expected = headerBytes + value;
  } else {
    m_expected = 0;  // read until the server closes
  }
  JT_MSG("Response length: %u", static_cast<unsigned int>(m_expected));
  return JVO_HTTP_OK;
}

// With m_expected 0 the close itself marks the end, so a body of any length counts as whole.
int ReplyTracker::AtClose() const {
  if (m_headerPending) {
    JT_ERR("spojeni ukonceno pred koncem hlavicky HTTP odpovedi (%llu bajtu)",
           static_cast<unsigned long long>(m_received));
    return JVO_HTTP_FAILED;
  }
  if (m_expected > 0 && m_received < m_expected) {
    JT_ERR("spojeni ukonceno pred koncem HTTP odpovedi (%llu z %llu bajtu)",
           static_cast<unsigned long long>(m_received), static_cast<unsigned long long>(m_expected));
    return JVO_HTTP_FAILED;
  }
  return JVO_HTTP_OK;
}

// Each turn waits for the socket and then does at most one read or one write. The read comes first
// and each of its outcomes continues or returns, so the write part runs only in a turn without a
// read. Plain HTTP starts with reading off and turns it on once the request is sent or the server
// ends the connection early; TLS reads from the start.
int RunExchange(Transport& transport, BIO* request, unsigned int requestLength, BIO* out,
                const JVO_HTTP_Request& options, const Timing& timing, uint64_t maxBody,
                JVO_HTTP_ProgressCallback progress, void* userArg) {
  bool writing = true;
  bool reading = transport.ReadsWhileWriting();
  bool readWantsWrite = false;   // the last read waits for writability
  bool writeWantsRead = false;   // the last write waits for readability
  std::string piece;             // the piece being sent, repeated until whole
  size_t pieceSent = 0;
  unsigned int sent = 0;
  ReplyTracker reply(options.iMethod, maxBody);
  char buffer[kPiece];
  for (;;) {
    // Bytes already held by the TLS session do not make the socket readable, so a poll could wait
    // for them in vain; they are read without one.
    const bool pending = reading && transport.HasPending();
    short revents = 0;
    if (!pending) {
      short events = 0;
      if (reading || writeWantsRead) events |= POLLIN;
      if (writing || readWantsWrite) events |= POLLOUT;
      HT_VERBOSE("iRead: %i\tiWrite: %i", reading ? 1 : 0, writing ? 1 : 0);
      const int ready = WaitSocket(transport.Socket(), events, timing, &revents);
      if (ready == 0) return JVO_HTTP_TIMEOUT;
      if (ready < 0) return JVO_HTTP_FAILED;
    }
    // An error or hang-up counts as both readable and writable, so that the following Read or
    // Write reports what happened.
    const bool readable = pending || (revents & (POLLIN | POLLERR | POLLHUP));
    const bool writable = (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;

    if (reading && (readable || (readWantsWrite && writable))) {
      readWantsWrite = false;
      size_t count = 0;
      switch (transport.Read(buffer, sizeof(buffer), &count)) {
        case Transport::kDone: {
          const int written = BIO_write(out, buffer, static_cast<int>(count));
          if (written != static_cast<int>(count)) {
            JT_ERR("funkce BIO_write, rc=%i", written);
            return JVO_HTTP_FAILED;
          }
          const int fed = reply.Feed(buffer, count);
          if (fed != JVO_HTTP_OK) return fed == kTooLarge ? kTooLarge : JVO_HTTP_FAILED;
          JT_MSG("uiActualReadCount=%u", reply.Received());
          // The first argument is 1 for receiving and 0 for sending. Expected is 0 while the
          // length is unknown, and a zero answer from the callback ends the call.
          if (progress && count > 0 && !progress(1, reply.Expected(), reply.Received(), userArg)) {
            JT_ERR("preruseno uzivatelem v callback funkci");
            return JVO_HTTP_ABORTED;
          }
          if (reply.Complete()) {
            transport.ReplyEnded();
            return JVO_HTTP_OK;
          }
          continue;
        }
        case Transport::kWantRead:
          continue;
        case Transport::kWantWrite:
          readWantsWrite = true;
          continue;
        case Transport::kClosed:
        case Transport::kUncleanClose:
        case Transport::kReset: {
          // A reset ends the reply as a close does: a whole answer that came before it counts
          // (a proxy refusing a POST answers and resets the connection on the unread body).
          const int rc = reply.AtClose();
          transport.ReplyEnded();
          return rc;
        }
        case Transport::kFailed:
          return JVO_HTTP_FAILED;
      }
    }

    if (writing && (writable || (writeWantsRead && readable))) {
      writeWantsRead = false;
      // New bytes are taken only when the last piece has gone out whole. A write that had to wait
      // is repeated with the same bytes, as OpenSSL requires of SSL_write, and a partial one goes
      // on at pieceSent: after 1500 of 4096 bytes the next call offers 2596.
      if (piece.empty()) {
        const int n = BIO_read(request, buffer, sizeof(buffer));
        if (n <= 0) {
          JT_ERR("funkce BIO_read, rc=%i", n);
          return JVO_HTTP_FAILED;
        }
        piece.assign(buffer, static_cast<size_t>(n));
        pieceSent = 0;
      }
      size_t count = 0;
      switch (transport.Write(piece.data() + pieceSent, piece.size() - pieceSent, &count)) {
        case Transport::kDone:
          pieceSent += count;
          sent += static_cast<unsigned int>(count);
          HT_VERBOSE("send: %i %i", static_cast<int>(count), static_cast<int>(sent));
          if (pieceSent == piece.size()) {
            piece.clear();
            // The last piece is out and the BIO is empty, so the sending ends. Reading must go on
            // as writing goes off, or the next wait would ask for no event.
            if (BIO_ctrl_pending(request) == 0) {
              writing = false;
              reading = true;
              if (!transport.RequestSent()) return JVO_HTTP_FAILED;
            }
          }
          if (progress && count > 0 && !progress(0, requestLength, sent, userArg)) {
            JT_ERR("preruseno uzivatelem v callback funkci");
            return JVO_HTTP_ABORTED;
          }
          break;
        case Transport::kWantWrite:
          break;
        case Transport::kWantRead:
          writeWantsRead = true;
          break;
        case Transport::kClosed:
        case Transport::kUncleanClose:
        case Transport::kReset:
          // The server ended the session before taking the whole request: what it answered
          // is read and judged.
          JT_MSG("server ukoncil spojeni pred prijetim celeho pozadavku");
          writing = false;
          reading = true;
          break;
        case Transport::kFailed:
          return JVO_HTTP_FAILED;
      }
    }
  }
}

}  // namespace jvo_http
