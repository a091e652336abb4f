/* libjvo_httpscli: one HTTP or HTTPS request per call over a fresh TCP connection, directly or
   through an HTTP proxy (in the clear, or a CONNECT tunnel for HTTPS). The raw reply (status
   line, header, empty line, body, as received) goes to an output record; callers split it with
   JVO_HTTP_SplitData and read the status with JVO_HTTP_GetCode.

   Every step is traced through the call trace (jvo/CallTrace.h) with Czech texts; values of
   Authorization and Proxy-Authorization fields are traced as asterisks. */
#ifndef JVO_NET_HTTP_H
#define JVO_NET_HTTP_H

#include <netinet/in.h>
#include <openssl/pem.h>

#include "jvo/Dstr.h"
#include "jvo/Param.h"

#ifdef __cplusplus
extern "C" {
#endif

#define JVO_HTTP_API __attribute__((visibility("default")))

/* The request of one connect call; the caller zeroes it and fills what it needs. The connect
   functions copy it and never change it. */
typedef struct JVO_HTTP_Request {
  char* pcHost;            /* host name or dotted IPv4 address; NULL: host, port and path from pcURL */
  unsigned short usPort;   /* target port */
  char* pcPath;            /* path with query; NULL: "/" */
  char* pcURL;             /* full URL, used only when pcHost is NULL (port 80 / 443 when it names none) */
  unsigned int uiTimeout;  /* seconds each wait for the socket may last; 0: no limit */
  int iVersion;            /* 0 or 1 HTTP/1.0, 2 HTTP/1.1 */
  int iMethod;             /* 0 or 1 GET, 2 HEAD, 3 POST, 4 OPTIONS, 5 TRACE, 6 PUT, 7 DELETE */
  char* pcIfModifiedSince; /* HTTP date (HTTPDate_Is) for If-Modified-Since */
  char* pcHeaders;         /* further header lines, sent unchanged */
  char* pcContentType;     /* body content type (default application/octet-stream) */
  char* pcCharset;         /* charset of the body, only with pcContentType */
  char* pcContentEncoding; /* Content-Encoding value */
  char* pcProxyHost;       /* HTTP proxy; the connection goes to it */
  unsigned short usProxyPort;
  char* pcProxyUser;       /* Basic proxy credentials when user and password are both set */
  char* pcProxyPassword;
  JVO_Param* pCAList;      /* HTTPS: further trusted CA certificates */
  JVO_Param* pCertificate; /* HTTPS: client certificate (used together with pPrivateKey) */
  JVO_Param* pPrivateKey;  /* HTTPS: its private key */
  pem_password_cb* pfnPasswordCallback; /* HTTPS: password callback of the key */
  void* pPasswordCallbackData;
  char* pcEGDPath;         /* HTTPS: entropy daemon socket; not supported (the call fails) */
} JVO_HTTP_Request;

/* Progress: direction 0 sending (total = whole request), 1 receiving (total = expected reply
   length, 0 while unknown); done = bytes so far. Returning 0 aborts the call (result -2). */
typedef int (*JVO_HTTP_ProgressCallback)(int direction, unsigned int total, unsigned int done,
                                         void* userArg);

/* Result codes of the connect functions; JVO_HTTP_SplitData, JVO_HTTP_GetHeaderItem and
   JVO_HTTP_GetCode answer with OK (GetCode: the status), FAILED and NO_EMPTY_LINE as they say. */
#define JVO_HTTP_OK 0
#define JVO_HTTP_FAILED (-1)  /* also a reply cut short; the output holds what arrived */
#define JVO_HTTP_ABORTED (-2) /* the progress callback returned 0 */
#define JVO_HTTP_TIMEOUT (-3) /* a wait for the socket exceeded uiTimeout */
#define JVO_HTTP_NO_EMPTY_LINE (-2) /* JVO_HTTP_SplitData: the input holds no empty line */

/* Settings (process-wide, set before calls run in parallel). */
extern JVO_HTTP_API int g_iJVO_HTTP_LibraryMode;          /* 1: verbose socket and TLS trace */
extern JVO_HTTP_API unsigned long g_ulJVO_HTTP_Options;    /* bit 0: half-close after sending */
extern JVO_HTTP_API unsigned long g_ulJVO_HTTP_SSLOptions; /* SSL_CTX_set_options bits */
extern JVO_HTTP_API unsigned int g_uiJVO_HTTP_HeaderLimit; /* longest reply header accepted */
extern JVO_HTTP_API const char g_cJVO_Common_JVO_HTTPS_Version[];

#define JVO_HTTP_OPTION_HALF_CLOSE 0x1UL
#define JVO_HTTP_DEFAULT_HEADER_LIMIT 65536u

JVO_HTTP_API int JVO_HTTP_SetLibraryMode(int mode); /* returns the previous mode */
JVO_HTTP_API void JVO_HTTP_SetOptions(unsigned long options);
JVO_HTTP_API void JVO_HTTPS_SetSSLOptions(unsigned long options);
/* Longest reply header (status line to the empty line) a connect call accepts; 0 restores the
   default. Returns the previous limit. */
JVO_HTTP_API unsigned int JVO_HTTP_SetHeaderLimit(unsigned int bytes);
/* Stores 13 and 2 where given and returns the version text. */
JVO_HTTP_API const char* JVO_HTTPS_Version(int* major, int* minor);

/* One request over plain HTTP (directly or through the proxy in the clear). out is required,
   in (the body) may be NULL. */
JVO_HTTP_API int JVO_HTTP_Connect(JVO_Param* out, JVO_Param* in, const JVO_HTTP_Request* request,
                                  JVO_HTTP_ProgressCallback progress, void* userArg);
/* One request over TLS; serverCert (may be NULL) receives the server's certificate. */
JVO_HTTP_API int JVO_HTTPS_Connect(JVO_Param* out, JVO_Param* serverCert, JVO_Param* in,
                                   const JVO_HTTP_Request* request,
                                   JVO_HTTP_ProgressCallback progress, void* userArg);
/* Opens a CONNECT tunnel to the request's host and port through the proxy the socket is
   connected to; 1 when the proxy answered 200, else 0. */
JVO_HTTP_API int SetHTTPSProxyConnection(const JVO_HTTP_Request* request, int* sock);

/* Splits a reply at its first empty line: the header lines and one NUL byte to outHeader, the
   rest to outBody (either may be NULL, not both). JVO_HTTP_OK done, JVO_HTTP_NO_EMPTY_LINE,
   JVO_HTTP_FAILED. */
JVO_HTTP_API int JVO_HTTP_SplitData(JVO_Param* in, JVO_Param* outHeader, JVO_Param* outBody);
/* The status code of the header's first line, or JVO_HTTP_FAILED. */
JVO_HTTP_API int JVO_HTTP_GetCode(JVO_Param* header);
/* The value of the first field of that name (any case); empty when absent. JVO_HTTP_OK, or
   JVO_HTTP_FAILED when the value does not fit the buffer or the header cannot be read. */
JVO_HTTP_API int JVO_HTTP_GetHeaderItem(JVO_Param* header, const char* name, char* value,
                                        int valueSize);
/* Appends the request header (without its closing empty line); 1 done, 0 failure. */
JVO_HTTP_API int SetHTTPRequestHeader(const JVO_HTTP_Request* request, int bodyLength,
                                      const char* userAgent, JVO_dstr* out);

/* HTTP dates (RFC 2616 3.3.1): 1 when the text has the form, else 0. */
JVO_HTTP_API int HTTPDate_Is(const char* text);
JVO_HTTP_API int HTTPDate_IsRFC1123Date(const char* text);
JVO_HTTP_API int HTTPDate_IsRFC850Date(const char* text);
JVO_HTTP_API int HTTPDate_IsAscTimeDate(const char* text);

/* Part 1 host, 2 port, 3 path (with query) of a URL as a new calloc'd text (free()); NULL when
   the part is absent or empty. */
JVO_HTTP_API char* ParseURL(const char* url, int part);
/* 1 when name is a dotted IPv4 address (four parts 0-255, the first above 0). */
int IsIPAddress(const char* name);
/* The IPv4 socket address of the proxy, else of the target; 1 done, 0 failure. */
JVO_HTTP_API int GetIPAddress(const JVO_HTTP_Request* request, struct sockaddr_in* address);
/* errno, and a malloc'd copy of its text in *text (NULL when none). */
JVO_HTTP_API int GetSocketError(char** text);
/* A new TCP socket in *sock (stored even when the connect fails; close it with SocketFinish). */
JVO_HTTP_API int SetSocketConnection(const struct sockaddr_in* address, int* sock);
JVO_HTTP_API int SocketFinish(int* sock);

#ifdef __cplusplus
}
#endif

#endif
