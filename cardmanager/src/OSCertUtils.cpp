/*
 * Adds a certificate to the user's own NSS database and marks it as a trusted authority. The
 * import call finds or creates the database folder under the home folder, opens an NSS context for
 * just that call, stores the certificate if it is not there yet and then sets its trust. It
 * returns 0 when the trust is set and 2 on every failure.
 */
#include "jvo/cardmanager/OSCertUtils.h"

#include <nss.h>
#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one and falls back to the password database.
  if (home && *home) return home;
  const struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool MakeFolders(const std::string& path) {
  // Starting at 1 skips the leading slash. "/a/b" makes "/a", then "/a/b"; parts that already
  // exist are accepted.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// One NSS context over the user's database for the length of a call.
class UserNssDb {
 public:
  UserNssDb() {
    const std::string home = HomeFolder();
    if (home.empty()) return;
    const std::string dir = home + "/.pki/nssdb";
    if (!MakeFolders(dir)) return;
    m_context = NSS_InitContext(("sql:" + dir).c_str(), "", "", "", nullptr,
                                NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
  }
  ~UserNssDb() {
    if (m_context) NSS_ShutdownContext(m_context);
  }
  UserNssDb(const UserNssDb&) = delete;
  UserNssDb& operator=(const UserNssDb&) = delete;
  explicit operator bool() const { return m_context != nullptr; }

 private:
  NSSInitContext* m_context = nullptr;
};

}  // namespace

extern "C" int JVOOS_ImportCertToTrusted(const void* der, int length) {
  if (!der || length <= 0) return 2;
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(der),
                                   static_cast<const unsigned char*>(der) + length);
  // Declared before the certificate and slot are obtained, so the context shuts down after both
  // have been released below.
  UserNssDb db;
  if (!db) return 2;
  CERTCertDBHandle* handle = CERT_GetDefaultCertDB();
  SECItem item = {siBuffer, bytes.data(), static_cast<unsigned int>(bytes.size())};
  // The last argument makes NSS copy the encoding, so the certificate does not depend on the local
  // buffer.
  CERTCertificate* cert = CERT_NewTempCertificate(handle, &item, nullptr, PR_FALSE, PR_TRUE);
  if (!cert) return 2;
  int result = 2;
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  if (slot) {
    // A database made just now has no password yet; an empty one is what certutil -N
    // --empty-password gives.
    if (PK11_NeedUserInit(slot)) PK11_InitPin(slot, "", "");
    SECStatus added = SECSuccess;
    // A certificate already stored permanently is not imported again; only its trust is updated.
    if (!cert->isperm) {
      char* nickname = CERT_MakeCANickname(cert);
      added = PK11_ImportCert(slot, cert, CK_INVALID_HANDLE, nickname, PR_FALSE);
      PORT_Free(nickname);
    }
    CERTCertTrust trust;
    if (added == SECSuccess && CERT_DecodeTrustString(&trust, "C,C,C") == SECSuccess &&
        CERT_ChangeCertTrust(handle, cert, &trust) == SECSuccess)
      result = 0;
    PK11_FreeSlot(slot);
  }
  CERT_DestroyCertificate(cert);
  return result;
}
