// The PKI library's stateless certificate toolbox: Base64 of byte strings, splitting a text into
// PEM blocks, digests, loading certificates, byte-array comparison, the supported algorithm
// OIDs and the translations between the CryptoAPI numbering of the engine's operations and
// OpenSSL's, the key specification of a certificate, and the layout reader of CMF containers.
//
// Result codes: a caught CryptException is 0x8781xxxx, any other exception of a loading
// operation PKI_E_FAIL, an empty Base64 decoding PKI_E_BASE64_DECODING (TErrorInfo::Convert maps
// them).
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/CryptHash.h"
#include "jvo/pkcs11/Containers.h"

namespace JVOCrypt2Lib {
class X509Certificate;
}

namespace JVOPkiLib {

class JVOPkiCertStore;
class Pkcs11CSP;

// The values of a certificate that GetCertVal gives as text (the front ends name them by the
// keywords in the comments).
enum sgCertInfoTypes : int {
  CERT_SN_DEC = 1,                            // "SN_DEC"
  CERT_SN_HEX = 2,                            // "SN_HEX"
  CERT_KEYLENGTH = 3,                         // "KEYLENGTH"
  CERT_TWINNUM = 4,                           // "TWINNUM"
  CERT_NOT_BEFORE = 5,                        // "NOT_BEFORE": "%Y%m%d%H%M%S" UTC
  CERT_NOT_BEFORE_LOCALTIME = 6,              // "NOT_BEFORE_LOCALTIME"
  CERT_NOT_BEFORE_LONGDATE = 7,               // "NOT_BEFORE_LONGDATE": "%c" UTC
  CERT_NOT_BEFORE_LONGDATE_LOCALTIME = 8,     // "NOT_BEFORE_LONGDATE_LOCALTIME"
  CERT_NOT_BEFORE_SHORTDATE = 9,              // "NOT_BEFORE_SHORTDATE": "%F %H:%M:%S" UTC
  CERT_NOT_BEFORE_SHORTDATE_LOCALTIME = 10,   // "NOT_BEFORE_SHORTDATE_LOCALTIME"
  CERT_NOT_AFTER = 11,                        // "NOT_AFTER"
  CERT_NOT_AFTER_LOCALTIME = 12,              // "NOT_AFTER_LOCALTIME"
  CERT_NOT_AFTER_LONGDATE = 13,               // "NOT_AFTER_LONGDATE"
  CERT_NOT_AFTER_LONGDATE_LOCALTIME = 14,     // "NOT_AFTER_LONGDATE_LOCALTIME"
  CERT_NOT_AFTER_SHORTDATE = 15,              // "NOT_AFTER_SHORTDATE"
  CERT_NOT_AFTER_SHORTDATE_LOCALTIME = 16,    // "NOT_AFTER_SHORTDATE_LOCALTIME"
  CERT_SUBJECT_KEYID = 17,                    // "SUBJECT_KEYID"
  CERT_AUTHORITY_KEYID = 18,                  // "AUTHORITY_KEYID"
  CERT_SIGNATURE_ALG_OID = 19,                // "SIGNATURE_ALG_OID"
  CERT_PROVIDER_NAME = 20,                    // "PROVIDER_NAME"
  CERT_PROVIDER_TYPE = 21,                    // "PROVIDER_TYPE"
  CERT_KEY_SPEC = 22,                         // "KEY_SPEC"
  CERT_CONTAINER_NAME = 23,                   // "CONTAINER_NAME"
  CERT_QCSTATEMENTS = 24,                     // "CERT_QCSTATEMENS"
  CERT_POLICIES = 25,                         // "CERT_POLICIES"
  CERT_KEY_USAGE = 26,                        // "KEY_USAGE"
  CERT_TO_XML = 27,                           // "TO_XML"
  CERT_TO_XML_IN_BASE64 = 28,                 // "TO_XML_IN_BASE64"
  CERT_TIMEVALID = 29,                        // "TIMEVALID"
  CERT_DAYS_TO_NOTAFTER = 30,                 // "DAYS_TO_NOTAFTER"
  CERT_DAYS_FROM_NOTBEFORE = 31,              // "DAYS_FROM_NOTBEFORE"
  CERT_DN = 32,                               // "DN"
  CERT_JVO_CARDNUMBER = 33,                   // "JVO_CARDNUMBER"
};

// CryptoAPI key specification of a key pair.
enum tCAPIKeySpec : int {
  KEYSPEC_EXCHANGE = 1,
  KEYSPEC_SIGNATURE = 2,
};

class JVOPkiTools {
 public:
  JVOPkiTools() = default;
  virtual ~JVOPkiTools() {}

  // Standard Base64 with "=" padding; with lineBreaks a LF after every 76 characters when more
  // follow. Empty bytes: 0x87810066, text untouched.
  static long Base64Encode(const std::vector<unsigned char>& bytes, std::string& text,
                           int lineBreaks);
  // Characters outside the alphabet are skipped, the first "=" ends the text. Undecodable:
  // 0x8781006F (bytes untouched); nothing decoded: 0x87850012 with bytes emptied.
  static long Base64Decode(const std::string& text, std::vector<unsigned char>& bytes);
  // The same into a byte string (a message to sign, without a copy on the way).
  static long Base64Decode(const std::string& text, std::string& bytes);
  // The blocks of the text, each ending with a line holding "-----END" (every line followed by
  // one LF, CRs kept; text before a block's BEGIN line stays in front of it; text after the
  // last END line is dropped). BEGIN lines are not looked at.
  static void String2Pems(const char* text, std::vector<std::string>& pems);

  // 1 with the digest in place of digest's contents; 0 (digest untouched) for empty data, an
  // unknown OID or algorithm.
  static int ComputeHash(const JVOPKCS11Lib::PKCS11Array<unsigned char>& data,
                         const std::string& hashOid, std::vector<unsigned char>& digest);
  static int ComputeHash(const std::vector<unsigned char>& data,
                         JVOCrypt2Lib::CryptHash::cptHashAlgorithm algorithm,
                         std::vector<unsigned char>& digest);
  // The same over size bytes at data (a message of megabytes, not copied).
  static int ComputeHash(const unsigned char* data, size_t size, JVOCrypt2Lib::CryptHash::cptHashAlgorithm algorithm,
                         std::vector<unsigned char>& digest);

  // 0, or the code of the failure (the certificate is then not to be used).
  static long LoadCertificate(const X509* cert, JVOCrypt2Lib::X509Certificate& out);
  static long LoadCertificateDer(const unsigned char* der, unsigned long length,
                                 JVOCrypt2Lib::X509Certificate& out);
  static long LoadCertificatePEM(const std::string& pem, JVOCrypt2Lib::X509Certificate& out);

  // 1 when both hold the same bytes (two empty arrays are equal).
  static int CmpByteArray(const JVOPKCS11Lib::PKCS11Array<unsigned char>& a,
                          const std::vector<unsigned char>& b);
  static int CmpByteArray(const JVOPKCS11Lib::PKCS11Array<unsigned char>& a,
                          const JVOCrypt2Lib::CryptArray<unsigned char>& b);

  // The four RSA signature OIDs, SHA-1 with RSA (OIW) and the four hash OIDs.
  static int IsAlgOIDSupported(const std::string& oid);
  // A signature OID's hash OID; any other text unchanged.
  static std::string Conv2HashAlgOID(const std::string& oid);
  // String types: CryptoAPI 4, 7, 12, 13 are OpenSSL 19, 22, 30, 12; others UTF8String.
  static int CryptoapiCertRdn2Openssl(int type);
  static int Openssl2CryptoapiCertRdn(int type);
  // Alternative-name types: CryptoAPI counts from 1, OpenSSL from 0.
  static int CryptoapiSANId2Openssl(int type);
  static int OpensslGenSAN2Cryptoapi(int type);
  // KeyUsage bit number (0 digitalSignature ... 8 decipherOnly) to OpenSSL's flag; 0 otherwise.
  static int JVOPkiKUBit2Openssl(int bit);
  // Key exchange when the key usage has a bit besides digitalSignature and nonRepudiation.
  static tCAPIKeySpec DetectCSPKeySpec(const JVOCrypt2Lib::X509Certificate& cert);

  // The certificate of a CMF container by its layout alone, without checking the signature:
  // 1 with the bytes after the signature; 0 (certificate untouched) when the container is not
  // "JVOCMF", too short for its length field, or holds no certificate byte.
  static int GetCertFromCMF(const std::vector<unsigned char>& container,
                            std::vector<unsigned char>& certificate);

  // The card vendor's module configuration, $HOME/.config/Gemalto/PKCS11/Gemalto.PKCS11.ini:
  // written with the fixed settings when missing, never changed when present (even unreadable).
  // 1 when the file exists afterwards; 0 without a home folder, or when a folder or the file
  // cannot be made.
  static int CreateNewGemaltoPKCS11INIFile();

  // ---- the card's certificates as text (built into the engine's library, whose certificate
  // list and provider they read)
  // The index-th certificate of the list that is valid now and, with a non-empty issuer set,
  // issued by one of it (names and key identifiers compared, no signature): its PEM text (pem
  // nonzero) or its one-line description. 0, or PKI_E_NO_MORE_ITEMS (out unchanged) when there
  // is none.
  static long GetCert(const JVOPkiCertStore& list, unsigned long index, STACK_OF(X509) * issuers,
                      int pem, std::string& out);
  static long GetCert(const JVOPkiCertStore& list, unsigned long index, STACK_OF(X509) * issuers,
                      int pem, std::wstring& out);
  // The issuer set as PEM text (null or without a certificate: no issuer condition);
  // PKI_E_BAD_ARGUMENT when the set cannot be built.
  static long GetCert(const JVOPkiCertStore& list, unsigned long index, const wchar_t* issuers,
                      int pem, std::wstring& out);
  // "<subject CN> [<notAfter, local %Y-%m-%d>][<serial hex>](<issuer CN>)"; "" for null.
  static std::string GetCertSubjectNotAfterSNIssuer(X509* cert);
  static long CertificateToPEM(const X509* cert, std::string& out);
  // The certificates of the text as single PEM texts; 1, or 0 when the text cannot be read.
  static int LoadX509Pems(const char* text, std::vector<std::string>& out);

  // One value of a certificate as text (sgCertInfoTypes); 20 to 23 and 33 also ask the card.
  static long GetCertVal(Pkcs11CSP& csp, const std::string& pem, int kind, std::string& out);
  static long GetCertVal(Pkcs11CSP& csp, const JVOCrypt2Lib::X509Certificate& cert, int kind,
                         std::string& out);
  // The certificate's XML description; 0 with xml replaced, else PKI_E_MESSAGE_HASH (xml
  // unchanged).
  static long CertificateToXML(Pkcs11CSP& csp, const JVOCrypt2Lib::X509Certificate& cert,
                               std::string& xml);
};

}  // namespace JVOPkiLib
