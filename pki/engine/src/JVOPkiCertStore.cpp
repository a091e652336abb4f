/*
 * Keeps the list of holders' certificates read from the cards, finds entries in it and lends a
 * certificate its private key for signing. LoadStore fills the list and filters it; the positions
 * that the Find methods return and the Get methods take are indexes into that filtered list, so
 * they hold only until the next load or close. Certificates given as text go through Parsed, a
 * small cache shared by the lookups and the signer.
 */
#include "jvo/pki/engine/JVOPkiCertStore.h"

#include <limits>
#include <sstream>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"

namespace JVOPkiLib {

using JVOCrypt2Lib::X509Certificate;

// The old list is dropped before the store is opened, so a failed open leaves an empty list and
// not the certificates of a card that has gone.
long JVOPkiCertStore::LoadStore() {
  CloseStore();
  // A card taken out says so, not "no memory"; anything else is PKI_E_NO_MEMORY.
  return WrapLibraryErrors(
      [this] {
        cardStore.Open();
        certificates = cardStore.GetCertificates();
        // A damaged object is passed over: noted in the collector at the warning level.
        for (const JVOCrypt2Lib::X509Pkcs11Store::SkippedObject& skipped : cardStore.Skipped()) {
          // The skipped object carries a bare number from one of two libraries; it is put in the
          // right error family here so that the description fits.
          const long code = skipped.code == JVOPKCS11Lib::PKCS11_ATTRIBUTE_NOT_SET ? Pkcs11ErrorCode(skipped.code)
                                                                                   : CryptErrorCode(skipped.code);
          std::wostringstream line;
          line << L"objekt certifikatu preskocen: slot 0x" << std::hex << skipped.slot << L", CKA_ID '"
               << TUtil::MultiByte2WideChar(TUtil::Bin2HexStr(skipped.id, 0, nullptr).c_str()) << L"', CKA_LABEL '"
               << TUtil::MultiByte2WideChar(skipped.label.c_str()) << L"': " << TErrorInfo(code).GetDescription();
          g_MyError.AddLineLevel(kWarningLevel, 0, line.str().c_str(), "src/JVOPkiCertStore.cpp", __LINE__);
        }
        CertificatesCollectionFilter();
        return 0L;
      },
      PKI_E_NO_MEMORY);
}

void JVOPkiCertStore::CloseStore() {
  cardStore.Close();
  certificates.RemoveAll();
}

// After a removal the next certificate moves into place i, so i stays put: with a CA, A and B,
// removing the CA at 0 leaves A at 0 to be tested next. Stepping on would miss it.
void JVOPkiCertStore::CertificatesCollectionFilter() {
  unsigned long i = 0;
  while (i < certificates.GetSize()) {
    const X509Certificate& cert = certificates.GetAt(i);
    if (cert.IsCA() || cert.IsSelfSigned())
      certificates.RemoveAt(i);
    else
      ++i;
  }
}

// An error counts as an empty list, which makes the position checks below refuse any position.
unsigned long JVOPkiCertStore::GetCountCertificates() const {
  try {
    return certificates.GetSize();
  } catch (...) {
    return 0;
  }
}

long JVOPkiCertStore::GetCertificate(unsigned long position, std::string& pem) const {
  if (position >= GetCountCertificates()) return PKI_E_CERTIFICATE_NOT_FOUND;
  const JVOCrypt2Lib::StlString text = certificates.GetAt(position).ExportPEM();
  if (text.empty()) return PKI_E_CERTIFICATE_NOT_FOUND;
  pem.assign(text.c_str(), text.length());
  return 0;
}

long JVOPkiCertStore::GetCertificateDer(unsigned long position, std::vector<unsigned char>& der) const {
  if (position >= GetCountCertificates()) return PKI_E_CERTIFICATE_NOT_FOUND;
  const JVOCrypt2Lib::CryptArray<unsigned char> bytes = certificates.GetAt(position).Export();
  if (bytes.IsEmpty()) return PKI_E_CERTIFICATE_NOT_FOUND;
  der.assign(bytes.GetData(), bytes.GetData() + bytes.GetSize());
  return 0;
}

// Mode 1 finds the same certificate, and mode 4 one with an equal twin identifier but the other
// qualified status; both stop at the first match. Modes 2 and 3 want the same subject, issuer and
// type and take the longest remaining validity, mode 2 only if it exceeds the given certificate's.
// With 10 given and candidates 5, 400 and 200, both choose 400; with 5 alone, mode 2 finds nothing
// and mode 3 takes it. On a tie the earlier stays, and position is unchanged when nothing is
// found.
int JVOPkiCertStore::FindCertificate(const X509Certificate& certificate, int mode, unsigned long start,
                                     unsigned long& position) const {
  // lowest() is the most negative double; min() would be the smallest positive one and shut out
  // candidates with zero or negative time left.
  double bound = mode == 2 ? certificate.GetTimeToExpiration() : std::numeric_limits<double>::lowest();
  bool found = false;
  for (unsigned long i = start; i < certificates.GetSize(); ++i) {
    const X509Certificate& candidate = certificates.GetAt(i);
    switch (mode) {
      case 1:
        if (candidate.Equals(certificate)) {
          position = i;
          return 1;
        }
        break;
      case 2:
      case 3:
        if (candidate.Compare(X509Certificate::cptCompareSubject, certificate) &&
            candidate.Compare(X509Certificate::cptCompareIssuer, certificate) &&
            candidate.Compare(X509Certificate::cptCompareCertificateType, certificate) &&
            candidate.GetTimeToExpiration() > bound) {
          bound = candidate.GetTimeToExpiration();
          position = i;
          found = true;
        }
        break;
      case 4:
        if (candidate.Compare(X509Certificate::cptCompareTwinId, certificate) &&
            candidate.IsQualified() != certificate.IsQualified()) {
          position = i;
          return 1;
        }
        break;
      default:
        return 0;
    }
  }
  return found ? 1 : 0;
}

// Keeps the four most recently used certificates, newest first. After A, B, C and D, a fifth text
// drops A, unless A was asked for again in between, in which case B goes. The reference points
// into the cache and dies when its entry is dropped, and changes through it would be seen by later
// callers, so the signer copies it before setting a key.
X509Certificate& JVOPkiCertStore::Parsed(const std::string& text, bool pem) const {
  constexpr size_t kKept = 4;
  // The prefix keeps PEM and DER input apart, since they are parsed differently.
  const std::string key = (pem ? "P" : "D") + text;
  for (auto entry = parsed.begin(); entry != parsed.end(); ++entry) {
    if (entry->first != key) continue;
    // Splicing moves the list node itself, so references already handed out stay valid.
    parsed.splice(parsed.begin(), parsed, entry);
    return *parsed.front().second;
  }
  // Parsed before anything is inserted, so text that raises an error leaves the cache as it was.
  std::unique_ptr<X509Certificate> cert(pem ? new X509Certificate(text.c_str())
                                            : new X509Certificate(reinterpret_cast<const unsigned char*>(text.data()),
                                                                  static_cast<long>(text.size())));
  parsed.emplace_front(key, std::move(cert));
  if (parsed.size() > kKept) parsed.pop_back();
  return *parsed.front().second;
}

// Looks for the identical certificate from position 0; input that does not parse comes back as an
// error code, not as an exception.
long JVOPkiCertStore::FindCertificateDer(const std::vector<unsigned char>& der, unsigned long& position) const {
  return WrapLibraryErrors(
      [&] {
        const X509Certificate& cert = Parsed(std::string(der.begin(), der.end()), false);
        return FindCertificate(cert, 1, 0, position) ? PKI_OK : PKI_E_CERTIFICATE_NOT_FOUND;
      },
      PKI_E_NO_MEMORY);
}

long JVOPkiCertStore::FindCertificatePem(const std::string& pem, unsigned long& position) const {
  return WrapLibraryErrors(
      [&] {
        const X509Certificate& cert = Parsed(pem, true);
        return FindCertificate(cert, 1, 0, position) ? PKI_OK : PKI_E_CERTIFICATE_NOT_FOUND;
      },
      PKI_E_NO_MEMORY);
}

// Errors are swallowed so that a failed logout cannot replace the result of the signing it
// follows.
void JVOPkiCertStore::LogoutAll() {
  try {
    cardStore.LogoutAll();
  } catch (...) {
  }
}

// The certificate is passed by reference to receive the card's key; PKI_E_SIGNER_KEY means that
// the store found no match for it.
long JVOPkiCertStore::AssignPrivateKey(X509Certificate& certificate) {
  return WrapLibraryErrors([&] { return cardStore.FindCertificate(certificate, 1) ? PKI_OK : PKI_E_SIGNER_KEY; },
                           PKI_E_NO_MEMORY);
}

}  // namespace JVOPkiLib
