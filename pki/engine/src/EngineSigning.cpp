// The engine's signing operations and the CMS signer.
#include <utf8cpp/utf8.h>

#include <climits>

#include "EngineFrame.h"
#include "jvo/Codec.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/crypt/Utils.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/JVOPkiSigner.h"

namespace JVOPkiLib {

namespace {

constexpr long kEmptyMessage = 0x87850003L;
constexpr long kNotPem = 0x87850009L;
constexpr long kEmptySignature = 1031;
constexpr long kSigningRefused = 0x80070032L;
constexpr size_t kBase64Line = 76;

std::string SigningUtf8(const wchar_t* text) { return TUtil::WideChar2String(text, 0, TUtil::kCodePageUtf8); }

// A message the dialog can show as it is: UTF-8 text without zero bytes (the refusals of the
// library's conversion, checked without building the wide text of a message of megabytes).
bool Showable(const std::string& bytes) {
  return !bytes.empty() && bytes.find('\0') == std::string::npos && utf8::is_valid(bytes.begin(), bytes.end());
}

}  // namespace

long JVOPkiSigner::SignCms(JVOPkiCertStore& store, const std::string& certificatePem,
                           const std::vector<unsigned char>& data, std::string& out) {
  return SignCms(store, certificatePem, data.data(), data.size(), out);
}

long JVOPkiSigner::SignWith(const JVOCrypt2Lib::X509Certificate& cert, const unsigned char* data, size_t size,
                            std::string& out) {
  long result = 0;
  const long failure = WrapLibraryErrors(
      [&] {
        JVOCrypt2Lib::CryptArray<unsigned char> content;
        content.Append(data, size);
        JVOCrypt2Lib::SignerCms signer(cert);
        signer.SetIncludeOption(JVOCrypt2Lib::SignerCms::cptIncludeSigner);
        JVOCrypt2Lib::SignedCms cms(std::move(content));
        cms.Sign(signer, 0);
        const JVOCrypt2Lib::CryptArray<unsigned char> der = cms.Encode();
        // Straight into out (a signature of a large message is megabytes), with room for a
        // caller's final line feed.
        const long length = der.GetSize() > static_cast<unsigned long>(LONG_MAX) ? 0 : static_cast<long>(der.GetSize());
        const size_t encoded = JVO_base64_encoded_length(length, kBase64Line, "\n");
        if (encoded == 0) {
          result = kEmptySignature;
          return;
        }
        out.reserve(encoded + 1);
        out.resize(encoded);
        out.resize(JVO_base64_encode_into(&out[0], der.GetData(), length, kBase64Line, "\n"));
      },
      kFailure);
  return failure != 0 ? failure : result;
}

long JVOPkiSigner::SignCms(JVOPkiCertStore& store, const std::string& certificatePem, const unsigned char* data,
                           size_t size, std::string& out) {
  long result = 0;
  const long failure = WrapLibraryErrors(
      [&] {
        JVOCrypt2Lib::X509Certificate cert(certificatePem.c_str());
        result = store.AssignPrivateKey(cert);
        if (result == 0) result = SignWith(cert, data, size, out);
      },
      kFailure);
  store.LogoutAll();
  return failure != 0 ? failure : result;
}

long TJVOPkiDll::JVOpki_Sign(const wchar_t* cert, const wchar_t* data, std::wstring& signature) {
  return Frame([this, cert, data, &signature] {
    if (!cert || !data) return kMissingArgument;
    CardLogins logins(cardProvider);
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
      result = JVOPkiTools::Base64Decode(shown, message);
      if (result != 0) return result;
      if (Showable(message)) shown = std::string();  // the dialog shows the message itself
    } else {
      message = SigningUtf8(data);
    }
    if (message.empty()) return kEmptyMessage;

    // The holder sees every byte that is signed: a message that is no plain text is shown as the
    // caller's Base64 text.
    std::vector<unsigned char> chosen;
    result = dialogBridge.ConfirmSignature(list, message, "2.2", chosen, shown.empty() ? nullptr : &shown);
    if (result != 0) return result;
    shown = std::string();
    std::string text;
    result = cardProvider.SignCms(pem, der, reinterpret_cast<const unsigned char*>(message.data()), message.size(), text);
    if (result != 0) return result;
    message = std::string();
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
