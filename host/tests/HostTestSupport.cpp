#include "HostTestSupport.h"

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace host_test {

// Builds the messages that tests feed to the host program, runs that program and takes its output
// apart again. A call description passes through Compact, Base64 and an envelope into Frame;
// RunHost sends the joined frames to standard input and parses what SplitFrames finds in the
// output, and Replies puts response chunks back together. The length prefix uses the machine's own
// byte order on both sides: on a little-endian machine "{}" becomes the bytes 2, 0, 0, 0 and the
// two braces. The helpers keep no state between calls.
std::string Frame(const std::string& text) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof(length));
  return frame + text;
}

std::vector<std::string> SplitFrames(const std::string& output, std::string* rest) {
  std::vector<std::string> frames;
  size_t pos = 0;
  // pos never passes the end, so the unsigned subtraction cannot wrap. Nine bytes holding a frame
  // of two leave pos at 6, and the last three go to rest.
  while (output.size() - pos >= 4) {
    uint32_t length = 0;
    std::memcpy(&length, output.data() + pos, 4);
    // A frame cut short stops the loop before pos moves, so rest begins with that frame's length
    // prefix.
    if (output.size() - pos - 4 < length) break;
    frames.push_back(output.substr(pos + 4, length));
    pos += 4 + length;
  }
  if (rest) *rest = output.substr(pos);
  return frames;
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL that
  // its result does not count. Four bytes need 4 * 2 + 1 = 9 places, and the resize to 8 drops the
  // NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Unbase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // The marker is not JSON, so ParseJson turns it into null when Replies decodes a bad text.
  if (n < 0) return "<not base64>";
  size_t padding = 0;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "e30=" gives n = 3, and one "=" cuts
  // that to the two bytes of "{}".
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  // With strictRoot a bare value such as 5 fails and comes back as null; failIfExtra does the same
  // for text after the document.
  builder["strictRoot"] = true;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string CallFrame(const Json::Value& id, const Json::Value& description) {
  Json::Value envelope(Json::objectValue);
  // A null id leaves the member out, while an empty string is still written. ConfirmFrame differs:
  // it writes a null id as null.
  if (!id.isNull()) envelope["id"] = id;
  envelope["type"] = "call";
  envelope["content"] = Base64(Compact(description));
  return Frame(Compact(envelope));
}

std::string ConfirmFrame(const Json::Value& id, int number, int length) {
  Json::Value envelope(Json::objectValue);
  envelope["id"] = id;
  envelope["type"] = "confirm";
  envelope["number"] = number;
  envelope["length"] = length;
  return Frame(Compact(envelope));
}

std::string DirectiveFrame(const Json::Value& content) {
  Json::Value envelope(Json::objectValue);
  envelope["type"] = "directive";
  // The content is nested as plain JSON, not as Base64 text as in CallFrame.
  envelope["content"] = content;
  return Frame(Compact(envelope));
}

std::string HostLogFile(const std::string& stateHome) { return stateHome + "/jvo/JVOFerrow/log.txt"; }

HostRun RunHost(const std::string& program, const std::string& input,
                const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& env) {
  jvo_testkit::TempDir work("jvo-host-run");
  jvo_testkit::CommandOptions options;
  options.input = input;
  options.workDir = work.path();
  // The host keeps its store and its log per user: in the run's folder unless the caller
  // names the folders.
  options.env = {{"XDG_DATA_HOME", work / "data"}, {"XDG_STATE_HOME", work / "state"}};
  // The caller's entries replace the default folders, but LANG is set afterwards and cannot be
  // replaced.
  for (const auto& item : env) options.env[item.first] = item.second;
  options.env["LANG"] = "C.UTF-8";
  options.timeoutSeconds = 60;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  jvo_testkit::CommandResult result = jvo_testkit::RunCommand(argv, options);
  HostRun run;
  run.exitCode = result.exitCode;
  run.texts = SplitFrames(result.out, &run.rest);
  // One entry is added for each text, null included, so frames[i] and texts[i] belong together.
  for (const std::string& text : run.texts) run.frames.push_back(ParseJson(text));
  // Taken from the merged environment, so the log is also found when the caller named the state
  // home.
  const std::string log = HostLogFile(options.env["XDG_STATE_HOME"]);
  if (jvo_testkit::FileExists(log)) run.log = jvo_testkit::ReadFile(log);
  if (!result.err.empty()) run.log += "\n[stderr]\n" + result.err;
  return run;
}

std::map<std::string, Json::Value> Replies(const HostRun& run) {
  std::map<std::string, std::map<int, std::string>> pieces;
  for (const Json::Value& frame : run.frames) {
    // The object test must come first: jsoncpp throws when a member is looked up in an array or a
    // string.
    if (!frame.isObject() || frame["type"].asString() != "response") continue;
    // The inner map orders chunks by number and keeps one of each, so a chunk sent twice counts
    // once. Ids are compared as text: 7 and "7" share an entry.
    pieces[frame["id"].asString()][frame["number"].asInt()] = frame["content"].asString();
  }
  std::map<std::string, Json::Value> replies;
  for (const auto& item : pieces) {
    std::string text;
    for (const auto& piece : item.second) text += piece.second;
    replies[item.first] = ParseJson(Unbase64(text));
  }
  return replies;
}

std::string WritePreload(const std::string& folder, const std::vector<Library>& libraries) {
  Json::Value list(Json::arrayValue);
  for (const Library& lib : libraries) {
    Json::Value entry;
    entry["name"] = lib.name;
    entry["path"] = lib.path;
    entry["ok"] = lib.ok;
    entry["moreData"] = lib.moreData;
    entry["uninit"] = lib.uninit;
    entry["free"] = lib.free;
    list.append(entry);
  }
  const std::string path = folder + "/preload.json";
  jvo_testkit::WriteFile(path, Compact(list));
  return path;
}

Json::Value Call(const std::string& library, const std::string& function,
                 const std::string& returnType, const std::vector<std::string>& inParams,
                 const Json::Value& inParamsVal, const std::vector<std::string>& outParams) {
  Json::Value call(Json::objectValue);
  call["library"] = library;
  call["function"]["name"] = function;
  if (!returnType.empty()) call["function"]["return"] = returnType;
  // Values are written only along with types; inParamsVal without inParams is dropped.
  if (!inParams.empty()) {
    for (const std::string& p : inParams) call["function"]["inParams"].append(p);
    call["function"]["inParamsVal"] = inParamsVal;
  }
  for (const std::string& p : outParams) call["function"]["outParams"].append(p);
  return call;
}

std::vector<Json::Value> CardStartCalls(const std::string& configUrl, const std::string& folder) {
  Json::Value load(Json::arrayValue), home(Json::arrayValue);
  // The six values match LoadLibrary's six parameter types below, in order. The uninitialisation
  // call travels as JSON text inside a string, not as a nested object.
  for (const Json::Value& v : {Json::Value("Penwick"), Json::Value(configUrl), Json::Value(), Json::Value(1),
                               Json::Value(Compact(Call("Penwick", "PnwFinalizeLibrary", "int"))),
                               Json::Value("PnwFreeBuffer")})
    load.append(v);
  home.append(folder);
  return {Call("JVOFerrowHost", "LoadLibrary", "int", {"char[]", "char[]", "char[#4]", "int*", "char[]", "char[]"},
               load, {"#3 char[#4] string"}),
          Call("Penwick", "PnwInitializeLibrary", "int", {"wchar_t[]"}, home),
          Call("Penwick", "PnwInitializePkcs11", "int")};
}

}  // namespace host_test
