// One value of a certificate as text. Built into the engine's library (values 20 to 23 and 33
// ask the card provider).
#include <openssl/objects.h>

#include <ctime>

#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/LexicalCast.h"
#include "jvo/pki/Openssl.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/JVOPkiKey.h"
#include "jvo/pki/engine/Pkcs11CSP.h"

namespace JVOPkiLib {

namespace {

constexpr char kListSeparator[] = "|";

const char kCompact[] = "%Y%m%d%H%M%S";
// The layout of %c comes from the current C locale, so the same time can read differently between
// processes.
const char kLong[] = "%c";
const char kShort[] = "%F %H:%M:%S";

std::string Time(time_t value, const char* format, bool local) {
  const long seconds = static_cast<long>(value);
  return TUtil::ConvTime_t(format, &seconds, local);
}

std::string ValuesText(const JVOCrypt2Lib::StlString& s) { return s.empty() ? std::string() : std::string(s.c_str(), s.length()); }

// The text must be empty on entry, since the list cases append to it; GetCertVal clears it first.
// The XML kinds come back into GetCertVal through CertificateToXML, which asks only for kinds that
// are not XML, so the recursion ends.
long Compute(Pkcs11CSP& csp, const JVOCrypt2Lib::X509Certificate& cert, int kind, std::string& out) {
  if (kind >= CERT_NOT_BEFORE && kind <= CERT_NOT_AFTER_SHORTDATE_LOCALTIME) {
    // The date kinds are read as two runs of six: three formats, each in UTC and then in local
    // time. Offset 3 gives formats[1], which is kLong, and is odd, so local time; offset 5 gives
    // kShort in local time. A kind inserted into either run would shift this mapping.
    const int offset = kind < CERT_NOT_AFTER ? kind - CERT_NOT_BEFORE : kind - CERT_NOT_AFTER;
    const time_t when = kind < CERT_NOT_AFTER ? cert.GetNotBefore() : cert.GetNotAfter();
    static const char* const formats[] = {kCompact, kLong, kShort};
    out = Time(when, formats[offset / 2], offset % 2 == 1);
    return 0;
  }
  switch (kind) {
    case CERT_SN_DEC:
      out = ValuesText(cert.GetSerialNumberStringDec());
      return 0;
    case CERT_SN_HEX:
      out = ValuesText(cert.GetSerialNumberStringHex());
      return 0;
    case CERT_KEYLENGTH: {
      int bits = 0;
      if (!TOpenssl::X509GetKeyLenBits(cert.GetX509(), bits)) return PKI_E_INTERNAL;
      out = lexical_cast<std::string, int>(bits);
      return 0;
    }
    case CERT_TWINNUM:
      out = ValuesText(cert.GetJvoTwinId());
      return 0;
    case CERT_SUBJECT_KEYID:
      out = ValuesText(cert.GetSubjectKeyIdStringHex());
      return 0;
    case CERT_AUTHORITY_KEYID:
      out = ValuesText(cert.GetAuthorityKeyIdStringHex());
      return 0;
    case CERT_SIGNATURE_ALG_OID: {
      const std::string name = ValuesText(cert.GetSignatureAlgorithmName());
      // The 0 lets OBJ_txt2obj accept a name as well as a dotted number, and the 1 makes
      // OBJ_obj2txt write digits: sha256WithRSAEncryption becomes 1.2.840.113549.1.1.11. For a
      // name OpenSSL does not know, the object is null, the buffer stays empty and the result is
      // PKI_E_UNKNOWN_ALGORITHM.
      ASN1_OBJECT* object = OBJ_txt2obj(name.c_str(), 0);
      char buffer[256] = {0};
      if (object) OBJ_obj2txt(buffer, sizeof buffer, object, 1);
      ASN1_OBJECT_free(object);
      out = buffer;
      return out.empty() ? PKI_E_UNKNOWN_ALGORITHM : PKI_OK;
    }
    case CERT_PROVIDER_NAME:
    case CERT_PROVIDER_TYPE:
    case CERT_KEY_SPEC:
    case CERT_CONTAINER_NAME: {
      unsigned long position = 0;
      // The four kinds share this check, so even the provider's name and type are refused for a
      // certificate that is not found in it.
      if (!csp.FindCertificate(cert, 1, 0, position)) return PKI_E_NOT_IN_PROVIDER;
      if (kind == CERT_PROVIDER_NAME) out = csp.GetProvName();
      if (kind == CERT_PROVIDER_TYPE) out = lexical_cast<std::string, unsigned long>(csp.GetProvType());
      if (kind == CERT_KEY_SPEC) out = lexical_cast<std::string, int>(JVOPkiTools::DetectCSPKeySpec(cert));
      if (kind == CERT_CONTAINER_NAME) {
        JVOPkiKey key;
        const long result = csp.GetCertificateKeyInfo(cert, key);
        if (result != 0) return result;
        out = key.GetCSPKeyName();
      }
      return 0;
    }
    case CERT_QCSTATEMENTS: {
      const auto& statements = cert.GetQCStatements();
      for (unsigned long i = 0; i < statements.GetSize(); ++i) {
        if (i) out += kListSeparator;
        out += ValuesText(statements.GetAt(i));
      }
      return 0;
    }
    case CERT_POLICIES: {
      std::vector<struct_RA_CERT_POLICY> policies;
      TOpenssl::ProcessCertificatePolicies(cert.GetX509(), policies);
      for (size_t i = 0; i < policies.size(); ++i) {
        if (i) out += kListSeparator;
        out += policies[i].policy;
      }
      return 0;
    }
    case CERT_KEY_USAGE:
      out = lexical_cast<std::string, unsigned long>(cert.GetKeyUsage());
      return 0;
    case CERT_TO_XML:
      return JVOPkiTools::CertificateToXML(csp, cert, out);
    case CERT_TO_XML_IN_BASE64: {
      long result = JVOPkiTools::CertificateToXML(csp, cert, out);
      if (result != 0) return result;
      // The XML text is the source and its string is also the target, so the bytes are copied
      // before it is cleared for the Base64 text.
      const std::vector<unsigned char> bytes(out.begin(), out.end());
      out.clear();
      return JVOPkiTools::Base64Encode(bytes, out, 1);
    }
    case CERT_TIMEVALID:
      // Verify reports a failed check by throwing, so an exception of whatever kind becomes the
      // text FALSE, and the result is still 0.
      try {
        cert.Verify(JVOCrypt2Lib::X509Certificate::cptVerifyTime, nullptr, nullptr);
        out = "TRUE";
      } catch (...) {
        out = "FALSE";
      }
      return 0;
    case CERT_DAYS_TO_NOTAFTER:
      out = lexical_cast<std::string, int>(static_cast<int>(cert.GetTimeToExpiration() / 86400.0));
      return 0;
    case CERT_DAYS_FROM_NOTBEFORE:
      // The cast cuts toward zero: 36 hours after notBefore gives 1, 12 hours before it gives 0,
      // and two days before it gives -2.
      out = lexical_cast<std::string, int>(
          static_cast<int>(std::difftime(std::time(nullptr), cert.GetNotBefore()) / 86400.0));
      return 0;
    case CERT_DN: {
      const auto name = cert.GetSubjectStringX500();
      out = name.empty() ? std::string() : TUtil::WideChar2String(name.c_str(), name.length(), TUtil::kCodePageUtf8);
      return 0;
    }
    case CERT_JVO_CARDNUMBER:
      return csp.GetCardNumber(out);
    default: return PKI_E_NOT_SUPPORTED;
  }
}

}  // namespace

long JVOPkiTools::GetCertVal(Pkcs11CSP& csp, const std::string& pem, int kind, std::string& out) {
  if (pem.empty()) return PKI_E_BAD_ARGUMENT;
  // The parse runs inside the wrapper so that its failure, too, ends as a result code. An empty
  // PEM text is refused earlier, before out is cleared.
  return WrapLibraryErrors([&] { return GetCertVal(csp, csp.Parsed(pem, true), kind, out); }, PKI_E_INTERNAL);
}

long JVOPkiTools::GetCertVal(Pkcs11CSP& csp, const JVOCrypt2Lib::X509Certificate& cert, int kind,
                             std::string& out) {
  out.clear();
  // Kinds outside the range stop here, with out already empty; a kind inside it that has no case
  // gets the same code from Compute's default.
  if (kind < CERT_SN_DEC || kind > CERT_JVO_CARDNUMBER) return PKI_E_NOT_SUPPORTED;
  return WrapLibraryErrors([&] { return Compute(csp, cert, kind, out); }, PKI_E_INTERNAL);
}

}  // namespace JVOPkiLib
