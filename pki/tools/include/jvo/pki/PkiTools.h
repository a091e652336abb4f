// The PKI library's stateless certificate toolbox: Base64 of byte strings, splitting a text into
// PEM blocks, digests, loading certificates, byte-array comparison, the supported algorithm
// OIDs and the translations between the CryptoAPI numbering of the engine's operations and
// OpenSSL's, the key specification of a certificate, and the layout reader of CMF containers.
//
// Result codes: a caught CryptException is 0x8781xxxx, any other exception of a loading
// operation 0x80090020, an empty Base64 decoding 0x87850012 (TErrorInfo::Convert maps them).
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
};

}  // namespace JVOPkiLib
