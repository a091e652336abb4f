// Reading values out of OpenSSL certificates and CRLs, shared by the value
// classes of the library.
#pragma once

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <ctime>

#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"

namespace JVOCrypt2Lib {
namespace detail {

using JVOClassLib::Owned;

// The DER of an OpenSSL object in place of out's contents; its length, or
// 0 or less (out empty) when the encoder fails.
template <class T>
int ToDer(const T* object, int (*encode)(const T*, unsigned char**), CryptArray<unsigned char>& out) {
  out.RemoveAll();
  if (!object) return 0;
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length > 0) out.Append(der, static_cast<unsigned long>(length));
  OPENSSL_free(der);
  return length;
}

// UTC seconds of an ASN.1 time of either form; -1 when it cannot be converted.
time_t AsnTimeToTime(const ASN1_TIME* time);
// The DER of a name in place of out's contents; false when it cannot be encoded.
bool NameToDer(const X509_NAME* name, CryptArray<unsigned char>& out);
// The name as RFC 2253 text in the name's own order ("," between RDNs, values
// with special characters quoted), escapes removed, as wide text; false when
// the printer fails.
bool PrintName(const X509_NAME* name, StlStringW& out);
// OpenSSL's long name of a signature algorithm ("undefined" for 0).
StlString SignatureName(int nid);
// That name with its last "With" and what follows removed; a name without "With" whole.
StlString HashNameOf(int nid);
// The keyIdentifier of an authorityKeyIdentifier extension in place of out's
// contents; empty when it does not decode or has none.
void AuthorityKeyId(AUTHORITY_KEYID* aki, CryptArray<unsigned char>& out);
// Lower-case hex without separators.
StlString HexText(const CryptArray<unsigned char>& bytes);

}  // namespace detail
}  // namespace JVOCrypt2Lib
