#include "CmsFuzzTarget.h"

#include <openssl/objects.h>

#include <string>

#include "jvo/OpenSSL.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignedCades.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/VerifierCms.h"
#include "jvo/crypt/X509ChainPolicy.h"
#include "jvo/ocsp/OcspException.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/CertificateStore.h"
#include "jvo_testkit/Fuzz.h"

namespace crypt_test {

using namespace JVOCrypt2Lib;

namespace {

X509Certificate Load(const char* name) {
  const std::string der = jvo_testkit::FuzzPkiFile(name);
  return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// The fuzz PKI and the content its detached signatures sign, read once per process.
struct Pki {
  Pki() {
    JVO_OpenSSL_Crypto_Startup();
    trust.Add(Load("root.der"));
    extra.Add(Load("ca.der"));
    const std::string text = jvo_testkit::FuzzPkiFile("content.txt");
    content = CryptArray<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    candidates.Add(Load("signer.der"));
    candidates.Add(Load("signer-ec.der"));
    chain.SetTrustStore(&trust);
    chain.SetExtraStore(&extra);
  }
  jvo_testkit::CertificateStore trust, extra;
  CryptArray<unsigned char> content;
  CryptVector<X509Certificate> candidates;
  X509ChainPolicy chain;
};

Pki& GetPki() {
  static Pki pki;
  return pki;
}

template <class Body>
void Guard(Body body) {
  try {
    body();
  } catch (const CryptException&) {
  } catch (const JVOTsp2Lib::TspException&) {
  } catch (const JVOOcsp2Lib::OcspException&) {
  }
}

void ReadCertificate(const X509Certificate& cert) {
  cert.GetSerialNumberStringDec();
  cert.GetSerialNumberStringHex();
  cert.GetSignatureAlgorithmName();
  cert.GetHashAlgorithmName();
  cert.GetSubjectKeyIdStringHex();
  cert.GetAuthorityKeyIdStringHex();
  Guard([&] {
    cert.GetSubjectStringX500();
    cert.GetIssuerStringX500();
    cert.GetJvoTwinId();
  });
}

void ReadSigner(const SignedCms::SignerInfo& signer) {
  signer.GetVersion();
  signer.GetContentType();
  signer.GetSigningTime();
  signer.GetHashAlgorithm();
  ReadCertificate(signer.GetSignerCertificate());
  Guard([&] {
    signer.HasSignedAttributes();
    signer.GetSignedAttrCount(NID_pkcs9_signingTime);
    signer.GetSignedAttrCount("1.2.840.113549.1.9.16.2.47");
    signer.GetUnsignedAttrCount(NID_id_smime_aa_timeStampToken);
    signer.GetUnsignedAttrCount("1.2.840.113549.1.9.16.2.14");
    signer.GetHashAlgorithmName();
  });
  Guard([&] { SignedCms::SignerInfo::ParseContentType(signer.GetContentTypeAttr()); });
  Guard([&] { SignedCms::SignerInfo::ParseSigningTime(signer.GetSigningTimeAttr()); });
}

void ReadCms(const SignedCms& cms) {
  cms.GetVersion();
  cms.IsDetached();
  cms.GetContentType();
  cms.GetContent();
  const CryptVector<X509Certificate>& certs = cms.GetCertificates();
  for (unsigned long i = 0; i < certs.GetSize(); ++i) ReadCertificate(certs.GetAt(i));
  if (CryptVector<SignedCms::SignerInfo>* signers = cms.GetSignerInfos())
    for (unsigned long i = 0; i < signers->GetSize(); ++i) ReadSigner(signers->GetAt(i));
  Guard([&] { cms.Encode(); });
}

// Verification without a certificate check, with the signer's certificate among the
// candidates, and with its chain to the fuzz root.
template <class Signed, class Verifier, class... Type>
void VerifyAll(Signed& cms, Type... type) {
  Pki& pki = GetPki();
  Verifier plain;
  plain.SetVerifyOption(0);
  Guard([&] { cms.Verify(plain, type...); });
  Verifier candidates;
  candidates.SetVerifyOption(0);
  candidates.GetSignerCertificates() = pki.candidates;
  Guard([&] { cms.Verify(candidates, type...); });
  Verifier chained;
  chained.SetVerifyOption(2);
  chained.SetChainPolicy(&pki.chain);
  Guard([&] { cms.Verify(chained, type...); });
}

}  // namespace

int CmsFuzzOne(const uint8_t* data, size_t size) {
  Pki& pki = GetPki();
  const CryptArray<unsigned char> der(data, static_cast<unsigned long>(size));

  {
    SignedCms cms(pki.content);
    bool decoded = false;
    Guard([&] {
      cms.Decode(der);
      decoded = true;
    });
    if (decoded) {
      ReadCms(cms);
      VerifyAll<SignedCms, VerifierCms>(cms);
    }
  }

  SignedCades cades(pki.content);
  bool decoded = false;
  Guard([&] {
    cades.Decode(der);
    decoded = true;
  });
  if (!decoded) return 0;
  ReadCms(cades);
  if (CryptVector<SignedCades::SignerInfo>* signers = cades.GetCadesSignerInfos()) {
    for (unsigned long i = 0; i < signers->GetSize(); ++i) {
      const SignedCades::SignerInfo& signer = signers->GetAt(i);
      signer.GetSigningCertificateAttribute().GetOID();
      const CryptVector<TimeStampAttribute>& stamps = signer.GetSignatureTimeStamps();
      for (unsigned long j = 0; j < stamps.GetSize(); ++j) {
        const JVOTsp2Lib::TspTimeStamp& stamp = stamps.GetAt(j).GetTimeStamp();
        Guard([&] {
          stamp.GetTime();
          stamp.GetSerialNumberStringHex();
          stamp.GetNonceStringDec();
          stamp.GetPolicyId();
          stamp.GetMessageImprint();
          stamp.GetTsaCertificate();
        });
      }
    }
  }
  VerifyAll<SignedCades, VerifierCades>(cades, SignedCades::cptCadesT);
  return 0;
}

}  // namespace crypt_test
