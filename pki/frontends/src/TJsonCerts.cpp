// JSON methods over certificates, containers and signing: GetCertVal, GetCert, GetContainer,
// GetPubKeyHashContainer, CreateSign and SetSignCert.
#include <map>
#include <string>

#include "TJson.h"
#include "jvo/pki/LexicalCast.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiInterface.h"

namespace JVOPkiLib {

namespace {

// Names SHA-1. GetPubKeyHashContainer passes it to the engine as the hash to compute, so the
// hashes in its reply are comparable only with other SHA-1 values of public keys.
const char kSha1Oid[] = "1.3.14.3.2.26";

// Empty text returns at once, so the converter is not called with a length of zero. For other text
// the length is passed explicitly instead of being left to the terminating NUL.
std::string CertsUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  return TUtil::WideChar2String(text.c_str(), static_cast<unsigned long>(text.size()), TUtil::kCodePageUtf8);
}
std::wstring CertsWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  return TUtil::MultiByte2WideChar(text.c_str(), static_cast<unsigned long>(text.size()), TUtil::kCodePageUtf8);
}
// Widens byte by byte without decoding, so it suits plain ASCII messages only. The step through
// unsigned char matters where char is signed: a byte 0xE1 becomes 0x00E1 and is not sign-extended
// to a negative value first.
std::wstring CertsAscii(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}
// A member read in place (the null value when "in" is no object or lacks it).
const Json::Value& CertsMember(const Json::Value& in, const char* name) {
  // Static because the function returns a reference, which must outlive the call. The object test
  // comes first because JsonCpp does not allow a lookup by name in a string, number or array.
  static const Json::Value kNull;
  return in.isObject() ? in[name] : kNull;
}

}  // namespace

// Builds the keyword table that GetCertVal searches. A keyword's enum value follows from its
// position in the list, so the list and sgCertInfoTypes have to keep the same order.
void TJson::SetCertInfoTypes(std::map<std::string, sgCertInfoTypes>& types) {
  static const char* const kKeywords[] = {
      "SN_DEC", "SN_HEX", "KEYLENGTH", "TWINNUM", "NOT_BEFORE", "NOT_BEFORE_LOCALTIME", "NOT_BEFORE_LONGDATE",
      "NOT_BEFORE_LONGDATE_LOCALTIME", "NOT_BEFORE_SHORTDATE", "NOT_BEFORE_SHORTDATE_LOCALTIME", "NOT_AFTER",
      "NOT_AFTER_LOCALTIME", "NOT_AFTER_LONGDATE", "NOT_AFTER_LONGDATE_LOCALTIME", "NOT_AFTER_SHORTDATE",
      "NOT_AFTER_SHORTDATE_LOCALTIME", "SUBJECT_KEYID", "AUTHORITY_KEYID", "SIGNATURE_ALG_OID", "PROVIDER_NAME",
      "PROVIDER_TYPE", "KEY_SPEC", "CONTAINER_NAME", "CERT_QCSTATEMENS", "CERT_POLICIES", "KEY_USAGE", "TO_XML",
      "TO_XML_IN_BASE64", "TIMEVALID", "DAYS_TO_NOTAFTER", "DAYS_FROM_NOTBEFORE", "DN", "JVO_CARDNUMBER"};
  // Counts up from CERT_SN_DEC: "SN_DEC" gets that value, "SN_HEX" the value plus 1, "KEYLENGTH"
  // plus 2. A keyword inserted in the middle shifts the ones after it, so the enum would have to
  // change in step.
  int number = CERT_SN_DEC;
  for (const char* keyword : kKeywords) types[keyword] = static_cast<sgCertInfoTypes>(number++);
}

// Maps the OID of a signature algorithm to the OID of the hash inside it. CreateSign refuses a
// certificate whose algorithm has no entry here, so supporting another algorithm starts with this
// table.
void TJson::SetHashAlgOids(std::map<std::string, std::string>& oids) {
  // RSA PKCS #1 v1.5 signatures with SHA-1, SHA-256, SHA-384, SHA-512 (RFC 8017 A.2.4).
  oids["1.2.840.113549.1.1.5"] = "1.3.14.3.2.26";
  oids["1.2.840.113549.1.1.11"] = "2.16.840.1.101.3.4.2.1";
  oids["1.2.840.113549.1.1.12"] = "2.16.840.1.101.3.4.2.2";
  oids["1.2.840.113549.1.1.13"] = "2.16.840.1.101.3.4.2.3";
}

// Answers with one member of "out" per recognised keyword, named by the keyword itself. GetCert,
// GetPubKeyHashContainer and CreateSign also call it with a request they build themselves, so its
// input checks apply to them as well.
long TJson::GetCertVal(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"X509PEM", "Property", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value pem = CertsMember(in, "X509PEM");
  if (!CheckMemberType(pem, "X509PEM", Json::stringValue, false)) return PKI_E_JSON_REFUSED;
  const Json::Value keywords = CertsMember(in, "Property");
  if (!CheckMemberType(keywords, "Property", Json::arrayValue, false)) return PKI_E_JSON_REFUSED;
  // No keywords means success with "out" untouched, and the certificate text is not even read. The
  // array test is needed because null and an empty object can get past the type check, and neither
  // may be indexed by number.
  if (!keywords.isArray() || keywords.empty()) return 0;
  std::string certificate;
  if (!ReadText(pem, "X509PEM", false, certificate)) return PKI_E_JSON_REFUSED;
  std::map<std::string, sgCertInfoTypes> types;
  SetCertInfoTypes(types);
  // Converted once before the loop, since the engine call below takes the same wide certificate
  // text for each keyword.
  const std::wstring wideCertificate = CertsWide(certificate);
  for (Json::ArrayIndex i = 0; i < keywords.size(); ++i) {
    const Json::Value& item = keywords[i];
    std::string keyword;
    // The last argument is true for an item of an array and false for a named member, here and in
    // the other calls of the check and read helpers.
    if (!CheckMemberType(item, "IN:Property", Json::stringValue, true)) return PKI_E_JSON_REFUSED;
    if (!ReadText(item, "IN:Property", true, keyword)) return PKI_E_JSON_REFUSED;
    const auto type = types.find(keyword);
    // An unknown keyword is skipped without a message: for ["DN", "FOO"] the reply has "DN" and
    // the call succeeds. A caller notices a misspelt keyword only by the missing member.
    if (type == types.end()) continue;
    std::wstring value;
    const long result = engine->JVOpki_GetCertValW(wideCertificate.c_str(), type->second, value);
    // The first engine failure ends the call, but values of earlier keywords are already in "out".
    // Callers must go by the return code and not by the presence of members.
    if (result != 0) return result;
    out[keyword] = CertsUtf8(value);
  }
  return 0;
}

// Fetches the certificate at one position of the engine's enumeration. Running past the end is
// success with an empty reply, so a caller can count "Index" up from 0 until "X509PEM" is absent.
long TJson::GetCert(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"Index", "CaX509PEM", "CspStore", "IdString", "Property", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value index = CertsMember(in, "Index"), issuers = CertsMember(in, "CaX509PEM"), store = CertsMember(in, "CspStore"),
                    idString = CertsMember(in, "IdString"), keywords = CertsMember(in, "Property");
  if (!CheckMemberType(index, "Index", Json::intValue, false) ||
      !CheckMemberType(issuers, "CaX509PEM", Json::arrayValue, false) ||
      !CheckMemberType(store, "CspStore", Json::booleanValue, false) ||
      !CheckMemberType(idString, "IdString", Json::booleanValue, false) ||
      !CheckMemberType(keywords, "Property", Json::arrayValue, false))
    return PKI_E_JSON_REFUSED;
  int position = 0;
  // empty() is true for null, [] and {}, and then the position stays 0. A number is never empty,
  // so an explicit 0 is read in the ordinary way.
  if (!index.empty() && !ReadInt(index, "Index", false, position)) return PKI_E_JSON_REFUSED;
  // The CA filter: the PEM texts, each beginning on a new line.
  std::string filter;
  if (issuers.isArray()) {
    for (Json::ArrayIndex i = 0; i < issuers.size(); ++i) {
      // Tests for a string directly, so a null item is refused as well and cannot enter the filter
      // as an empty text.
      if (!issuers[i].isString()) {
        ReportType(issuers[i].type(), "IN:CaX509PEM", Json::stringValue, true, __LINE__);
        return PKI_E_JSON_REFUSED;
      }
      // The separator goes before each text but the first: issuers A and B give "A\nB". Without it
      // the END line of one PEM text could run into the BEGIN line of the next.
      if (i > 0) filter += "\n";
      std::string issuer;
      if (!ReadText(issuers[i], "IN:CaX509PEM", true, issuer)) return PKI_E_JSON_REFUSED;
      filter += issuer;
    }
  }
  const int flag = Flag(store) ? 1 : 0;
  std::string pem;
  long result = engine->JVOpki_GetCertEx(position, filter.c_str(), flag, pem);
  // The end of the enumeration is turned into success here, and so is an empty text from a
  // successful call below. In both cases "out" stays without "X509PEM".
  if (result == PKI_E_NO_MORE_ITEMS) return 0;
  if (result != 0) return result;
  if (pem.empty()) return 0;
  out["X509PEM"] = pem;
  if (Flag(idString)) {
    std::wstring description;
    // A second enumeration call, which must get the same position, filter and flag as the first.
    // With any of them different the description could belong to another certificate than the PEM
    // text already in the reply.
    result = engine->JVOpki_EnumCertsExW(position, CertsWide(filter).c_str(), flag, description);
    if (result != 0) return result;
    out["IdString"] = CertsUtf8(description);
  }
  if (keywords.isArray() && !keywords.empty()) {
    // The keywords are handed on unchecked, because GetCertVal checks the items itself. Its answer
    // is collected apart and nested under "Property"; if no keyword was recognised, that member is
    // null.
    Json::Value request(Json::objectValue), values;
    request["X509PEM"] = pem;
    request["Property"] = keywords;
    result = GetCertVal(request, values);
    if (result != 0) return result;
    out["Property"] = values;
  }
  return 0;
}

// Works by position like GetCert: an absent "Index" means 0, and the end of the enumeration is
// success without "ContainerName".
long TJson::GetContainer(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"Index", "CspStore", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value index = CertsMember(in, "Index"), store = CertsMember(in, "CspStore");
  if (!CheckMemberType(index, "Index", Json::intValue, false) ||
      !CheckMemberType(store, "CspStore", Json::booleanValue, false))
    return PKI_E_JSON_REFUSED;
  int position = 0;
  if (!index.empty() && !ReadInt(index, "Index", false, position)) return PKI_E_JSON_REFUSED;
  std::string name;
  const long result = engine->JVOpki_EnumContainers(position, Flag(store) ? 1 : 0, name);
  if (result == PKI_E_NO_MORE_ITEMS) return 0;
  if (result != 0) return result;
  out["ContainerName"] = name;
  return 0;
}

// Collects the public key hashes and the certificates of a container. Both come from the engine as
// one text, which is cut up here into the arrays "Hash" and "Certificate".
long TJson::GetPubKeyHashContainer(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"ContainerName", "CspStore", "Cache", "Property", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value container = CertsMember(in, "ContainerName"), store = CertsMember(in, "CspStore"),
                    cache = CertsMember(in, "Cache"), keywords = CertsMember(in, "Property");
  if (!CheckMemberType(container, "ContainerName", Json::stringValue, false) ||
      !CheckMemberType(store, "CspStore", Json::booleanValue, false) ||
      !CheckMemberType(cache, "Cache", Json::booleanValue, false) ||
      !CheckMemberType(keywords, "Property", Json::arrayValue, false))
    return PKI_E_JSON_REFUSED;
  // A missing or null name is the empty text, which the engine refuses.
  std::string name;
  if (!ReadText(container, "ContainerName", false, name)) return PKI_E_JSON_REFUSED;
  std::string hash, certificates;
  long result = engine->JVOpki_GetPubKeyHashContainer(name.c_str(), kSha1Oid, Flag(store) ? 1 : 0,
                                                      Flag(cache) ? 1 : 0, hash);
  // This call names no container, so its answer rests on what the engine holds after the hash
  // call. It therefore has to come second and is skipped if the hash call failed.
  if (result == 0) result = engine->JVOpki_GetCertificate(certificates);
  if (result != 0) return result;

  // Splits at the bars. For "ab|cd" the first bar is at 2 and gives "ab"; start becomes 3, no
  // further bar is found, so bar is the size 5 and gives "cd"; start is then 6 and the loop ends.
  for (size_t start = 0; start <= hash.size();) {
    size_t bar = hash.find('|', start);
    if (bar == std::string::npos) bar = hash.size();
    // Empty pieces are dropped, so "ab||cd" also gives two hashes. The array comes into being with
    // the first append; without a hash the reply has no "Hash" member.
    if (bar > start) out["Hash"].append(hash.substr(start, bar - start));
    start = bar + 1;
  }
  // PEM blocks: each piece runs up to the line end before the next "-----BEGIN ".
  static const std::string kNextBlock = "\n-----BEGIN ";
  for (size_t start = 0; start < certificates.size();) {
    // The search pattern begins with the line end, so the BEGIN line at start itself does not
    // match and the hit is the following block. Without a hit the piece runs to the end of the
    // text.
    size_t next = certificates.find(kNextBlock, start);
    if (next == std::string::npos) next = certificates.size();
    // The two are equal only when the text opens with a line end directly before its first block.
    // That empty piece is passed over.
    if (next > start) {
      const std::string piece = certificates.substr(start, next - start);
      Json::Value item(Json::objectValue);
      item["X509PEM"] = piece;
      if (keywords.isArray() && !keywords.empty()) {
        Json::Value request(Json::objectValue), values;
        request["X509PEM"] = piece;
        request["Property"] = keywords;
        result = GetCertVal(request, values);
        // One certificate whose properties cannot be read ends the whole call. The hashes and the
        // certificates before it are already in "out".
        if (result != 0) return result;
        item["Property"] = values;
      }
      out["Certificate"].append(item);
    }
    // Steps over the line end alone, so the next piece starts with its own "-----BEGIN ". After
    // the last piece start is past the size and the loop ends.
    start = next + 1;
  }
  return 0;
}

// Signs "Data" with the key of the given certificate. The certificate's properties supply the
// provider, if none is set yet, and the hash algorithm; both must be in the engine before the
// signing call. The signature goes to the member bulk, not into "out".
long TJson::CreateSign(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"X509PEM", "Data", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  // References instead of the copies the other methods here take, because "Data" may be very
  // large. The request has to stay unchanged until the signing call is done.
  const Json::Value& pem = CertsMember(in, "X509PEM");
  const Json::Value& data = CertsMember(in, "Data");
  if (!CheckMemberType(pem, "X509PEM", Json::stringValue, false) ||
      !CheckMemberType(data, "Data", Json::stringValue, false))
    return PKI_E_JSON_REFUSED;
  // empty() is false for a string, even for "". This refuses absent, null, [] and {}, while an
  // empty text as "Data" goes on to be signed.
  if (pem.empty() || data.empty()) {
    Report(CertsAscii("'IN' musi obsahovat polozky 'X509PEM' a 'Data'"), __LINE__);
    return PKI_E_JSON_REFUSED;
  }
  // UTF-8 all the way: a text of megabytes is read where it lies in the request.
  const char* certificateText = nullptr;
  const char* text = nullptr;
  size_t certificateSize = 0, size = 0;
  // The read may leave its text in the holder instead of in the request, and the pointers then
  // point into it. Both holders must therefore live until after the signing call.
  std::string certificateHolder, textHolder;
  if (!ReadUtf8(pem, "X509PEM", false, certificateText, certificateSize, certificateHolder) ||
      !ReadUtf8(data, "Data", false, text, size, textHolder))
    return PKI_E_JSON_REFUSED;

  Json::Value request(Json::objectValue), values;
  request["X509PEM"] = pem;
  request["Property"].append("SIGNATURE_ALG_OID");
  request["Property"].append("PROVIDER_NAME");
  request["Property"].append("PROVIDER_TYPE");
  long result = GetCertVal(request, values);
  if (result == PKI_E_NOT_IN_PROVIDER) {
    // The provider has not taken up the card (a caller that sends CreateSign alone), or the
    // certificate came onto it since: take up the present card and ask once more.
    std::string name;
    result = engine->JVOpki_GetPresentCardCSP(name);
    if (result == 0) {
      // Cleared so that values from the failed first attempt cannot mix with those of the second.
      values = Json::Value();
      result = GetCertVal(request, values);
    }
  }
  if (result != 0) return result;
  // Captures by reference, so it reads the values of whichever attempt succeeded. A missing
  // property reads as the empty text.
  const auto value = [&values](const char* name) {
    return values.isObject() && values[name].isString() ? values[name].asString() : std::string();
  };
  std::string provider;
  result = engine->JVOpki_GetProviderName(provider);
  // The certificate's provider is applied only if the engine has none. A provider set earlier, for
  // instance through SetProperty, stays in force.
  if (result == 0 && provider.empty()) {
    result = engine->JVOpki_SetProviderName(value("PROVIDER_NAME").c_str());
    if (result == 0) result = engine->JVOpki_SetProviderType(lexical_cast<unsigned int>(value("PROVIDER_TYPE").c_str()));
  }
  if (result != 0) return result;
  std::map<std::string, std::string> hashes;
  SetHashAlgOids(hashes);
  const std::string algorithm = value("SIGNATURE_ALG_OID");
  // The hash follows the algorithm with which the certificate itself was signed:
  // 1.2.840.113549.1.1.11 leads to 2.16.840.1.101.3.4.2.1, which is SHA-256. A refusal at this
  // point leaves the provider set above in the engine.
  const auto hash = hashes.find(algorithm);
  if (hash == hashes.end()) {
    Report(CertsAscii("certifikat 'X509PEM' obsahuje nepodporovany podpisovy algoritmus '") + CertsWide(algorithm) + CertsAscii("'"),
           __LINE__);
    return PKI_E_JSON_REFUSED;
  }
  result = engine->JVOpki_SetHashAlgorithmOid(hash->second.c_str());
  if (result != 0) return result;
  std::string signature;
  result = engine->JVOpki_SignUtf8(std::string(certificateText, certificateSize), text, size, signature);
  if (result != 0) return result;
  // Moved to avoid copying a large text. bulk changes only after a successful signature, so an
  // earlier return leaves its former content.
  bulk = std::move(signature);
  // The reply holds kBulkMarker in place of the signature. Code that handles the reply has to take
  // the real text from bulk.
  out["Data"] = bulk.empty() ? "" : kBulkMarker;
  return 0;
}

// Makes the certificate the engine's signing certificate and answers with the provider, container
// and key spec the engine then reports.
long TJson::SetSignCert(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"X509PEM", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value pem = CertsMember(in, "X509PEM");
  if (!CheckMemberType(pem, "X509PEM", Json::stringValue, false)) return PKI_E_JSON_REFUSED;
  if (pem.empty()) {
    Report(CertsAscii("vstupni data musi obsahovat polozku 'X509PEM'"), __LINE__);
    return PKI_E_JSON_REFUSED;
  }
  std::string certificate;
  if (!ReadText(pem, "X509PEM", false, certificate)) return PKI_E_JSON_REFUSED;
  std::string provider, container;
  unsigned int type = 0, spec = 0;
  // The certificate is set first, so the four reads describe the state after it. "out" is filled
  // once they have all succeeded, so a failure leaves no partial reply, though the certificate may
  // already be set.
  long result = engine->JVOpki_SetSignCert(certificate.c_str());
  if (result == 0) result = engine->JVOpki_GetProviderName(provider);
  if (result == 0) result = engine->JVOpki_GetProviderType(&type);
  if (result == 0) result = engine->JVOpki_GetContainerName(container);
  if (result == 0) result = engine->JVOpki_GetKeySpec(&spec);
  if (result != 0) return result;
  out["ProviderName"] = provider;
  out["ProviderType"] = Json::Value(type);
  out["ContainerName"] = container;
  out["KeySpec"] = Json::Value(spec);
  return 0;
}

}  // namespace JVOPkiLib
