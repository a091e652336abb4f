/*
 * Reads PEM certificates through OpenSSL and turns their names, validity, serial numbers, keys and
 * extensions into plain strings, integers and records. The PEM overloads parse the text into an
 * owned X509 and pass it to the overloads that take a certificate. The alternative-name and policy
 * readers decode one extension and append a record for each entry they can express as text.
 * Certificates, stacks and stores returned by the loaders and by FindIssuer belong to the caller,
 * while names and extensions fetched from a certificate stay part of it. OpensslErrors turns the
 * library's error queue into text and empties it.
 */
#include "jvo/pki/Openssl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jvo/X509Ext.h"
#include "jvo/X509Name.h"
#include "jvo/Time.h"
#include "jvo/classlib/OpenSSLOwned.h"

namespace JVOPkiLib {

namespace {

using JVOClassLib::CText;
using JVOClassLib::OpenSSLText;
using JVOClassLib::Owned;
using Bio = Owned<BIO, BIO_free_all>;
using Names = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using Policies = Owned<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;

const char kTwinIdOid[] = "1.3.6.1.4.1.32473.4.3";
// Stand for two attribute types when the linked object table does not know their OIDs.
// NameEntry2Nid returns these numbers and Nid2OidTxt names them without consulting the table, so
// both must use the same values.
constexpr int kNidGenerationQualifier = 509;
constexpr int kNidPseudonym = 510;

// A read-only buffer over the whole text; null for a null text.
Bio TextBio(const char* pem) {
  if (!pem) return Bio();
  return Bio(BIO_new_mem_buf(pem, static_cast<int>(std::strlen(pem))));
}

// Certificates of the text in order, until its end or the first part that does not read.
bool ReadCertificates(const char* pem, STACK_OF(X509) * into) {
  if (!pem) return true;
  Bio bio = TextBio(pem);
  if (!bio) return false;
  // An empty text, or one without a certificate, succeeds with nothing added. Text after the last
  // certificate ends the loop in the same way as a damaged block, and what was read before it is
  // kept.
  while (!BIO_eof(bio.get())) {
    X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) break;  // its error stays queued
    // The stack takes the pointer only when the push succeeds, so a failed push leaves the
    // certificate to be freed here.
    if (!sk_X509_push(into, cert)) {
      X509_free(cert);
      return false;
    }
    log_x509(3, cert, "certificate read");
  }
  return true;
}

// Dotted text of an object, at most limit - 1 characters; empty when it cannot be printed.
std::string Dotted(const ASN1_OBJECT* object, int limit) {
  if (!object) return std::string();
  std::vector<char> text(static_cast<size_t>(limit), '\0');
  // The final 1 asks for digits even when the object has a registered name, which lets callers
  // compare the result with a dotted OID.
  const int n = OBJ_obj2txt(text.data(), limit, object, 1);
  return n > 0 ? std::string(text.data()) : std::string();
}

// A new C-allocated copy of bytes, zero-terminated.
char* CopyOut(const void* data, size_t length) {
  // The extra byte means that even zero-length data gets a real block, so null tells the caller
  // that memory ran out. The block comes from malloc and has to be released with free.
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, data, length);
  copy[length] = '\0';
  return copy;
}

// ASN.1 types whose value is held as its content octets.
bool IsStringType(int type) {
  switch (type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
      return true;
    default:
      return false;
  }
}

// Nonzero selects the subject and zero the issuer. The name is borrowed from the certificate, so
// it must not be freed or used after the certificate is gone.
X509_NAME* NameOf(X509* cert, int subject) {
  if (!cert) return nullptr;
  return subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert);
}

}  // namespace

void log_x509(char, X509*, const char*, ...) {}
void log_msg(char, const char*, ...) {}

// ---- loading and freeing

int TOpenssl::LoadX509Stack(const char* pem, STACK_OF(X509) * *out) {
  JVOClassLib::OwnedX509List stack(sk_X509_new_null());
  if (!stack || !ReadCertificates(pem, stack.get())) {
    log_msg(1, "LoadX509Stack: cannot read the text");
    return 0;
  }
  if (out) {
    // Reached only after the whole text was read, so a failed load leaves the caller's stack
    // alone. *out must hold null or an owned stack on entry, because the old one is freed together
    // with its certificates. A null out just checks that the text can be processed.
    FreeX509Stack(*out);
    *out = stack.release();
  }
  return 1;
}

X509_STORE* TOpenssl::LoadX509Store(const char* pem) {
  Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  JVOClassLib::OwnedX509List certs(sk_X509_new_null());
  // Unlike LoadX509Stack, a null text is refused here. A text without certificates still gives an
  // empty store.
  if (!store || !certs || !pem || !ReadCertificates(pem, certs.get())) return nullptr;
  for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
    // The store takes its own reference to each certificate, so the temporary list can go at
    // return. One certificate that cannot be added discards the whole store.
    if (X509_STORE_add_cert(store.get(), sk_X509_value(certs.get(), i)) != 1) return nullptr;
  }
  return store.release();
}

X509* TOpenssl::LoadX509FromPEM(const char* pem) {
  Bio bio = TextBio(pem);
  // Just the first certificate of the text is read, and the caller frees it with FreeX509.
  return bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

void TOpenssl::FreeX509(X509* cert) { X509_free(cert); }

void TOpenssl::FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }

// ---- issuer and validity

X509* TOpenssl::FindIssuer(X509* cert, STACK_OF(X509) * candidates) {
  if (!cert || !candidates) return nullptr;
  for (int i = 0; i < sk_X509_num(candidates); ++i) {
    X509* candidate = sk_X509_value(candidates, i);
    // The first match in list order wins. X509_check_issued compares names, key identifiers and
    // the issuer's key usage without computing the signature. The duplicate lets the result
    // outlive the candidate list.
    if (X509_check_issued(candidate, cert) == X509_V_OK) return X509_dup(candidate);
  }
  return nullptr;
}

int TOpenssl::IsIssued(X509* cert, STACK_OF(X509) * candidates) {
  X509* issuer = FindIssuer(cert, candidates);
  FreeX509(issuer);
  return issuer ? 1 : 0;
}

X509* TOpenssl::FindIssuer(const char* certPem, const char* issuersPem) {
  Owned<X509, X509_free> cert(LoadX509FromPEM(certPem));
  STACK_OF(X509)* issuers = nullptr;
  // A failed LoadX509Stack leaves issuers null, so this early return has no stack to free.
  if (!cert || !LoadX509Stack(issuersPem, &issuers)) return nullptr;
  X509* issuer = FindIssuer(cert.get(), issuers);
  // The stack can go now because the issuer found is a duplicate and not one of its members.
  FreeX509Stack(issuers);
  return issuer;
}

int TOpenssl::IsIssued(const char* certPem, const char* issuersPem) {
  X509* issuer = FindIssuer(certPem, issuersPem);
  FreeX509(issuer);
  return issuer ? 1 : 0;
}

int TOpenssl::IsValid(X509* cert) {
  if (!cert) return 0;
  // X509_cmp_current_time: -1 earlier, 1 later, 0 when it cannot compare (which passes).
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) return 0;
  // A time equal to now counts as earlier, so a certificate is already valid in the second of
  // notBefore and no longer valid in the second of notAfter.
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) return 0;
  return 1;
}

int TOpenssl::CertValidAndCAFilter(X509* cert, STACK_OF(X509) * cas) {
  if (!IsValid(cert)) return 0;
  // No CA list, or an empty one, means no issuer filter: the validity dates alone decide.
  if (!cas || sk_X509_num(cas) <= 0) return 1;
  return IsIssued(cert, cas);
}

// ---- names

std::string TOpenssl::X509NamePrint(const char* pem, int subject, int flags) {
  Owned<X509, X509_free> cert(LoadX509FromPEM(pem));
  return cert ? X509NamePrint(cert.get(), subject, flags) : std::string();
}

std::string TOpenssl::X509NamePrint(X509* cert, int subject, int) {
  X509_NAME* name = NameOf(cert, subject);
  if (!name) return std::string();
  CText text(JVO_X509Name_Print(name, "UTF-8", 0));
  return text ? std::string(text.get()) : std::string();
}

int TOpenssl::GetRDN(X509* cert, int subject, std::vector<struct_RDN>& out) {
  X509_NAME* name = NameOf(cert, subject);
  if (!name) return 0;
  // Entries are appended to what out already holds, in the order stored in the name. Attributes
  // that share one RDN become separate records, and a value that cannot be converted is kept with
  // empty text.
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    struct_RDN rdn;
    rdn.nid = NameEntry2Nid(entry);
    rdn.value = NameEntryValue2Str(entry);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    rdn.type = data ? ASN1_STRING_type(data) : -1;
    out.push_back(rdn);
  }
  return 1;
}

struct_RDN TOpenssl::GetRNDvalue(const std::vector<struct_RDN>& rdns, int nid) {
  // When an attribute type occurs more than once, the first record wins. Without a match the
  // caller gets a default-constructed record.
  for (const struct_RDN& rdn : rdns)
    if (rdn.nid == nid) return rdn;
  return struct_RDN();
}

int TOpenssl::NameEntry2Nid(X509_NAME_ENTRY* entry) {
  if (!entry) return 0;
  const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_undef) return nid;
  // An object the table does not know is matched by its digits. Anything but the two OIDs below
  // gives 0, the same result as for a null entry.
  const std::string oid = Dotted(object, 256);
  if (oid == "2.5.4.44") return kNidGenerationQualifier;
  if (oid == "2.5.4.65") return kNidPseudonym;
  return 0;
}

std::string TOpenssl::NameEntryValue2Str(X509_NAME_ENTRY* entry) {
  if (!entry) return std::string();
  unsigned char* utf8 = nullptr;
  // Converts from whatever string type the entry is stored in: the BMPString octets 00 E4 come out
  // as C3 A4. The result is negative on failure and 0 for an empty value, and both become an empty
  // string.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (n <= 0) {
    OPENSSL_free(utf8);
    return std::string();
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return text;
}

std::string TOpenssl::Nid2OidTxt(int nid, int numeric) {
  if (nid == 0) return std::string();
  // Tested before the table lookup so the two fallback numbers have a name even where the table
  // lacks them. The numeric form still has to come from the table.
  if (!numeric && nid == kNidGenerationQualifier) return "generationQualifier";
  if (!numeric && nid == kNidPseudonym) return "pseudonym";
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (!Succeeded(object)) return std::string();
  if (numeric) return Dotted(object, 256);
  const char* name = OBJ_nid2ln(nid);
  if (!name) name = OBJ_nid2sn(nid);
  return name ? std::string(name) : std::string();
}

// ---- serial number and validity

std::string TOpenssl::GetCertSerialNumber(X509* cert, int hex) {
  if (!cert) return std::string();
  // Going through a BIGNUM prints serial numbers longer than a machine word in full. A serial of
  // 255 gives "FF" in hex and "255" in decimal.
  Owned<BIGNUM, BN_free> number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!number) return std::string();
  // These functions allocate with OpenSSL's allocator, hence OpenSSLText here and CText for blocks
  // that come from malloc.
  OpenSSLText text(hex ? BN_bn2hex(number.get()) : BN_bn2dec(number.get()));
  return text ? std::string(text.get()) : std::string();
}

int TOpenssl::GetValidity(ASN1_TIME* time, long& out) {
  if (!time) return 0;
  // Brings both ASN.1 time forms to a four-digit year before parsing: the UTCTime 490101000000Z
  // becomes 20490101000000Z, while a year of 50 becomes 1950.
  Owned<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(
      ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) return 0;
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get())),
                         static_cast<size_t>(ASN1_STRING_length(general.get())));
  out = static_cast<long>(JVO_Time_MakeGMTime(text.c_str()));
  return 1;
}

int TOpenssl::GetValidity(X509* cert, long& notBefore, long& notAfter) {
  if (!cert) return 0;
  // notBefore is already written when the second conversion fails, so the two values count only
  // together with a result of 1.
  if (!GetValidity(const_cast<ASN1_TIME*>(X509_get0_notBefore(cert)), notBefore)) return 0;
  return GetValidity(const_cast<ASN1_TIME*>(X509_get0_notAfter(cert)), notAfter);
}

// ---- extensions

int TOpenssl::ProcessSubjectAltName(X509* cert, std::vector<struct_RA_SAN>& out) {
  const int at = cert ? X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) : -1;
  // A negative result means that the certificate is null or has no such extension. 0 means that
  // the extension was found, even if none of its names could be turned into a record.
  if (at < 0) return at;
  ProcessSubjectAltName(X509_get_ext(cert, at), out);
  return 0;
}

void TOpenssl::ProcessSubjectAltName(X509_EXTENSION* ext, std::vector<struct_RA_SAN>& out) {
  if (!ext) return;
  Names names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)));
  if (!Succeeded(names)) return;
  const int critical = X509_EXTENSION_get_critical(ext) ? 1 : 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    // gn2string fills the value fields for otherName alone, so they need defined starting values
    // for the other types.
    int type = -1, length = 0, valueType = -1, valueLength = 0;
    char* text = nullptr;
    char* valueBytes = nullptr;
    // A name that gn2string refuses, such as a directoryName or a 16-octet address, is left out
    // and the loop goes on.
    if (gn2string(sk_GENERAL_NAME_value(names.get(), i), &type, &text, &length, &valueType,
                  &valueLength, &valueBytes) == 0) {
      CText ownedText(text), ownedValue(valueBytes);
      struct_RA_SAN san;
      san.type = type;
      san.critical = critical;
      if (type == GEN_OTHERNAME) {
        san.oid = text;
        // The explicit length keeps zero octets inside the value, which a plain C string
        // assignment would cut off.
        san.value.assign(valueBytes ? valueBytes : "", valueBytes ? static_cast<size_t>(valueLength) : 0);
        san.valueType = valueType;
      } else if (type == GEN_RID) {
        san.oid = text;
        san.value = text;
      } else {
        san.value = text;  // up to its first zero octet
      }
      out.push_back(san);
    }
  }
}

int TOpenssl::get_altname(X509_EXTENSION* ext, int index, int* critical, int* type, char** text,
                          int* valueType, int* valueLength, char** valueBytes) {
  if (!ext) return -1;
  Names names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)));
  if (!Succeeded(names)) return -1;
  // An index of -1 asks for the number of names. A caller can then pass 0 up to that number minus
  // one, where 0 means success and -1 failure. The returned text and value bytes are malloc blocks
  // that the caller frees.
  if (index == -1) return sk_GENERAL_NAME_num(names.get());
  if (index < 0 || index >= sk_GENERAL_NAME_num(names.get())) return -1;
  if (critical) *critical = X509_EXTENSION_get_critical(ext) ? 1 : 0;
  int length = 0;
  return gn2string(sk_GENERAL_NAME_value(names.get(), index), type, text, &length, valueType,
                   valueLength, valueBytes);
}

int TOpenssl::gn2string(GENERAL_NAME* name, int* type, char** text, int* length, int* valueType,
                        int* valueLength, char** valueBytes) {
  if (!name || !text) return -1;
  std::string value;
  switch (name->type) {
    case GEN_OTHERNAME: {
      value = Dotted(name->d.otherName->type_id, 1001);
      if (value.empty()) return -1;
      // A caller that wants just the OID may leave any of these three pointers null, and then none
      // of them is written.
      if (valueType && valueLength && valueBytes) {
        const ASN1_TYPE* content = name->d.otherName->value;
        const int contentType = content ? content->type : -1;
        *valueType = contentType;
        *valueLength = 0;
        // Only a string's content octets; any other value is given by its type alone.
        const ASN1_STRING* string = IsStringType(contentType) ? content->value.asn1_string : nullptr;
        const int n = string ? ASN1_STRING_length(string) : 0;
        *valueBytes = CopyOut(string ? ASN1_STRING_get0_data(string) : nullptr, static_cast<size_t>(n));
        if (!*valueBytes) return -1;
        *valueLength = n;
      }
      break;
    }
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI: {
      const ASN1_IA5STRING* ia5 = name->d.ia5;
      const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(ia5));
      // The ASN.1 length bounds the scan, because the encoded value itself carries no terminator.
      value.assign(data, strnlen(data, static_cast<size_t>(ASN1_STRING_length(ia5))));
      break;
    }
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      if (ASN1_STRING_length(ip) != 4) return -1;
      const unsigned char* o = ASN1_STRING_get0_data(ip);
      char dotted[16];
      std::snprintf(dotted, sizeof(dotted), "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
      value = dotted;
      break;
    }
    case GEN_RID:
      value = Dotted(name->d.registeredID, 1001);
      if (value.empty()) return -1;
      break;
    default:
      return -1;
  }
  *text = CopyOut(value.data(), value.size());
  if (!*text) return -1;
  // Type and length are written once the text exists, so on failure they keep the caller's values.
  if (type) *type = name->type;
  if (length) *length = static_cast<int>(value.size());
  return 0;
}

void TOpenssl::ProcessCertificatePolicies(X509* cert, std::vector<struct_RA_CERT_POLICY>& out) {
  const int at = cert ? X509_get_ext_by_NID(cert, NID_certificate_policies, -1) : -1;
  if (at >= 0) ProcessCertificatePolicies(X509_get_ext(cert, at), out);
}

void TOpenssl::ProcessCertificatePolicies(X509_EXTENSION* ext,
                                          std::vector<struct_RA_CERT_POLICY>& out) {
  if (!ext) return;
  Policies policies(static_cast<CERTIFICATEPOLICIES*>(X509V3_EXT_d2i(ext)));
  if (!Succeeded(policies)) return;
  for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
    const POLICYINFO* info = sk_POLICYINFO_value(policies.get(), i);
    char text[1024] = {};
    // The final 0 prefers a registered name and falls back to digits: 2.5.29.32.0 comes out as
    // "X509v3 Any Policy". A policy that cannot be printed is skipped.
    if (OBJ_obj2txt(text, sizeof(text), info->policyid, 0) <= 0 || !text[0]) continue;
    struct_RA_CERT_POLICY policy;
    policy.policy = text;
    out.push_back(policy);
  }
}

int TOpenssl::X509GetKeyLenBits(X509* cert, int& bits) {
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
  if (!Succeeded(key)) return 0;
  // For any key other than RSA the result is 0 and bits keeps its old value.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
  bits = EVP_PKEY_get_bits(key);
  return 1;
}

int TOpenssl::X509ParseJvoTwinId(X509* cert, std::string& out) {
  if (!cert) return 0;
  Owned<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(kTwinIdOid, 1));
  const int at = oid ? X509_get_ext_by_OBJ(cert, oid.get(), -1) : -1;
  if (at < 0) return 0;
  CText text(JVO_X509Ext_JVOTwinId_GetData(X509_get_ext(cert, at)));
  // An empty text counts as a missing identifier, and out is not touched.
  if (!Succeeded(text && *text)) return 0;
  out = text.get();
  return 1;
}

int TOpenssl::ParseJvoTwinId(X509_EXTENSION* ext, JVOCrypt2Lib::CryptArray<unsigned char>& out) {
  if (!ext) return 0;
  CText text(JVO_X509Ext_JVOTwinId_GetData(ext));
  if (!Succeeded(text && *text)) return 0;
  // Only the characters are handed over; the terminating zero is not part of the array.
  const size_t length = std::strlen(text.get());
  out.SetSize(length);
  std::memcpy(out.GetData(), text.get(), length);
  return 1;
}

// ---- errors

void TOpenssl::OpensslErrors(const std::string& prefix, std::string& out) {
  static const std::string kHeader = " openssl errors:\n";
  std::string text = prefix + kHeader;
  Bio bio(BIO_new(BIO_s_mem()));
  if (bio) {
    ERR_print_errors(bio.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    if (n > 0) text.append(data, static_cast<size_t>(n));
  }
  // Printing already takes the entries off the queue. This also empties it when the BIO could not
  // be created, so old errors do not show up in a later report.
  ERR_clear_error();
  // With an empty prefix and no queued error, the text is just the header and out stays as it was.
  if (text.size() > kHeader.size()) out = text;
}

}  // namespace JVOPkiLib
