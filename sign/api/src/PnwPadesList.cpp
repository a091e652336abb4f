// The Pnw interface's reader of a PDF's signatures: the list of JVOPDF_EnumerateSignatures on the
// calling thread, kept by a Pades handle after the document is gone.
#include <memory>

#include "PnwCms.h"
#include "PnwLibrary.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/Containers.h"
#include "jvo/crypt/Utils.h"

using JVOCrypt2Lib::CryptArray;

namespace PenwickLib {

// Handle PADES__, tag "PNW4" (shared with CADES__, which differs in size).
class Pades : public HandleObject<Pades> {
 public:
  // Handle lookup works by this tag together with the object size, so the tag alone does not
  // identify a Pades.
  static constexpr char kTag[5] = "PNW4";

  Pades() = default;
  ~Pades() { Close(); }

  // Opens the decoded document on this thread and takes its signature list; the first failing
  // code. The document is not kept: the thread's next JVOPDF_ operation opens another.
  long Open(const char* pdfBase64) {
    // Drops an earlier list first, so a failure further down leaves the object empty instead of
    // still holding the previous document's signatures.
    Close();
    CryptArray<unsigned char> pdf;
    JVOCrypt2Lib::CryptUtils::Base64Decode(pdfBase64, pdf);
    // The length is passed on in 32 bits: 4294967295 bytes still pass, while 4294967296 would be
    // cast to 0.
    if (pdf.GetSize() > 0xFFFFFFFFUL) return kParameterError;
    long rc = JVOPDF_OpenFileFromMemory(pdf.GetData(), static_cast<unsigned int>(pdf.GetSize()));
    if (rc == 0) rc = JVOPDF_EnumerateSignatures(&m_signatures, &m_count);
    // A document without signatures is an empty list.
    if (rc == JVOPDF_E_NO_SIGNATURE) rc = 0;
    // A list counts as held only with both an array and a non-zero count. A document without
    // signatures thus gives a valid handle whose count is 0 and whose byte getters answer
    // JVOPDF_E_NO_FILE.
    m_opened = m_signatures && m_count ? 1 : 0;
    // An array that came with a count of 0 has to be released here, because Close() skips the
    // release while m_opened is 0.
    if (!m_opened && m_signatures) JVOPDF_FreeSignatureInfo(m_signatures, static_cast<int>(m_count));
    if (!m_opened) m_signatures = nullptr;
    return rc;
  }

  // Releases the list; the result of the release (0 when none was held).
  long Close() {
    long rc = 0;
    // Guarded by m_opened, so a repeated Close(), such as the destructor's after PnwClosePades,
    // releases nothing and returns 0.
    if (m_opened) rc = JVOPDF_FreeSignatureInfo(m_signatures, static_cast<int>(m_count));
    m_opened = 0;
    m_signatures = nullptr;
    m_count = 0;
    return rc;
  }

  unsigned long GetCountSignatures() const { return m_opened ? m_count : 0; }
  // The signature's status is not consulted, so a profile can be reported for an entry whose bytes
  // Field refuses. An index past the end gives JVOPDF_spUnknown, not an error.
  int GetSignatureProfile(unsigned long index) const {
    return m_opened && index < m_count ? m_signatures[index].profile : JVOPDF_spUnknown;
  }
  long GetSignatureCertificateSubject(unsigned long index, CryptArray<unsigned char>& bytes) const {
    return Field(index, bytes, [](const JVOPDF_SignatureInfo& s, CryptArray<unsigned char>& out) {
      // The length is tested before the cast to unsigned long, which would turn a negative value
      // into a huge size.
      if (s.signerSubject && s.signerSubjectLength > 0)
        out = CryptArray<unsigned char>(s.signerSubject, static_cast<unsigned long>(s.signerSubjectLength));
    });
  }
  long GetSignatureTimeStampDer(unsigned long index, CryptArray<unsigned char>& bytes) const {
    return Field(index, bytes, [](const JVOPDF_SignatureInfo& s, CryptArray<unsigned char>& out) {
      if (s.hasTimeStamp && s.timeStampToken && s.timeStampTokenLength > 0)
        out = CryptArray<unsigned char>(s.timeStampToken, static_cast<unsigned long>(s.timeStampTokenLength));
    });
  }

 private:
  // Common checks of the byte getters, in order: no list is JVOPDF_E_NO_FILE; an index past the
  // end is 0 with empty bytes (index 2 of 2 signatures); status 2 is JVOPDF_E_INVALID_SIGNATURE
  // and any other non-zero status JVOPDF_E_PROFILE. Only status 0 reaches copy, which leaves bytes
  // empty when the entry lacks the value.
  template <class Copy>
  long Field(unsigned long index, CryptArray<unsigned char>& bytes, Copy copy) const {
    if (!m_opened) return JVOPDF_E_NO_FILE;
    bytes = CryptArray<unsigned char>();
    if (!m_signatures || index >= m_count) return 0;
    const JVOPDF_SignatureInfo& signature = m_signatures[index];
    if (signature.status == 2) return JVOPDF_E_INVALID_SIGNATURE;
    if (signature.status != 0) return JVOPDF_E_PROFILE;
    copy(signature, bytes);
    return 0;
  }

  // 1 only while m_signatures is non-null and m_count is above 0; the getters rely on this before
  // they index the array.
  int m_opened = 0;
  JVOPDF_SignatureInfo* m_signatures = nullptr;
  unsigned int m_count = 0;
};

// A field added to either class can make the sizes equal; the build then stops here.
static_assert(sizeof(Pades) != sizeof(Cades), "PADES__ and CADES__ share a tag and are told apart by size");

namespace {

// Checks the handle before the output pointers, so a bad handle wins when both are wrong. In those
// two cases the outputs are not written.
template <class Getter>
long PadesBytes(PADES__* handle, unsigned char** der, unsigned long* length, Getter get) {
  Pades* pades = Pades::FromHandle(handle);
  if (!pades) return kHandleError;
  if (!der || !length) return kParameterError;
  return Guarded([&] {
    CryptArray<unsigned char> bytes;
    const long rc = get(*pades, bytes);
    // A result of 0 with a null pointer and length 0 means that the signature has no such value,
    // or that the index is past the end.
    if (rc || bytes.IsEmpty()) {
      *der = nullptr;
      *length = 0;
      return rc;
    }
    return OutBytes(bytes.GetData(), bytes.GetSize(), der, length);
  });
}

}  // namespace

}  // namespace PenwickLib

using namespace PenwickLib;

extern "C" {

// The unique_ptr owns the object until Publish, so a failed Open destroys it, along with any list
// it took, and leaves *pades unwritten.
long PnwOpenPades(const char* pdfBase64, PADES__** pades) {
  if (!pdfBase64 || !pades) return kParameterError;
  return Guarded([&] {
    std::unique_ptr<Pades> object(new Pades());
    const long rc = object->Open(pdfBase64);
    if (rc) return rc;
    Publish(std::move(object), pades);
    // Must be a long: both returns of the lambda have to deduce the same type.
    return 0L;
  });
}

// The list is closed explicitly first because the destructor would discard the release's code. The
// handle is destroyed even when that code is not 0.
long PnwClosePades(PADES__* pades) {
  Pades* object = Pades::FromHandle(pades);
  if (!object) return kHandleError;
  const long rc = object->Close();
  Destroy<Pades>(pades);
  return rc;
}

long PnwGetPadesCountSignatures(PADES__* pades, unsigned long* count) {
  Pades* object = Pades::FromHandle(pades);
  if (!object) return kHandleError;
  if (!count) return kParameterError;
  *count = object->GetCountSignatures();
  return 0;
}

long PnwGetPadesSignatureProfile(PADES__* pades, unsigned long index, int* profile) {
  Pades* object = Pades::FromHandle(pades);
  if (!object) return kHandleError;
  if (!profile) return kParameterError;
  *profile = object->GetSignatureProfile(index);
  return 0;
}

long PnwGetPadesSignatureCertificateSubject(PADES__* pades, unsigned long index, unsigned char** der,
                                            unsigned long* length) {
  return PadesBytes(pades, der, length, [&](Pades& p, CryptArray<unsigned char>& bytes) {
    return p.GetSignatureCertificateSubject(index, bytes);
  });
}

long PnwGetPadesSignatureTimeStampDer(PADES__* pades, unsigned long index, unsigned char** der,
                                      unsigned long* length) {
  return PadesBytes(pades, der, length, [&](Pades& p, CryptArray<unsigned char>& bytes) {
    return p.GetSignatureTimeStampDer(index, bytes);
  });
}

// Without a time stamp the result is 0 and *timeStamp is not written, so callers should set it to
// null beforehand.
long PnwGetPadesSignatureTimeStamp(PADES__* pades, unsigned long index, TIMESTAMP__** timeStamp) {
  if (!Pades::FromHandle(pades)) return kHandleError;
  if (!timeStamp) return kParameterError;
  unsigned char* der = nullptr;
  unsigned long length = 0;
  long rc = PnwGetPadesSignatureTimeStampDer(pades, index, &der, &length);
  if (rc == 0 && der && length) rc = PnwLoadTimeStampDer(der, length, timeStamp);
  // Reached after success and failure alike, so the temporary DER copy does not outlive the call.
  FreeBuffer(der);
  return rc;
}

}  // extern "C"
