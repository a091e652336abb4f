// Small X.509 tasks over OpenSSL for the certificate tools: PEM text into certificates, stacks
// and stores, issuer and validity tests, names, serial numbers and validity times, subject
// alternative names and certificate policies as plain records, the RSA key length and the
// authority's twin-ID extension, and the text of OpenSSL's error queue.
//
// Certificates and stacks handed out belong to the caller (FreeX509, FreeX509Stack). Texts are
// UTF-8. Failures come back as results (0, -1, null or an empty text), never as exceptions.
#pragma once

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "jvo/crypt/Containers.h"

namespace JVOPkiLib {

// One attribute of a name.
struct struct_RDN {
  int nid = 0;         // OpenSSL's identifier of the attribute type
  std::string value;   // UTF-8
  int type = -1;       // ASN.1 string type of the stored value (12 UTF8String, 19, 30, ...)
  void Reset() { *this = struct_RDN(); }
};

// One subject alternative name.
struct struct_RA_SAN {
  int type = -1;       // GeneralName choice of RFC 5280 (0 otherName ... 8 registeredID)
  int critical = 0;    // the extension's critical flag
  int valueType = -1;  // ASN.1 type of an otherName's value
  std::string value;   // the name; an otherName's content octets
  std::string oid;     // an otherName's type or a registeredID, dotted
  void Reset() { *this = struct_RA_SAN(); }
};

// One certificate policy.
struct struct_RA_CERT_POLICY {
  std::string policy;     // the identifier as OpenSSL shows it (name, else dotted)
  std::string qualifier;  // not filled
  void Reset() { policy.clear(); }
};

class TOpenssl {
 public:
  virtual ~TOpenssl() {}

  // ---- loading and freeing
  // Every certificate of the text, in order, into a new stack that replaces *out (whose old
  // stack is freed): 1, also for none; 0 with *out untouched when nothing could be created.
  static int LoadX509Stack(const char* pem, STACK_OF(X509)** out);
  // A new store with every certificate of the text; null on failure.
  static X509_STORE* LoadX509Store(const char* pem);
  // The first certificate of the text, or null.
  static X509* LoadX509FromPEM(const char* pem);
  static void FreeX509(X509* cert);
  static void FreeX509Stack(STACK_OF(X509) * stack);

  // ---- issuer and validity tests
  // These select; they do not verify: they compare names, key identifiers and key usage
  // (X509_check_issued) and never check a signature.
  // A copy of the first candidate that may have issued cert, or null.
  static X509* FindIssuer(X509* cert, STACK_OF(X509) * candidates);
  static int IsIssued(X509* cert, STACK_OF(X509) * candidates);
  static X509* FindIssuer(const char* certPem, const char* issuersPem);
  static int IsIssued(const char* certPem, const char* issuersPem);
  // Within its validity period now (a time OpenSSL cannot compare passes).
  static int IsValid(X509* cert);
  // IsValid, and with a non-empty cas also IsIssued by one of them.
  static int CertValidAndCAFilter(X509* cert, STACK_OF(X509) * cas);

  // ---- names
  // The subject (nonzero subject) or issuer name as RFC 2253 text in entry order, escapes
  // turned back into UTF-8; flags is not used. Empty on failure.
  static std::string X509NamePrint(const char* pem, int subject, int flags);
  static std::string X509NamePrint(X509* cert, int subject, int flags);
  // Appends one record per name entry; 0, nothing appended, for a null certificate or name.
  static int GetRDN(X509* cert, int subject, std::vector<struct_RDN>& out);
  // The first record with that nid, or a Reset record.
  static struct_RDN GetRNDvalue(const std::vector<struct_RDN>& rdns, int nid);
  static int NameEntry2Nid(X509_NAME_ENTRY* entry);
  static std::string NameEntryValue2Str(X509_NAME_ENTRY* entry);
  // The long (else short) name, or with numeric the dotted OID; empty for an unknown nid.
  static std::string Nid2OidTxt(int nid, int numeric);

  // ---- serial number and validity
  // Upper-case hex (whole bytes, "0" for zero, "-" for negative) or decimal; empty on failure.
  static std::string GetCertSerialNumber(X509* cert, int hex);
  // Seconds since 1970 (-1 stored for a time text that cannot be read); 0, out untouched, for
  // a null time or one that cannot be brought to GeneralizedTime.
  static int GetValidity(ASN1_TIME* time, long& out);
  static int GetValidity(X509* cert, long& notBefore, long& notAfter);

  // ---- extensions
  // -1 without a subjectAltName extension, else 0 after appending its records.
  static int ProcessSubjectAltName(X509* cert, std::vector<struct_RA_SAN>& out);
  // One record per otherName, rfc822Name, dNSName, URI, 4-octet iPAddress and registeredID.
  static void ProcessSubjectAltName(X509_EXTENSION* ext, std::vector<struct_RA_SAN>& out);
  // index -1: the number of names; else 0 with the name's outputs (free() each buffer), -1
  // when there is no such name or its choice is not handled.
  static int get_altname(X509_EXTENSION* ext, int index, int* critical, int* type, char** text,
                         int* valueType, int* valueLength, char** valueBytes);
  // 0 with a new text (free()) for the handled choices, else -1. An otherName also gives its
  // value's type and content octets when all three outputs are given; a value that is not a
  // string gives its type and no octets.
  static int gn2string(GENERAL_NAME* name, int* type, char** text, int* length, int* valueType,
                       int* valueLength, char** valueBytes);
  static void ProcessCertificatePolicies(X509* cert, std::vector<struct_RA_CERT_POLICY>& out);
  static void ProcessCertificatePolicies(X509_EXTENSION* ext,
                                         std::vector<struct_RA_CERT_POLICY>& out);
  // 1 with the modulus length of an RSA key; 0 for other keys or an unreadable key.
  static int X509GetKeyLenBits(X509* cert, int& bits);
  // 1 with the twin-ID text (1.3.6.1.4.1.32473.4.3); 0, out untouched, when absent or empty.
  static int X509ParseJvoTwinId(X509* cert, std::string& out);
  // 1 with the twin-ID text as bytes in out (given empty: the array never shrinks and throws
  // CryptException CRYPT_INVALID_PARAMETER when it would have to).
  static int ParseJvoTwinId(X509_EXTENSION* ext, JVOCrypt2Lib::CryptArray<unsigned char>& out);

  // ---- errors
  // The check of an OpenSSL result that can fail (an object, or a test of what the calls gave):
  // whether it is a success. A failure empties OpenSSL's error queue, so that no later reader of
  // the queue takes its errors for its own.
  template <class Result>
  static bool Succeeded(const Result& result) {
    if (result) return true;
    ERR_clear_error();
    return false;
  }
  // prefix + " openssl errors:\n" + OpenSSL's printed error queue into out (left as it was when
  // that is only the header); the queue is emptied.
  static void OpensslErrors(const std::string& prefix, std::string& out);
};

// Progress (level 3) and failure (level 1) notes of the loading operations; they write nothing.
void log_x509(char level, X509* cert, const char* format, ...);
void log_msg(char level, const char* format, ...);

}  // namespace JVOPkiLib
