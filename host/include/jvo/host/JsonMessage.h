// The host's record of an incoming envelope, a call description or a response document.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

class JsonMessage {
 public:
  // The compact JSON of a document as a row of pieces: texts of its own and texts borrowed
  // from the memory that holds them, which the pieces keep alive.
  class Pieces {
   public:
    size_t Size() const { return m_size; }
    // Hands the bytes from offset on, length in all, piece by piece to f.
    void Visit(size_t offset, size_t length,
               const std::function<void(const char*, size_t)>& f) const;
    // Writes at out the Base64 of the bytes from offset on, length in all: (length + 2) / 3 * 4
    // characters, which it returns, and a NUL after them (out holds one more).
    size_t EncodeBase64(size_t offset, size_t length, char* out) const;
    // Appends the size bytes at data, which owner keeps.
    void Add(const char* data, size_t size, std::shared_ptr<const void> owner);

   private:
    struct Piece {
      const char* data;
      size_t size;
      std::shared_ptr<const void> owner;
    };
    std::vector<Piece> m_pieces;
    size_t m_size = 0;
  };

  // The most JSON values a message (an envelope, a call description) may hold: a genuine one
  // holds a few hundred; each parsed value takes about a hundred bytes.
  static constexpr size_t kMaxValues = 1u << 20;

  JsonMessage();
  virtual ~JsonMessage();
  JsonMessage(const JsonMessage&) = delete;
  JsonMessage& operator=(const JsonMessage&) = delete;

  // Back to the state of a new record.
  void Reset();
  // Reads an envelope (id, type, number, length) and returns its content: a string as it is, any
  // other value as its compact JSON followed by a line feed. HOST_JSON_PARSE_FAILED for text that
  // is not JSON or that holds more than kMaxValues values.
  std::string Parse(const std::string& text);
  // Reads a call description. HOST_JSON_PARSE_FAILED as for Parse.
  void ParseCall(const std::string& text);
  // A JSON text as a value (a directive's text); HOST_JSON_PARSE_FAILED as for Parse.
  static void ParseText(const std::string& text, Json::Value& out);
  // Makes this record the response document of a request.
  void ResponseTemplate(const JsonMessage& request);
  // The document as compact JSON, members in byte order of their names, no final line feed.
  std::string Dump() const;
  // Dump() as pieces: a borrowed text is not copied.
  Pieces DumpPieces() const;

  // Makes node, a string member of the document that is not changed any more, stand for the
  // size bytes at data, which owner keeps: the writers take the text from there. (A large
  // result is then never copied into the document.)
  void BorrowText(Json::Value& node, const char* data, size_t size,
                  std::shared_ptr<const void> owner);

  const std::string& GetId() const { return m_id; }
  const std::string& GetType() const { return m_type; }
  int32_t GetNumber() const { return m_number; }
  int32_t GetLength() const { return m_length; }
  const std::string& GetLibrary() const { return m_library; }
  const std::string& GetFunctionName() const { return m_functionName; }
  const std::string& GetReturnType() const { return m_returnType; }
  const std::vector<std::string>& GetParamTypes() const { return m_paramTypes; }
  const Json::Value& GetParamValues() const { return m_paramValues; }
  const std::vector<std::string>& GetOutParams() const { return m_outParams; }
  Json::Value& GetDocument() { return m_document; }
  const Json::Value& GetDocument() const { return m_document; }

  // Compact JSON of a value, no final line feed: the bytes of jsoncpp's StreamWriterBuilder
  // with an empty indentation.
  static std::string Compact(const Json::Value& value);

  class Sink;

 private:
  struct Borrowed {
    const char* data;
    size_t size;
    std::shared_ptr<const void> owner;
  };
  using BorrowedTexts = std::map<const Json::Value*, Borrowed>;

  // Compact(value) with the borrowed texts in place of their nodes.
  static std::string Compact(const Json::Value& value, const BorrowedTexts* borrowed);
  static void AppendCompact(const Json::Value& value, Sink& out, const BorrowedTexts* borrowed);
  static size_t CompactSize(const Json::Value& value, const BorrowedTexts* borrowed);

  std::string m_id;
  std::string m_type;
  int32_t m_number;
  int32_t m_length;
  std::string m_library;
  std::string m_functionName;
  std::string m_returnType;
  std::vector<std::string> m_paramTypes;
  Json::Value m_paramValues;
  std::vector<std::string> m_outParams;
  Json::Value m_document;
  BorrowedTexts m_borrowed;
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
