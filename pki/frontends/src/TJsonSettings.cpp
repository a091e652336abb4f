// JSON methods over the engine's settings: GetProperty, SetProperty, GetPresentCardCSP (with the
// store loading) and GetProviders.
#include <string>

#include "TJson.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiInterface.h"

namespace JVOPkiLib {

namespace {

// Empty text skips the converter and is returned as an empty string. GetProperty relies on this
// for settings that have no value.
std::string SettingsUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  return TUtil::WideChar2String(text.c_str(), static_cast<unsigned long>(text.size()), TUtil::kCodePageUtf8);
}

// For ASCII literals only, since bytes are widened and not decoded. Going through unsigned char
// avoids sign extension of bytes from 0x80 up.
std::wstring SettingsAscii(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

// Given: neither absent, null, nor an empty array or object.
bool Given(const Json::Value& value) { return !value.empty(); }

}  // namespace

// Reads all the engine's settings into locals before writing the first reply member. If one getter
// fails, the reply stays as it was and the caller gets that getter's code.
long TJson::GetProperty(Json::Value& reply) {
  unsigned int codePage = 0, providerType = 0;
  std::string containerName, providerName;
  std::wstring language, encoding, reader;
  long result = engine->JVOpki_GetCodePage(&codePage);
  if (result == 0) result = engine->JVOpki_GetContainerName(containerName);
  if (result == 0) result = engine->JVOpki_GetGUILanguage(language);
  if (result == 0) result = engine->JVOpki_GetMessageEncoding(encoding);
  if (result == 0) result = engine->JVOpki_GetProviderName(providerName);
  if (result == 0) result = engine->JVOpki_GetProviderType(&providerType);
  if (result == 0) result = engine->JVOpki_GetSmartCardReaderName(reader);
  if (result != 0) return result;
  reply["CodePage"] = Json::Value(codePage);
  reply["ContainerName"] = containerName;
  // "Error" and "ErrorLevel" come from the collector and not from the engine. Without a collector
  // they are the empty text and 0, so the reply has the same members in either case.
  reply["Error"] = collector ? SettingsUtf8(collector->text) : std::string();
  reply["ErrorLevel"] = Json::Value(collector ? collector->levelThreshold : 0);
  reply["GUILanguage"] = SettingsUtf8(language);
  reply["MessageEncoding"] = SettingsUtf8(encoding);
  reply["ProviderName"] = providerName;
  reply["ProviderType"] = Json::Value(providerType);
  reply["SmartCardReaderName"] = SettingsUtf8(reader);
  return 0;
}

// Works in three phases: check the types, read the values, then apply them. "CSPLoadStore" is not
// part of the first two; CSPLoadStore_Int checks it once the settings have been applied.
long TJson::SetProperty(const Json::Value& in, Json::Value& reply) {
  static const std::string kAllowed[] = {"Reset", "CSPLoadStore", "CodePage", "Error", "ErrorLevel",
                                         "GUILanguage", "MessageEncoding", "ContainerName",
                                         "ProviderName", "ProviderType", "SmartCardReaderName", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;

  struct Member {
    const char* name;
    Json::ValueType type;
    Json::Value value;
  };
  // The references below pick their values by position, so this order is fixed. A new entry
  // belongs at the end, or the indexes after it have to be renumbered.
  Member members[] = {{"Reset", Json::booleanValue, {}},       {"CodePage", Json::uintValue, {}},
                      {"Error", Json::stringValue, {}},        {"ErrorLevel", Json::intValue, {}},
                      {"GUILanguage", Json::stringValue, {}},  {"MessageEncoding", Json::stringValue, {}},
                      {"ContainerName", Json::stringValue, {}}, {"ProviderName", Json::stringValue, {}},
                      {"ProviderType", Json::uintValue, {}},   {"SmartCardReaderName", Json::stringValue, {}}};
  for (Member& member : members) {
    // Copies the value, so the table holds its own data and the references below stay valid for
    // the whole method. A request that is no object gives null values, which count as not given.
    member.value = in.isObject() ? in[member.name] : Json::Value();
    if (!CheckMemberType(member.value, member.name, member.type, false)) return PKI_E_JSON_REFUSED;
  }
  const Json::Value& reset = members[0].value;
  const Json::Value& codePage = members[1].value;
  const Json::Value& error = members[2].value;
  const Json::Value& errorLevel = members[3].value;
  const Json::Value& language = members[4].value;
  const Json::Value& encoding = members[5].value;
  const Json::Value& container = members[6].value;
  const Json::Value& provider = members[7].value;
  const Json::Value& providerType = members[8].value;
  const Json::Value& reader = members[9].value;

  // Every given value is read before anything changes, so a value that cannot be used
  // (invalid UTF-8, an empty array where a number is read) changes nothing.
  std::wstring languageText, encodingText, readerText, errorText;
  std::string containerText, providerText;
  unsigned int codePageNumber = 0, providerTypeNumber = 0;
  int levelNumber = 0;
  // An empty string counts as given: "GUILanguage": "" sets an empty language, while null or an
  // absent member leaves the setting alone.
  if (Given(language) && !ReadWide(language, "GUILanguage", false, languageText)) return PKI_E_JSON_REFUSED;
  if (Given(encoding) && !ReadWide(encoding, "MessageEncoding", false, encodingText)) return PKI_E_JSON_REFUSED;
  if (Given(codePage) && !ReadUInt(codePage, "CodePage", false, codePageNumber)) return PKI_E_JSON_REFUSED;
  if (Given(container) && !ReadText(container, "ContainerName", false, containerText)) return PKI_E_JSON_REFUSED;
  if (Given(provider) && !ReadText(provider, "ProviderName", false, providerText)) return PKI_E_JSON_REFUSED;
  if (Given(providerType) && !ReadUInt(providerType, "ProviderType", false, providerTypeNumber))
    return PKI_E_JSON_REFUSED;
  if (Given(reader) && !ReadWide(reader, "SmartCardReaderName", false, readerText)) return PKI_E_JSON_REFUSED;
  if (Given(error) && !ReadWide(error, "Error", false, errorText)) return PKI_E_JSON_REFUSED;
  if (Given(errorLevel) && !ReadInt(errorLevel, "ErrorLevel", false, levelNumber)) return PKI_E_JSON_REFUSED;

  // The reset has to come before the setters, or it would discard what they have just set. Each
  // later step runs only while result is 0, so the first refusal ends the chain and the settings
  // applied before it stay.
  long result = 0;
  // "Reset" given as [] or {} has no truth value: it counts as not given.
  if (Given(reset) && !reset.isArray() && !reset.isObject() && reset.asBool()) result = engine->JVOpki_Reset();
  if (result == 0 && Given(language)) result = engine->JVOpki_SetGUILanguage(languageText.c_str());
  if (result == 0 && Given(encoding)) result = engine->JVOpki_SetMessageEncoding(encodingText.c_str());
  if (result == 0 && Given(codePage)) result = engine->JVOpki_SetCodePage(codePageNumber);
  if (result == 0 && Given(container)) result = engine->JVOpki_SetContainerName(containerText.c_str());
  if (result == 0 && Given(provider)) result = engine->JVOpki_SetProviderName(providerText.c_str());
  if (result == 0 && Given(providerType)) result = engine->JVOpki_SetProviderType(providerTypeNumber);
  if (result == 0 && Given(reader)) result = engine->JVOpki_SetSmartCardReaderName(readerText.c_str());
  if (result != 0) return result;
  // The collector is changed after the engine has accepted every setting. A failed call therefore
  // leaves its text and level as they were, even though some engine settings may have changed.
  if (collector && Given(error)) collector->text = errorText;
  if (collector && Given(errorLevel)) collector->levelThreshold = levelNumber;
  // Loading comes last, so it runs with the provider and reader just set. It gets the whole
  // request and looks up its own member there.
  return CSPLoadStore_Int(in, reply);
}

// The common last step of SetProperty and GetPresentCardCSP. Without "CSPLoadStore" it succeeds
// and leaves the reply alone, so both can call it unconditionally.
long TJson::CSPLoadStore_Int(const Json::Value& in, Json::Value& reply) {
  const Json::Value store = in.isObject() ? in["CSPLoadStore"] : Json::Value();
  if (!CheckMemberType(store, "CSPLoadStore", Json::stringValue, false)) return PKI_E_JSON_REFUSED;
  if (!Given(store)) return 0;
  std::string text;
  if (!ReadText(store, "CSPLoadStore", false, text)) return PKI_E_JSON_REFUSED;
  int count = 0;
  long result;
  // The comparison is exact and case-sensitive: "all" passes 1 to the engine, "cont_name" passes
  // 0, and "ALL" is refused with a message.
  if (text == "all") {
    result = engine->JVOpki_CSPLoadStore(1, &count);
  } else if (text == "cont_name") {
    result = engine->JVOpki_CSPLoadStore(0, &count);
  } else {
    Report(SettingsAscii("'CSPLoadStore' obsahuje nepodporovanou hodnotu (povoleno je 'all' nebo 'cont_name')"), __LINE__);
    return PKI_E_JSON_REFUSED;
  }
  // The count is reported only if loading succeeded. On failure the reply may still hold what the
  // calling method wrote before.
  if (result == 0) reply["ContainerCount"] = Json::Value(count);
  return result;
}

// Takes up the present card and reports its provider, reader and number. A nested "SetProperty" is
// applied first, so its settings are in place when the card is looked for.
long TJson::GetPresentCardCSP(const Json::Value& in, Json::Value& reply) {
  static const std::string kAllowed[] = {"CSPLoadStore", "SetProperty", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value nested = in.isObject() ? in["SetProperty"] : Json::Value();
  if (!CheckMemberType(nested, "SetProperty", Json::objectValue, false)) return PKI_E_JSON_REFUSED;

  long result = 0;
  if (nested.isObject() && Given(nested)) {
    // A copy, because the request is const and a member has to be removed. Taking out
    // "CSPLoadStore" keeps SetProperty from loading the store before the card is taken up; the
    // outer member governs the loading at the end.
    Json::Value properties = nested;
    properties.removeMember("CSPLoadStore");
    // SetProperty writes to its reply only when it loads the store, which cannot happen here. The
    // discarded value therefore stays empty.
    Json::Value ignored;
    result = SetProperty(properties, ignored);
  }
  std::string presentName, providerName, cardNumber;
  unsigned int providerType = 0;
  std::wstring cardName, readerName;
  // Must come before the getters, which report the engine's state after the card has been taken
  // up. The name returned here is not used in the reply; "ProviderName" comes from the getter that
  // follows.
  if (result == 0) result = engine->JVOpki_GetPresentCardCSP(presentName);
  if (result == 0) result = engine->JVOpki_GetProviderName(providerName);
  if (result == 0) result = engine->JVOpki_GetProviderType(&providerType);
  if (result == 0) result = engine->JVOpki_GetSmartCardName(cardName);
  if (result == 0) result = engine->JVOpki_GetSmartCardReaderName(readerName);
  if (result == 0) {
    result = engine->JVOpki_GetCardNumber(cardNumber);
    // A standard module has no vendor card properties: its card has no number to answer.
    if (result == PKI_E_NOT_SUPPORTED) result = 0;
  }
  // Up to this point the reply is untouched. A failure of the loading below, in contrast, returns
  // an error with the card's data already filled in.
  if (result != 0) return result;
  reply["ProviderName"] = providerName;
  reply["ProviderType"] = Json::Value(providerType);
  reply["SmartCardName"] = SettingsUtf8(cardName);
  reply["SmartCardReaderName"] = SettingsUtf8(readerName);
  reply["CardNumber"] = cardNumber;
  return CSPLoadStore_Int(in, reply);
}

// Lists the providers of the requested types, optionally limited to those that accept one of the
// given signature algorithms. It searches by changing the engine's own provider type, provider and
// algorithm, and does not put the former values back.
long TJson::GetProviders(const Json::Value& in, Json::Value& out) {
  static const std::string kAllowed[] = {"ProviderType", "SignatureAlgorithmOID", ""};
  if (!CheckMembers(in, "IN", kAllowed)) return PKI_E_JSON_REFUSED;
  const Json::Value requestedTypes = in.isObject() ? in["ProviderType"] : Json::Value();
  if (!CheckMemberType(requestedTypes, "ProviderType", Json::arrayValue, false)) return PKI_E_JSON_REFUSED;
  const Json::Value oids = in.isObject() ? in["SignatureAlgorithmOID"] : Json::Value();
  if (!CheckMemberType(oids, "SignatureAlgorithmOID", Json::arrayValue, false)) return PKI_E_JSON_REFUSED;
  // An empty object passes the array test as well; it lists nothing, as an empty array.
  const Json::Value noItems(Json::arrayValue);
  const Json::Value& oidList = oids.isArray() ? oids : noItems;

  long result = 0;
  // A copy, since the engine's current type may be appended to it. With no types requested, the
  // search covers that one type.
  Json::Value types = requestedTypes.isArray() ? requestedTypes : Json::Value(Json::arrayValue);
  if (types.empty()) {
    unsigned int current = 0;
    result = engine->JVOpki_GetProviderType(&current);
    if (result == 0) types.append(Json::Value(current));
  }
  for (Json::ArrayIndex t = 0; t < types.size() && result == 0; ++t) {
    const Json::Value& item = types[t];
    unsigned int type = 0;
    if (!CheckMemberType(item, "IN:ProviderType", Json::uintValue, true)) return PKI_E_JSON_REFUSED;
    if (!ReadUInt(item, "IN:ProviderType", true, type)) return PKI_E_JSON_REFUSED;
    const long set = engine->JVOpki_SetProviderType(type);
    // A type the engine does not know is skipped: if the second of three is refused this way, the
    // providers of the first and third are still listed. Any other error ends the search.
    if (set == PKI_E_BAD_PROVIDER_TYPE) continue;
    if (set != 0) {
      result = set;
      break;
    }
    // The loop has no bound of its own. It ends when the engine reports no more items or when a
    // provider has an empty name.
    for (int index = 0;; ++index) {
      // The call returns a status and no name; the name is read back through GetProviderName. The
      // two calls must stay together, with nothing between them that changes the provider.
      const long found = engine->JVOpki_EnumProviders(index);
      if (found == PKI_E_NO_MORE_ITEMS) break;
      if (found != 0) return found;
      std::string name;
      const long named = engine->JVOpki_GetProviderName(name);
      if (named != 0) return named;
      if (name.empty()) break;
      // With no algorithms given this starts as true, so the loop below does not run and the
      // provider is listed as it is.
      bool match = oidList.empty();
      for (Json::ArrayIndex o = 0; o < oidList.size() && !match; ++o) {
        std::string oid;
        // Algorithms are checked as they are tried, so a wrong item after the matching one is not
        // reached for this provider.
        if (!CheckMemberType(oidList[o], "IN:SignatureAlgorithmOID", Json::stringValue, true))
          return PKI_E_JSON_REFUSED;
        if (!ReadText(oidList[o], "IN:SignatureAlgorithmOID", true, oid)) return PKI_E_JSON_REFUSED;
        // Support is found out by trying to set the algorithm on the current provider. Any failure
        // counts as a no and not as an error. One success is enough: a provider that accepts just
        // the second of two OIDs is listed.
        match = engine->JVOpki_SetSignatureAlgorithmOid(oid.c_str()) == 0;
      }
      if (!match) continue;
      Json::Value provider(Json::objectValue);
      provider["ProviderName"] = name;
      provider["ProviderType"] = Json::Value(type);
      // Creates the array with the first match, so "Provider" is absent when nothing fits. A name
      // found under two requested types appears twice, each time with its type.
      out["Provider"].append(provider);
    }
  }
  return result;
}

}  // namespace JVOPkiLib
