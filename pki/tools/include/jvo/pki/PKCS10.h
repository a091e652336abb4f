// PKCS #10 (RFC 2986) certification request builder: collects subject attributes, subject
// alternative names, key usages and extended key usages, and builds from them one DER-encoded
// request signed with any OpenSSL key (a card key through OpenSSL's PKCS#11 engine included).
// Records are kept in the order added; building only reads them.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace JVOPkiLib {

class PKCS10 {
 public:
  struct key_usage {
    int usage;     // OpenSSL's key-usage flag (0x80 digitalSignature ... 0x8000 decipherOnly)
    int critical;  // nonzero asks for a critical extension
  };
  struct extended_key_usage {
    std::string oid;  // dotted, or an OpenSSL short or long name
    int critical;
  };
  struct subject_attribute {
    std::string name;   // "2.5.4.3", "CN" or "commonName"
    std::string value;  // UTF-8
    int type;           // ASN.1 string type: 12 UTF8String, 19 Printable, 22 IA5, 30 BMPString
  };
  struct subject_alternative_name {
    int type;  // GeneralName choice (0 otherName ... 8 registeredID)
    std::string value;
    int critical;
    std::string otherNameOid;  // otherName's type, dotted
    int valueType;             // otherName's value type; only 12 (UTF8String) is built
  };

  // Result codes of the builder: the record setters' and CreatePKCS10's.
  enum Result : int {
    kOk = 0,
    kNullArgument = 1,  // a setter's null name, value or OID
    kNoKeyUsage = 2,    // SetKeyUsage: the value is no key-usage flag
    kBuildFailed = 2,   // a subject entry, alternative name, the subject, key or output
    kNoDigest = 3,      // the digest text names no digest
    kTokenFailed = 4,   // cancelled or failed at the token, or the key could not be loaded
    kWrongPin = 5,
    kPinBlocked = 6,
    kSignFailed = 8,    // any other signing failure
  };

  PKCS10();
  virtual ~PKCS10();

  void Clear();
  void ClearKeyUsage();

  // kNullArgument for a null name or value; else appended, 0. Names are checked only when building.
  int AddSubjectAttribute(const char* name, const char* value, int type);
  // Removes every attribute added under exactly this name; kNullArgument for null, else 0.
  int RemoveSubjectAttribute(const char* name);
  // kNullArgument for a null value; PKI_E_BAD_ARGUMENT for a type outside 0 to 8; else 0.
  int AddSubjectAlternativeName(int type, const char* value, int critical);
  // kNullArgument for a null OID or value; else 0.
  int AddSubjectAlternativeName_OtherName(const char* typeOid, const char* value, int valueType,
                                          int critical);
  // kNoKeyUsage for a value that is no key-usage flag; else appended, 0.
  int SetKeyUsage(int usage, int critical);
  // Sets the flag of the usages added so far.
  void SetKeyUsageCritical(int critical);
  // Bit n stands for KeyUsage named bit n.
  int GetKeyUsage() const;
  // kNullArgument for null; else appended, 0.
  int AddExtendedKeyUsage(const char* oid, int critical);

  // Builds and signs the request with key (its public part goes into the request) and the
  // digest named by dotted OID or OpenSSL name; der replaced on success, untouched otherwise.
  //   subject: one attribute per RDN in the order added; UTF8String as given, BMPString as
  //     UCS-2, PrintableString and IA5String only with their own characters (else 2);
  //   alternative names: otherName (UTF8String value), rfc822Name, dNSName and URI (IA5
  //     text), iPAddress from an IPv4 or IPv6 text (4 or 16 octets), registeredID from a
  //     dotted OID; x400Address, directoryName and ediPartyName give 2;
  //   extensions in an extensionRequest: subjectAltName (when any), keyUsage (always, empty
  //     without usages), extKeyUsage (when any), each critical when any record asked.
  int CreatePKCS10(EVP_PKEY* key, const char* digest, std::vector<unsigned char>& der) const;

 private:
  std::vector<key_usage> keyUsages;
  std::vector<extended_key_usage> extendedKeyUsages;
  std::vector<subject_attribute> subjectAttributes;
  std::vector<subject_alternative_name> subjectAltNames;
};

}  // namespace JVOPkiLib
