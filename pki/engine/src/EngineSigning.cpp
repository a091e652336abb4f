// The engine's signing operations and the CMS signer.
#include <sys/mman.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "EngineFrame.h"
#include "jvo/Codec.h"
#include "jvo/HugePages.h"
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

constexpr size_t kBase64Line = 76;

std::string SigningUtf8(const wchar_t* text) { return TUtil::WideChar2String(text, 0, TUtil::kCodePageUtf8); }

// Memory for a message or its shown text: a large one mapped on its own, so that it goes back
// to the system when freed and leaves no hole in the heap for the buffers made after it.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { reset(); }
  // size bytes (not zeroed); false when there is no memory.
  bool Allocate(size_t size) {
    reset();
    if (size >= kMapped) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      data_ = static_cast<char*>(p);
      mapped_ = size;
      jvo::AdviseHugePages(data_, size);
    } else {
      data_ = static_cast<char*>(std::malloc(size ? size : 1));
    }
    return data_ != nullptr;
  }
  char* get() const { return data_; }
  void reset() {
    if (mapped_) {
      munmap(data_, mapped_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    mapped_ = 0;
  }

 private:
  static constexpr size_t kMapped = 256 * 1024;
  char* data_ = nullptr;
  size_t mapped_ = 0;
};

constexpr int kBadBase64 = JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR;  // text that does not decode

// size bytes at data into fresh memory, NUL-terminated; false when there is no memory.
bool CopyOf(const char* data, size_t size, Bytes& out) {
  if (!out.Allocate(size + 1)) return false;
  std::memcpy(out.get(), data, size);
  out.get()[size] = '\0';
  return true;
}

// The UTF-8 of a wide C string, as jvo::WideToUtf8 makes it (a text that is no UTF-32 gives an
// empty one), written straight into fresh memory and NUL-terminated: a message of megabytes is
// neither zeroed first nor copied again. Room is taken for four bytes a character; only what is
// written is touched. False when there is no memory.
bool Utf8Of(const wchar_t* text, Bytes& out, size_t& size) {
  const size_t length = std::wcslen(text);
  if (length > (SIZE_MAX - 1) / 4 || !out.Allocate(length * 4 + 1)) return false;
  char* const begin = out.get();
  char* to = begin;
  try {
    for (size_t i = 0; i < length; ++i) {
      const auto c = static_cast<uint32_t>(text[i]);
      if (c < 0x80) {
        *to++ = static_cast<char>(c);
      } else {
        to = utf8::append(c, to);
      }
    }
  } catch (const utf8::exception&) {
    to = begin;
  }
  *to = '\0';
  size = static_cast<size_t>(to - begin);
  return true;
}

// A message the dialog can show as it is: UTF-8 text without zero bytes (the refusals of the
// library's conversion, checked without building the wide text of a message of megabytes).
bool Showable(const char* bytes, size_t size) {
  return size != 0 && std::memchr(bytes, '\0', size) == nullptr && utf8::is_valid(bytes, bytes + size);
}

// Base64 text decoded into fresh memory (not zeroed first), NUL-terminated; the codes of the
// library's decoder: nothing decoded 0x87850012, text that does not decode the crypto error 111.
long DecodeBase64(const char* text, size_t size, Bytes& out, size_t& length) {
  const size_t textLength = std::find(text, text + size, '\0') - text;  // as a C string
  const long long decoded = textLength == 0 ? 0 : JVO_base64_decoded_size(text, textLength);
  if (decoded < 0) return CryptErrorCode(kBadBase64);
  if (decoded == 0) return PKI_E_BASE64_DECODING;
  if (!out.Allocate(static_cast<size_t>(decoded) + 1)) return PKI_E_NO_MEMORY;
  JVO_base64_decode_into(reinterpret_cast<unsigned char*>(out.get()), static_cast<size_t>(decoded), text, textLength);
  out.get()[decoded] = '\0';
  length = static_cast<size_t>(decoded);
  return 0;
}

}  // namespace

long JVOPkiSigner::SignCms(JVOPkiCertStore& store, const std::string& certificatePem,
                           const std::vector<unsigned char>& data, std::string& out) {
  return SignCms(store, certificatePem, data.data(), data.size(), out);
}

long JVOPkiSigner::SignWith(const JVOCrypt2Lib::X509Certificate& cert, const unsigned char* data, size_t size,
                            std::string& out, const ContentDone& contentDone) {
  return WrapLibraryErrors(
      [&]() -> long {
        JVOCrypt2Lib::CryptArray<unsigned char> der;
        {
          JVOCrypt2Lib::SignerCms signer(cert);
          signer.SetIncludeOption(JVOCrypt2Lib::SignerCms::cptIncludeSigner);
          JVOCrypt2Lib::SignedCms cms;
          cms.Sign(signer, data, size, 0);  // the message is not copied
          der = cms.Encode();
        }  // the SignedData's copy of the message goes before the Base64 is made
        if (contentDone) contentDone();
        // Straight into out (a signature of a large message is megabytes), with room for a
        // caller's final line feed.
        const long length = der.GetSize() > static_cast<unsigned long>(LONG_MAX) ? 0 : static_cast<long>(der.GetSize());
        const size_t encoded = JVO_base64_encoded_length(length, kBase64Line, "\n");
        if (encoded == 0) return PKI_E_BASE64_ENCODING;
        // Room for a final line feed and the backslash a JSON reply puts before each.
        out.reserve(encoded + encoded / kBase64Line + 64);
        jvo::AdviseHugePages(&out[0], out.capacity());
        out.resize(encoded);
        out.resize(JVO_base64_encode_into(&out[0], der.GetData(), length, kBase64Line, "\n"));
        return 0;
      },
      PKI_E_NO_MEMORY);
}

long JVOPkiSigner::SignCms(JVOPkiCertStore& store, const std::string& certificatePem, const unsigned char* data,
                           size_t size, std::string& out, const ContentDone& contentDone) {
  const long result = WrapLibraryErrors(
      [&] {
        // A copy of the certificate the caller's lookup parsed (it shares the decoded X509),
        // without a key: the card store gives it the card's.
        JVOCrypt2Lib::X509Certificate cert(store.Parsed(certificatePem, true));
        cert.SetPrivateKey(nullptr);
        const long assigned = store.AssignPrivateKey(cert);
        return assigned != 0 ? assigned : SignWith(cert, data, size, out, contentDone);
      },
      PKI_E_NO_MEMORY);
  store.LogoutAll();
  return result;
}

long TJVOPkiDll::JVOpki_Sign(const wchar_t* cert, const wchar_t* data, std::wstring& signature) {
  return Frame([this, cert, data, &signature]() -> long {
    if (!cert || !data) return PKI_E_INVALIDARG;
    Bytes text;
    size_t size = 0;
    if (!Utf8Of(data, text, size)) return PKI_E_NO_MEMORY;
    std::string out;
    const long result = SignMessage(SigningUtf8(cert), text.get(), size, out, [&text] { text.reset(); });
    text.reset();
    if (result == 0) signature = TUtil::MultiByte2WideChar(out.c_str());
    return result;
  });
}

long TJVOPkiDll::JVOpki_SignUtf8(const std::string& cert, const char* data, size_t size, std::string& signature) {
  return Frame([this, &cert, data, size, &signature]() -> long {
    if (!data) return PKI_E_INVALIDARG;
    return SignMessage(cert, data, size, signature);
  });
}

long TJVOPkiDll::SignMessage(const std::string& pem, const char* data, size_t size, std::string& signature,
                             const std::function<void()>& dataDone) {
  CardLogins logins(cardProvider);
  unsigned long position = 0;
  long result = cardProvider.FindCertificatePem(pem, position);
  if (result != 0) return result;
  std::vector<unsigned char> der;
  result = cardProvider.GetCertificateDer(position, der);
  if (result != 0) return result;
  const Certificates list = {der};

  // The message, NUL-terminated for the dialog (the caller's own copy in text mode when it
  // gives one); data itself is shown when it cannot be.
  Bytes message;
  const char* bytes = nullptr;
  size_t length = 0;
  bool showable = true;
  const bool base64 = messageEncoding == "base64";
  if (base64) {
    result = DecodeBase64(data, size, message, length);
    if (result != 0) return result;
    bytes = message.get();
    showable = Showable(bytes, length);
  } else if (dataDone) {
    bytes = data;
    length = size;
  } else {
    if (!CopyOf(data, size, message)) return PKI_E_NO_MEMORY;
    bytes = message.get();
    length = size;
  }
  if (length == 0) return PKI_E_EMPTY_STRING;

  // The holder sees every byte that is signed: a message that is no plain text is shown as the
  // caller's Base64 text.
  std::vector<unsigned char> chosen;
  Bytes shown;
  const char* showing = nullptr;
  if (!showable && dataDone) {
    showing = data;
  } else if (!showable) {
    if (!CopyOf(data, size, shown)) return PKI_E_NO_MEMORY;
    showing = shown.get();
  }
  result = dialogBridge.ConfirmSignature(list, bytes, length, "2.2", chosen, showing);
  if (result != 0) return result;
  shown.reset();
  // The caller's copy of a Base64 text is no longer needed.
  if (base64 && dataDone) dataDone();
  std::string text;
  // The message goes as soon as the signature holds it.
  const bool borrowed = !base64 && dataDone;
  result = cardProvider.SignCms(pem, der, reinterpret_cast<const unsigned char*>(bytes), length, text,
                                [&message, &dataDone, borrowed] {
                                  if (borrowed) dataDone();
                                  message.reset();
                                });
  if (result != 0) return result;
  message.reset();
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') text += "\n";
  signature = std::move(text);
  return 0L;
}

long TJVOPkiDll::JVOpki_SetSignCert(const char* cert) {
  return Frame([this, cert]() -> long {
    if (!cert) return PKI_E_INVALIDARG;
    signCert.clear();
    currentKey.Clear();
    JVOCrypt2Lib::X509Certificate parsed;
    if (JVOPkiTools::LoadCertificatePEM(cert, parsed) != 0) return PKI_E_CERTIFICATE_PARSING;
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
  return Frame([this, oid]() -> long {
    if (!oid) return PKI_E_INVALIDARG;
    if (!JVOPkiTools::IsAlgOIDSupported(oid)) return PKI_E_NOT_SUPPORTED;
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
  return Frame([this, oid]() -> long {
    if (!oid) return PKI_E_INVALIDARG;
    if (!JVOPkiTools::IsAlgOIDSupported(oid)) return PKI_E_NOT_SUPPORTED;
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
