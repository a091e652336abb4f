/*
 * Holds a request's settings and overwrites the password's characters before they are replaced,
 * reset or destroyed.
 */
#include "jvo/host/http/HttpClient.h"

#include <openssl/crypto.h>

namespace JVOHttp {

namespace {

// Overwrites the text before it is released.
void Wipe(jvostd::JVOStringW& text) {
  // Clearing alone would leave the characters in memory, and a compiler may drop a plain memset.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.length() * sizeof(wchar_t));
  text.clear();
}

}  // namespace

HttpClient::HttpClient() : m_nStatus(0), m_pClientCertificate(nullptr), m_bUseProxy(false) {
  HttpClient::Reset();
}

HttpClient::~HttpClient() { Wipe(m_sPassword); }

void HttpClient::Reset() {
  m_nStatus = 0;
  m_sContentType.clear();
  m_sExpectedContentType.clear();
  m_sCookie.clear();
  m_sUser.clear();
  Wipe(m_sPassword);
  m_sProxyServer.clear();
  m_sExtra1.clear();
  m_sExtra2.clear();
  // The certificate is only forgotten, not deleted.
  m_pClientCertificate = nullptr;
  m_bUseProxy = false;
}

void HttpClient::SetPassword(const wchar_t* password) {
  Wipe(m_sPassword);
  m_sPassword = password;
}

}  // namespace JVOHttp
