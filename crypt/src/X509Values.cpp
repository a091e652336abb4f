#include "X509Values.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>

#include "jvo/Time.h"
#include "jvo/X509Name.h"
#include "jvo/crypt/Utils.h"

namespace JVOCrypt2Lib {
namespace detail {

namespace {

// XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DUMP_UNKNOWN_FIELDS | ASN1_STRFLGS_ESC_QUOTE
const unsigned long kNameFlags = 0x01010008UL;

}  // namespace

time_t AsnTimeToTime(const ASN1_TIME* time) {
  if (!time) return -1;
  Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(
      ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) return -1;
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get())),
                         static_cast<size_t>(ASN1_STRING_length(general.get())));
  return JVO_Time_MakeGMTime(text.c_str());
}

bool NameToDer(const X509_NAME* name, CryptArray<unsigned char>& out) {
  return ToDer(name, i2d_X509_NAME, out) > 0;
}

bool PrintName(const X509_NAME* name, StlStringW& out) {
  char* text = JVO_X509Name_Print(const_cast<X509_NAME*>(name), "UTF-8", kNameFlags);
  if (!text) return false;
  out = Utils::MultiByte2WideChar(text, "UTF-8").c_str();
  std::free(text);
  return true;
}

StlString SignatureName(int nid) {
  const char* name = OBJ_nid2ln(nid);
  return StlString(name ? name : "");
}

StlString HashNameOf(int nid) {
  std::string name = SignatureName(nid).c_str();
  Utils::CutRight(name, "With");
  return StlString(name.c_str());
}

void AuthorityKeyId(AUTHORITY_KEYID* aki, CryptArray<unsigned char>& out) {
  out.RemoveAll();
  if (!aki || !aki->keyid) return;
  const ASN1_OCTET_STRING* id = aki->keyid;
  out.Append(ASN1_STRING_get0_data(id), static_cast<unsigned long>(ASN1_STRING_length(id)));
}

StlString HexText(const CryptArray<unsigned char>& bytes) {
  return StlString(Utils::Bin2HexStr(bytes.GetData(), bytes.GetSize(), 1, nullptr).c_str());
}

}  // namespace detail
}  // namespace JVOCrypt2Lib
