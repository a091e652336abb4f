#include "jvo/host/JsonMessage.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "jvo/host/HostException.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

const int kJsonError = 10012;

bool ParseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  out = Json::Value();
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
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

}  // namespace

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
}

std::string JsonMessage::Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string JsonMessage::Parse(const std::string& text) {
  m_log.Debug(L"PreParse: starting to preparse document from string");
  if (!ParseJson(text, m_document))
    HostException::Throw(kJsonError, "PreParse: unable to preparse document from string");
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
  if (!ParseJson(text, m_document))
    HostException::Throw(kJsonError, "Parse: unable to parse document from string");
  const Json::Value& library = Member(m_document, "library");
  m_library = library.isNull() ? std::string() : library.asString();
  const Json::Value& function = Member(m_document, "function");
  const Json::Value& name = Member(function, "name");
  m_functionName = name.isNull() ? std::string() : name.asString();
  const Json::Value& ret = Member(function, "return");
  m_returnType = ret.isNull() ? std::string() : ret.asString();
  AppendTexts(Member(function, "inParams"), m_paramTypes);
  m_paramValues = Member(function, "inParamsVal");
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

  Reset();
  ParseCall(Compact(doc));
}

std::string JsonMessage::Dump() const { return Compact(m_document); }

}  // namespace JVOFERROWHOST_NAMESPACE
