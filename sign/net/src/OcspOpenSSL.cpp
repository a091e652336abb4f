#include "OcspOpenSSL.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "jvo/Time.h"
#include "jvo/X509Name.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {
namespace detail {

bool PrintName(const X509_NAME* name, std::string& utf8) {
  if (!name) return false;
  char* text = JVO_X509Name_Print(const_cast<X509_NAME*>(name), "UTF-8", 0);
  if (!text) return false;
  utf8 = text;
  std::free(text);
  return true;
}

void CopyOctets(const ASN1_OCTET_STRING* octets, OcspArray<unsigned char>& out) {
  out.RemoveAll();
  if (octets && ASN1_STRING_length(octets) > 0) {
    out.Append(ASN1_STRING_get0_data(octets), static_cast<unsigned long>(ASN1_STRING_length(octets)));
  }
}

StlString HexText(const OcspArray<unsigned char>& bytes) {
  return StlString(Utils::Bin2HexStr(bytes.GetData(), bytes.GetSize(), 1, nullptr).c_str());
}

bool BignumText(const BIGNUM* number, bool hex, StlString& out) {
  char* text = hex ? BN_bn2hex(number) : BN_bn2dec(number);
  if (!text) return false;
  out = text;
  OPENSSL_free(text);
  return true;
}

time_t GeneralizedTimeToTime(const ASN1_GENERALIZEDTIME* time) {
  if (!time) return 0;
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                         static_cast<size_t>(ASN1_STRING_length(time)));
  return JVO_Time_MakeGMTime(text.c_str());
}

time_t AsnTimeToTime(const ASN1_TIME* time) {
  if (!time) return -1;
  Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(
      ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) return -1;
  return GeneralizedTimeToTime(general.get());
}

}  // namespace detail
}  // namespace JVOOcsp2Lib
