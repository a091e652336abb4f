#include "jvo/host/JsonMessage.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "jvo/Codec.h"
#include "jvo/host/HostException.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

// The values of a JSON text, counted without parsing it: one more than the commas, brackets
// and braces outside its strings and comments (the reader skips comments as jsoncpp's default
// allows them: a C comment to the first "*" "/" after its opening, a line comment to the line's
// end). Counting stops above limit.
size_t CountJsonValues(const char* p, const char* end, size_t limit) {
  size_t count = 1;
  while (p != end && count <= limit) {
    const char c = *p++;
    if (c == ',' || c == '[' || c == '{') {
      ++count;
    } else if (c == '/' && p != end && *p == '*') {
      const void* close = memmem(p + 1, static_cast<size_t>(end - p - 1), "*/", 2);
      if (!close) return count;
      p = static_cast<const char*>(close) + 2;
    } else if (c == '/' && p != end && *p == '/') {
      while (p != end && *p != '\n' && *p != '\r') ++p;
    } else if (c == '"') {
      // To the closing quote: one after an even run of backslashes.
      for (;;) {
        const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!quote) return count;
        const char* q = quote;
        while (q != p && q[-1] == '\\') --q;
        p = quote + 1;
        if ((quote - q) % 2 == 0) break;
      }
    }
  }
  return count;
}

// jsoncpp keeps each value in a node of about a hundred bytes: a text of more values than a
// genuine message holds is refused before it is parsed.
void ParseJson(const std::string& text, Json::Value& out, const char* failure,
               const char* context) {
  out = Json::Value();
  if (CountJsonValues(text.data(), text.data() + text.size(), JsonMessage::kMaxValues) >
      JsonMessage::kMaxValues)
    HostException::Throw(HOST_JSON_PARSE_FAILED, std::string(context) + ": the document holds more than " +
                                                     std::to_string(JsonMessage::kMaxValues) + " values");
  Json::CharReaderBuilder builder;
  // Comments would be written back into replies, which must be plain JSON.
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &out, &errors))
    HostException::Throw(HOST_JSON_PARSE_FAILED, failure);
}

// Appends each element of an array as text (numbers and booleans as their text).
void AppendTexts(const Json::Value& array, std::vector<std::string>& out) {
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) out.push_back(array[i].asString());
}

// A member's value, or null when the object lacks it (the object itself may be null).
const Json::Value& Member(const Json::Value& object, const char* name) {
  static const Json::Value null;
  if (object.isNull()) return null;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : null;
}

// jsoncpp's compact writer: no indentation, and so no line breaks and no blanks.
const Json::StreamWriterBuilder& CompactBuilder() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return b;
  }();
  return builder;
}

bool IsPlainByte(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

// A text that jsoncpp writes unescaped between its quotes. Replies of many megabytes are
// looked at 64 bytes at a time (SSE2: bytes from 0x80 on are negative, below the space), or
// eight where SSE2 is missing.
bool IsPlainText(const char* begin, const char* end) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20), tilde = _mm_set1_epi8(0x7e);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  auto unplain = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpgt_epi8(v, tilde)),
                        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  };
  for (; end - begin >= 64; begin += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(unplain(begin), unplain(begin + 16)),
                                     _mm_or_si128(unplain(begin + 32), unplain(begin + 48)));
    if (_mm_movemask_epi8(any)) return false;
  }
#else
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto below = [&](uint64_t w, unsigned n) { return (w - ones * n) & ~w & highs; };
  for (; end - begin >= 8; begin += 8) {
    uint64_t w;
    std::memcpy(&w, begin, 8);
    const uint64_t unplain = below(w, 0x20) | (((w + ones * (127 - 0x7e)) | w) & highs) |
                             below(w ^ (ones * '"'), 1) | below(w ^ (ones * '\\'), 1);
    if (unplain) return false;
  }
#endif
  for (; begin != end; ++begin)
    if (!IsPlainByte(static_cast<unsigned char>(*begin))) return false;
  return true;
}

}  // namespace

// Where the compact writer puts its bytes.
class JsonMessage::Sink {
 public:
  virtual ~Sink() {}
  virtual void Append(const char* data, size_t length) = 0;
  // Bytes that owner keeps: a sink may keep them instead of a copy.
  virtual void AppendBorrowed(const char* data, size_t length,
                              const std::shared_ptr<const void>&) {
    Append(data, length);
  }
  void Append(const std::string& text) { Append(text.data(), text.size()); }
};

namespace {

class StringSink : public JsonMessage::Sink {
 public:
  explicit StringSink(std::string& out) : m_out(out) {}
  void Append(const char* data, size_t length) override { m_out.append(data, length); }

 private:
  std::string& m_out;
};

// Pieces of its own for what is appended, the borrowed bytes as they are.
class PiecesSink : public JsonMessage::Sink {
 public:
  explicit PiecesSink(JsonMessage::Pieces& out) : m_out(out) {}
  void Append(const char* data, size_t length) override {
    if (!m_own) m_own = std::make_shared<std::string>();
    m_own->append(data, length);
  }
  void AppendBorrowed(const char* data, size_t length,
                      const std::shared_ptr<const void>& owner) override {
    Finish();
    if (length) m_out.Add(data, length, owner);
  }
  void Finish() {
    if (m_own && !m_own->empty()) m_out.Add(m_own->data(), m_own->size(), m_own);
    m_own.reset();
  }

 private:
  JsonMessage::Pieces& m_out;
  std::shared_ptr<std::string> m_own;
};

// A text that is not plain, as jsoncpp quotes and escapes it.
void AppendEscaped(const char* begin, const char* end, JsonMessage::Sink& out) {
  const std::string text(begin, end);
  if (text.find('\0') == std::string::npos)
    out.Append(Json::valueToQuotedString(text.c_str()));
  else
    out.Append(Json::writeString(CompactBuilder(), Json::Value(text)));
}

// A text in quotes; a plain text that owner keeps goes to the sink as borrowed bytes.
void AppendQuoted(const char* begin, const char* end, JsonMessage::Sink& out,
                  const std::shared_ptr<const void>* owner = nullptr) {
  if (!IsPlainText(begin, end)) {
    AppendEscaped(begin, end, out);
    return;
  }
  out.Append("\"", 1);
  if (owner)
    out.AppendBorrowed(begin, static_cast<size_t>(end - begin), *owner);
  else
    out.Append(begin, static_cast<size_t>(end - begin));
  out.Append("\"", 1);
}

}  // namespace

// The bytes jsoncpp's compact StreamWriterBuilder writes, in one pass: replies of many
// megabytes are neither quoted twice nor copied through a growing stream.
void JsonMessage::AppendCompact(const Json::Value& value, Sink& out,
                                const BorrowedTexts* borrowed) {
  switch (value.type()) {
    case Json::objectValue: {
      if (value.empty()) {
        out.Append("{}", 2);
        return;
      }
      out.Append("{", 1);
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.Append(",", 1);
        first = false;
        const std::string name = it.name();
        AppendQuoted(name.data(), name.data() + name.size(), out);
        out.Append(":", 1);
        AppendCompact(*it, out, borrowed);
      }
      out.Append("}", 1);
      return;
    }
    case Json::arrayValue: {
      if (value.empty()) {
        out.Append("[]", 2);
        return;
      }
      out.Append("[", 1);
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i) out.Append(",", 1);
        AppendCompact(value[i], out, borrowed);
      }
      out.Append("]", 1);
      return;
    }
    case Json::stringValue: {
      auto it = borrowed ? borrowed->find(&value) : BorrowedTexts::const_iterator();
      if (borrowed && it != borrowed->end()) {
        const Borrowed& text = it->second;
        AppendQuoted(text.data, text.data + text.size, out, &text.owner);
        return;
      }
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      AppendQuoted(begin, end, out);
      return;
    }
    default:
      out.Append(Json::writeString(CompactBuilder(), value));
      return;
  }
}

size_t JsonMessage::CompactSize(const Json::Value& value, const BorrowedTexts* borrowed) {
  switch (value.type()) {
    case Json::objectValue: {
      size_t size = 2;
      for (auto it = value.begin(); it != value.end(); ++it)
        size += it.name().size() + 4 + CompactSize(*it, borrowed);
      return size;
    }
    case Json::arrayValue: {
      size_t size = 2;
      for (const Json::Value& item : value) size += 1 + CompactSize(item, borrowed);
      return size;
    }
    case Json::stringValue: {
      auto it = borrowed ? borrowed->find(&value) : BorrowedTexts::const_iterator();
      if (borrowed && it != borrowed->end()) return it->second.size + 2;
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      return static_cast<size_t>(end - begin) + 2;
    }
    default:
      return 24;
  }
}

JsonMessage::JsonMessage() : m_number(0), m_length(0), m_log(L"JsonMessage") {}

JsonMessage::~JsonMessage() {}

void JsonMessage::Reset() {
  m_id.clear();
  m_type.clear();
  m_number = 0;
  m_length = 0;
  m_library.clear();
  m_functionName.clear();
  m_returnType.clear();
  m_paramTypes.clear();
  m_paramValues = Json::Value();
  m_outParams.clear();
  m_document = Json::Value();
  m_borrowed.clear();
}

std::string JsonMessage::Compact(const Json::Value& value) { return Compact(value, nullptr); }

std::string JsonMessage::Compact(const Json::Value& value, const BorrowedTexts* borrowed) {
  std::string out;
  out.reserve(CompactSize(value, borrowed));
  StringSink sink(out);
  AppendCompact(value, sink, borrowed);
  return out;
}

JsonMessage::Pieces JsonMessage::DumpPieces() const {
  Pieces out;
  PiecesSink sink(out);
  AppendCompact(m_document, sink, &m_borrowed);
  sink.Finish();
  return out;
}

void JsonMessage::Pieces::Add(const char* data, size_t size, std::shared_ptr<const void> owner) {
  m_pieces.push_back(Piece{data, size, std::move(owner)});
  m_size += size;
}

size_t JsonMessage::Pieces::EncodeBase64(size_t offset, size_t length, char* out) const {
  char* q = out;
  unsigned char carry[3];
  size_t carried = 0;
  Visit(offset, length, [&](const char* data, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    // A group split between two pieces.
    while (carried > 0 && n > 0) {
      carry[carried++] = *p++;
      --n;
      if (carried == 3) {
        q += JVO_base64_encode_into(q, carry, 3, 0, nullptr);
        carried = 0;
      }
    }
    const size_t whole = n / 3 * 3;
    if (whole > 0) q += JVO_base64_encode_into(q, p, static_cast<long>(whole), 0, nullptr);
    for (size_t i = whole; i < n; ++i) carry[carried++] = p[i];
  });
  if (carried > 0) q += JVO_base64_encode_into(q, carry, static_cast<long>(carried), 0, nullptr);
  return static_cast<size_t>(q - out);
}

void JsonMessage::Pieces::Visit(size_t offset, size_t length,
                                const std::function<void(const char*, size_t)>& f) const {
  for (const Piece& piece : m_pieces) {
    if (length == 0) return;
    if (offset >= piece.size) {
      offset -= piece.size;
      continue;
    }
    const size_t n = std::min(length, piece.size - offset);
    f(piece.data + offset, n);
    offset = 0;
    length -= n;
  }
}

void JsonMessage::BorrowText(Json::Value& node, const char* data, size_t size,
                             std::shared_ptr<const void> owner) {
  node = Json::Value(Json::stringValue);
  m_borrowed[&node] = Borrowed{data, size, std::move(owner)};
}

std::string JsonMessage::Parse(const std::string& text) {
  m_log.Debug(L"PreParse: starting to preparse document from string");
  m_borrowed.clear();
  ParseText(text, m_document);
  const Json::Value& id = Member(m_document, "id");
  m_id = id.isNull() ? std::string() : id.asString();
  const Json::Value& type = Member(m_document, "type");
  m_type = type.isNull() ? std::string("call") : type.asString();
  const Json::Value& number = Member(m_document, "number");
  m_number = number.isNull() ? 0 : number.asInt();
  const Json::Value& length = Member(m_document, "length");
  m_length = length.isNull() ? 0 : length.asInt();
  if (!m_document.isMember("content")) return std::string();
  const Json::Value& content = m_document["content"];
  if (content.isString()) return content.asString();
  return Compact(content) + "\n";
}

void JsonMessage::ParseCall(const std::string& text) {
  m_log.Debug(L"Parse: starting to parse document from string");
  m_borrowed.clear();
  ParseJson(text, m_document, "Parse: unable to parse document from string", "Parse");
  const Json::Value& library = Member(m_document, "library");
  m_library = library.isNull() ? std::string() : library.asString();
  const Json::Value& function = Member(m_document, "function");
  const Json::Value& name = Member(function, "name");
  m_functionName = name.isNull() ? std::string() : name.asString();
  const Json::Value& ret = Member(function, "return");
  m_returnType = ret.isNull() ? std::string() : ret.asString();
  AppendTexts(Member(function, "inParams"), m_paramTypes);
  // The values move out of the document rather than being copied; nothing reads them there.
  const Json::Value& values = Member(function, "inParamsVal");
  m_paramValues = Json::Value();
  if (!values.isNull()) m_paramValues.swap(const_cast<Json::Value&>(values));
  AppendTexts(Member(function, "outParams"), m_outParams);
}

void JsonMessage::ResponseTemplate(const JsonMessage& request) {
  m_log.Debug(L"ResponseTemplate: creating template for response JSON based on received message");
  Json::Value doc(Json::objectValue);
  doc["type"] = "response";
  doc["library"] = Json::Value(Json::objectValue);
  doc["library"]["name"] = "";
  doc["library"]["path"] = "";
  Json::Value& function = doc["function"] = Json::Value(Json::objectValue);
  function["name"] = "";
  function["return"] = "";
  function["returnVal"] = 0;
  function["outParams"] = Json::Value(Json::arrayValue);
  function["outParamsVal"] = Json::Value(Json::arrayValue);

  const Json::Value& requestFunction = Member(request.m_document, "function");
  doc["library"] = Member(request.m_document, "library");
  function["name"] = request.m_functionName;
  function["return"] = request.m_returnType;
  function["inParams"] = Member(requestFunction, "inParams");
  function["outParams"] = Member(requestFunction, "outParams");

  // The record's fields are the request's; its parameter values stay null.
  Reset();
  m_library = request.m_library;
  m_functionName = request.m_functionName;
  m_returnType = request.m_returnType;
  m_paramTypes = request.m_paramTypes;
  m_outParams = request.m_outParams;
  m_document = std::move(doc);
}

void JsonMessage::ParseText(const std::string& text, Json::Value& out) {
  ParseJson(text, out, "PreParse: unable to preparse document from string", "PreParse");
}

std::string JsonMessage::Dump() const { return Compact(m_document, &m_borrowed); }

}  // namespace JVOFERROWHOST_NAMESPACE
