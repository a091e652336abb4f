// The Pnw interface's PAdES functions: signatures and signature time stamps made through the
// calling thread's JVOPDF_ interface, with the Pnw store, options and time-stamp options.
#include <climits>
#include <string>

#include "PnwCertStore.h"
#include "PnwPkcs11.h"
#include "PnwSigner.h"
#include "SigningTrust.h"
#include "ThreadState.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"
#include "jvo/tsp/HttpClient.h"
#include "jvo/tsp/TspCertificate.h"
#include "jvo/tsp/TspClient.h"

using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptUtils;
using JVOCrypt2Lib::StlString;

namespace PenwickLib {

namespace {

CryptArray<unsigned char> Decoded(const char* base64) {
  CryptArray<unsigned char> bytes;
  CryptUtils::Base64Decode(base64, bytes);
  return bytes;
}

// Sizes the JVOPDF_ interface takes in 32 bits.
bool Fits(const CryptArray<unsigned char>& bytes) { return bytes.GetSize() <= UINT_MAX; }
unsigned int Size(const CryptArray<unsigned char>& bytes) { return static_cast<unsigned int>(bytes.GetSize()); }

// Opens the decoded document on this thread with the signature settings back at their defaults.
long OpenDocument(const CryptArray<unsigned char>& pdf) {
  if (!Fits(pdf)) return kParameterError;
  long rc = JVOPDF_ResetAllSignatureSettings();
  if (rc == 0) rc = JVOPDF_OpenFileFromMemory(pdf.GetData(), Size(pdf));
  return rc;
}

// The signer certificate of a card store, with the retry question after a wrong PIN and the
// message for a blocked one.
long SelectCardSigner(const CryptArray<unsigned char>& der) {
  for (;;) {
    const long rc = JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, der.GetData(), Size(der));
    if (rc == JVOPDF_E_WRONG_PIN) {
      int retry = 0;
      // A dialog that cannot be shown counts as no.
      if (Pkcs11::GetInstance()->ShowWrongPinDialog(retry) == 0 && retry == 1) continue;
    } else if (rc == JVOPDF_E_PIN_BLOCKED) {
      Pkcs11::GetInstance()->ShowPinBlockedDialog();
    }
    return rc;
  }
}

// Both time-stamp steps of a signature or time stamp, when options are set.
long PassTimeStampOptions(const TimeStampSetup* setup) {
  if (!setup) return 0;
  long rc = Signer::SetPadesConnectionOptions(setup->connectionType, *setup);
  if (rc == 0) rc = Signer::SetPadesTimeStampOptions(setup->authMethod, *setup);
  return rc;
}

// The signed document in Base64, then released; the release's code is the result.
long TakeDocument(unsigned char* data, unsigned int size, StlString& result) {
  try {
    result.clear();
    CryptUtils::Base64Encode(data, size, result, CryptUtils::cptLineBreakNone);
  } catch (...) {
    JVOPDF_FreeMemoryFile(data);
    throw;
  }
  return JVOPDF_FreeMemoryFile(data);
}

}  // namespace

long Signer::SetPadesConnectionOptions(int connectionType, const TimeStampSetup& setup) {
  JVOPDF_ConnectionOptions options{};
  options.connectionAPI = JVOPDF_connJvoHTTP;
  if (connectionType == 1) {
    options.connectionType = JVOPDF_connDirect;
  } else if (connectionType == 2) {
    options.connectionType = JVOPDF_connViaProxy;
    options.proxyAddress = setup.httpClient->GetProxyAddress().c_str();
    options.proxyUser = setup.httpClient->GetProxyUserName().c_str();
    options.proxyPassword = setup.httpClient->GetProxyPassword().c_str();
  } else {
    return kParameterError;
  }
  return JVOPDF_SetConnectionOptions(options);
}

long Signer::SetPadesTimeStampOptions(int authenticationMethod, const TimeStampSetup& setup) {
  static const int kHash[] = {JVOPDF_hashNone,   JVOPDF_hashSHA1,   JVOPDF_hashSHA224,
                              JVOPDF_hashSHA256, JVOPDF_hashSHA384, JVOPDF_hashSHA512};
  JVOPDF_TimeStampServerOptions options{};
  const JVOTsp2Lib::TspClient& client = *setup.client;
  options.URL = client.GetTsaAddress().c_str();
  if (!client.GetPolicyId().empty()) options.tsaPolicyId = client.GetPolicyId().c_str();
  const int hash = client.GetHashAlgorithm();
  options.hashAlg = hash >= 1 && hash <= 5 ? kHash[hash] : JVOPDF_hashNone;
  CryptArray<unsigned char> der;  // valid until the call returns
  switch (authenticationMethod) {
    case 1:
      options.authenticationMethod = 0;
      break;
    case 2:
      options.authenticationMethod = 1;
      options.username = setup.httpClient->GetUserName().c_str();
      options.password = setup.httpClient->GetPassword().c_str();
      break;
    case 3: {
      options.authenticationMethod = 2;
      options.certificateEncoding = JVOPDF_encodingDER;
      const JVOTsp2Lib::TspCertificate* certificate = setup.httpClient->GetAuthCertificate();
      if (certificate) {
        const JVOTsp2Lib::TspArray<unsigned char> bytes = certificate->Export();
        der = CryptArray<unsigned char>(bytes.GetData(), bytes.GetSize());
      }
      if (!Fits(der)) return kParameterError;
      options.certificateData = der.GetData();
      options.certificateLength = Size(der);
      break;
    }
    default:
      return kParameterError;
  }
  return JVOPDF_SetTimeStampServerOptions(options);
}

long Signer::SignPades(const PnwPadesOptions& options, CertStore& store, const char* certificatePem,
                       const char* pdfBase64, StlString& result) {
  const CryptArray<unsigned char> der = JVOCrypt2Lib::X509Certificate(certificatePem).Export();
  const CryptArray<unsigned char> pdf = Decoded(pdfBase64);
  long rc = OpenDocument(pdf);
  if (rc) return rc;
  const JVOPDF_SignatureOptions& signature = options.signatureOptions;
  // The visible signature's options, and whether it can be drawn, before the card asks for the PIN.
  CryptArray<unsigned char> signatureImage;
  CryptArray<unsigned char> backgroundImage;
  if (signature.enableVisibleSignature == 1) {
    JVOPDF_VisibleSignatureOptions visible{};
    const bool image = options.signatureImageBase64 != nullptr;
    visible.type = image && options.description ? 2 : image ? 1 : 0;
    visible.page = options.page;
    visible.signatureRectangle = options.signatureRectangle;
    visible.description = options.description;
    if (image) {
      signatureImage = Decoded(options.signatureImageBase64);
      if (!Fits(signatureImage)) return kParameterError;
      visible.signatureImage = JVOPDF_idtMemory;
      visible.signatureImageMemory = signatureImage.GetData();
      visible.signatureImageMemorySize = Size(signatureImage);
    }
    if (options.backgroundImageBase64) {
      backgroundImage = Decoded(options.backgroundImageBase64);
      if (!Fits(backgroundImage)) return kParameterError;
      visible.backgroundImage = JVOPDF_idtMemory;
      visible.backgroundImageMemory = backgroundImage.GetData();
      visible.backgroundImageMemorySize = Size(backgroundImage);
    }
    rc = JVOPDF_SetVisibleSignatureOptions(visible);
    if (rc) return rc;
    if (signature.signatureProfile == JVOPDF_spPadesBES) {
      rc = VelmarkPrivat::checkVisibleSignature();
      if (rc) return rc;
    }
  }
  // Signing logs a card out when it ends; a failure before it does so here.
  const VelmarkPrivat::CardLogoutScope cardLogout;
  // The root and CA stores for the signer's chain and the time-stamp authority's.
  VelmarkPrivat::setCallerStores(RootCertificates(), CaCertificates());

  if (store.GetCertStoreType() == CertStore::MemoryStore) {
    const CryptArray<unsigned char>& p12 = store.GetPkcs12();
    if (!Fits(p12)) return kParameterError;
    rc = JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, der.GetData(), Size(der), p12.GetData(), Size(p12),
                                             store.GetPkcs12Password().c_str());
  } else if (store.GetCertStoreType() == CertStore::Pkcs11Store) {
    rc = SelectCardSigner(der);
  } else {
    rc = kHandleError;
  }
  if (rc) return rc;

  rc = JVOPDF_SetSignatureOptions(signature);
  if (rc) return rc;
  if (signature.signatureProfile == JVOPDF_spDocTimeStamp || signature.addTimeStamp) {
    const std::shared_ptr<TimeStampSetup> setup = GetTimeStampSetup();
    rc = PassTimeStampOptions(setup.get());
    if (rc) return rc;
  }

  unsigned char* signed_ = nullptr;
  unsigned int size = 0;
  rc = JVOPDF_SignToMemory(&signed_, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The card found the PIN blocked when the login was made again for the signature.
  if (rc == JVOPDF_E_PIN_BLOCKED) Pkcs11::GetInstance()->ShowPinBlockedDialog();
  if (rc) return rc;
  return TakeDocument(signed_, size, result);
}

long Signer::TimeStampPades(const char* pdfBase64, StlString& result) {
  const CryptArray<unsigned char> pdf = Decoded(pdfBase64);
  long rc = OpenDocument(pdf);
  if (rc) return rc;
  VelmarkPrivat::setCallerStores(RootCertificates(), CaCertificates());
  const std::shared_ptr<TimeStampSetup> setup = GetTimeStampSetup();
  rc = PassTimeStampOptions(setup.get());
  if (rc) return rc;
  unsigned char* stamped = nullptr;
  unsigned int size = 0;
  rc = JVOPDF_AddTimeStampToMemory(&stamped, &size, nullptr, nullptr);
  if (rc) return rc;
  return TakeDocument(stamped, size, result);
}

namespace {

// The result protocol of the two operations: no text, the code and a null result; a text with
// 0, a new buffer; a text with a code (a failed release), the code alone.
template <class Operation>
long RunPades(char** out, Operation operation) {
  return Guarded([&] {
    StlString result;
    const long rc = operation(result);
    if (result.empty()) {
      *out = nullptr;
      return rc;
    }
    if (rc) return rc;
    return OutText(result.c_str(), out);
  });
}

}  // namespace

}  // namespace PenwickLib

using namespace PenwickLib;

extern "C" {

long PnwSetPadesFont(const wchar_t* fontFile) {
  if (!fontFile) return kParameterError;
  return Guarded([&] { return JVOPDF_SetFontFilename(fontFile); });
}

long PnwGetPadesMissingCharacters(wchar_t** characters) {
  if (!characters) return kParameterError;
  return Guarded([&] {
    unsigned int length = 0;
    long rc = JVOPDF_GetVisibleSignatureMissingCharacters(nullptr, &length);
    if (rc != JVOPDF_E_BUFFER) return rc;
    std::wstring text(length, L'\0');
    if ((rc = JVOPDF_GetVisibleSignatureMissingCharacters(&text[0], &length)) != 0) return rc;
    text.resize(length - 1);
    return OutWide(text, characters);
  });
}

long PnwSignPades(const PnwPadesOptions* options, CERTSTORE__* store, const char* certificatePem,
                  const char* pdfBase64, char** signedPdfBase64) {
  CertStore* certStore = CertStore::FromHandle(store);
  if (!certStore) return kHandleError;
  if (!options || !certificatePem || !pdfBase64 || !signedPdfBase64) return kParameterError;
  return RunPades(signedPdfBase64, [&](StlString& result) {
    return PnwSigner().SignPades(*options, *certStore, certificatePem, pdfBase64, result);
  });
}

long PnwTimeStampPades(const char* pdfBase64, char** stampedPdfBase64) {
  if (!pdfBase64 || !stampedPdfBase64) return kParameterError;
  return RunPades(stampedPdfBase64,
                  [&](StlString& result) { return PnwSigner().TimeStampPades(pdfBase64, result); });
}

}  // extern "C"
