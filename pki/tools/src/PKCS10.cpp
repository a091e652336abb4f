/*
 * Collects the parts of a PKCS #10 certificate request and builds, signs and DER-encodes it on
 * demand. The Add and Set methods append plain records after light checks, and CreatePKCS10 turns
 * those records into OpenSSL objects, so a bad name or value often surfaces there as kBuildFailed.
 * Building does not change the records, which means that one object can produce several requests
 * until Clear empties it. Ownership of the OpenSSL objects follows one pattern: a smart pointer
 * holds each until a container has accepted it, and only then is it released.
 */
#include "jvo/pki/PKCS10.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/CardKey.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/pki/ErrorInfo.h"

namespace JVOPkiLib {

namespace {

using JVOClassLib::Owned;
using Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using String = Owned<ASN1_STRING, ASN1_STRING_free>;
using Names = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using Name = Owned<GENERAL_NAME, GENERAL_NAME_free>;

// The pop_free functions take the element destructor as a second argument, while Owned needs a
// function that takes just the pointer.
void FreeExtensions(STACK_OF(X509_EXTENSION) * list) {
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
}
void FreeObjects(STACK_OF(ASN1_OBJECT) * list) { sk_ASN1_OBJECT_pop_free(list, ASN1_OBJECT_free); }

// Key-usage flags and their named bits (RFC 5280 4.2.1.3).
const struct {
  int flag;
  int bit;
} kKeyUsageBits[] = {
    {0x80, 0}, {0x40, 1}, {0x20, 2}, {0x10, 3}, {0x08, 4},
    {0x04, 5}, {0x02, 6}, {0x01, 7}, {0x8000, 8},
};

int BitOf(int usage) {
  // Compares whole values, so a combination such as 0xA0 gives -1, just like an unknown flag.
  for (const auto& row : kKeyUsageBits)
    if (row.flag == usage) return row.bit;
  return -1;
}

// The text as a string of the ASN.1 type, converted from UTF-8 (BMPString as UCS-2); null when
// the type is no character string or the text has characters the type cannot carry.
String TypedString(const std::string& utf8, int type) {
  // A mask with a single type keeps the conversion from picking another one: a text with an umlaut
  // asked for as PrintableString fails and does not turn into a UTF8String.
  const unsigned long mask = ASN1_tag2bit(type);
  const unsigned long convertible = B_ASN1_NUMERICSTRING | B_ASN1_PRINTABLESTRING | B_ASN1_IA5STRING |
                                    B_ASN1_T61STRING | B_ASN1_BMPSTRING | B_ASN1_UNIVERSALSTRING |
                                    B_ASN1_UTF8STRING;
  if (!(mask & convertible)) return nullptr;
  ASN1_STRING* out = nullptr;
  if (ASN1_mbstring_copy(&out, reinterpret_cast<const unsigned char*>(utf8.data()),
                         static_cast<int>(utf8.size()), MBSTRING_UTF8, mask) <= 0)
    return nullptr;
  return String(out);
}

// The octets of an address text: 4 for IPv4, 16 for IPv6; null for anything else.
Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> Address(const std::string& text) {
  unsigned char octets[16];
  int length = 0;
  if (inet_pton(AF_INET, text.c_str(), octets) == 1) {
    length = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), octets) == 1) {
    length = 16;
  } else {
    return nullptr;
  }
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> address(ASN1_OCTET_STRING_new());
  if (!address || ASN1_OCTET_STRING_set(address.get(), octets, length) != 1) return nullptr;
  return address;
}

bool IsIa5(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One alternative name; null when the record cannot be built.
Name MakeGeneralName(const PKCS10::subject_alternative_name& record) {
  Name name(GENERAL_NAME_new());
  if (!name) return nullptr;
  switch (record.type) {
    case GEN_OTHERNAME: {
      if (record.valueType != V_ASN1_UTF8STRING || record.otherNameOid.empty()) return nullptr;
      Object oid(OBJ_txt2obj(record.otherNameOid.c_str(), 1));  // dotted only
      String utf8 = TypedString(record.value, V_ASN1_UTF8STRING);
      Owned<ASN1_TYPE, ASN1_TYPE_free> value(ASN1_TYPE_new());
      if (!oid || !utf8 || !value) return nullptr;
      // The ASN1_TYPE takes over the string at once, so it is released within the call.
      ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, utf8.release());
      // The name takes over both objects only on success. They are released after the check so
      // that a failure still frees them here.
      if (GENERAL_NAME_set0_othername(name.get(), oid.get(), value.get()) != 1) return nullptr;
      oid.release();
      value.release();
      return name;
    }
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI: {
      if (!IsIa5(record.value)) return nullptr;
      Owned<ASN1_IA5STRING, ASN1_IA5STRING_free> ia5(ASN1_IA5STRING_new());
      if (!ia5 || ASN1_STRING_set(ia5.get(), record.value.data(), static_cast<int>(record.value.size())) != 1)
        return nullptr;
      // This call returns no status and takes the string over, so releasing it in the argument is
      // correct.
      GENERAL_NAME_set0_value(name.get(), record.type, ia5.release());
      return name;
    }
    case GEN_IPADD: {
      auto address = Address(record.value);
      if (!address) return nullptr;
      GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address.release());
      return name;
    }
    case GEN_RID: {
      Object oid(OBJ_txt2obj(record.value.c_str(), 1));
      if (!oid) return nullptr;
      GENERAL_NAME_set0_value(name.get(), GEN_RID, oid.release());
      return name;
    }
    default:  // x400Address, directoryName, ediPartyName need structures a text cannot give
      return nullptr;
  }
}

// The code of a failed signature, from the earliest queued OpenSSL error: a card key's refusal
// of its context-specific login is the holder's answer.
int SigningFailure(unsigned long error) {
  // Failures that do not match one of the three card answers are reported as a plain signing
  // failure.
  switch (JVOCrypt2Lib::CardKey::Failure(error)) {
    case JVOCrypt2Lib::CRYPT_USER_ABORTED: return PKCS10::kTokenFailed;
    case JVOCrypt2Lib::CRYPT_WRONG_PIN: return PKCS10::kWrongPin;
    case JVOCrypt2Lib::CRYPT_PIN_BLOCKED: return PKCS10::kPinBlocked;
    default: return PKCS10::kSignFailed;
  }
}

}  // namespace

PKCS10::PKCS10() {
  // OpenSSL 3 offers its digests and ciphers without registration; asked for all the same.
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

PKCS10::~PKCS10() { Clear(); }

void PKCS10::Clear() {
  ClearKeyUsage();
  extendedKeyUsages.clear();
  subjectAttributes.clear();
  subjectAltNames.clear();
}

void PKCS10::ClearKeyUsage() { keyUsages.clear(); }

int PKCS10::AddSubjectAttribute(const char* name, const char* value, int type) {
  if (!name || !value) return kNullArgument;
  // Name, value and type are stored unchecked, and a repeated name is kept as a further attribute.
  subjectAttributes.push_back({name, value, type});
  return 0;
}

int PKCS10::RemoveSubjectAttribute(const char* name) {
  if (!name) return kNullArgument;
  subjectAttributes.erase(std::remove_if(subjectAttributes.begin(), subjectAttributes.end(),
                                         [&](const subject_attribute& a) { return a.name == name; }),
                          subjectAttributes.end());
  return 0;
}

int PKCS10::AddSubjectAlternativeName(int type, const char* value, int critical) {
  if (!value) return kNullArgument;
  // These are the GeneralName choices 0 to 8, though MakeGeneralName builds just some of them. An
  // otherName has to come through AddSubjectAlternativeName_OtherName, because this method stores
  // an empty OID, which is refused when building.
  if (type < 0 || type > 8) return PKI_E_BAD_ARGUMENT;
  subjectAltNames.push_back({type, value, critical, std::string(), 0});
  return 0;
}

int PKCS10::AddSubjectAlternativeName_OtherName(const char* typeOid, const char* value,
                                                int valueType, int critical) {
  if (!typeOid || !value) return kNullArgument;
  // Any value type is stored, but CreatePKCS10 fails unless it is V_ASN1_UTF8STRING.
  subjectAltNames.push_back({GEN_OTHERNAME, value, critical, typeOid, valueType});
  return 0;
}

int PKCS10::SetKeyUsage(int usage, int critical) {
  // Takes one flag per call, so 0xA0 needs two calls, one with 0x80 and one with 0x20. The check
  // also keeps -1 out of the shift in GetKeyUsage and the bit index in CreatePKCS10.
  if (BitOf(usage) < 0) return kNoKeyUsage;
  keyUsages.push_back({usage, critical});
  return 0;
}

void PKCS10::SetKeyUsageCritical(int critical) {
  for (key_usage& usage : keyUsages) usage.critical = critical;
}

int PKCS10::GetKeyUsage() const {
  int mask = 0;
  // The mask counts by bit position and not by flag value: 0x80 and 0x20 are bits 0 and 2 and give
  // 5, and 0x8000 gives 256.
  for (const key_usage& usage : keyUsages) mask |= 1 << BitOf(usage.usage);
  return mask;
}

int PKCS10::AddExtendedKeyUsage(const char* oid, int critical) {
  if (!oid) return kNullArgument;
  extendedKeyUsages.push_back({oid, critical});
  return 0;
}

int PKCS10::CreatePKCS10(EVP_PKEY* key, const char* digest, std::vector<unsigned char>& der) const {
  Owned<X509_REQ, X509_REQ_free> request(X509_REQ_new());
  Owned<X509_NAME, X509_NAME_free> subject(X509_NAME_new());
  Owned<STACK_OF(X509_EXTENSION), FreeExtensions> extensions(sk_X509_EXTENSION_new_null());
  // Version 1 of a PKCS #10 request is encoded as 0.
  if (!request || !subject || !extensions || X509_REQ_set_version(request.get(), 0) != 1)
    return kBuildFailed;

  // Subject: one attribute per RDN, in the order added.
  for (const subject_attribute& attribute : subjectAttributes) {
    // The 0 admits short and long names as well as dotted OIDs.
    Object type(attribute.name.empty() ? nullptr : OBJ_txt2obj(attribute.name.c_str(), 0));
    String value = TypedString(attribute.value, attribute.type);
    if (!type || !value) return kBuildFailed;
    Owned<X509_NAME_ENTRY, X509_NAME_ENTRY_free> entry(X509_NAME_ENTRY_create_by_OBJ(
        nullptr, type.get(), ASN1_STRING_type(value.get()), ASN1_STRING_get0_data(value.get()),
        ASN1_STRING_length(value.get())));
    // -1 appends at the end and 0 starts a new RDN. The subject stores a copy, so the entry is
    // still freed here.
    if (!entry || X509_NAME_add_entry(subject.get(), entry.get(), -1, 0) != 1) return kBuildFailed;
  }

  // Subject alternative names.
  Names altNames;
  int altNamesCritical = 0;
  if (!subjectAltNames.empty()) {
    altNames.reset(GENERAL_NAMES_new());
    if (!altNames) return kBuildFailed;
    for (const subject_alternative_name& record : subjectAltNames) {
      // Criticality belongs to the extension as a whole, so one critical record makes all the
      // names critical. Key usage and extended key usage follow the same rule.
      if (record.critical) altNamesCritical = 1;
      Name name = MakeGeneralName(record);
      if (!name || !sk_GENERAL_NAME_push(altNames.get(), name.get())) return kBuildFailed;
      name.release();
    }
  }

  // Key usage, always present (03 01 00 without a bit).
  Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usageBits(ASN1_BIT_STRING_new());
  if (!usageBits) return kBuildFailed;
  int usageCritical = 0;
  for (const key_usage& usage : keyUsages) {
    if (usage.critical) usageCritical = 1;
    // With bits 0 and 2 set, the value is encoded as 03 02 05 A0, where 05 counts the unused bits.
    // Setting the same bit twice changes nothing.
    if (ASN1_BIT_STRING_set_bit(usageBits.get(), BitOf(usage.usage), 1) != 1) return kBuildFailed;
  }

  // Extended key usage; a text that names no object adds nothing.
  Owned<STACK_OF(ASN1_OBJECT), FreeObjects> purposes;
  int purposesCritical = 0;
  if (!extendedKeyUsages.empty()) {
    purposes.reset(sk_ASN1_OBJECT_new_null());
    if (!purposes) return kBuildFailed;
    for (const extended_key_usage& usage : extendedKeyUsages) {
      if (usage.critical) purposesCritical = 1;
      Object purpose(OBJ_txt2obj(usage.oid.c_str(), 0));
      if (!purpose) continue;
      if (!sk_ASN1_OBJECT_push(purposes.get(), purpose.get())) return kBuildFailed;
      purpose.release();
    }
  }

  // A null key is caught here, before signing, and reported as kBuildFailed.
  if (X509_REQ_set_subject_name(request.get(), subject.get()) != 1 || !key ||
      X509_REQ_set_pubkey(request.get(), key) != 1)
    return kBuildFailed;

  // PKCS #9 extensionRequest: subjectAltName, keyUsage, extKeyUsage.
  STACK_OF(X509_EXTENSION)* list = extensions.get();
  if (altNames && X509V3_add1_i2d(&list, NID_subject_alt_name, altNames.get(), altNamesCritical,
                                  X509V3_ADD_APPEND) != 1)
    return kBuildFailed;
  if (X509V3_add1_i2d(&list, NID_key_usage, usageBits.get(), usageCritical, X509V3_ADD_APPEND) != 1)
    return kBuildFailed;
  if (purposes && X509V3_add1_i2d(&list, NID_ext_key_usage, purposes.get(), purposesCritical,
                                  X509V3_ADD_APPEND) != 1)
    return kBuildFailed;
  // The list is encoded into a request attribute, so extensions remains the owner of its members.
  if (X509_REQ_add_extensions(request.get(), extensions.get()) != 1) return kBuildFailed;

  // The digest, by the short name of the object its text names.
  const EVP_MD* md = nullptr;
  if (digest) {
    // Both a name and a dotted OID work: 2.16.840.1.101.3.4.2.1 leads to the short name SHA256,
    // which finds the digest. A well-formed but unknown OID maps to NID_undef, which has a short
    // name of its own, hence the extra test below.
    Object object(OBJ_txt2obj(digest, 0));
    const char* shortName = object ? OBJ_nid2sn(OBJ_obj2nid(object.get())) : nullptr;
    if (shortName && OBJ_obj2nid(object.get()) != NID_undef) md = EVP_get_digestbyname(shortName);
  }
  // Comes after the request is assembled, so a build failure is reported ahead of a missing
  // digest.
  if (!md) return kNoDigest;

  if (X509_REQ_sign(request.get(), key, md) <= 0) {
    // The queue has to be read before it is cleared, because the card's answer is found nowhere
    // else.
    const int code = SigningFailure(ERR_peek_error());
    ERR_clear_error();
    return code;
  }

  Owned<BIO, BIO_free_all> out(BIO_new(BIO_s_mem()));
  if (!out || i2d_X509_REQ_bio(out.get(), request.get()) != 1) return kBuildFailed;
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  if (length < 1) return kBuildFailed;
  // The bytes belong to the BIO and vanish with it, so they are copied. On every earlier return
  // der keeps its old contents.
  der.assign(reinterpret_cast<unsigned char*>(data), reinterpret_cast<unsigned char*>(data) + length);
  return kOk;
}

}  // namespace JVOPkiLib
