// JVO_HTTPS_Connect: one request over TLS, directly or through a proxy's CONNECT tunnel.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>

#include "../OpenSSLErrors.h"
#include "HttpInternal.h"

namespace jvo_http {

namespace {

const char kHttpsUserAgent[] = "JVO_HTTPS_Client/13.02 OpenSSL/1.0";

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the server has gone.
// The signal is blocked in this thread while the call runs, and one it raised is taken back.
class SigpipeBlock {
 public:
  // Notes whether a SIGPIPE was pending before the block. Such a signal was not raised by this
  // call, and the destructor then leaves it pending.
  SigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
  }
  // A signal raised during the call must be taken before the old mask comes back, otherwise it
  // would be delivered at that moment.
  ~SigpipeBlock() {
    if (!m_wasPending) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        // With a zero timeout sigtimedwait takes the pending signal without waiting; it is
        // repeated only when another signal interrupted it.
        while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  // A copy would restore the signal mask a second time.
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t m_pipe;
  sigset_t m_previous;
  bool m_wasPending = false;
};

const char* ReportName(int report) {
  switch (report) {
    case SSL_ERROR_NONE: return "SSL_ERROR_NONE";
    case SSL_ERROR_SSL: return "SSL_ERROR_SSL";
    case SSL_ERROR_WANT_READ: return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE: return "SSL_ERROR_WANT_WRITE";
    case SSL_ERROR_WANT_X509_LOOKUP: return "SSL_ERROR_WANT_X509_LOOKUP";
    case SSL_ERROR_SYSCALL: return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN: return "SSL_ERROR_ZERO_RETURN";
    default: return "SSL_ERROR_OTHER";
  }
}

// OpenSSL 3 reports a connection closed without close_notify as this error.
bool IsUnexpectedEof() {
  // Only peeks, so the entry stays in the queue for TlsFailure when the error turns out to be
  // another one.
  return jvo_net::IsReason(ERR_peek_error(), ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

void TlsFailure(const char* function, int rc) {
  JT_ERR("funkce %s, rc=%i", function, rc);
  jvo_bt_err_extmsg(JVO_BT_EXT_TLS);
}

// Turns the results of SSL_read and SSL_write into the Outcome values that RunExchange works with.
// The SSL object is borrowed: TlsCall owns it and must outlive the transport.
class TlsTransport : public Transport {
 public:
  TlsTransport(int sock, SSL* ssl) : Transport(sock), m_ssl(ssl) {}

  // Makes one attempt. *count is written only for kDone. A read may answer kWantWrite, because TLS
  // sometimes has to send a record of its own before it can go on reading.
  Outcome Read(char* buffer, size_t size, size_t* count) override {
    // SSL_get_error also looks at the thread's error queue, so an entry left from earlier would
    // make a harmless result look like SSL_ERROR_SSL.
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
    // Saved at once, because the calls that follow, logging included, may change errno.
    const int savedErrno = errno;
    HT_VERBOSE("SSL_read: %i", n);
    if (n > 0) {
      *count = static_cast<size_t>(n);
      return kDone;
    }
    const int report = SSL_get_error(m_ssl, n);
    HT_VERBOSE("%s", ReportName(report));
    switch (report) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_X509_LOOKUP:
        return kWantRead;
      case SSL_ERROR_WANT_WRITE:
        return kWantWrite;
      // The server sent close_notify, so the end of the data is an orderly one, unlike
      // kUncleanClose.
      case SSL_ERROR_ZERO_RETURN:
        return kClosed;
      case SSL_ERROR_SYSCALL:
        m_fatal = true;
        // The connection ended without close_notify: nothing read, no system error and an empty
        // queue. errno was set to 0 before the read to make this test possible.
        if (n == 0 && savedErrno == 0 && ERR_peek_error() == 0) {
          HT_VERBOSE("unclean shutdown");
          return kUncleanClose;
        }
        if (savedErrno == ECONNRESET) {
          JT_MSG("funkce SSL_read: spojeni zruseno serverem (ECONNRESET)");
          return kReset;
        }
        errno = savedErrno;
        HT_ERRNO_ERR("SSL_read");
        return kFailed;
      case SSL_ERROR_SSL:
        m_fatal = true;
        if (IsUnexpectedEof()) {
          HT_VERBOSE("unclean shutdown");
          // The end of the connection is reported through the outcome, so its entry must not stay
          // in the queue that is kept for the caller's log.
          ERR_clear_error();
          return kUncleanClose;
        }
        TlsFailure("SSL_read", n);
        return kFailed;
      default:
        return kWantRead;
    }
  }

  // One attempt, like Read. After kWantRead or kWantWrite the same data must be passed again from
  // the same buffer: MakeContext does not set the mode that would let the buffer move.
  Outcome Write(const char* data, size_t size, size_t* count) override {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(m_ssl, data, static_cast<int>(size));
    const int savedErrno = errno;
    HT_VERBOSE("SSL_write: %i %i", n, static_cast<int>(size));
    if (n > 0) {
      *count = static_cast<size_t>(n);
      return kDone;
    }
    const int report = SSL_get_error(m_ssl, n);
    HT_VERBOSE("%s", ReportName(report));
    switch (report) {
      case SSL_ERROR_WANT_READ:
        return kWantRead;
      case SSL_ERROR_WANT_WRITE:
      case SSL_ERROR_WANT_X509_LOOKUP:
        return kWantWrite;
      case SSL_ERROR_ZERO_RETURN:
        return kClosed;
      case SSL_ERROR_SYSCALL:
        m_fatal = true;
        if (savedErrno == 0 && ERR_peek_error() == 0) return kUncleanClose;
        // EPIPE can arrive here as an error only because SigpipeBlock holds back the signal that
        // goes with it.
        if (savedErrno == ECONNRESET || savedErrno == EPIPE) {
          JT_MSG("funkce SSL_write: server ukoncil spojeni (errno=%i)", savedErrno);
          return kReset;
        }
        errno = savedErrno;
        HT_ERRNO_ERR("SSL_write");
        return kFailed;
      default:
        m_fatal = true;
        TlsFailure("SSL_write", n);
        return kFailed;
    }
  }

  // Bytes already decrypted inside the SSL object do not make the socket readable, so a poll alone
  // would wait although data is there.
  bool HasPending() const override { return SSL_pending(m_ssl) > 0; }
  bool ReadsWhileWriting() const override { return true; }

  // Sends close_notify. The server's close_notify is taken when it has already arrived; it is
  // not waited for (RFC 8446 6.1): the reply was judged complete or not before.
  void Shutdown() {
    // OpenSSL allows no shutdown after a fatal error, nor before the handshake is complete.
    if (m_fatal || !SSL_is_init_finished(m_ssl)) return;
    ERR_clear_error();
    int rc = SSL_shutdown(m_ssl);
    HT_VERBOSE("SSL_shutdown: %i", rc);
    if (rc == 0) {
      if (ERR_peek_error() != 0) {
        HT_VERBOSE("ERR_clear_error");
        ERR_clear_error();
      }
      // 0 from the first call means that our close_notify is out and the server's has not been
      // seen. The second call looks for it and, on a non-blocking socket, returns at once when it
      // is not there.
      rc = SSL_shutdown(m_ssl);
      HT_VERBOSE("second SSL_shutdown: %i", rc);
    }
    // Only a message: a missing close_notify does not change the result of the call.
    if (rc < 1) JT_MSG("funkce SSL_shutdown, rc=%i", rc);
    ERR_clear_error();
  }

 private:
  SSL* m_ssl;
  bool m_fatal = false;  // no shutdown after a fatal error
};

// The CONNECT request; 1 tunnel open, 0 failure (timedOut set when a wait expired).
int Tunnel(const JVO_HTTP_Request* request, int* sock, const Timing& timing, bool* timedOut) {
  if (!request || !sock || *sock < 0 || !request->pcHost) {
    JT_ERR("parametry funkce");
    return 0;
  }
  JVO_dstr* text = JVO_dstr_new();
  // HTTP/1.1 requires the Host header, HTTP/1.0 does not. For port 443 the first line reads
  // "CONNECT host:443 HTTP/1.1".
  if (request->iVersion == 2)
    JVO_dstr_printf(text, "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: %s\r\n", request->pcHost,
                    request->usPort, request->pcHost, request->usPort, kHttpsUserAgent);
  else
    JVO_dstr_printf(text, "CONNECT %s:%d HTTP/1.0\r\nUser-Agent: %s\r\n", request->pcHost, request->usPort,
                    kHttpsUserAgent);
  // Credentials that are too long only clear this flag, so the text is still closed, wiped and
  // freed on the one path below.
  bool ok = true;
  if (request->pcProxyUser && request->pcProxyPassword) {
    // The whole line must fit 1023 bytes.
    std::string credentials;
    if (BasicCredentials(request->pcProxyUser, request->pcProxyPassword, 744, credentials)) {
      JVO_dstr_printf(text, "Proxy-Authorization: Basic %s\r\n", credentials.c_str());
      Wipe(credentials);
    } else {
      JT_ERR("jmeno a heslo pro proxy server jsou prilis dlouhe");
      ok = false;
    }
  }
  JVO_dstr_putnstr(text, "\r\n", 2);
  // Read before the close, which hands back just the characters.
  const int length = text->iLength;
  char* connect = JVO_dstr_close(text);
  if (ok) {
    const int sent = SendAll(*sock, connect, static_cast<size_t>(length), timing);
    // SendAll returns 0 only for an expired wait. *timedOut is never cleared here, so the caller
    // has to start it as false.
    if (sent == 0) *timedOut = true;
    ok = sent == 1;
    if (ok) JT_MSG("pozadavek zaslany na proxy (%i bajtu):\n%s", length, MaskCredentials(connect).c_str());
  }
  // The text may hold the proxy password, which Base64 does not hide, so it is wiped before the
  // memory is given back.
  OPENSSL_cleanse(connect, static_cast<size_t>(length));
  std::free(connect);
  if (!ok) return 0;

  // The answer up to its empty line, byte by byte: what follows belongs to the tunnel.
  std::string answer;
  // The size test comes first because size() - 4 would wrap around for an answer shorter than four
  // bytes.
  while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
    // Ends the reading when a proxy keeps sending without ever finishing its header.
    if (answer.size() >= 1023) {
      JT_ERR("odpoved proxy je delsi nez 1023 bajtu");
      return 0;
    }
    char c;
    // MSG_DONTWAIT lets this work on a blocking socket too, which SetHTTPSProxyConnection may be
    // given; the waiting is done by WaitSocket.
    const ssize_t n = recv(*sock, &c, 1, MSG_DONTWAIT);
    if (n == 1) {
      answer += c;
      continue;
    }
    if (n == 0) {
      JT_ERR("proxy server ukoncil spojeni (%i bajtu odpovedi)", static_cast<int>(answer.size()));
      return 0;
    }
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) {
      HT_ERRNO_ERR("recv");
      return 0;
    }
    const int ready = WaitSocket(*sock, POLLIN, timing, nullptr);
    if (ready == 0) *timedOut = true;
    if (ready != 1) return 0;
  }
  JT_MSG("odpoved proxy (%i bajtu):\n%s", static_cast<int>(answer.size()), answer.c_str());
  // Points into the buffer of answer, which must stay unchanged while this record is in use.
  JVO_Param in{&answer[0], static_cast<int>(answer.size()), JVO_PARAM_MEMORY};
  JVO_Param header{nullptr, 0, JVO_PARAM_MEMORY};
  const int split = JVO_HTTP_SplitData(&in, &header, nullptr);
  int code = -1;
  if (split == JVO_HTTP_OK) code = JVO_HTTP_GetCode(&header);
  // Freed before the results are checked, so neither of the failure returns below leaks it.
  if (header.data) JVO_Param_MemFree(&header);
  if (split != JVO_HTTP_OK) {
    JT_ERR("chyba funkce JVO_HTTP_SplitData, rc=%i", split);
    return 0;
  }
  // Only 200 opens the tunnel. A 407, where the proxy asks for credentials, ends the call; there
  // is no second attempt.
  if (code != 200) {
    JT_ERR("chyba funkce JVO_HTTP_GetCode, rc=%i", code);
    return 0;
  }
  return 1;
}

// The address a host text names literally, in its plain form (an IPv4 text as the connection
// reads it, leading zeros octal), or empty for a name.
std::string AddressLiteral(const char* host) {
  // Sized for IPv6, so it also holds the four bytes of an IPv4 address. The content is not used,
  // only whether the text can be read.
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET6, host, buffer) == 1) return host;
  in_addr ip{};
  if (IsIPAddress(host) && inet_aton(host, &ip) != 0) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &ip, text, sizeof(text))) return text;
  }
  if (inet_pton(AF_INET, host, buffer) == 1) return host;
  return std::string();
}

// Everything one TLS call holds; released in the destructor.
struct TlsCall {
  // Borrowed from the PreparedRequest. Must be set before LoadMaterials and stay valid until
  // CloseMaterials, as both reach the records through it.
  JVO_HTTP_Request* request = nullptr;
  STACK_OF(X509)* caList = nullptr;
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  X509* peer = nullptr;
  // Starts as a failure, so a step that gives up without setting it, such as LoadMaterials, is
  // reported as one.
  int rc = JVO_HTTP_FAILED;

  // The OpenSSL free functions accept NULL, so this works at whatever step the call stopped. The
  // CA list, the certificate and the key are not freed here: they go back through CloseMaterials.
  ~TlsCall() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    X509_free(peer);
  }

  // Releases the materials through their records; JVO_HTTP_FAILED when a close failed.
  int CloseMaterials() {
    int result = JVO_HTTP_OK;
    if (caList && JVO_Param_X509StackClose(request->pCAList, JVO_PARAM_IN, caList) != 0) {
      JT_ERR("funkce JVO_Param_X509StackClose");
      result = JVO_HTTP_FAILED;
    }
    if (certificate && JVO_Param_X509Close(request->pCertificate, JVO_PARAM_IN, certificate) != 0) {
      JT_ERR("funkce JVO_Param_X509Close");
      result = JVO_HTTP_FAILED;
    }
    if (key && JVO_Param_EvpClose(request->pPrivateKey, JVO_PARAM_IN, request->pfnPasswordCallback,
                                  request->pPasswordCallbackData, key) != 0) {
      JT_ERR("funkce JVO_Param_EvpClose");
      result = JVO_HTTP_FAILED;
    }
    caList = nullptr;
    certificate = nullptr;
    key = nullptr;
    return result;
  }
};

// Each of the three is optional. After a failure those already opened stay in call, and
// CloseMaterials gives them back.
bool LoadMaterials(TlsCall& call) {
  const JVO_HTTP_Request& r = *call.request;
  if (r.pCAList && !(call.caList = JVO_Param_X509StackOpen(r.pCAList, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509StackOpen");
    jvo_bt_extmsg(JVO_BT_EXT_OPENSSL);
    return false;
  }
  if (r.pCertificate && !(call.certificate = JVO_Param_X509Open(r.pCertificate, JVO_PARAM_IN))) {
    JT_ERR("funkce JVO_Param_X509Open");
    jvo_bt_extmsg(JVO_BT_EXT_OPENSSL);
    return false;
  }
  if (r.pPrivateKey &&
      !(call.key = JVO_Param_EvpOpen(r.pPrivateKey, JVO_PARAM_IN, r.pfnPasswordCallback, r.pPasswordCallbackData))) {
    JT_ERR("funkce JVO_Param_EvpOpen");
    jvo_bt_extmsg(JVO_BT_EXT_OPENSSL);
    return false;
  }
  return true;
}

bool MakeContext(TlsCall& call) {
  const JVO_HTTP_Request& r = *call.request;
  call.ctx = SSL_CTX_new(TLS_client_method());
  if (!call.ctx) {
    TlsFailure("SSL_CTX_new", 0);
    return false;
  }
  if (g_ulJVO_HTTP_SSLOptions != 0) SSL_CTX_set_options(call.ctx, g_ulJVO_HTTP_SSLOptions);
  SSL_CTX_set_mode(call.ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(call.ctx, SSL_SESS_CACHE_OFF);
  // The server is always verified, whatever the option bits say.
  SSL_CTX_set_verify(call.ctx, SSL_VERIFY_PEER, nullptr);
  // The store belongs to the context and is not freed here. Adding a certificate takes a reference
  // of its own, so the CA list can still be closed separately.
  X509_STORE* store = SSL_CTX_get_cert_store(call.ctx);
  for (int i = 0; call.caList && i < sk_X509_num(call.caList); ++i) {
    // A certificate already in the store is kept once.
    if (X509_STORE_add_cert(store, sk_X509_value(call.caList, i)) != 1) ERR_clear_error();
  }
  // The system's default CA locations are used in addition to the caller's list: pCAList widens
  // the set of accepted issuers and does not replace it.
  if (SSL_CTX_set_default_verify_paths(call.ctx) != 1) {
    TlsFailure("SSL_CTX_set_default_verify_paths", 0);
    return false;
  }
  if (r.pfnPasswordCallback) {
    SSL_CTX_set_default_passwd_cb(call.ctx, r.pfnPasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(call.ctx, r.pPasswordCallbackData);
  }
  // A client certificate is used only together with its key. With just one of them the connection
  // goes on without client authentication.
  if (call.certificate && call.key) {
    if (SSL_CTX_use_certificate(call.ctx, call.certificate) != 1) {
      TlsFailure("SSL_CTX_use_certificate", 0);
      return false;
    }
    if (SSL_CTX_use_PrivateKey(call.ctx, call.key) != 1) {
      TlsFailure("SSL_CTX_use_PrivateKey", 0);
      return false;
    }
    // Catches a key that does not belong to the certificate here, before the handshake.
    if (SSL_CTX_check_private_key(call.ctx) != 1) {
      TlsFailure("SSL_CTX_check_private_key", 0);
      return false;
    }
  }
  if (r.pcEGDPath) {
    // OpenSSL 3 has no entropy-daemon seeding (RAND_egd is gone).
    JT_ERR("funkce RAND_egd: zdroj entropie EGD neni podporovan");
    return false;
  }
  return true;
}

// The handshake on the non-blocking socket within the timing.
int Handshake(TlsCall& call, int sock, const Timing& timing) {
  const JVO_HTTP_Request& r = *call.request;
  call.ssl = SSL_new(call.ctx);
  if (!call.ssl || SSL_set_fd(call.ssl, sock) != 1) {
    TlsFailure("SSL_new", 0);
    return JVO_HTTP_FAILED;
  }
  // RFC 6066 3: the name, never an address literal.
  const std::string literal = AddressLiteral(r.pcHost);
  // An empty literal means that the host is a name, and only then is it sent to the server.
  if (literal.empty() && SSL_set_tlsext_host_name(call.ssl, r.pcHost) != 1) {
    TlsFailure("SSL_set_tlsext_host_name", 0);
    return JVO_HTTP_FAILED;
  }
  // RFC 2818 3.1: the certificate must name the host (an address literal as iPAddress, the
  // address the connection went to).
  if (SSL_set1_host(call.ssl, literal.empty() ? r.pcHost : literal.c_str()) != 1) {
    TlsFailure("SSL_set1_host", 0);
    return JVO_HTTP_FAILED;
  }
  SSL_set_connect_state(call.ssl);
  // SSL_connect goes as far as it can and is called again after each wait, until the handshake is
  // complete, fails or runs out of time.
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(call.ssl);
    HT_VERBOSE("SSL_connect: %i", rc);
    if (rc == 1) return JVO_HTTP_OK;
    const int report = SSL_get_error(call.ssl, rc);
    short events = 0;
    if (report == SSL_ERROR_WANT_READ) events = POLLIN;
    if (report == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // Waiting helps only when OpenSSL asks to read or write; every other report ends the
    // handshake.
    if (!events) {
      JT_ERR("funkce SSL_connect, err=%i", report);
      // Tells a rejected certificate, including one issued for another host, from other handshake
      // failures.
      const long verified = SSL_get_verify_result(call.ssl);
      if (verified != X509_V_OK)
        JT_ERR("certifikat serveru nelze overit: %s", X509_verify_cert_error_string(verified));
      jvo_bt_err_extmsg(JVO_BT_EXT_TLS);
      return JVO_HTTP_FAILED;
    }
    const int ready = WaitSocket(sock, events, timing, nullptr);
    if (ready == 0) return JVO_HTTP_TIMEOUT;
    if (ready < 0) return JVO_HTTP_FAILED;
  }
}

// Resolves the address, opens the records and builds the request before connecting; then come the
// proxy tunnel, the TLS handshake and the exchange. Once a connection has been tried there is no
// early return: each step records its result in call.rc and control runs down through the cleanup,
// where a failed close turns even a successful reply into JVO_HTTP_FAILED.
int RunTls(JVO_Param* out, JVO_Param* serverCert, JVO_Param* in, const JVO_HTTP_Request* request,
           JVO_HTTP_ProgressCallback progress, void* userArg, const Limits& limits) {
  if (!request) {
    JT_ERR("parametr 'http'");
    return JVO_HTTP_FAILED;
  }
  // Created first, so the time spent on name resolution also counts towards the total limit.
  CallTiming timing(limits, request->uiTimeout);
  PreparedRequest prepared;
  if (!prepared.Prepare(*request, 443)) return JVO_HTTP_FAILED;
  JVO_HTTP_Request& r = prepared.Get();
  sockaddr_in address{};
  // With a proxy this is the proxy's address; the target host is then named only in the CONNECT
  // request.
  if (!GetIPAddress(&r, &address)) {
    JT_ERR("chyba ziskani IP adresy");
    return JVO_HTTP_FAILED;
  }
  CallRecords records(out, in);
  if (!records.OpenOutput(OutputReserve(limits)) || !records.OpenBody()) return JVO_HTTP_FAILED;
  // The credentials for the proxy go only into the CONNECT request, never into the tunnel.
  BIO* requestBytes = BuildRequest(r, kHttpsUserAgent, records.Body(), records.BodyLength(), false);
  // The records are already open here and the common cleanup is further down, so they are closed
  // by hand.
  if (!requestBytes) {
    records.Close();
    return JVO_HTTP_FAILED;
  }
  // Taken while the BIO is still full: it reports the bytes not yet read, which become fewer as
  // the request is sent.
  const unsigned int requestLength = static_cast<unsigned int>(BIO_ctrl_pending(requestBytes));

  // Declared before call and so destroyed after it: SIGPIPE stays blocked until the SSL objects
  // are freed.
  SigpipeBlock sigpipe;
  TlsCall call;
  call.request = &r;
  int sock = -1;
  const int connected = ConnectSocketTimed(&address, &sock, timing.connect);
  if (connected != 1) {
    JT_ERR("chyba navazani TCP spojeni");
    if (connected == 0) call.rc = JVO_HTTP_TIMEOUT;
  } else {
    bool timedOut = false;
    // The tunnel is set up in plain text on the bare socket, before an SSL object exists, and
    // shares the connect limits with the handshake.
    if (r.pcProxyHost && !Tunnel(&r, &sock, timing.connect, &timedOut)) {
      JT_ERR("chyba vytvoreni SSL kanalu skrz proxy server");
      call.rc = timedOut ? JVO_HTTP_TIMEOUT : JVO_HTTP_FAILED;
    } else if (LoadMaterials(call) && MakeContext(call)) {
      call.rc = Handshake(call, sock, timing.connect);
      if (call.rc == JVO_HTTP_OK && serverCert) {
        HT_VERBOSE("SSL_get_peer_certificate");
        // get1 returns a reference of its own, so the certificate outlives the SSL object and has
        // to be released separately.
        call.peer = SSL_get1_peer_certificate(call.ssl);
        if (!call.peer) {
          JT_ERR("funkce SSL_get_peer_certificate");
          call.rc = JVO_HTTP_FAILED;
        }
      }
      if (call.rc == JVO_HTTP_OK) {
        TlsTransport transport(sock, call.ssl);
        call.rc = RunExchange(transport, requestBytes, requestLength, records.Output(), r, timing.exchange,
                              limits.maxBodyBytes, progress, userArg);
        // Also runs after a failed exchange; the transport itself skips it when the error was
        // fatal. It must come before the socket is closed.
        transport.Shutdown();
      }
    }
  }
  // Covers a failed connect too, which leaves its descriptor open. SSL_set_fd does not hand the
  // descriptor over to the SSL object, so it is closed only here.
  if (sock >= 0 && !SocketFinish(&sock)) {
    JT_ERR("chyba ukonceni TCP spojeni");
    call.rc = JVO_HTTP_FAILED;
  }
  BIO_free(requestBytes);
  if (call.CloseMaterials() != JVO_HTTP_OK) call.rc = JVO_HTTP_FAILED;
  // Filled once the handshake has succeeded, so the caller gets the server's certificate even when
  // the exchange failed afterwards.
  if (call.peer) {
    X509* peer = call.peer;
    call.peer = nullptr;  // the close takes it over
    if (JVO_Param_X509Close(serverCert, JVO_PARAM_OUT, peer) != 0) {
      JT_ERR("funkce JVO_Param_X509Close");
      call.rc = JVO_HTTP_FAILED;
    }
  }
  // OpenSSL's error queue stays for the caller's log.
  if (records.Close() != JVO_HTTP_OK) call.rc = JVO_HTTP_FAILED;
  return call.rc;
}

}  // namespace

// Takes the limits from the caller and passes on the result of RunTls unchanged, kTooLarge
// included, which JVO_HTTPS_Connect turns into JVO_HTTP_FAILED.
int ConnectTls(JVO_Param* out, JVO_Param* serverCert, JVO_Param* in, const JVO_HTTP_Request* request,
               JVO_HTTP_ProgressCallback progress, void* userArg, const Limits& limits) {
  HT_FRAME(frame);
  return frame.Return(NoThrow([&] { return RunTls(out, serverCert, in, request, progress, userArg, limits); }));
}

}  // namespace jvo_http

extern "C" {

// Runs under the default limits. The inner kTooLarge is not handed to callers of the C interface;
// they see a plain failure.
int JVO_HTTPS_Connect(JVO_Param* out, JVO_Param* serverCert, JVO_Param* in, const JVO_HTTP_Request* request,
                      JVO_HTTP_ProgressCallback progress, void* userArg) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::NoThrow([&] {
    const int rc = jvo_http::RunTls(out, serverCert, in, request, progress, userArg, jvo_http::DefaultLimits());
    return rc == jvo_http::kTooLarge ? JVO_HTTP_FAILED : rc;
  }));
}

// Expects a socket already connected to the proxy and leaves it open in either case. An expired
// wait returns 0 like the other failures.
int SetHTTPSProxyConnection(const JVO_HTTP_Request* request, int* sock) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::NoThrow([&] {
    // The connect phase of a call under the defaults and the request's uiTimeout.
    bool timedOut = false;
    // A null request is allowed for here only so that Tunnel can report it.
    const jvo_http::CallTiming timing(jvo_http::DefaultLimits(), request ? request->uiTimeout : 0);
    return jvo_http::Tunnel(request, sock, timing.connect, &timedOut);
  }));
}

}  // extern "C"
