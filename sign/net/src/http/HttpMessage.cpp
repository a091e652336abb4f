// Settings, the request header and reading replies (splitting, status code, header fields).
#include <openssl/crypto.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HttpInternal.h"
#include "jvo/Codec.h"
#include "jvo/Str.h"

extern "C" {

// Holds the process-wide settings, writes the request header and takes replies apart. The parsing
// functions share one pattern: open the parameter as a BIO, read it by lines, close it, and let a
// failed close turn the result into a failure. Their exported forms are thin shells that add a
// trace frame. ReplyTracker calls these, first to split off the header and then to read the status
// code and the fields from it.
int g_iJVO_HTTP_LibraryMode = 0;
unsigned long g_ulJVO_HTTP_Options = 0;
unsigned long g_ulJVO_HTTP_SSLOptions = 0;
// ReplyTracker reads the current value whenever it checks a header, so a change also reaches
// exchanges already running.
unsigned int g_uiJVO_HTTP_HeaderLimit = JVO_HTTP_DEFAULT_HEADER_LIMIT;
const char g_cJVO_Common_JVO_HTTPS_Version[] = "lib_jvo_httpscli verze 13.02 (" __DATE__ " " __TIME__ ")";

}  // extern "C"

namespace jvo_http {

const char kTraceFile[] = "jvo_httpscli";

namespace {

// Reads a header line by line (at most 4095 bytes a read).
constexpr int kLineBuffer = 4096;
constexpr size_t kMessagePiece = 4096;

// Indexed by iMethod, so the order is fixed: 0 and 1 both send GET, and HeaderComplete relies on 2
// being HEAD. The range check in RequestHeader must follow the size of this table.
const char* const kMethods[] = {"GET", "GET", "HEAD", "POST", "OPTIONS", "TRACE", "PUT", "DELETE"};

bool EndsWithCrLf(const char* text) {
  const size_t n = std::strlen(text);
  return n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n';
}

// Lines before the empty line go to outHeader, what follows it to outBody, and the empty line to
// neither. For "HTTP/1.1 200 OK", "A: b", the empty line and "xyz", the header gets 17 + 6 bytes
// and a NUL, 24 in all, and the body 3. One of the outputs may be null.
int SplitData(JVO_Param* in, JVO_Param* outHeader, JVO_Param* outBody) {
  if (!in) {
    JT_ERR("parametr 'in'");
    return JVO_HTTP_FAILED;
  }
  if (!outHeader && !outBody) {
    JT_ERR("parametr 'outheader' a 'outbody'");
    return JVO_HTTP_FAILED;
  }
  BIO* input = JVO_Param_BioOpen(in, JVO_PARAM_IN);
  if (!input) {
    JT_ERR("parametr 'in', funkce JVO_Param_BioOpen");
    return JVO_HTTP_FAILED;
  }
  BIO* header = nullptr;
  BIO* body = nullptr;
  int rc = JVO_HTTP_FAILED;
  if (outHeader && !(header = JVO_Param_BioOpen(outHeader, JVO_PARAM_OUT))) {
    JT_ERR("parametr 'outheader', funkce JVO_Param_BioOpen");
  } else if (outBody && !(body = JVO_Param_BioOpen(outBody, JVO_PARAM_OUT))) {
    JT_ERR("parametr 'outbody', funkce JVO_Param_BioOpen");
  } else {
    char line[kLineBuffer];
    bool lineStart = true;  // the read begins a line (a long line comes in several reads)
    bool found = false;
    rc = JVO_HTTP_NO_EMPTY_LINE;
    for (;;) {
      const int n = BIO_gets(input, line, sizeof(line));
      if (n == -2) {
        JT_ERR("funkce BIO_gets, rc=%i", n);
        rc = JVO_HTTP_FAILED;
        break;
      }
      if (n <= 0) break;
      // A line of 4095 characters fills one read, and the next read returns only its CR LF.
      // lineStart is false then, so the tail of a long line is not taken for the empty line.
      if (lineStart && n >= 2 && line[0] == '\r' && line[1] == '\n') {
        found = true;
        break;
      }
      lineStart = line[n - 1] == '\n';
      if (header && BIO_write(header, line, n) != n) {
        JT_ERR("funkce BIO_puts, rc=%i", n);
        rc = JVO_HTTP_FAILED;
        break;
      }
    }
    if (found) {
      rc = JVO_HTTP_OK;
      // Writes a single NUL, so that the header data can be used as a C string, as HeaderComplete
      // does; Feed subtracts it from the length.
      if (header && BIO_write(header, "", 1) != 1) {
        JT_ERR("funkce BIO_write, rc=%i", 1);
        rc = JVO_HTTP_FAILED;
      }
      char piece[kMessagePiece];
      while (rc == JVO_HTTP_OK && body) {
        const int n = BIO_read(input, piece, sizeof(piece));
        if (n <= 0) {
          if (n < 0 && !BIO_should_retry(input)) {
            JT_ERR("funkce BIO_read, rc=%i", n);
            rc = JVO_HTTP_FAILED;
          }
          break;
        }
        const int written = BIO_write(body, piece, n);
        if (written != n) {
          JT_ERR("funkce BIO_write, rc=%i", written);
          rc = JVO_HTTP_FAILED;
        }
      }
    } else if (rc == JVO_HTTP_NO_EMPTY_LINE) {
      JT_ERR("data neobsahuji radek CRLF");
    }
  }
  // Whatever was opened is closed on both success and failure; an output that was not opened is
  // still null and is skipped.
  if (JVO_Param_BioClose(in, JVO_PARAM_IN, input) != 0) {
    JT_ERR("funkce JVO_Param_BioClose");
    rc = JVO_HTTP_FAILED;
  }
  if (header && JVO_Param_BioClose(outHeader, JVO_PARAM_OUT, header) != 0) {
    JT_ERR("funkce JVO_Param_BioClose");
    rc = JVO_HTTP_FAILED;
  }
  if (body && JVO_Param_BioClose(outBody, JVO_PARAM_OUT, body) != 0) {
    JT_ERR("funkce JVO_Param_BioClose");
    rc = JVO_HTTP_FAILED;
  }
  return rc;
}

// Takes the digits after the first space of the first line: "HTTP/1.1 404 Not Found" gives 404. A
// line without a space fails, but one with no digit after it gives 0.
int GetCode(JVO_Param* header) {
  if (!header) {
    JT_ERR("parametr 'inheader'");
    return JVO_HTTP_FAILED;
  }
  BIO* input = JVO_Param_BioOpen(header, JVO_PARAM_IN);
  if (!input) {
    JT_ERR("parametr 'inheader', funkce JVO_Param_BioOpen");
    return JVO_HTTP_FAILED;
  }
  char line[kLineBuffer];
  int rc = JVO_HTTP_FAILED;
  const int n = BIO_gets(input, line, sizeof(line));
  if (n < 0) {
    JT_ERR("funkce BIO_gets, rc=%i", n);
  } else {
    if (n == 0) line[0] = '\0';
    const char* space = std::strchr(line, ' ');
    if (!space) {
      JT_ERR("radek stavu odpovedi neobsahuje mezeru");
    } else {
      long code = 0;
      // The test before the multiplication lets at most 99999999 through, so the result stays
      // within 999999999 and fits an int. A further digit sets -1, which ends the loop.
      for (const char* p = space + 1; *p >= '0' && *p <= '9' && code >= 0; ++p)
        code = code <= 99999999 ? code * 10 + (*p - '0') : -1;
      if (code < 0) JT_ERR("kod HTTP odpovedi je prilis velky");
      rc = static_cast<int>(code);
    }
  }
  if (JVO_Param_BioClose(header, JVO_PARAM_IN, input) != 0) {
    JT_ERR("funkce JVO_Param_BioClose");
    rc = JVO_HTTP_FAILED;
  }
  return rc;
}

// A field that is not found still returns JVO_HTTP_OK and leaves value empty, so the caller has to
// look at value itself. Names match without regard to case, and the first match ends the search.
int GetHeaderItem(JVO_Param* header, const char* name, char* value, int valueSize) {
  if (value && valueSize > 0) std::memset(value, 0, static_cast<size_t>(valueSize));
  if (!header) {
    JT_ERR("parametr 'inheader'");
    return JVO_HTTP_FAILED;
  }
  if (!name) {
    JT_ERR("parametr 'itemname'");
    return JVO_HTTP_FAILED;
  }
  if (!value || valueSize <= 0) {
    JT_ERR("parametr 'itemvalue'");
    return JVO_HTTP_FAILED;
  }
  BIO* input = JVO_Param_BioOpen(header, JVO_PARAM_IN);
  if (!input) {
    JT_ERR("parametr 'inheader', funkce JVO_Param_BioOpen");
    return JVO_HTTP_FAILED;
  }
  char line[kLineBuffer];
  char key[kLineBuffer];
  char item[kLineBuffer];
  int rc = JVO_HTTP_OK;
  for (;;) {
    const int n = BIO_gets(input, line, sizeof(line));
    if (n == -2) {
      JT_ERR("funkce BIO_gets, rc=%i", n);
      rc = JVO_HTTP_FAILED;
      break;
    }
    // The header ends at the end of the data or at its empty line.
    if (n <= 0 || (line[0] == '\r' && line[1] == '\n')) break;
    if (!JVO_Str_ParseIniLine(key, item, line, ':') || strcasecmp(key, name) != 0) continue;
    // The NUL needs a byte too: 1023 characters fit a buffer of 1024, but 1024 do not. A longer
    // value fails instead of being cut.
    if (std::strlen(item) >= static_cast<size_t>(valueSize)) {
      JT_ERR("parametr 'itemvaluesize': velikost vystupniho bufferu");
      rc = JVO_HTTP_FAILED;
    } else {
      std::strcpy(value, item);
    }
    break;
  }
  if (JVO_Param_BioClose(header, JVO_PARAM_IN, input) != 0) {
    JT_ERR("funkce JVO_Param_BioClose");
    rc = JVO_HTTP_FAILED;
  }
  return rc;
}

// Builds the text in a buffer of its own and appends it to out only if ok still holds at the end,
// so a failure leaves out as it was. The closing empty line is left to the caller.
int RequestHeader(const JVO_HTTP_Request* request, int bodyLength, const char* userAgent,
                  JVO_dstr* out, bool withProxyAuthorization) {
  if (!request || !userAgent || !out) {
    JT_ERR("parametry funkce");
    return 0;
  }
  if (request->iMethod < 0 || request->iMethod > 7) {
    JT_ERR("neznama HTTP metoda");
    return 0;
  }
  if (request->iVersion < 0 || request->iVersion > 2) {
    JT_ERR("neznama HTTP verze");
    return 0;
  }
  if (!request->pcHost) {
    JT_ERR("parametry funkce");
    return 0;
  }
  const char* method = kMethods[request->iMethod];
  const char* path = request->pcPath ? request->pcPath : "/";
  JVO_dstr* text = JVO_dstr_new();
  bool ok = true;
  // Version 2 sends HTTP/1.1 with the bare path and a Host field; 0 and 1 send HTTP/1.0 with host
  // and port inside an absolute URL.
  if (request->iVersion == 2)
    JVO_dstr_printf(text, "%s %s HTTP/1.1\r\nHost: %s:%d\r\n", method, path, request->pcHost, request->usPort);
  else
    JVO_dstr_printf(text, "%s http://%s:%d%s HTTP/1.0\r\n", method, request->pcHost, request->usPort, path);
  JVO_dstr_printf(text, "User-Agent: %s\r\n", userAgent);
  if (request->pcIfModifiedSince) {
    if (HTTPDate_Is(request->pcIfModifiedSince)) {
      JVO_dstr_printf(text, "If-Modified-Since: %s\r\n", request->pcIfModifiedSince);
    } else {
      JT_ERR("funkce HTTPDate_Is");
      ok = false;
    }
  }
  if (ok && withProxyAuthorization && request->pcProxyHost && request->pcProxyUser &&
      request->pcProxyPassword) {
    // Its Base64 form must fit 1023 characters.
    std::string credentials;
    // Base64 turns 3 bytes into 4 characters: 765 bytes give 1020, which fits, while 766 would
    // give 1024.
    if (BasicCredentials(request->pcProxyUser, request->pcProxyPassword, 765, credentials)) {
      JVO_dstr_printf(text, "Proxy-Authorization: Basic %s\r\n", credentials.c_str());
      Wipe(credentials);
    } else {
      JT_ERR("jmeno a heslo pro proxy server jsou prilis dlouhe");
      ok = false;
    }
  }
  if (ok && bodyLength > 0) {
    JVO_dstr_printf(text, "Content-Type: %s",
                    request->pcContentType ? request->pcContentType : "application/octet-stream");
    if (request->pcContentType && request->pcCharset) JVO_dstr_printf(text, ";Charset=%s", request->pcCharset);
    JVO_dstr_putnstr(text, "\r\n", 2);
  }
  if (ok && request->pcContentEncoding)
    JVO_dstr_printf(text, "Content-Encoding: %s\r\n", request->pcContentEncoding);
  if (ok && bodyLength > 0) JVO_dstr_printf(text, "Content-Length: %i\r\n", bodyLength);
  // The caller's lines go in unchanged as the last fields. A missing final CR LF is added, or the
  // empty line that follows would only end the last field.
  if (ok && request->pcHeaders && *request->pcHeaders) {
    JVO_dstr_putnstr(text, request->pcHeaders, -1);
    if (!EndsWithCrLf(request->pcHeaders)) JVO_dstr_putnstr(text, "\r\n", 2);
  }
  const int length = text->iLength;
  char* built = JVO_dstr_close(text);
  if (ok) JVO_dstr_putnstr(out, built, length);
  OPENSSL_cleanse(built, static_cast<size_t>(length));
  std::free(built);
  return ok ? 1 : 0;
}

}  // namespace

// clear alone would leave the bytes in memory, and the compiler could drop a plain memset before
// it; OPENSSL_cleanse is not dropped.
void Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

// Both texts must be non-null. out is set only when the joined text fits, and its owner has to
// wipe it. "ab" and "cd" make "ab:cd", 5 bytes, which become 8 Base64 characters.
bool BasicCredentials(const char* user, const char* password, size_t maxPlain, std::string& out) {
  std::string plain = std::string(user) + ":" + password;
  const bool fits = plain.size() <= maxPlain;
  if (fits) {
    char* encoded = JVO_base64_encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                      static_cast<long>(plain.size()), 0, nullptr);
    if (!encoded) std::abort();
    out = encoded;
    OPENSSL_cleanse(encoded, std::strlen(encoded));
    std::free(encoded);
  }
  Wipe(plain);
  return fits;
}

void TraceErrno(int line, const char* name, bool error) {
  // Saved first, because the calls below may change errno.
  const int code = errno;
  char buffer[256];
  // The GNU strerror_r may return a text of its own and leave buffer unused, so the returned
  // pointer is the one to copy.
  const std::string text = strerror_r(code, buffer, sizeof(buffer));
  jvo_bt_save_lineno_internal(line);
  if (error)
    jvo_bt_err_msg("funkce %s, errno=%i (%s)", name, code, text.c_str());
  else
    jvo_bt_msg("funkce %s, errno=%i (%s)", name, code, text.c_str());
}

// Goes line by line and keeps each line's ending: "Authorization: Basic abc" becomes
// "Authorization: ****". Other lines are copied unchanged, and a null header gives an empty text.
std::string MaskCredentials(const char* header) {
  std::string out;
  if (!header) return out;
  const char* line = header;
  while (*line) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end ? static_cast<size_t>(end - line + 1) : std::strlen(line);
    const std::string text(line, length);
    const size_t colon = text.find(':');
    // A line without a colon gets an empty name, which matches neither field. Blanks before the
    // colon are dropped, so "Authorization : x" is masked as well.
    std::string name = colon == std::string::npos ? std::string() : text.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Proxy-Authorization") == 0)
      out += text.substr(0, colon + 1) + " ****" + (end ? (length >= 2 && line[length - 2] == '\r' ? "\r\n" : "\n") : "");
    else
      out += text;
    line += length;
  }
  return out;
}

// The frame carries the name of the exported function, so the trace shows SetHTTPRequestHeader for
// calls from BuildRequest too.
int BuildHeader(const JVO_HTTP_Request* request, int bodyLength, const char* userAgent, JVO_dstr* out,
                bool withProxyAuthorization) {
  Frame frame(__LINE__, "SetHTTPRequestHeader");
  return frame.Return(RequestHeader(request, bodyLength, userAgent, out, withProxyAuthorization));
}

}  // namespace jvo_http

extern "C" {

int JVO_HTTP_SetLibraryMode(int mode) {
  const int previous = g_iJVO_HTTP_LibraryMode;
  g_iJVO_HTTP_LibraryMode = mode;
  return previous;
}

// The value replaces the whole mask, so bits set earlier are lost unless passed again.
void JVO_HTTP_SetOptions(unsigned long options) {
  HT_FRAME(frame);
  JT_MSG("options=0x%lX", options);
  g_ulJVO_HTTP_Options = options;
  frame.Return(0);
}

void JVO_HTTPS_SetSSLOptions(unsigned long options) {
  HT_FRAME(frame);
  JT_MSG("options=0x%lX", options);
  g_ulJVO_HTTP_SSLOptions = options;
  frame.Return(0);
}

// 0 restores the default limit; it does not switch the limit off.
unsigned int JVO_HTTP_SetHeaderLimit(unsigned int bytes) {
  const unsigned int previous = g_uiJVO_HTTP_HeaderLimit;
  g_uiJVO_HTTP_HeaderLimit = bytes ? bytes : JVO_HTTP_DEFAULT_HEADER_LIMIT;
  return previous;
}

const char* JVO_HTTPS_Version(int* major, int* minor) {
  if (major) *major = 13;
  if (minor) *minor = 2;
  return g_cJVO_Common_JVO_HTTPS_Version;
}

// Asks for Proxy-Authorization in every call, whereas BuildRequest leaves that choice to its
// caller.
int SetHTTPRequestHeader(const JVO_HTTP_Request* request, int bodyLength, const char* userAgent, JVO_dstr* out) {
  return jvo_http::NoThrow([&] { return jvo_http::BuildHeader(request, bodyLength, userAgent, out, true); });
}

int JVO_HTTP_SplitData(JVO_Param* in, JVO_Param* outHeader, JVO_Param* outBody) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::NoThrow([&] { return jvo_http::SplitData(in, outHeader, outBody); }));
}

int JVO_HTTP_GetCode(JVO_Param* header) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::GetCode(header));
}

int JVO_HTTP_GetHeaderItem(JVO_Param* header, const char* name, char* value, int valueSize) {
  HT_FRAME(frame);
  return frame.Return(jvo_http::GetHeaderItem(header, name, value, valueSize));
}

}  // extern "C"
