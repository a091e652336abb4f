// Signer certificates of the JVOPDF_ interface: from a PKCS#12 file in memory or from the card.
#include <cstring>
#include <memory>
#include <string>

#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignerCades.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/net/X509MemoryStore.h"
#include "jvo/pkcs11/PKCS11Exception.h"

using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Store;
using namespace VelmarkPrivat;

namespace {

const char kSetSigner[] = "setSignerCertificate";
const wchar_t kSettingSigner[] = L"during setting signer cert";

// A selection attempt: no signer until it succeeds, and the earlier one's card logged out.
void forgetSigner(ThreadState& s) {
  s.signerSelected = false;
  dropCardSigner();
  s.sourceCertificates.RemoveAll();
}

// Looks the certificate up in the store with its private key and makes it the signer's.
long setSignerCertificate(X509Certificate& certificate, X509Store& store) {
  ThreadState& s = threadState();
  logEnter(kSetSigner);
  if (!requireCore()) return logReturn(kSetSigner, JVOPDF_E_NOT_INITIALIZED);
  forgetSigner(s);
  try {
    if (store.FindCertificate(certificate, 1) != 1) {
      log(LogError, L"Certificate in selected store wasn't found. Can't get private key.");
      return logReturn(kSetSigner, JVOPDF_E_NO_PRIVATE_KEY);
    }
    s.signer->SetCertificate(certificate);
    s.signerSelected = true;
    return logReturn(kSetSigner, JVOPDF_OK);
  } catch (const CryptException& e) {
    return logReturn(kSetSigner, CryptFailure(kSettingSigner, e));
  }
}

// Decodes the given certificate (length 0: NUL-terminated PEM) and selects it from the store.
long setSignerCertificate(int encoding, const unsigned char* certData, unsigned int certLength,
                          X509Store& store) {
  ThreadState& s = threadState();
  logEnter(kSetSigner);
  if (!requireCore()) return logReturn(kSetSigner, JVOPDF_E_NOT_INITIALIZED);
  if (static_cast<unsigned>(encoding) > 1) {
    log(LogError, L"Bad parameter. encoding contains bad value: " + Quoted(encoding));
    return logReturn(kSetSigner, JVOPDF_E_INVALIDARG);
  }
  if (!certData) {
    log(LogError, L"Bad parameter. certData == NULL.");
    return logReturn(kSetSigner, JVOPDF_E_INVALIDARG);
  }
  if (certLength == 0 && encoding != JVOPDF_encodingPEM) {
    log(LogError, L"Bad parameter. certLength = 0 allowed only for PEM encoding");
    return logReturn(kSetSigner, JVOPDF_E_INVALIDARG);
  }
  forgetSigner(s);
  try {
    const size_t length = certLength ? certLength : std::strlen(reinterpret_cast<const char*>(certData));
    X509Certificate certificate;
    if (encoding == JVOPDF_encodingPEM)
      certificate.ImportPEM(std::string(reinterpret_cast<const char*>(certData), length).c_str());
    else
      certificate.Import(certData, static_cast<long>(length));
    return logReturn(kSetSigner, setSignerCertificate(certificate, store));
  } catch (const CryptException& e) {
    return logReturn(kSetSigner, CryptFailure(kSettingSigner, e));
  }
}

}  // namespace

namespace VelmarkPrivat {

long refreshCardSigner() {
  ThreadState& s = threadState();
  if (!s.cardStore || !s.signerSelected) return JVOPDF_OK;
  try {
    // The certificate without its key: the card loads it again, through a login when needed.
    X509Certificate certificate;
    const JVOCrypt2Lib::CryptArray<unsigned char> der = s.signer->GetCertificate().Export();
    certificate.Import(der.GetData(), static_cast<long>(der.GetSize()));
    // The slots of the selection: a login it made is found (and logged out) with them.
    if (s.cardStore->FindCertificate(certificate, 1) != 1) {
      log(LogError, L"Certificate in selected store wasn't found. Can't get private key.");
      return JVOPDF_E_NO_PRIVATE_KEY;
    }
    s.signer->SetCertificate(certificate);
    return JVOPDF_OK;
  } catch (const CryptException& e) {
    return CryptFailure(kSettingSigner, e);
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    return Pkcs11Failure(kSettingSigner, e);
  }
}

}  // namespace VelmarkPrivat

extern "C" {

long JVOPDF_SetSignerCertificateMemStore(int encoding, const unsigned char* certData, unsigned int certLength,
                                         const unsigned char* pkcs12Data, unsigned int pkcs12Length,
                                         const wchar_t* pkcs12Password) {
  static const char kName[] = "JVOPDF_SetSignerCertificateMemStore";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    try {
      JVOCrypt2Lib::X509MemoryStore store(pkcs12Data, static_cast<long>(pkcs12Length), pkcs12Password);
      long rc;
      if (certData) {
        rc = setSignerCertificate(encoding, certData, certLength, store);
      } else {
        // No certificate named: the one that belongs to the key, the store's first.
        X509Certificate certificate(store.GetCertificates().GetAt(0));
        rc = setSignerCertificate(certificate, store);
      }
      // The file's certificates stay for the signer's chain.
      if (rc == JVOPDF_OK) threadState().sourceCertificates = store.GetCertificates();
      return logReturn(kName, rc);
    } catch (const CryptException& e) {
      return logReturn(kName, CryptFailure(kSettingSigner, e));
    }
  });
}

long JVOPDF_SetSignerCertificatePkcs11Store(int encoding, const unsigned char* certData, unsigned int certLength) {
  static const char kName[] = "JVOPDF_SetSignerCertificatePkcs11Store";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    // The card stays with the signer, logged in until the signature is complete; a selection that
    // fails after the login logs out at once.
    std::unique_ptr<JVOCrypt2Lib::X509Pkcs11Store> store(new JVOCrypt2Lib::X509Pkcs11Store());
    long rc;
    try {
      if (!store->Open()) {
        log(LogError, L"Open PKCS11 store failed.");
        return logReturn(kName, JVOPDF_E_INTERNAL);
      }
      rc = setSignerCertificate(encoding, certData, certLength, *store);
    } catch (const CryptException& e) {
      rc = CryptFailure(kSettingSigner, e);
    } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
      rc = Pkcs11Failure(kSettingSigner, e);
    }
    if (rc == JVOPDF_OK) {
      threadState().cardStore = std::move(store);
    } else {
      try {
        store->LogoutAll();
      } catch (...) {
        log(LogError, L"Card logout failed.");
      }
    }
    return logReturn(kName, rc);
  });
}

long JVOPDF_ExtractSignerCertificate(void) {
  static const char kName[] = "JVOPDF_ExtractSignerCertificate";
  return Guarded(kName, JVOPDF_E_NOT_IMPLEMENTED, [&] {
    log(LogError, L"Function not supported");
    return logReturn(kName, JVOPDF_E_NOT_IMPLEMENTED);
  });
}

}  // extern "C"
