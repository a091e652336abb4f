// One HTTP reply: status, the transfer encoding, content type and Content-Disposition
// parameters it announced, and the header and body bytes as received.
#pragma once

#include <map>

#include "jvo/host/jvostd/Containers.h"
#include "jvo/host/jvostd/Strings.h"

class HttpResponse {
 public:
  using Parameters = std::map<jvostd::JVOStringW, jvostd::JVOStringW>;

  HttpResponse() : m_nStatus(0) {}

  // Parameters of a Content-Disposition value: parts split at ";", each "key=value" with the
  // key upper-cased and both trimmed (the value also of double quotes); a later key replaces
  // an earlier one.
  static Parameters GetDispositionParameters(const jvostd::JVOStringW& value);
  void SetDisposition(const jvostd::JVOStringW& value) { m_mDisposition = GetDispositionParameters(value); }

  // The transfer encoding, upper-cased, contains "BASE64".
  bool IsBase64() const;
  jvostd::JVOStringW GetName() const { return Parameter(L"NAME"); }
  jvostd::JVOStringW GetFileName() const { return Parameter(L"FILENAME"); }
  jvostd::JVOStringW GetFileNameEncoded() const { return Parameter(L"FILENAME*"); }

  long GetStatus() const { return m_nStatus; }
  void SetStatus(long status) { m_nStatus = status; }
  const jvostd::JVOStringW& GetTransferEncoding() const { return m_sTransferEncoding; }
  void SetTransferEncoding(const jvostd::JVOStringW& value) { m_sTransferEncoding = value; }
  const jvostd::JVOStringW& GetContentType() const { return m_sContentType; }
  void SetContentType(const jvostd::JVOStringW& value) { m_sContentType = value; }
  const Parameters& GetDisposition() const { return m_mDisposition; }
  const jvostd::JVOArray<unsigned char>& GetHeader() const { return m_aHeader; }
  jvostd::JVOArray<unsigned char>& GetHeader() { return m_aHeader; }
  const jvostd::JVOArray<unsigned char>& GetBody() const { return m_aBody; }
  jvostd::JVOArray<unsigned char>& GetBody() { return m_aBody; }

 private:
  jvostd::JVOStringW Parameter(const wchar_t* key) const;

  long m_nStatus;
  jvostd::JVOStringW m_sTransferEncoding;
  jvostd::JVOStringW m_sContentType;
  Parameters m_mDisposition;
  jvostd::JVOArray<unsigned char> m_aHeader;
  jvostd::JVOArray<unsigned char> m_aBody;
};
