/*
 * Checks how JsonMessage reads envelopes and call descriptions, builds response templates and
 * writes documents. Literal texts go through Parse or ParseCall and are read back through the
 * getters, while CodeOf turns exceptions into numbers that can be compared. What it writes is held
 * against independent results: jsoncpp's own writer, Python's json module and OpenSSL's Base64
 * from host_test. Each test makes its own messages, so the order of the tests does not matter;
 * those using PythonCanonical need python3.
 */
#include <gtest/gtest.h>

#include <exception>

#include <json/reader.h>
#include <json/writer.h>
#include <cstring>
#include <memory>
#include <string>

#include "jvo/host/HostException.h"
#include "jvo/host/JsonMessage.h"
#include "HostTestSupport.h"
#include "jvo_testkit/Process.h"

namespace json_message_test {

using JVOFerrowHost::HostException;
using JVOFerrowHost::JsonMessage;
using JVOFerrowHost::HOST_JSON_PARSE_FAILED;
using JVOFerrowHost::HOST_UNKNOWN_ERROR;

namespace {

// Base64 of the whole document, encoded from its pieces as replies are.
std::string PiecesBase64(const JsonMessage& m) {
  const JsonMessage::Pieces pieces = m.DumpPieces();
  // Room for the padded Base64 and one character more: a document of four bytes gets 2 * 4 + 1 =
  // 9. The filler "#" is no Base64 character, so a place left unwritten within the returned length
  // shows up in the comparison.
  std::string out((pieces.Size() + 2) / 3 * 4 + 1, '#');
  out.resize(pieces.EncodeBase64(0, pieces.Size(), &out[0]));
  return out;
}

// The document as Python writes it compactly with sorted keys.
std::string PythonCanonical(const std::string& json) {
  jvo_testkit::CommandOptions options;
  options.input = json;
  return jvo_testkit::RunOk({"python3", "-c",
                             "import json,sys; sys.stdout.write(json.dumps(json.load(sys.stdin), "
                             "sort_keys=True, separators=(',', ':')))"},
                            options)
      .out;
}

// Gives 0 when nothing was thrown. The host's handler stands first so that its code wins wherever
// both handlers would match.
int CodeOf(void (*action)()) {
  try {
    action();
  } catch (const HostException& e) {
    return e.GetCode();
  } catch (const std::exception&) {
    return -2;  // the JSON library's own exception
  }
  return 0;
}

// For texts made at run time: a plain function pointer takes no capturing lambda, so the text is
// passed as an argument. An exception other than HostException leaves this overload and fails the
// test.
int CodeOf(const std::string& text, void (*action)(const std::string&)) {
  try {
    action(text);
  } catch (const HostException& e) {
    return e.GetCode();
  }
  return 0;
}

TEST(JsonMessage, ResponseToAMinimalCall) {
  JsonMessage request;
  request.ParseCall(R"({"library":"JVOFerrowHost","function":{"name":"GetNativeHostVersion"}})");
  EXPECT_TRUE(request.GetParamTypes().empty());
  EXPECT_TRUE(request.GetOutParams().empty());
  JsonMessage response;
  response.ResponseTemplate(request);
  const std::string dump = response.Dump();
  // Fixes what the response holds for members the request left out: null for both parameter lists,
  // an empty return type, 0 as the return value and an empty array of output values.
  EXPECT_EQ(dump,
            R"({"function":{"inParams":null,"name":"GetNativeHostVersion","outParams":null,)"
            R"("outParamsVal":[],"return":"","returnVal":0},"library":"JVOFerrowHost",)"
            R"("type":"response"})");
  EXPECT_EQ(PythonCanonical(dump), dump);  // byte order of names, compact, no final line feed
  EXPECT_EQ(response.GetLibrary(), "JVOFerrowHost");
  EXPECT_EQ(response.GetFunctionName(), "GetNativeHostVersion");
  EXPECT_TRUE(response.GetParamValues().isNull());
}

TEST(JsonMessage, ResponseCopiesTheRequest) {
  JsonMessage request;
  request.ParseCall(R"({"library":"lib \u010D","function":{"name":"f","return":"int",)"
                    R"("inParams":["char[#2]","int*",5,true],"inParamsVal":[null,10],)"
                    R"("outParams":["#1 char[#2] string","#2 int* int"]},"extra":1})");
  EXPECT_EQ(request.GetLibrary(), "lib \xC4\x8D");
  EXPECT_EQ(request.GetReturnType(), "int");
  // The getter gives the types 5 and true as text, yet the response below must still carry them as
  // a number and a boolean.
  EXPECT_EQ(request.GetParamTypes(),
            (std::vector<std::string>{"char[#2]", "int*", "5", "true"}));
  // Two values for four types are accepted here and not filled up.
  EXPECT_EQ(request.GetParamValues().size(), 2u);
  EXPECT_EQ(request.GetOutParams(),
            (std::vector<std::string>{"#1 char[#2] string", "#2 int* int"}));
  JsonMessage response;
  response.ResponseTemplate(request);
  const std::string dump = response.Dump();
  // The expected text lists its members in another order, so both sides are made canonical first.
  // It has neither "extra" nor inParamsVal, which must not reach the response.
  EXPECT_EQ(PythonCanonical(dump), PythonCanonical(
      R"({"type":"response","library":"lib \u010d","function":{"name":"f","return":"int",)"
      R"("inParams":["char[#2]","int*",5,true],"outParams":["#1 char[#2] string","#2 int* int"],)"
      R"("returnVal":0,"outParamsVal":[]}})"));
  EXPECT_EQ(response.GetParamTypes(), request.GetParamTypes());
  EXPECT_TRUE(response.GetParamValues().isNull());
}

TEST(JsonMessage, Envelopes) {
  struct Case {
    std::string text;
    std::string id, type;
    int number, length;
    std::string content;
  } cases[] = {
      {R"({"id":7,"type":"call","content":"e30="})", "7", "call", 0, 0, "e30="},
      {R"({"id":"7","content":"x"})", "7", "call", 0, 0, "x"},
      {R"({"type":"confirm","id":3,"number":2,"length":5})", "3", "confirm", 2, 5, ""},
      {R"({"type":"directive","content":{"extensionID":"abc", "n" : [1, 2]}})", "", "directive",
       0, 0, "{\"extensionID\":\"abc\",\"n\":[1,2]}\n"},
      {R"({"id":"a b","content":5,"other":{}})", "a b", "call", 0, 0, "5\n"},
  };
  for (const auto& c : cases) {
    JsonMessage m;
    // Parse returns string content as it stands; other content comes back as compact JSON with a
    // line feed, so 5 gives "5\n". A missing type reads as "call", and missing numbers as 0.
    EXPECT_EQ(m.Parse(c.text), c.content) << c.text;
    EXPECT_EQ(m.GetId(), c.id);
    EXPECT_EQ(m.GetType(), c.type);
    EXPECT_EQ(m.GetNumber(), c.number);
    EXPECT_EQ(m.GetLength(), c.length);
  }
}

TEST(JsonMessage, BadDocuments) {
  struct Case {
    void (*action)();
    int code;
  } cases[] = {
      {[] { JsonMessage().Parse("{not json"); }, HOST_JSON_PARSE_FAILED},
      {[] { JsonMessage().Parse(""); }, HOST_JSON_PARSE_FAILED},
      {[] { JsonMessage().ParseCall("{\"library\":"); }, HOST_JSON_PARSE_FAILED},
      // Members of the wrong kind are the JSON library's errors (the host's HOST_UNKNOWN_ERROR).
      {[] { JsonMessage().ParseCall(R"({"function":"f"})"); }, -2},
      {[] { JsonMessage().ParseCall(R"({"library":{"a":1}})"); }, -2},
      {[] { JsonMessage().Parse(R"({"number":"3"})"); }, -2},
      {[] { JsonMessage().ParseCall("[1]"); }, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.action), c.code);
  // The message tells which step refused the text: "PreParse" for the envelope in Parse, "Parse"
  // for the description in ParseCall.
  try {
    JsonMessage().Parse("{");
  } catch (const HostException& e) {
    EXPECT_EQ(e.GetMessage(), "PreParse: unable to preparse document from string");
  }
  try {
    JsonMessage().ParseCall("{");
  } catch (const HostException& e) {
    EXPECT_EQ(e.GetMessage(), "Parse: unable to parse document from string");
  }
}

// A document of more values than a message holds is refused before it is parsed; what lies
// inside strings does not count.
TEST(JsonMessage, DocumentsOfTooManyValues) {
  const size_t limit = JsonMessage::kMaxValues;
  // An object and an array of n elements: n + 2 values.
  auto array = [](size_t n) {
    // Every second comma becomes a zero: n = 3 starts as five commas and ends as [0,0,0]. n must
    // be at least 1, as 2 * n - 1 would wrap for 0.
    std::string zeros(2 * n - 1, ',');
    for (size_t i = 0; i < zeros.size(); i += 2) zeros[i] = '0';
    return "[" + zeros + "]";
  };
  const std::string commas(2 * limit, ',');
  const struct Case {
    std::string name, text;
    bool refused;
  } cases[] = {
      {"at the limit", R"({"x":)" + array(limit - 2) + "}", false},
      {"one above", R"({"x":)" + array(limit - 1) + "}", true},
      {"commas in a text", R"({"content":")" + commas + R"("})", false},
      {"after an escaped quote", R"({"content":"\")" + commas + R"("})", false},
      {"after an escaped backslash", R"({"a":"x\\","content":)" + array(limit) + "}", true},
      // The reader skips comments: a quote in one opens no text.
      {"between quotes in comments", R"({"x":/*"*/)" + array(limit) + R"(/*"*/})", true},
      {"between quotes in line comments", "{\"x\"://\"\n" + array(limit) + "//\"\n}", true},
      {"commas in a comment", "{\"x\":1/*" + commas + "*/}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonMessage envelope;
    // Stays empty unless Parse throws, which is how the check after the handler tells acceptance
    // from refusal.
    std::string message;
    try {
      envelope.Parse(c.text);
    } catch (const HostException& e) {
      EXPECT_EQ(e.GetCode(), HOST_JSON_PARSE_FAILED);
      message = e.GetMessage();
    }
    EXPECT_EQ(message.empty(), !c.refused) << message;
    if (c.refused) {
      EXPECT_EQ(message, "PreParse: the document holds more than 1048576 values");
      // A call description the same (a large one is parsed in HarnessTest).
      EXPECT_EQ(CodeOf(c.text, [](const std::string& t) { JsonMessage().ParseCall(t); }), HOST_JSON_PARSE_FAILED);
    }
  }
}

TEST(JsonMessage, ResetEmptiesEverything) {
  JsonMessage m;
  m.ParseCall(R"({"library":"l","function":{"name":"f","inParams":["int"],"inParamsVal":[1]}})");
  m.Reset();
  EXPECT_EQ(m.GetLibrary(), "");
  EXPECT_TRUE(m.GetParamTypes().empty());
  EXPECT_TRUE(m.GetParamValues().isNull());
  // After Reset the document is a null value, not an empty object.
  EXPECT_EQ(m.Dump(), "null");
}

// Dump writes exactly what jsoncpp's compact StreamWriterBuilder writes.
TEST(JsonMessage, CompactEqualsJsoncppsWriter) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const char* documents[] = {
      R"({"b":[1,-2,3.5,1e300,-0.0,18446744073709551615,-9223372036854775808],"a":{"z":null,"y":true}})",
      R"(["plain text", "quote \" backslash \\ slash / tab \t nl \n", "\u0001\u001f\u007f",
          "\u010d\u00e9\ud83d\ude00", "nul \u0000 inside", "", {}, [], [[]], [{}], {"":""}])",
      R"({"k\u010d\n":"v","\"":1})",
      R"("just a string")",
      R"(0.1)",
      R"(null)",
  };
  for (const char* text : documents) {
    Json::Value value;
    std::string errors;
    // The reader has its default settings because ParseJson, with strictRoot, would refuse the
    // last three documents.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text, text + std::strlen(text), &value, &errors)) << text;
    EXPECT_EQ(JsonMessage::Compact(value), Json::writeString(builder, value)) << text;
  }
  // 0xC3 lacks its continuation byte and 0xFF never occurs in UTF-8. The value is built directly,
  // so only the writers have to deal with the bytes, and they must agree.
  Json::Value invalid(std::string("bad \xC3\x28 utf-8 \xFF"));
  EXPECT_EQ(JsonMessage::Compact(invalid), Json::writeString(builder, invalid));
  // Every byte that needs an escape, at every place of a text read 64 bytes at a time (two
  // blocks and a tail).
  for (int c : {0x00, 0x01, 0x1f, 0x20, 0x22, 0x5c, 0x7e, 0x7f, 0x80, 0xc4, 0xff}) {
    // 130 is 64 + 64 + 2, so positions 63 and 64 lie on either side of a block border and 128 and
    // 129 fall in the tail.
    for (size_t at = 0; at < 130; ++at) {
      std::string text(130, 'a');
      text[at] = static_cast<char>(c);
      const Json::Value value(text);
      EXPECT_EQ(JsonMessage::Compact(value), Json::writeString(builder, value)) << c << " " << at;
    }
  }
}

// A text borrowed from the memory that holds it is written as if it were in the document, and
// the pieces of the dump hold the same bytes as the dump, in any range.
TEST(JsonMessage, BorrowedTextsAndPieces) {
  // One long text without anything to escape, and one short text that cannot be written byte for
  // byte.
  for (const std::string& text : {std::string(100000, 'x'), std::string("quote \" \xC4\x8D\n")}) {
    auto memory = std::make_shared<std::string>(text);
    JsonMessage m;
    m.GetDocument()["a"] = "before";
    m.GetDocument()["b"].append(1);
    m.GetDocument()["b"].append(Json::Value());
    m.GetDocument()["c"] = "after";
    // The borrowed text takes the place of the null at b[1]. The shared pointer goes along with
    // the raw address, so the message is also given the owner of those bytes.
    m.BorrowText(m.GetDocument()["b"][1], memory->data(), memory->size(), memory);
    Json::Value same = m.GetDocument();
    // Puts the real text into the copy, giving the ordinary document that the dump with the
    // borrowed text must match.
    same["b"][1] = text;
    const std::string dump = m.Dump();
    EXPECT_EQ(dump, JsonMessage::Compact(same));
    const JsonMessage::Pieces pieces = m.DumpPieces();
    EXPECT_EQ(PiecesBase64(m), host_test::Base64(dump));
    ASSERT_EQ(pieces.Size(), dump.size());
    // The dump opens with {"a":"before","b":[1, and the comma at offset 20, so seven bytes from
    // there cross the opening quote into the borrowed text. The last nine bytes, :"after"}, lie
    // wholly behind it.
    for (size_t offset : {size_t(0), size_t(5), size_t(20), dump.size() - 9}) {
      for (size_t length : {size_t(1), size_t(7), size_t(50000), dump.size()}) {
        std::string got;
        // The length is clamped because offset and length together may pass the end; substr below
        // clamps by itself. The callback appends, so the range may arrive in several parts.
        pieces.Visit(offset, std::min(length, dump.size() - offset),
                     [&](const char* data, size_t n) { got.append(data, n); });
        EXPECT_EQ(got, dump.substr(offset, length)) << offset << " " << length;
      }
    }
  }
}

// The reply's Base64 made from the pieces equals Base64 of the dump, whatever their lengths.
TEST(JsonMessage, PiecesBase64EqualsBase64OfDump) {
  // From 0 to 5 the document grows by one byte each time, so each remainder modulo 3, and with it
  // each kind of padding, occurs twice. 49152 is divisible by 3 and is tried with its neighbours
  // on both sides.
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 49151u, 49152u, 49153u, 200001u}) {
    JsonMessage m;
    m.GetDocument()["a"] = std::string(length, 'x');
    m.GetDocument()["b"].append("\xC4\x8D\n");
    m.GetDocument()["c"] = static_cast<int>(length);
    EXPECT_EQ(PiecesBase64(m), host_test::Base64(m.Dump())) << length;
  }
}

}  // namespace

}  // namespace json_message_test
