#include "jvo/tsp/TspCertificate.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <string>

#include "jvo/classlib/X509Values.h"

namespace JVOTsp2Lib {

TspCertificate::TspCertificate(const X509* cert) {
  if (!cert) TspException::Throw(TSP_BAD_PARAMETER, L"pCert=NULL");
  ImportX509(cert);
}

TspCertificate& TspCertificate::operator=(const TspCertificate& other) {
  if (this != &other) {
    Reset();
    Copy(other);
  }
  return *this;
}

void TspCertificate::Verify(tspVerifyOption option, const TspCertificate* issuer) const {
  if (VerifyTime(option) && option == tspVerifySignature) VerifyIssuer(issuer);
}

StlString TspCertificate::GetKeyAlgorithmName() const {
  std::string name = GetSignatureAlgorithmName().c_str();
  Utils::CutLeft(name, "With");
  return StlString(name.c_str());
}

void TspCertificate::ResetExtensions() {
  m_vCertificatePolicies.RemoveAll();
  m_szOcspUrl.clear();
}

void TspCertificate::CopyExtensions(const TspCertificate& other) {
  m_vCertificatePolicies = other.m_vCertificatePolicies;
  m_szOcspUrl = other.m_szOcspUrl;
}

void TspCertificate::ParseExtension(int nid, X509_EXTENSION* ext) {
  using JVOClassLib::Owned;
  if (nid == NID_certificate_policies) {
    Owned<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> policies(static_cast<CERTIFICATEPOLICIES*>(X509V3_EXT_d2i(ext)));
    for (int i = 0; policies && i < sk_POLICYINFO_num(policies.get()); ++i) {
      StlString oid;
      if (!JVOClassLib::x509::OidText(sk_POLICYINFO_value(policies.get(), i)->policyid, oid))
        Fail("ParseX509: Parsing certificate policies failed.", TSP_ASN1_DECODING_ERROR);
      m_vCertificatePolicies.Add(oid);
    }
  } else if (nid == NID_info_access) {
    Owned<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free> access(static_cast<AUTHORITY_INFO_ACCESS*>(X509V3_EXT_d2i(ext)));
    for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
      const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(access.get(), i);
      if (OBJ_obj2nid(ad->method) != NID_ad_OCSP || ad->location->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
      m_szOcspUrl.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                         static_cast<unsigned long>(ASN1_STRING_length(uri)));
    }
  }
}

}  // namespace JVOTsp2Lib
