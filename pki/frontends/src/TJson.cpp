// The JSON request interface: the envelope, the member checks and the readers every method uses.
#include "TJson.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <new>
#include <set>
#include <sstream>

#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiInterface.h"

// Json::Reader (lenient, comments collected) and Json::StyledWriter (its layout) are what
// callers rely on; jsoncpp marks both deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace JVOPkiLib {

namespace {

const char kSource[] = "src/TJson.cpp";
constexpr long kOutOfMemory = 0x8009000EL;

std::wstring JsonWide(const std::string& text) {
  return TUtil::MultiByte2WideChar(text.c_str(), static_cast<unsigned long>(text.size()), TUtil::kCodePageUtf8);
}

// An ASCII text widened character by character.
std::wstring JsonAscii(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}

using Method = long (*)(TJson&, const Json::Value& in, Json::Value& reply);

struct MethodEntry {
  const char* name;
  Method call;
};

// In the order the names are compared.
const MethodEntry kMethods[] = {
    {"CreateKey", [](TJson& j, const Json::Value& in, Json::Value&) { return j.CreateKey(in); }},
    {"CreateRequest", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.CreateRequest(in, r); }},
    {"CreateSign", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.CreateSign(in, r); }},
    {"DeleteCerts", [](TJson& j, const Json::Value& in, Json::Value&) { return j.DeleteCerts(in); }},
    {"DeleteKeys", [](TJson& j, const Json::Value& in, Json::Value&) { return j.DeleteKeys(in); }},
    {"GetCert", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.GetCert(in, r); }},
    {"GetCertVal", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.GetCertVal(in, r); }},
    {"GetContainer", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.GetContainer(in, r); }},
    {"GetPresentCardCSP", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.GetPresentCardCSP(in, r); }},
    {"GetProperty", [](TJson& j, const Json::Value&, Json::Value& r) { return j.GetProperty(r); }},
    {"GetProviders", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.GetProviders(in, r); }},
    {"GetPubKeyHashContainer", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.GetPubKeyHashContainer(in, r); }},
    {"InstallCert", [](TJson& j, const Json::Value& in, Json::Value&) { return j.InstallCert(in); }},
    {"InstallRequest", [](TJson& j, const Json::Value& in, Json::Value&) { return j.InstallRequest(in); }},
    {"SetProperty", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.SetProperty(in, r); }},
    {"SetSignCert", [](TJson& j, const Json::Value& in, Json::Value& r) { return j.SetSignCert(in, r); }},
};

}  // namespace

void TJson::Report(const std::wstring& message, int line) {
  g_MyError.AddLineLevel(10, 0, message.c_str(), kSource, line);
}

void TJson::ReportType(Json::ValueType actual, const std::string& name, Json::ValueType wanted,
                       bool inside, int line) {
  std::wostringstream message;
  message << JsonAscii("neocekavany typ ") << JsonAscii(ValueType2String(actual).c_str());
  if (inside) message << JsonAscii(" uvnitr");
  message << JsonAscii(" polozky '") << JsonWide(name) << JsonAscii("' (pozadovan je typ ")
          << JsonAscii(ValueType2String(wanted).c_str()) << JsonAscii(")");
  Report(message.str(), line);
}

std::string TJson::ValueType2String(Json::ValueType type) {
  switch (type) {
    case Json::nullValue: return "null";
    case Json::intValue: return "int";
    case Json::uintValue: return "uint";
    case Json::realValue: return "real";
    case Json::stringValue: return "string";
    case Json::booleanValue: return "boolean";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
  }
  return "unknown";
}

bool TJson::CheckMemberType(const Json::Value& value, const std::string& name, Json::ValueType type,
                            bool inside) {
  if (value.empty() || value.isConvertibleTo(type)) return true;
  ReportType(value.type(), name, type, inside, __LINE__);
  return false;
}

bool TJson::CheckMembers(const Json::Value& value, const std::string& name, const std::string* allowed) {
  if (!CheckMemberType(value, name, Json::objectValue, true)) return false;
  // An empty array passes the type test but has no members to read.
  if (value.isArray()) {
    ReportType(value.type(), name, Json::objectValue, true, __LINE__);
    return false;
  }
  std::set<std::string> names;
  for (; allowed && !allowed->empty(); ++allowed) names.insert(*allowed);
  for (const std::string& member : value.getMemberNames()) {
    if (names.count(member)) continue;
    Report(JsonAscii("nepodporovana polozka '") + JsonWide(name) + JsonAscii(":") + JsonWide(member) + JsonAscii("'"), __LINE__);
    return false;
  }
  return true;
}

bool TJson::WholeText(const char* begin, const char* end, const std::string& name) {
  // The engine takes C strings: a text with U+0000 would reach it cut short.
  if (std::memchr(begin, '\0', static_cast<size_t>(end - begin)) == nullptr) return true;
  Report(JsonAscii("polozka '") + JsonWide(name) + JsonAscii("' obsahuje znak U+0000"), __LINE__);
  return false;
}

bool TJson::ReadText(const Json::Value& value, const std::string& name, bool inside, std::string& text) {
  if (value.isArray() || value.isObject()) {
    ReportType(value.type(), name, Json::stringValue, inside, __LINE__);
    return false;
  }
  text = value.asString();
  return WholeText(text.data(), text.data() + text.size(), name);
}

bool TJson::ReadWide(const Json::Value& value, const std::string& name, bool inside, std::wstring& text) {
  std::string copy;
  const char* utf8 = nullptr;
  const char* end = nullptr;
  if (value.isString()) {
    value.getString(&utf8, &end);  // in place
    if (!utf8) utf8 = end = "";
    if (!WholeText(utf8, end, name)) return false;
  } else {
    if (!ReadText(value, name, inside, copy)) return false;
    utf8 = copy.c_str();
  }
  text = TUtil::MultiByte2WideChar(utf8, 0, TUtil::kCodePageUtf8);
  if (text.empty() && std::strlen(utf8) != 0) {
    Report(JsonAscii("polozka '") + JsonWide(name) + JsonAscii("' neobsahuje platny text UTF-8"), __LINE__);
    return false;
  }
  return true;
}

bool TJson::ReadUInt(const Json::Value& value, const std::string& name, bool inside, unsigned int& number) {
  if (value.isArray() || value.isObject() || !value.isConvertibleTo(Json::uintValue)) {
    ReportType(value.type(), name, Json::uintValue, inside, __LINE__);
    return false;
  }
  number = value.asUInt();
  return true;
}

bool TJson::ReadInt(const Json::Value& value, const std::string& name, bool inside, int& number) {
  if (value.isArray() || value.isObject() || !value.isConvertibleTo(Json::intValue)) {
    ReportType(value.type(), name, Json::intValue, inside, __LINE__);
    return false;
  }
  number = value.asInt();
  return true;
}

const char TJson::kBulkMarker[] = "@bulk@";

void TJson::SpliceBulk(std::string& reply) {
  if (bulk.empty()) return;
  const std::string marker = std::string("\"") + kBulkMarker + "\"";
  const size_t at = reply.find(marker);
  if (at == std::string::npos) {
    bulk = std::string();
    return;
  }
  // The writer's own quoting of the text (the reply's layout stays the writer's).
  std::string whole = Json::valueToQuotedString(bulk.c_str());
  bulk = std::string();
  // The short layout around it joins the text in place.
  whole.insert(0, reply, 0, at).append(reply, at + marker.size(), std::string::npos);
  reply = std::move(whole);
}

bool TJson::Flag(const Json::Value& value) { return !value.isArray() && !value.isObject() && value.asBool(); }

long TJson::Process(const std::string& request, std::string& reply) {
  try {
    Json::Reader reader;
    Json::StyledWriter writer;
    Json::Value root;
    if (!engine) {
      Report(L"", __LINE__);
      return kNoEngine;
    }
    // The text parsed where it is (the string overload copies the whole request first).
    if (!reader.parse(request.data(), request.data() + request.size(), root, true)) {
      Report(JsonWide(reader.getFormattedErrorMessages()), __LINE__);
      return kRefused;
    }
    static const std::string kEnvelope[] = {"Method", "IN", ""};
    if (!CheckMembers(root, "", kEnvelope)) return kRefused;
    // Members are read in place (a request can carry megabytes of data).
    const Json::Value& fixedRoot = root;
    static const Json::Value kNull;
    const Json::Value& method = root.isObject() ? fixedRoot["Method"] : kNull;
    if (!CheckMemberType(method, "Method", Json::stringValue, false)) return kRefused;
    const Json::Value& in = root.isObject() ? fixedRoot["IN"] : kNull;
    if (!CheckMemberType(in, "IN", Json::objectValue, false)) return kRefused;
    // An empty array passes both checks but reads as neither a name nor members.
    if (in.isArray()) {
      ReportType(in.type(), "IN", Json::objectValue, false, __LINE__);
      return kRefused;
    }
    std::string name;
    if (!ReadText(method, "Method", false, name)) return kRefused;

    Json::Value out(Json::objectValue);
    for (const MethodEntry& entry : kMethods) {
      if (name != entry.name) continue;
      const long result = entry.call(*this, in, out);
      if (result == 0) {
        std::string text = writer.write(out);
        SpliceBulk(text);
        reply = std::move(text);
      }
      return result;
    }
    Report(JsonAscii("'Method' obsahuje nepodporovanou hodnotu '") + JsonWide(name) + JsonAscii("'"), __LINE__);
    return kUnknownMethod;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception& e) {
    // The JSON library's own refusals (nesting too deep, a value it cannot read as asked).
    Report(JsonWide(e.what()), __LINE__);
    return kRefused;
  } catch (...) {
    Report(L"", __LINE__);
    return kRefused;
  }
}

}  // namespace JVOPkiLib
