// Reading values out of OpenSSL certificates, CRLs and names for the class libraries, written
// once over each library's byte array (Bytes), strings (String, WString) and Utils.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "jvo/Time.h"
#include "jvo/X509Name.h"
#include "jvo/classlib/OpenSSLOwned.h"

namespace JVOClassLib {
namespace x509 {

// The DER of an OpenSSL object in place of out's contents; its length, or 0 or less (out
// empty) when the encoder fails.
template <class T, class Bytes>
int ToDer(const T* object, int (*encode)(const T*, unsigned char**), Bytes& out) {
  out.RemoveAll();
  if (!object) return 0;
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length > 0) out.Append(der, static_cast<unsigned long>(length));
  OPENSSL_free(der);
  return length;
}

// UTC seconds of a GeneralizedTime text (through JVO_Time_MakeGMTime): 0 for null (absent),
// -1 for a malformed text.
inline time_t GeneralizedTimeToTime(const ASN1_GENERALIZEDTIME* time) {
  if (!time) return 0;
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                         static_cast<size_t>(ASN1_STRING_length(time)));
  return JVO_Time_MakeGMTime(text.c_str());
}

// UTC seconds of an ASN.1 time of either form; -1 when it cannot be converted (null too).
inline time_t AsnTimeToTime(const ASN1_TIME* time) {
  if (!time) return -1;
  Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) return -1;
  return GeneralizedTimeToTime(general.get());
}

// The octets of an OCTET STRING in place of out's contents; empty for null.
template <class Bytes>
void CopyOctets(const ASN1_OCTET_STRING* octets, Bytes& out) {
  out.RemoveAll();
  if (octets && ASN1_STRING_length(octets) > 0)
    out.Append(ASN1_STRING_get0_data(octets), static_cast<unsigned long>(ASN1_STRING_length(octets)));
}

// Decimal or upper-case hex text of a number; false when OpenSSL cannot print it.
template <class String>
bool NumberText(const BIGNUM* number, bool hex, String& out) {
  const OpenSSLText text(hex ? BN_bn2hex(number) : BN_bn2dec(number));
  if (!text) return false;
  out = text.get();
  return true;
}

// The DER of a name in place of out's contents; false when it cannot be encoded.
template <class Bytes>
bool NameToDer(const X509_NAME* name, Bytes& out) {
  return ToDer(name, i2d_X509_NAME, out) > 0;
}

// The name printed by the OpenSSL layer (RFC 2253 order and separators, escapes removed) with
// the given flags, as wide text; false when the printer fails.
template <class Utils, class WString>
bool PrintName(const X509_NAME* name, unsigned long flags, WString& out) {
  char* text = JVO_X509Name_Print(const_cast<X509_NAME*>(name), "UTF-8", flags);
  if (!text) return false;
  out = Utils::MultiByte2WideChar(text, "UTF-8").c_str();
  std::free(text);
  return true;
}

// OpenSSL's long name of a signature algorithm ("undefined" for 0).
template <class String>
String SignatureName(int nid) {
  const char* name = OBJ_nid2ln(nid);
  return String(name ? name : "");
}

// That name with its last "With" and what follows removed; a name without "With" whole.
template <class String, class Utils>
String HashNameOf(int nid) {
  std::string name = SignatureName<String>(nid).c_str();
  Utils::CutRight(name, "With");
  return String(name.c_str());
}

// The keyIdentifier of an authorityKeyIdentifier extension in place of out's contents; empty
// when there is none.
template <class Bytes>
void AuthorityKeyId(const AUTHORITY_KEYID* aki, Bytes& out) {
  CopyOctets(aki ? aki->keyid : nullptr, out);
}

// Lower-case hex without separators.
template <class String, class Utils, class Bytes>
String HexText(const Bytes& bytes) {
  return String(Utils::Bin2HexStr(bytes.GetData(), bytes.GetSize(), 1, nullptr).c_str());
}

// Dotted text of an OID; false when OpenSSL cannot print it.
template <class String>
bool OidText(const ASN1_OBJECT* oid, String& out) {
  const int length = oid ? OBJ_obj2txt(nullptr, 0, oid, 1) : 0;
  if (length <= 0) return false;
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (OBJ_obj2txt(&text[0], length + 1, oid, 1) <= 0) return false;
  out = text.c_str();
  return true;
}

}  // namespace x509
}  // namespace JVOClassLib
