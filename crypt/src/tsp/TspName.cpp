#include "jvo/tsp/TspName.h"

#include "jvo/X509Name.h"
#include "jvo/classlib/X509Values.h"

namespace JVOTsp2Lib {

StlStringW TspName::GetStringX500() const {
  StlStringW text;
  if (m_pName && !JVOClassLib::x509::PrintName<Utils>(m_pName, 0, text))
    TspException::Throw(TSP_ASN1_DECODING_ERROR, L"JVO_X509Name_Print() failed");
  return text;
}

TspArray<unsigned char> TspName::GetSHA1Hash() const {
  TspArray<unsigned char> hash;
  if (!m_pName) return hash;
  unsigned char digest[20];
  if (JVO_X509Name_SHA1(m_pName, digest, sizeof(digest)) < 0)
    TspException::Throw(TSP_ASN1_DECODING_ERROR, L"JVO_X509Name_SHA1() failed");
  hash.Append(digest, sizeof(digest));
  return hash;
}

StlString TspName::GetSHA1HashHex() const {
  return JVOClassLib::x509::HexText<StlString, Utils>(GetSHA1Hash());
}

}  // namespace JVOTsp2Lib
