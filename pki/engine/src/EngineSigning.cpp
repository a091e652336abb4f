// The engine's signing operations and the CMS signer.
#include "EngineFrame.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/JVOPkiSigner.h"

namespace JVOPkiLib {

namespace {

constexpr long kEmptyMessage = 0x87850003L;
constexpr long kNotPem = 0x87850009L;
constexpr long kEmptySignature = 1031;
constexpr long kSigningRefused = 0x80070032L;

std::string SigningUtf8(const wchar_t* text) { return TUtil::WideChar2String(text, 0, TUtil::kCodePageUtf8); }

// A message the dialog can show as it is: UTF-8 text without zero bytes.
bool Showable(const std::string& bytes) {
  return bytes.find('\0') == std::string::npos && !TUtil::MultiByte2WideChar(bytes.c_str()).empty();
}

}  // namespace

long JVOPkiSigner::SignCms(JVOPkiCertStore& store, const std::string& certificatePem,
                           const std::vector<unsigned char>& data, std::string& out) {
  long result;
  try {
    JVOCrypt2Lib::CryptArray<unsigned char> content;
    content.Append(data.data(), data.size());
    JVOCrypt2Lib::X509Certificate cert(certificatePem.c_str());
    result = store.AssignPrivateKey(cert);
    if (result == 0) {
      JVOCrypt2Lib::SignerCms signer(cert);
      signer.SetIncludeOption(JVOCrypt2Lib::SignerCms::cptIncludeSigner);
      JVOCrypt2Lib::SignedCms cms(content);
      cms.Sign(signer, 0);
      const JVOCrypt2Lib::CryptArray<unsigned char> der = cms.Encode();
      JVOCrypt2Lib::StlString text;
      JVOCrypt2Lib::CryptUtils::Base64Encode(der, text, JVOCrypt2Lib::CryptUtils::cptLineBreakLF);
      if (text.empty()) {
        result = kEmptySignature;
      } else {
        out.assign(text.c_str(), text.length());
      }
    }
  } catch (long code) {
    result = code;
  } catch (const JVOCrypt2Lib::CryptException& e) {
    result = CryptErrorCode(e.GetErrorNumber());
  } catch (const JVOPKCS11Lib::PKCS11Exception& e) {
    result = Pkcs11ErrorCode(e.code);
  } catch (...) {
    result = kFailure;
  }
  store.LogoutAll();
  return result;
}

long TJVOPkiDll::JVOpki_Sign(const wchar_t* cert, const wchar_t* data, std::wstring& signature) {
  return Frame([this, cert, data, &signature] {
    if (!cert || !data) return kMissingArgument;
    const std::string pem = SigningUtf8(cert);
    unsigned long position = 0;
    long result = cardProvider.FindCertificatePem(pem, position);
    if (result != 0) return result;
    std::vector<unsigned char> der;
    result = cardProvider.GetCertificateDer(position, der);
    if (result != 0) return result;
    const Certificates list = {der};

    std::string message, shown;
    const bool base64 = messageEncoding == "base64";
    if (base64) {
      shown = SigningUtf8(data);
      std::vector<unsigned char> bytes;
      result = JVOPkiTools::Base64Decode(shown, bytes);
      if (result != 0) return result;
      message.assign(bytes.begin(), bytes.end());
    } else {
      message = SigningUtf8(data);
    }
    if (message.empty()) return kEmptyMessage;

    // The holder sees every byte that is signed: a message that is no plain text is shown as the
    // caller's Base64 text.
    std::vector<unsigned char> chosen;
    result = dialogBridge.ConfirmSignature(list, message, "2.2", chosen,
                                           base64 && !Showable(message) ? &shown : nullptr);
    if (result != 0) return result;
    std::string text;
    result = JVOPkiSigner::SignCms(cardProvider.GetCertStore(), pem,
                                   std::vector<unsigned char>(message.begin(), message.end()), text);
    if (result != 0) return result;
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') text += "\n";
    signature = TUtil::MultiByte2WideChar(text.c_str());
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetSignCert(const char* cert) {
  return Frame([this, cert] {
    if (!cert) return kMissingArgument;
    signCert.clear();
    currentKey.Clear();
    JVOCrypt2Lib::X509Certificate parsed;
    if (JVOPkiTools::LoadCertificatePEM(cert, parsed) != 0) return kNotPem;
    unsigned long position = 0;
    long result = cardProvider.FindCertificatePem(cert, position);
    if (result != 0) return result;
    result = cardProvider.GetCertificateKeyInfo(parsed, currentKey);
    currentKey.SetKeySpec(JVOPkiTools::DetectCSPKeySpec(parsed));
    if (result != 0) return result;
    signCert = cert;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetSignCert(std::string& out) {
  return Frame([this, &out] {
    out = signCert;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetSignatureAlgorithmOid(const char* oid) {
  return Frame([this, oid] {
    if (!oid) return kMissingArgument;
    if (!JVOPkiTools::IsAlgOIDSupported(oid)) return kSigningRefused;
    signatureAlgorithmOid = oid;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetSignatureAlgorithmOid(std::string& out) {
  return Frame([this, &out] {
    out = signatureAlgorithmOid;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_SetHashAlgorithmOid(const char* oid) {
  return Frame([this, oid] {
    if (!oid) return kMissingArgument;
    if (!JVOPkiTools::IsAlgOIDSupported(oid)) return kSigningRefused;
    hashAlgorithmOid = oid;
    return 0L;
  });
}

long TJVOPkiDll::JVOpki_GetHashAlgorithmOid(std::string& out) {
  return Frame([this, &out] {
    out = hashAlgorithmOid;
    return 0L;
  });
}

}  // namespace JVOPkiLib
