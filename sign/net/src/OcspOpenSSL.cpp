#include "OcspOpenSSL.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>


#include "jvo/Time.h"
#include "jvo/ocsp/Utils.h"

namespace JVOOcsp2Lib {
namespace detail {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2253 escapes: "\XX" is a byte, "\" before any other character keeps it.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i + 1];
      i += 1;
    }
  }
  return out;
}

std::string MemoryText(BIO* bio) {
  const char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

bool PrintName(const X509_NAME* name, std::string& utf8) {
  if (!name) return false;
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  if (!bio) return false;
  const unsigned long flags = XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_RFC2253;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return false;
  utf8 = Unescape(MemoryText(bio.get()));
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
