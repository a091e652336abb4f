// Reading values out of OpenSSL certificates and CRLs, shared by the value
// classes of the library: the class libraries' own functions over the crypto
// library's types.
#pragma once

#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/classlib/X509Values.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {
namespace detail {

using JVOClassLib::Owned;
using JVOClassLib::x509::AsnTimeToTime;
using JVOClassLib::x509::AuthorityKeyId;
using JVOClassLib::x509::NameToDer;
using JVOClassLib::x509::ToDer;

// XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_ESC_QUOTE: values with
// special characters come out quoted.
constexpr unsigned long kNameFlags = 0x01010008UL;

inline bool PrintName(const X509_NAME* name, StlStringW& out) {
  return JVOClassLib::x509::PrintName<Utils>(name, kNameFlags, out);
}
inline StlString SignatureName(int nid) { return JVOClassLib::x509::SignatureName<StlString>(nid); }
inline StlString HashNameOf(int nid) { return JVOClassLib::x509::HashNameOf<StlString, Utils>(nid); }
inline StlString HexText(const CryptArray<unsigned char>& bytes) {
  return JVOClassLib::x509::HexText<StlString, Utils>(bytes);
}

}  // namespace detail
}  // namespace JVOCrypt2Lib
