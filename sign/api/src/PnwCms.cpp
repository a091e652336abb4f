// The Pnw interface's CMS and CAdES functions: signing, co-signing and upgrading through
// PNW_SIGNER, the time-stamp options, and the Cms and Cades readers.
#include "PnwCms.h"

#include "PnwCertStore.h"
#include "PnwCertificates.h"
#include "PnwSigner.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Utils.h"

using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::StlString;
using JVOCrypt2Lib::X509Certificate;

namespace PenwickLib {

namespace {

// Short names for the crypto library codes the lookups below throw. GuardedCall passes them
// through CryptCode, so a caller sees them under the crypto family's prefix.
constexpr int kNoSigner = JVOCrypt2Lib::CRYPT_NO_SIGNER;
constexpr int kOutOfBounds = JVOCrypt2Lib::CRYPT_OUT_OF_BOUNDS;
constexpr int kNoSignerCertificate = JVOCrypt2Lib::CRYPT_SIGNER_CERTIFICATE_NOT_FOUND;


// A null list counts as zero signatures here, whereas EntryOf throws for it; asking for the count
// is therefore no error on a message without signers.
template <class List>
unsigned long CountOf(const List* signers) {
  return signers ? signers->GetSize() : 0;
}

// Entry i of a signer list: kNoSigner without a list, kOutOfBounds past its end.
template <class List>
const auto& EntryOf(const List* signers, unsigned long index) {
  // The null check has to come first, since the next line reads the list's size.
  if (!signers) CryptException::Throw(kNoSigner, L"No signer info.");
  // Indexes count from 0: with 2 signers, 0 and 1 pass and 2 throws. The entry returned lies
  // inside the decoded message, so it may be used only while the reader lives.
  if (index >= signers->GetSize()) CryptException::Throw(kOutOfBounds, L"Signature index out of bounds.");
  return signers->GetAt(index);
}

// Passes the same reference through once it holds an X.509 object. A signer without a certificate
// still yields an X509Certificate, only an empty one, which the export functions below would
// otherwise try to export.
const X509Certificate& CertificateOf(const X509Certificate& certificate) {
  if (!certificate.GetX509()) CryptException::Throw(kNoSignerCertificate, L"The signature carries no certificate.");
  return certificate;
}

}  // namespace

// Decode must run before the signer list is fetched, because m_signers points into what m_cms
// holds and is not owned separately. If decoding throws, the constructor fails, the unique_ptr
// frees the message and Open publishes no handle.
Cms::Cms(const char* base64) : m_cms(new JVOCrypt2Lib::SignedCms()) {
  m_cms->Decode(DecodedSignature(base64));
  m_signers = m_cms->GetSignerInfos();
}

unsigned long Cms::GetCountSignatures() const { return CountOf(m_signers); }

// Checks run in order: a signer list, an index within it, a certificate in the entry. The first
// that fails decides the code the caller gets.
const X509Certificate& Cms::GetSignatureCertificate(unsigned long index) const {
  return CertificateOf(EntryOf(m_signers, index).GetSignerCertificate());
}

// Built in the same order as Cms, but from the CAdES signer list, whose entries also give access
// to signature time stamps.
Cades::Cades(const char* base64) : m_cades(new JVOCrypt2Lib::SignedCades()) {
  m_cades->Decode(DecodedSignature(base64));
  m_signers = m_cades->GetCadesSignerInfos();
}

unsigned long Cades::GetCountSignatures() const { return CountOf(m_signers); }

// The per-signature methods below all look their entry up here, so each throws the same codes for
// a missing list or an index past the end.
const JVOCrypt2Lib::SignedCades::SignerInfo& Cades::Signature(unsigned long index) const {
  return EntryOf(m_signers, index);
}

const X509Certificate& Cades::GetSignatureCertificate(unsigned long index) const {
  return CertificateOf(Signature(index).GetSignerCertificate());
}

// Decided by the number of signature time stamps alone: none gives 1, one or more gives 2.
int Cades::GetSignatureProfile(unsigned long index) const {
  return Signature(index).GetSignatureTimeStamps().GetSize() ? 2 : 1;
}

unsigned long Cades::GetSignatureCountTimeStamps(unsigned long index) const {
  return Signature(index).GetSignatureTimeStamps().GetSize();
}

CryptArray<unsigned char> Cades::GetSignatureTimeStampDer(unsigned long index, unsigned long stamp) const {
  const auto& stamps = Signature(index).GetSignatureTimeStamps();
  // This test precedes the bounds check, so a signature without time stamps gives an empty array
  // whatever the stamp index. With 2 stamps, stamp 2 throws instead.
  if (stamps.IsEmpty()) return CryptArray<unsigned char>();
  if (stamp >= stamps.GetSize()) CryptException::Throw(kOutOfBounds, L"Time-stamp index out of bounds.");
  return stamps.GetAt(stamp).GetValue();
}

namespace {

// Shared body of the four signing exports. The value of kind is either kPlainCms or the CAdES
// profile the caller passed, and it goes to the signer unexamined.
long SignCmsOrCades(int kind, CERTSTORE__* handle, const char* certificatePem, const char* contentBase64,
                    int detached, char** out) {
  CertStore* store = CertStore::FromHandle(handle);
  // The handle is judged before the other arguments, so a dead store together with a null text
  // answers kHandleError, not kParameterError.
  if (!store) return kHandleError;
  if (!certificatePem || !contentBase64 || !out) return kParameterError;
  // The signer reports failure by throwing, which Guarded turns into a code. OutText runs only
  // after success, so a failed signing leaves *out as it was.
  return Guarded([&] {
    StlString result;
    PnwSigner().SignCmsOrCades(kind, *store, certificatePem, contentBase64, detached, result);
    return OutText(result.c_str(), out);
  });
}

// Adds a signer to an existing signature. Content is required only when detached is set; the
// attached exports pass null for it.
long CoSignCmsOrCades(int kind, CERTSTORE__* handle, const char* certificatePem, const char* signatureBase64,
                      int detached, const char* contentBase64, char** out) {
  CertStore* store = CertStore::FromHandle(handle);
  if (!store) return kHandleError;
  if (!certificatePem || !signatureBase64 || !out || (detached && !contentBase64)) return kParameterError;
  return Guarded([&] {
    StlString result;
    PnwSigner().CoSignCmsOrCades(kind, *store, certificatePem, signatureBase64, detached, contentBase64, result);
    return OutText(result.c_str(), out);
  });
}

// Takes no store handle or certificate, unlike signing and co-signing, so only the texts and the
// out-pointer need checking.
long UpgradeCades(int profile, const char* signatureBase64, int detached, const char* contentBase64, char** out) {
  if (!signatureBase64 || !out || (detached && !contentBase64)) return kParameterError;
  return Guarded([&] {
    StlString result;
    PnwSigner().UpgradeCades(profile, signatureBase64, detached, contentBase64, result);
    return OutText(result.c_str(), out);
  });
}

// A reader's function: the handle first, then the out-pointer, then the work under the guard.
template <class Reader, class Handle, class Out, class Fn>
long OnReader(Handle* handle, Out* out, Fn fn) {
  Reader* reader = Reader::FromHandle(handle);
  if (!reader) return kHandleError;
  // Tested after the handle, which keeps the order of answers the same for the reader functions.
  if (!out) return kParameterError;
  return Guarded([&] { return fn(*reader); });
}

// The reader is built completely before Publish registers it. A decoding failure throws out of the
// constructor, so *out keeps its old value and no handle exists.
template <class Reader, class Handle>
long Open(const char* base64, Handle** out) {
  if (!base64 || !out) return kParameterError;
  return Guarded([&] {
    Publish(std::unique_ptr<Reader>(new Reader(base64)), out);
    return 0L;
  });
}

template <class Reader, class Handle>
long CertificateDer(Handle* handle, unsigned long index, unsigned char** der, unsigned long* length) {
  // OnReader checks only one out-pointer, so length is tested here. The test applies only to a
  // live handle; a dead one falls through to OnReader and still answers kHandleError even when
  // length is null.
  if (Reader::FromHandle(handle) && !length) return kParameterError;
  return OnReader<Reader>(handle, der, [&](Reader& r) {
    // Held in a local because OutBytes copies from its memory; the array must outlive that call.
    const CryptArray<unsigned char> bytes = r.GetSignatureCertificate(index).Export();
    return OutBytes(bytes.GetData(), bytes.GetSize(), der, length);
  });
}

template <class Reader, class Handle>
long CertificatePem(Handle* handle, unsigned long index, char** pem) {
  // The exported PEM is a temporary that lives until OutText has returned, long enough to be
  // copied.
  return OnReader<Reader>(handle, pem, [&](Reader& r) {
    return OutText(r.GetSignatureCertificate(index).ExportPEM().c_str(), pem);
  });
}

// Makes a separate CERT__ handle by way of a DER copy, so the new handle has its own close and
// does not stand for the reader.
template <class Reader, class Handle>
long Certificate(Handle* handle, unsigned long index, CERT__** certificate) {
  if (!Reader::FromHandle(handle)) return kHandleError;
  if (!certificate) return kParameterError;
  unsigned char* der = nullptr;
  unsigned long length = 0;
  // CertificateDer does its work under its own guard and returns a code, so control comes back
  // here for the release below even when the lookup throws inside.
  long rc = CertificateDer<Reader>(handle, index, &der, &length);
  if (rc == 0 && der && length) rc = PnwLoadCertificateDer(der, length, certificate);
  // Reached on success and failure alike; der is still null when the export failed, and freeing
  // null does nothing.
  FreeBuffer(der);
  return rc;
}

}  // namespace

}  // namespace PenwickLib

using namespace PenwickLib;

extern "C" {

// The options go to the shared signer, not to a handle, and the signer's own result is returned as
// the code.
long PnwSetTimeStampOptions(const PnwTimeStampOptions* options) {
  if (!options) return kParameterError;
  return Guarded([&] { return PnwSigner().SetTimeStampOptions(*options); });
}

// The 0 or 1 passed to the shared body is the only difference between an attached and a detached
// export.
long PnwSignCms(CERTSTORE__* store, const char* certificatePem, const char* contentBase64, char** signature) {
  return SignCmsOrCades(kPlainCms, store, certificatePem, contentBase64, 0, signature);
}

long PnwSignCmsDetached(CERTSTORE__* store, const char* certificatePem, const char* contentBase64,
                        char** signature) {
  return SignCmsOrCades(kPlainCms, store, certificatePem, contentBase64, 1, signature);
}

long PnwSignCades(int profile, CERTSTORE__* store, const char* certificatePem, const char* contentBase64,
                  char** signature) {
  return SignCmsOrCades(profile, store, certificatePem, contentBase64, 0, signature);
}

long PnwSignCadesDetached(int profile, CERTSTORE__* store, const char* certificatePem, const char* contentBase64,
                          char** signature) {
  return SignCmsOrCades(profile, store, certificatePem, contentBase64, 1, signature);
}

// Attached co-signing has no content argument; the null is accepted because detached is 0.
long PnwCoSignCms(CERTSTORE__* store, const char* certificatePem, const char* signatureBase64, char** signature) {
  return CoSignCmsOrCades(kPlainCms, store, certificatePem, signatureBase64, 0, nullptr, signature);
}

long PnwCoSignCmsDetached(CERTSTORE__* store, const char* certificatePem, const char* signatureBase64,
                          const char* contentBase64, char** signature) {
  return CoSignCmsOrCades(kPlainCms, store, certificatePem, signatureBase64, 1, contentBase64, signature);
}

long PnwCoSignCades(int profile, CERTSTORE__* store, const char* certificatePem, const char* signatureBase64,
                    char** signature) {
  return CoSignCmsOrCades(profile, store, certificatePem, signatureBase64, 0, nullptr, signature);
}

long PnwCoSignCadesDetached(int profile, CERTSTORE__* store, const char* certificatePem,
                            const char* signatureBase64, const char* contentBase64, char** signature) {
  return CoSignCmsOrCades(profile, store, certificatePem, signatureBase64, 1, contentBase64, signature);
}

// Like attached co-signing, this passes null content with detached 0.
long PnwUpgradeCades(int profile, const char* signatureBase64, char** signature) {
  return UpgradeCades(profile, signatureBase64, 0, nullptr, signature);
}

long PnwUpgradeCadesDetached(int profile, const char* signatureBase64, const char* contentBase64,
                             char** signature) {
  return UpgradeCades(profile, signatureBase64, 1, contentBase64, signature);
}

long PnwOpenCms(const char* signatureBase64, CMS__** cms) { return Open<Cms>(signatureBase64, cms); }

// Destroy removes the handle from the registry before deleting, so a second close answers
// kHandleError. The signer list goes with the message it lies in.
long PnwCloseCms(CMS__* cms) { return Destroy<Cms>(cms); }

long PnwGetCmsCountSignatures(CMS__* cms, unsigned long* count) {
  // The comma expression stores the count and then yields 0 as the return code.
  return OnReader<Cms>(cms, count, [&](Cms& c) { return *count = c.GetCountSignatures(), 0L; });
}

long PnwGetCmsSignatureCertificateDer(CMS__* cms, unsigned long index, unsigned char** der, unsigned long* length) {
  return CertificateDer<Cms>(cms, index, der, length);
}

long PnwGetCmsSignatureCertificatePem(CMS__* cms, unsigned long index, char** pem) {
  return CertificatePem<Cms>(cms, index, pem);
}

long PnwGetCmsSignatureCertificate(CMS__* cms, unsigned long index, CERT__** certificate) {
  return Certificate<Cms>(cms, index, certificate);
}

long PnwOpenCades(const char* signatureBase64, CADES__** cades) { return Open<Cades>(signatureBase64, cades); }

long PnwCloseCades(CADES__* cades) { return Destroy<Cades>(cades); }

long PnwGetCadesCountSignatures(CADES__* cades, unsigned long* count) {
  return OnReader<Cades>(cades, count, [&](Cades& c) { return *count = c.GetCountSignatures(), 0L; });
}

long PnwGetCadesSignatureProfile(CADES__* cades, unsigned long index, int* profile) {
  // A bad index throws before the assignment, so *profile is written only on success.
  return OnReader<Cades>(cades, profile, [&](Cades& c) { return *profile = c.GetSignatureProfile(index), 0L; });
}

long PnwGetCadesSignatureCertificateDer(CADES__* cades, unsigned long index, unsigned char** der,
                                        unsigned long* length) {
  return CertificateDer<Cades>(cades, index, der, length);
}

long PnwGetCadesSignatureCertificatePem(CADES__* cades, unsigned long index, char** pem) {
  return CertificatePem<Cades>(cades, index, pem);
}

long PnwGetCadesSignatureCertificate(CADES__* cades, unsigned long index, CERT__** certificate) {
  return Certificate<Cades>(cades, index, certificate);
}

long PnwGetCadesSignatureCountTimeStamps(CADES__* cades, unsigned long index, unsigned long* count) {
  return OnReader<Cades>(cades, count, [&](Cades& c) { return *count = c.GetSignatureCountTimeStamps(index), 0L; });
}

long PnwGetCadesSignatureTimeStampDer(CADES__* cades, unsigned long index, unsigned long stampIndex,
                                      unsigned char** der, unsigned long* length) {
  // The same extra test as in CertificateDer: a null length is a parameter error only when the
  // handle is live.
  if (Cades::FromHandle(cades) && !length) return kParameterError;
  return OnReader<Cades>(cades, der, [&](Cades& c) {
    const CryptArray<unsigned char> bytes = c.GetSignatureTimeStampDer(index, stampIndex);
    return OutBytes(bytes.GetData(), bytes.GetSize(), der, length);
  });
}

// Follows the path of Certificate: copy the DER out, load it as a new handle, free the copy.
long PnwGetCadesSignatureTimeStamp(CADES__* cades, unsigned long index, unsigned long stampIndex,
                                   TIMESTAMP__** timeStamp) {
  if (!Cades::FromHandle(cades)) return kHandleError;
  if (!timeStamp) return kParameterError;
  unsigned char* der = nullptr;
  unsigned long length = 0;
  long rc = PnwGetCadesSignatureTimeStampDer(cades, index, stampIndex, &der, &length);
  // A signature without time stamps gives 0 and no bytes, so nothing is loaded and *timeStamp is
  // not written.
  if (rc == 0 && der && length) rc = PnwLoadTimeStampDer(der, length, timeStamp);
  FreeBuffer(der);
  return rc;
}

}  // extern "C"
