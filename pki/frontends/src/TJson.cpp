// The JSON request interface: the envelope, the member checks and the readers every method uses.
#include "TJson.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <sstream>

#include <utf8cpp/utf8.h>

#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/TJVOPkiInterface.h"

// Json::Reader (lenient, comments collected) and Json::StyledWriter (its layout) are what
// callers rely on; jsoncpp marks both deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace JVOPkiLib {

namespace {

const char kSource[] = "src/TJson.cpp";

// A text of the request or of the reader shown in a message: bytes that are not UTF-8 show as
// U+FFFD (the library's conversion would give no text at all).
std::wstring JsonWide(const std::string& text) {
  std::string shown;
  if (!utf8::is_valid(text.begin(), text.end())) utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(shown));
  const std::string& valid = shown.empty() ? text : shown;
  return TUtil::MultiByte2WideChar(valid.c_str(), static_cast<unsigned long>(valid.size()), TUtil::kCodePageUtf8);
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

bool TJson::ReadText(const Json::Value& value, const std::string& name, bool inside, std::string& text,
                     bool anyBytes) {
  if (value.isArray() || value.isObject()) {
    ReportType(value.type(), name, Json::stringValue, inside, __LINE__);
    return false;
  }
  text = value.asString();
  return WholeText(text.data(), text.data() + text.size(), name) &&
         (anyBytes || ValidText(text.data(), text.data() + text.size(), name));
}

bool TJson::ValidText(const char* begin, const char* end, const std::string& name) {
  // Invalid data, not a missing value: a stray byte, an overlong form, CESU-8 surrogate halves.
  if (utf8::is_valid(begin, end)) return true;
  Report(JsonAscii("polozka '") + JsonWide(name) + JsonAscii("' neobsahuje platny text UTF-8"), __LINE__);
  return false;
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

bool TJson::ReadUtf8(const Json::Value& value, const std::string& name, bool inside, const char*& begin,
                     size_t& size, std::string& holder) {
  const char* end = nullptr;
  if (const BulkText* text = Bulk(value)) {
    begin = text->escaped ? text->decoded.data() : text->begin;
    end = text->escaped ? begin + text->decoded.size() : text->end;
  } else if (value.isString()) {
    value.getString(&begin, &end);  // in place
    if (!begin) begin = end = "";
  } else {
    if (!ReadText(value, name, inside, holder)) return false;
    begin = holder.data();
    end = begin + holder.size();
  }
  // The refusals of the library's UTF-8 conversion, without building the wide text.
  if (!WholeText(begin, end, name) || !ValidText(begin, end, name)) return false;
  size = static_cast<size_t>(end - begin);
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

namespace {

// The writer's quoting of a text of Base64 lines needs a backslash before each line feed's "n"
// only: true for such a text.
bool PlainLines(const std::string& text) {
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/' || c == '=' || c == '\n';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

void TJson::SpliceBulk(std::string& reply) {
  if (bulk.empty()) return;
  const std::string marker = std::string("\"") + kBulkMarker + "\"";
  const size_t at = reply.find(marker);
  if (at == std::string::npos) {
    std::string().swap(bulk);
    return;
  }
  if (!PlainLines(bulk)) {
    // The writer's own quoting of the text (the reply's layout stays the writer's).
    std::string whole = Json::valueToQuotedString(bulk.c_str());
    std::string().swap(bulk);
    whole.insert(0, reply, 0, at).append(reply, at + marker.size(), std::string::npos);
    reply = std::move(whole);
    return;
  }
  // The reply built in the text's own storage: its lines moved back to their places from the
  // end, each line feed written as "\n", the layout's head and tail around them.
  const size_t head = at, tail = reply.size() - at - marker.size();
  const size_t length = bulk.size();
  const size_t feeds = static_cast<size_t>(std::count(bulk.begin(), bulk.end(), '\n'));
  std::string whole = std::move(bulk);
  bulk = std::string();
  whole.resize(head + 1 + length + feeds + 1 + tail);
  char* const data = &whole[0];
  size_t to = whole.size();
  to -= tail;
  std::memcpy(data + to, reply.data() + at + marker.size(), tail);
  data[--to] = '"';
  // Invariant: to > from, so the bytes before from are still the text's own.
  for (size_t from = length; from > 0;) {
    const void* feed = memrchr(data, '\n', from);
    const size_t start = feed ? static_cast<size_t>(static_cast<const char*>(feed) - data) + 1 : 0;
    to -= from - start;
    std::memmove(data + to, data + start, from - start);
    if (!feed) break;
    data[--to] = 'n';
    data[--to] = '\\';
    from = start - 1;
  }
  data[--to] = '"';
  std::memcpy(data, reply.data(), head);
  reply = std::move(whole);
}

namespace {

constexpr size_t kBulkSize = 64 * 1024;  // string values from this length on are read in place
const char kNulEscape[] = "\\u0000";

// Past white space and comments as the JSON reader skips them; null where a comment is not
// closed or a '/' begins none.
const char* SkipGap(const char* p, const char* end) {
  while (p < end) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      ++p;
    } else if (*p == '/') {
      if (end - p < 2) return nullptr;
      if (p[1] == '*') {
        const char* close = nullptr;
        for (const char* q = p + 2; q + 1 < end; ++q) {
          if (q[0] == '*' && q[1] == '/') {
            close = q;
            break;
          }
        }
        if (!close) return nullptr;
        p = close + 2;
      } else if (p[1] == '/') {
        p += 2;
        while (p < end && *p != '\n' && *p != '\r') ++p;
      } else {
        return nullptr;
      }
    } else {
      break;
    }
  }
  return p;
}

// The end of a string's content (its closing quote) from just after its opening one, as the
// reader finds it (a backslash takes the next byte with it); null when unclosed. escaped tells
// whether it holds a backslash.
const char* StringEnd(const char* p, const char* end, bool& escaped) {
  escaped = false;
  while (p < end) {
    const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (!quote) return nullptr;
    const char* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(quote - p)));
    if (!slash) return quote;
    escaped = true;
    p = slash + 2;
  }
  return nullptr;
}

// The stand-in of bulk text number i: "\u0000" and the number, which no short string of the
// request holds (such a request takes the plain parse).
std::string StandIn(size_t i) { return std::string(1, '\0') + std::to_string(i); }

}  // namespace

bool TJson::ParseInPlace(const char* text, size_t size, Json::Value& root) {
  bulkIn.clear();
  if (size < kBulkSize) return false;
  const char* const end = text + size;
  std::string skeleton;
  const char* copied = text;  // what is in the skeleton already
  for (const char* p = text; p < end;) {
    p = SkipGap(p, end);
    if (!p) return false;
    if (p == end) break;
    if (*p != '"') {
      ++p;
      continue;
    }
    bool escaped = false;
    const char* close = StringEnd(p + 1, end, escaped);
    if (!close) return false;
    const char* content = p + 1;
    p = close + 1;
    if (escaped && std::search(content, close, kNulEscape, kNulEscape + 6) != close) return false;
    if (static_cast<size_t>(close - content) < kBulkSize) continue;
    const char* next = SkipGap(p, end);
    if (!next) return false;
    if (next < end && *next == ':') continue;  // a member name stays as it is
    bulkIn.push_back({content, close, std::string(), escaped});
    skeleton.append(copied, content);
    skeleton += "\\u0000" + std::to_string(bulkIn.size() - 1);
    copied = close;
  }
  if (bulkIn.empty()) return false;
  skeleton.append(copied, end);
  Json::Reader reader;
  if (!reader.parse(skeleton.data(), skeleton.data() + skeleton.size(), root, true)) {
    bulkIn.clear();
    return false;
  }
  // Escaped texts decoded by the reader itself; one that it refuses sends the whole request to
  // the plain parse, for its own message.
  for (BulkText& bulkText : bulkIn) {
    if (!bulkText.escaped) continue;
    std::string quoted;
    quoted.reserve(static_cast<size_t>(bulkText.end - bulkText.begin) + 2);
    quoted.append(1, '"').append(bulkText.begin, bulkText.end).append(1, '"');
    Json::Value value;
    if (!reader.parse(quoted.data(), quoted.data() + quoted.size(), value, false) || !value.isString()) {
      bulkIn.clear();
      root = Json::Value();
      return false;
    }
    const char* begin = nullptr;
    const char* stop = nullptr;
    value.getString(&begin, &stop);
    bulkText.decoded.assign(begin ? begin : "", begin ? static_cast<size_t>(stop - begin) : 0);
  }
  // Only CreateSign's "Data" is read in place; every other stand-in gets its text back.
  const Json::Value* keep = nullptr;
  const Json::Value& fixed = root;
  if (fixed.isObject() && fixed["Method"].isString() && fixed["Method"].asString() == "CreateSign" &&
      fixed["IN"].isObject() && fixed["IN"].isMember("Data"))
    keep = &fixed["IN"]["Data"];
  std::vector<Json::Value*> pending = {&root};
  while (!pending.empty()) {
    Json::Value* value = pending.back();
    pending.pop_back();
    if (value->isArray() || value->isObject()) {
      for (Json::Value& child : *value) pending.push_back(&child);
      continue;
    }
    if (value == keep) continue;
    if (const BulkText* bulkText = Bulk(*value))
      *value = bulkText->escaped ? Json::Value(bulkText->decoded)
                                 : Json::Value(bulkText->begin, bulkText->end);
  }
  return true;
}

const TJson::BulkText* TJson::Bulk(const Json::Value& value) const {
  if (bulkIn.empty() || !value.isString()) return nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value.getString(&begin, &end) || !begin || end - begin < 2 || *begin != '\0') return nullptr;
  size_t index = 0;
  for (const char* p = begin + 1; p < end; ++p) {
    if (*p < '0' || *p > '9' || index > bulkIn.size()) return nullptr;
    index = index * 10 + static_cast<size_t>(*p - '0');
  }
  if (index >= bulkIn.size() || std::string(begin, end) != StandIn(index)) return nullptr;
  return &bulkIn[index];
}

bool TJson::Flag(const Json::Value& value) { return !value.isArray() && !value.isObject() && value.asBool(); }

long TJson::Process(const std::string& request, std::string& reply) {
  return Process(request.data(), request.size(), reply);
}

long TJson::Process(const char* request, size_t size, std::string& reply) {
  try {
    Json::Reader reader;
    Json::StyledWriter writer;
    Json::Value root;
    if (!engine) {
      Report(L"", __LINE__);
      return PKI_E_JSON_NO_ENGINE;
    }
    bulkIn.clear();
    // The text parsed where it is (the string overload copies the whole request first).
    if (!ParseInPlace(request, size, root) && !reader.parse(request, request + size, root, true)) {
      Report(JsonWide(reader.getFormattedErrorMessages()), __LINE__);
      return PKI_E_JSON_REFUSED;
    }
    static const std::string kEnvelope[] = {"Method", "IN", ""};
    if (!CheckMembers(root, "", kEnvelope)) return PKI_E_JSON_REFUSED;
    // Members are read in place (a request can carry megabytes of data).
    const Json::Value& fixedRoot = root;
    static const Json::Value kNull;
    const Json::Value& method = root.isObject() ? fixedRoot["Method"] : kNull;
    if (!CheckMemberType(method, "Method", Json::stringValue, false)) return PKI_E_JSON_REFUSED;
    const Json::Value& in = root.isObject() ? fixedRoot["IN"] : kNull;
    if (!CheckMemberType(in, "IN", Json::objectValue, false)) return PKI_E_JSON_REFUSED;
    // An empty array passes both checks but reads as neither a name nor members.
    if (in.isArray()) {
      ReportType(in.type(), "IN", Json::objectValue, false, __LINE__);
      return PKI_E_JSON_REFUSED;
    }
    std::string name;
    // Any other name, whatever its bytes, is an unknown method.
    if (!ReadText(method, "Method", false, name, true)) return PKI_E_JSON_REFUSED;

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
    return PKI_E_UNKNOWN_METHOD;
  } catch (const std::bad_alloc&) {
    return PKI_E_NO_MEMORY;
  } catch (const std::exception& e) {
    // The JSON library's own refusals (nesting too deep, a value it cannot read as asked).
    Report(JsonWide(e.what()), __LINE__);
    return PKI_E_JSON_REFUSED;
  } catch (...) {
    Report(L"", __LINE__);
    return PKI_E_JSON_REFUSED;
  }
}

}  // namespace JVOPkiLib
