/*
 * Splits a disposition header into named parameters and answers lookups on a response's stored
 * fields. Names are upper-cased while parsing, but Parameter uses its key exactly as given.
 */
#include "jvo/host/http/HttpResponse.h"

#include <string>
#include <vector>

#include "jvo/host/TUtil.h"

using JVOFERROWHOST_NAMESPACE::TUtil;

HttpResponse::Parameters HttpResponse::GetDispositionParameters(const jvostd::JVOStringW& value) {
  Parameters parameters;
  const std::wstring text = value.c_str() ? value.c_str() : L"";
  for (const std::wstring& part : TUtil::UntokenizeWString(text, L";")) {
    // Parts without "=" are dropped: attachment; filename="a.txt" yields only FILENAME with the
    // value a.txt, its quotes trimmed.
    const size_t equals = part.find(L'=');
    if (equals == std::wstring::npos) continue;
    std::wstring key = TUtil::ToWUpper(part.substr(0, equals));
    TUtil::TrimW(key, L" \t\r\n");
    std::wstring parameter = part.substr(equals + 1);
    TUtil::TrimW(parameter, L" \t\r\n\"");
    // A repeated name keeps its last value.
    if (!key.empty()) parameters[jvostd::JVOStringW(key.c_str())] = jvostd::JVOStringW(parameter.c_str());
  }
  return parameters;
}

bool HttpResponse::IsBase64() const {
  const std::wstring encoding = TUtil::ToWUpper(m_sTransferEncoding.c_str() ? m_sTransferEncoding.c_str() : L"");
  return encoding.find(L"BASE64") != std::wstring::npos;
}

jvostd::JVOStringW HttpResponse::Parameter(const wchar_t* key) const {
  const auto found = m_mDisposition.find(jvostd::JVOStringW(key));
  // An absent key and an empty value look the same to the caller.
  return found == m_mDisposition.end() ? jvostd::JVOStringW() : found->second;
}
