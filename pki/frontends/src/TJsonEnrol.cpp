// JSON methods of the issuing road: CreateKey, CreateRequest (with its requested extensions),
// InstallCert, InstallRequest, DeleteCerts and DeleteKeys. Each checks its input first and then
// drives the engine's accumulating operations in a fixed order; what an engine call set before a
// later failure stays set (the engine's state lives until its reset).
#include <sstream>
#include <string>

#include "TJson.h"
#include "jvo/pki/engine/TJVOPkiInterface.h"

namespace JVOPkiLib {

namespace {

// A member read in place (the null value when the value is no object or lacks it).
const Json::Value& EnrolMember(const Json::Value& value, const char* name) {
  // Static so that the returned reference stays valid. The methods below keep such references
  // instead of copies, so the request must not change while they run.
  static const Json::Value kNull;
  return value.isObject() ? value[name] : kNull;
}

// Present: neither absent, null, nor an empty array or object.
bool Present(const Json::Value& value) { return !value.empty(); }

// "'<list>[<i>]' musi obsahovat polozky '<a>', '<b>' a '<c>'"
std::wstring MissingMembers(const wchar_t* list, Json::ArrayIndex i, const wchar_t* a, const wchar_t* b,
                            const wchar_t* c) {
  // The index is written as it is, counted from 0: the third subject item is reported as
  // 'Subject[2]'.
  std::wostringstream message;
  message << L"'" << list << L"[" << i << L"]' musi obsahovat polozky '" << a << L"', '" << b << L"' a '" << c
          << L"'";
  return message.str();
}

std::wstring MissingMember(const wchar_t* name) {
  return std::wstring(L"vstupni data musi obsahovat polozku '") + name + L"'";
}

// The path under which the extension checks report their errors. Inner names are appended with a
// colon, giving for instance "IN:Attributes:RequestedExtensions:KeyUsage:Bit".
const char kExtensions[] = "IN:Attributes:RequestedExtensions";

}  // namespace

// Generates a key from up to three settings. A member that is not given is not sent to the engine,
// so a value from an earlier call still applies to the new key.
long TJson::CreateKey(const Json::Value& in) {
  static const std::string kAllowed[] = {"ContainerName", "GenKeyFlag", "KeySpec", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value& name = EnrolMember(in, "ContainerName");
  const Json::Value& flags = EnrolMember(in, "GenKeyFlag");
  const Json::Value& spec = EnrolMember(in, "KeySpec");
  if (!CheckMemberType(name, "ContainerName", Json::stringValue, false) ||
      !CheckMemberType(flags, "GenKeyFlag", Json::uintValue, false) ||
      !CheckMemberType(spec, "KeySpec", Json::uintValue, false))
    return PKI_E_JSON_REFUSED;
  std::string container;
  unsigned int flagBits = 0, keySpec = 0;
  // All given values are read before the first engine call, so an unusable one changes no setting.
  // An empty string counts as given: "ContainerName": "" does set an empty name.
  if ((Present(name) && !ReadText(name, "ContainerName", false, container)) ||
      (Present(flags) && !ReadUInt(flags, "GenKeyFlag", false, flagBits)) ||
      (Present(spec) && !ReadUInt(spec, "KeySpec", false, keySpec)))
    return PKI_E_JSON_REFUSED;

  long result = 0;
  if (Present(name)) result = engine->JVOpki_SetContainerName(container.c_str());
  if (result == 0 && Present(flags)) result = engine->JVOpki_SetGenKeyFlags(flagBits);
  if (result == 0 && Present(spec)) result = engine->JVOpki_SetKeySpec(keySpec);
  // Generation comes last because it takes no arguments and works with the settings held by the
  // engine. It is skipped if one of them was refused.
  if (result == 0) result = engine->JVOpki_KeyGenerate();
  return result;
}

// Builds a PKCS #10 request step by step inside the engine: key, signature algorithm, subject,
// attributes, then the encoding. Subject items and extensions are checked as they are reached, so
// a bad one leaves those before it already added.
long TJson::CreateRequest(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"ContainerName", "KeySpec", "SignatureAlgorithmOID", "Subject", "Attributes", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value& name = EnrolMember(in, "ContainerName");
  const Json::Value& spec = EnrolMember(in, "KeySpec");
  const Json::Value& algorithm = EnrolMember(in, "SignatureAlgorithmOID");
  const Json::Value& subject = EnrolMember(in, "Subject");
  const Json::Value& attributes = EnrolMember(in, "Attributes");
  if (!CheckMemberType(name, "ContainerName", Json::stringValue, false) ||
      !CheckMemberType(spec, "KeySpec", Json::uintValue, false) ||
      !CheckMemberType(algorithm, "SignatureAlgorithmOID", Json::stringValue, false) ||
      !CheckMemberType(subject, "Subject", Json::arrayValue, false) ||
      !CheckMemberType(attributes, "Attributes", Json::objectValue, false))
    return PKI_E_JSON_REFUSED;
  std::string container, oid;
  unsigned int keySpec = 0;
  if ((Present(name) && !ReadText(name, "ContainerName", false, container)) ||
      (Present(spec) && !ReadUInt(spec, "KeySpec", false, keySpec)) ||
      (Present(algorithm) && !ReadText(algorithm, "SignatureAlgorithmOID", false, oid)))
    return PKI_E_JSON_REFUSED;

  long result = 0;
  if (Present(name)) result = engine->JVOpki_SetContainerName(container.c_str());
  if (result == 0 && Present(spec)) result = engine->JVOpki_SetKeySpec(keySpec);
  // Selects a key where CreateKey generates one. It takes no arguments either, so the container
  // name and key spec have to be set before it.
  if (result == 0) result = engine->JVOpki_KeySelect();
  if (result == 0 && Present(algorithm)) result = engine->JVOpki_SetSignatureAlgorithmOid(oid.c_str());

  static const std::string kItem[] = {"OID", "Data", "DataType", ""};
  // Null and an empty object count as no items, so a request may go on without a subject from this
  // call.
  const Json::ArrayIndex items = subject.isArray() ? subject.size() : 0;
  for (Json::ArrayIndex i = 0; i < items && result == 0; ++i) {
    const Json::Value& item = subject[i];
    // Refusals leave this loop in two ways, by a direct return or by setting result and breaking.
    // The caller gets the same code, because a result other than 0 skips the remaining steps.
    if (!CheckMemberType(item, "IN:Subject", Json::objectValue, true)) return PKI_E_JSON_REFUSED;
    const Json::Value& type = EnrolMember(item, "DataType");
    const Json::Value& itemOid = EnrolMember(item, "OID");
    const Json::Value& data = EnrolMember(item, "Data");
    // An empty array has no members: it is an item without its three members.
    if (!item.isArray() && !CheckMembers(item, "IN:Subject", kItem)) {
      result = PKI_E_JSON_REFUSED;
      break;
    }
    if (!CheckMemberType(itemOid, "OID", Json::stringValue, false) ||
        !CheckMemberType(data, "Data", Json::stringValue, false) ||
        !CheckMemberType(type, "DataType", Json::intValue, false))
      return PKI_E_JSON_REFUSED;
    // A null item has no members and is reported here as incomplete. Presence is not about the
    // value: a "DataType" of 0 and a "Data" of "" both count as given.
    if (!Present(itemOid) || !Present(data) || !Present(type)) {
      Report(MissingMembers(L"Subject", i, L"OID", L"Data", L"DataType"), __LINE__);
      result = PKI_E_JSON_REFUSED;
      break;
    }
    int stringType = 0;
    std::wstring wideOid, wideData;
    if (!ReadInt(type, "DataType", false, stringType) || !ReadWide(itemOid, "OID", false, wideOid) ||
        !ReadWide(data, "Data", false, wideData))
      return PKI_E_JSON_REFUSED;
    // The string type is a setting of the engine and no argument of the add call, so it must be
    // set before each attribute. Otherwise an item would be added with the type of the one before
    // it.
    result = engine->JVOpki_SetAttributeStringType(stringType);
    if (result == 0) result = engine->JVOpki_AddSubjectAttributeW(wideOid.c_str(), wideData.c_str());
  }

  if (result == 0 && Present(attributes)) {
    static const std::string kAttributes[] = {"ObelinCardInfo", "RequestedExtensions", ""};
    // Does not return yet: the type checks below still run and can report too. The engine calls
    // after them are held back by the result.
    if (!CheckMembers(attributes, "IN:Attributes", kAttributes)) result = PKI_E_JSON_REFUSED;
    const Json::Value& cardInfo = EnrolMember(attributes, "ObelinCardInfo");
    const Json::Value& extensions = EnrolMember(attributes, "RequestedExtensions");
    if (!CheckMemberType(cardInfo, "ObelinCardInfo", Json::booleanValue, false) ||
        !CheckMemberType(extensions, "RequestedExtensions", Json::objectValue, false))
      return PKI_E_JSON_REFUSED;
    if (result == 0 && Flag(cardInfo)) result = engine->JVOpki_AddAttribute_ObelinCardInfo();
    // The extensions are added after the card information and before the request is encoded. Their
    // result decides whether the encoding takes place.
    if (result == 0 && Present(extensions)) result = RequestedExtensions(extensions);
  }

  std::string request;
  // Encodes what the steps above have gathered in the engine. "PKCS10" enters the reply only on
  // success.
  if (result == 0) result = engine->JVOpki_CreatePKCS10(request);
  if (result == 0) out["PKCS10"] = request;
  return result;
}

// The extensions in a fixed order (extended key usage, key usage, alternative names), each with its
// critical flag (the key usage's after its bits). A type failure ends with PKI_E_JSON_REFUSED at
// once; a refused member sets it and lets the same object's type checks run.
long TJson::RequestedExtensions(const Json::Value& extensions) {
  static const std::string kNames[] = {"ExtendedKeyUsage", "KeyUsage", "SubjectAlternativeName", ""};
  // An unknown member makes result a refusal from the start. The type checks of the three
  // extension objects still run, but the blocks below are then skipped.
  long result = CheckMembers(extensions, kExtensions, kNames) ? PKI_OK : PKI_E_JSON_REFUSED;
  const Json::Value& purposes = EnrolMember(extensions, "ExtendedKeyUsage");
  const Json::Value& usage = EnrolMember(extensions, "KeyUsage");
  const Json::Value& names = EnrolMember(extensions, "SubjectAlternativeName");
  if (!CheckMemberType(purposes, "ExtendedKeyUsage", Json::objectValue, false) ||
      !CheckMemberType(usage, "KeyUsage", Json::objectValue, false) ||
      !CheckMemberType(names, "SubjectAlternativeName", Json::objectValue, false))
    return PKI_E_JSON_REFUSED;

  // Checks an extension object's members; listName is its second member (an array).
  const auto begin = [&](const Json::Value& extension, const std::string& path, const char* listName) -> bool {
    // The list has a different name in each extension ("OID", "Bit" or "GeneralName"), so the
    // allowed members are put together per call and cannot be a static table.
    const std::string allowed[] = {"Critical", listName, ""};
    // An unknown member changes the captured result but does not make the lambda return false;
    // that is kept for type failures. The caller then runs on, and the tests of result keep the
    // engine from being called.
    if (!CheckMembers(extension, path, allowed)) result = PKI_E_JSON_REFUSED;
    return CheckMemberType(EnrolMember(extension, "Critical"), "Critical", Json::booleanValue, false) &&
           CheckMemberType(EnrolMember(extension, listName), listName, Json::arrayValue, false);
  };
  // Does nothing once an earlier step has failed. Otherwise the flag is sent even when it is 0, so
  // the engine gets an explicit value for the extension.
  const auto critical = [&](const Json::Value& extension, const char* oid) {
    if (result == 0)
      result = engine->JVOpki_RequestedExtension_SetCritical(oid, Flag(EnrolMember(extension, "Critical")) ? 1 : 0);
  };
  // Null and an empty object count as an empty list. The loops below can then index without a
  // further type test.
  const auto size = [](const Json::Value& list) { return list.isArray() ? list.size() : Json::ArrayIndex(0); };

  // An empty object counts as not given, so not even its critical flag is sent. An object with
  // "Critical" alone sets the flag and adds no purpose.
  if (result == 0 && Present(purposes)) {
    const std::string path = std::string(kExtensions) + ":ExtendedKeyUsage";
    if (!begin(purposes, path, "OID")) return PKI_E_JSON_REFUSED;
    critical(purposes, "2.5.29.37");
    const Json::Value& oids = EnrolMember(purposes, "OID");
    for (Json::ArrayIndex i = 0; i < size(oids) && result == 0; ++i) {
      std::string oid;
      if (!CheckMemberType(oids[i], path + ":OID", Json::stringValue, true) ||
          !ReadText(oids[i], path + ":OID", true, oid))
        return PKI_E_JSON_REFUSED;
      // A refused OID ends the loop through result. The purposes added before it remain in the
      // engine, as do the flag and the subject.
      result = engine->JVOpki_RequestedExtension_ExtKeyUsage_AddOid(oid.c_str());
    }
  }

  if (result == 0 && Present(usage)) {
    const std::string path = std::string(kExtensions) + ":KeyUsage";
    if (!begin(usage, path, "Bit")) return PKI_E_JSON_REFUSED;
    const Json::Value& bits = EnrolMember(usage, "Bit");
    for (Json::ArrayIndex i = 0; i < size(bits) && result == 0; ++i) {
      int bit = 0;  // a null item is bit 0
      if (!CheckMemberType(bits[i], path + ":Bit", Json::intValue, true) || !ReadInt(bits[i], path + ":Bit", true, bit))
        return PKI_E_JSON_REFUSED;
      // Called once per listed bit, so the engine gathers the bits over the calls. The number is
      // passed on without a range check here, and a failure ends the loop.
      result = engine->JVOpki_RequestedExtension_KeyUsage_SetBit(bit);
    }
    // The engine applies the key usage's flag to the bits it holds, so it follows the bits.
    critical(usage, "2.5.29.15");
  }

  if (result == 0 && Present(names)) {
    const std::string path = std::string(kExtensions) + ":SubjectAlternativeName";
    if (!begin(names, path, "GeneralName")) return PKI_E_JSON_REFUSED;
    critical(names, "2.5.29.17");
    const Json::Value& list = EnrolMember(names, "GeneralName");
    const std::string itemPath = path + ":GeneralName";
    // "OID" is allowed for every kind of name but needed for "Type" 1 alone. The presence test for
    // the common members therefore leaves it out, and the branch for that type tests it
    // separately.
    static const std::string kItem[] = {"OID", "Data", "DataType", "Type", ""};
    for (Json::ArrayIndex i = 0; i < size(list) && result == 0; ++i) {
      const Json::Value& item = list[i];
      if (!CheckMemberType(item, itemPath, Json::objectValue, true)) return PKI_E_JSON_REFUSED;
      // An empty array has no members: it is an item without its required members.
      if (!item.isArray() && !CheckMembers(item, itemPath, kItem)) {
        result = PKI_E_JSON_REFUSED;
        break;
      }
      const Json::Value& kind = EnrolMember(item, "Type");
      const Json::Value& oid = EnrolMember(item, "OID");
      const Json::Value& data = EnrolMember(item, "Data");
      const Json::Value& type = EnrolMember(item, "DataType");
      if (!CheckMemberType(kind, "Type", Json::intValue, false) || !CheckMemberType(oid, "OID", Json::stringValue, false) ||
          !CheckMemberType(data, "Data", Json::stringValue, false) ||
          !CheckMemberType(type, "DataType", Json::intValue, false))
        return PKI_E_JSON_REFUSED;
      if (!Present(kind) || !Present(data) || !Present(type)) {
        Report(MissingMembers(L"GeneralName", i, L"Type", L"Data", L"DataType"), __LINE__);
        result = PKI_E_JSON_REFUSED;
        break;
      }
      int number = 0, stringType = 0;
      if (!ReadInt(kind, "Type", false, number) || !ReadInt(type, "DataType", false, stringType))
        return PKI_E_JSON_REFUSED;
      // Set anew for every name, whatever its kind, because the engine keeps the type of the
      // previous name or subject item otherwise.
      result = engine->JVOpki_SetAttributeStringType(stringType);
      if (result != 0) break;
      if (number == 1) {  // otherName: type OID and value as wide text
        if (!Present(oid)) {
          std::wostringstream message;
          message << L"'GeneralName[" << i << L"]' musi obsahovat polozku 'OID'";
          Report(message.str(), __LINE__);
          result = PKI_E_JSON_REFUSED;
          break;
        }
        std::wstring wideOid, wideData;
        if (!ReadWide(oid, "OID", false, wideOid) || !ReadWide(data, "Data", false, wideData))
          return PKI_E_JSON_REFUSED;
        result = engine->JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(wideOid.c_str(), wideData.c_str());
      } else {
        std::string text;
        // The other kinds go to the engine as narrow text together with their number. An "OID"
        // given with them has passed the type check but is not used.
        if (!ReadText(data, "Data", false, text)) return PKI_E_JSON_REFUSED;
        result = engine->JVOpki_RequestedExtension_SubjectAltName_Add(number, text.c_str());
      }
    }
  }
  return result;
}

// Unlike in CreateKey, the members are required here: a missing certificate or "CaCMF" text is
// refused before the engine is called. Only "Flag" may be left out, and it then counts as 0.
long TJson::InstallCert(const Json::Value& in) {
  static const std::string kAllowed[] = {"X509PEM", "CaCMF", "Flag", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value& pem = EnrolMember(in, "X509PEM");
  const Json::Value& cmf = EnrolMember(in, "CaCMF");
  const Json::Value& flag = EnrolMember(in, "Flag");
  if (!CheckMemberType(pem, "X509PEM", Json::stringValue, false) ||
      !CheckMemberType(cmf, "CaCMF", Json::stringValue, false) ||
      !CheckMemberType(flag, "Flag", Json::intValue, false))
    return PKI_E_JSON_REFUSED;
  // Absent, null, [] or {} texts; a "Flag" of [] or {} (null counts as 0).
  const struct {
    bool missing;
    const wchar_t* name;
  } required[] = {{pem.empty(), L"X509PEM"}, {cmf.empty(), L"CaCMF"}, {flag.isArray() || flag.isObject(), L"Flag"}};
  // Stops at the first missing member, so a request lacking both texts gets the message about
  // "X509PEM" alone.
  for (const auto& r : required) {
    if (!r.missing) continue;
    Report(MissingMember(r.name), __LINE__);
    return PKI_E_JSON_REFUSED;
  }
  std::string certificates, containers;
  int flags = 0;
  // A null "Flag" is not read, and flags keeps its 0. The array and object forms were refused
  // above, so what is read here is a plain value.
  if (!ReadText(pem, "X509PEM", false, certificates) || !ReadText(cmf, "CaCMF", false, containers) ||
      (!flag.isNull() && !ReadInt(flag, "Flag", false, flags)))
    return PKI_E_JSON_REFUSED;
  return engine->JVOpki_EnrollX509(certificates.c_str(), containers.c_str(), flags);
}

long TJson::InstallRequest(const Json::Value& in) {
  static const std::string kAllowed[] = {"PKCS10", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value& request = EnrolMember(in, "PKCS10");
  if (!CheckMemberType(request, "PKCS10", Json::stringValue, false)) return PKI_E_JSON_REFUSED;
  // Catches absent, null, [] and {}. An empty string is not empty in this sense and is passed on
  // to the engine.
  if (request.empty()) {
    Report(MissingMember(L"PKCS10"), __LINE__);
    return PKI_E_JSON_REFUSED;
  }
  std::string text;
  if (!ReadText(request, "PKCS10", false, text)) return PKI_E_JSON_REFUSED;
  return engine->JVOpki_RequestImport(text.c_str());
}

// Deletes the listed certificates one after another and stops at the first failure. Nothing is
// rolled back, so a caller that gets an error has to assume that earlier entries are gone.
long TJson::DeleteCerts(const Json::Value& in) {
  static const std::string kAllowed[] = {"X509PEM", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value& list = EnrolMember(in, "X509PEM");
  if (!CheckMemberType(list, "X509PEM", Json::arrayValue, false)) return PKI_E_JSON_REFUSED;
  long result = 0;
  // An absent list counts as no items: the call then deletes nothing and returns 0.
  const Json::ArrayIndex items = list.isArray() ? list.size() : 0;
  for (Json::ArrayIndex i = 0; i < items && result == 0; ++i) {
    std::wstring certificate;
    // Items are checked as they are reached, not in advance. For ["A", 5, "B"] the engine is asked
    // to delete A, the number is then refused, and B is not touched.
    if (!CheckMemberType(list[i], "IN:X509PEM", Json::stringValue, true) ||
        !ReadWide(list[i], "IN:X509PEM", true, certificate))
      return PKI_E_JSON_REFUSED;
    result = engine->JVOpki_DeleteCertificate(certificate.c_str());
  }
  return result;
}

// Follows the same pattern as DeleteCerts, with key containers named by text: in list order,
// ending at the first failure, without undoing earlier deletions.
long TJson::DeleteKeys(const Json::Value& in) {
  static const std::string kAllowed[] = {"ContainerName", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value& list = EnrolMember(in, "ContainerName");
  if (!CheckMemberType(list, "ContainerName", Json::arrayValue, false)) return PKI_E_JSON_REFUSED;
  long result = 0;
  const Json::ArrayIndex items = list.isArray() ? list.size() : 0;
  for (Json::ArrayIndex i = 0; i < items && result == 0; ++i) {
    std::string name;
    if (!CheckMemberType(list[i], "IN:ContainerName", Json::stringValue, true) ||
        !ReadText(list[i], "IN:ContainerName", true, name))
      return PKI_E_JSON_REFUSED;
    // The result feeds the loop condition, so after a container that cannot be deleted the
    // remaining names are not tried.
    result = engine->JVOpki_KeyContainerDelete(name.c_str());
  }
  return result;
}

}  // namespace JVOPkiLib
