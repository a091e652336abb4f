// OpenSSL helpers private to the OCSP library: name printing, octets, numbers
// and ASN.1 times.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/StlString.h"

namespace JVOOcsp2Lib {
namespace detail {

using JVOClassLib::Owned;

// The name in RFC 2253 form (short names, "," between and "+" inside RDNs, in
// the certificate's order, unknown types dumped) with the escapes removed
// again, in UTF-8 (JVO_X509Name_Print). False when printing fails.
bool PrintName(const X509_NAME* name, std::string& utf8);

// The octets of an OCTET STRING (none for null) in place of out's contents.
void CopyOctets(const ASN1_OCTET_STRING* octets, OcspArray<unsigned char>& out);
// Lower-case hex digits of the bytes, without separators.
StlString HexText(const OcspArray<unsigned char>& bytes);
// Decimal or upper-case hex text of a number; false when OpenSSL cannot
// print it.
bool BignumText(const BIGNUM* number, bool hex, StlString& out);

// UTC seconds of a GeneralizedTime text (through JVO_Time_MakeGMTime): 0 for
// null, -1 for a malformed text.
time_t GeneralizedTimeToTime(const ASN1_GENERALIZEDTIME* time);
// The same for an ASN.1 time of either form; -1 when it cannot be converted.
time_t AsnTimeToTime(const ASN1_TIME* time);

}  // namespace detail
}  // namespace JVOOcsp2Lib
