// Test helpers for the host: frames, Base64 through OpenSSL, running the host program.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace host_test {

// A frame: 4-byte native length and the text.
std::string Frame(const std::string& text);
// The frames of a host's output; "rest" receives bytes that do not form a whole frame.
std::vector<std::string> SplitFrames(const std::string& output, std::string* rest = nullptr);
// Base64 by OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock.
std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);
Json::Value ParseJson(const std::string& text);  // null when it is not JSON
std::string Compact(const Json::Value& value);

// A "call" frame whose content is the Base64 of the description.
std::string CallFrame(const Json::Value& id, const Json::Value& description);
std::string ConfirmFrame(const Json::Value& id, int number, int length);
std::string DirectiveFrame(const Json::Value& content);

struct HostRun {
  int exitCode = -1;
  std::vector<Json::Value> frames;  // each frame parsed (null for a frame that is not JSON)
  std::vector<std::string> texts;   // each frame's text
  std::string rest;                 // trailing bytes that are no whole frame
  std::string log;                  // the host's log.txt (and its standard error)
};

// The host's log under a state home ($XDG_STATE_HOME).
std::string HostLogFile(const std::string& stateHome);

// Runs a host program in a fresh working folder with input on standard input; its data and
// state homes are folders of the run unless env names XDG_DATA_HOME and XDG_STATE_HOME.
HostRun RunHost(const std::string& program, const std::string& input,
                const std::vector<std::string>& arguments = {},
                const std::map<std::string, std::string>& env = {});

// The response documents that the response chunks of a run carry, by id text.
std::map<std::string, Json::Value> Replies(const HostRun& run);

// A preload file for the harness: one library per entry.
struct Library {
  std::string name, path;
  int ok = 0, moreData = 2;
  std::string uninit, free;
};
std::string WritePreload(const std::string& folder, const std::vector<Library>& libraries);

// A call description.
Json::Value Call(const std::string& library, const std::string& function,
                 const std::string& returnType, const std::vector<std::string>& inParams = {},
                 const Json::Value& inParamsVal = Json::Value(),
                 const std::vector<std::string>& outParams = {});

// The calls that start the signing library and the card in a session: LoadLibrary of "Penwick"
// from its signed configuration (with PnwFinalizeLibrary as its uninitialisation call and
// PnwFreeBuffer as its free function), PnwInitializeLibrary with the library's folder in the
// store, PnwInitializePkcs11.
std::vector<Json::Value> CardStartCalls(const std::string& configUrl, const std::string& folder);

}  // namespace host_test

#ifdef JVO_SIGN_LIBRARY
#include "jvo/Locations.h"
#include "jvo_testkit/HostPackage.h"
#include "jvo_testkit/TestCard.h"

namespace host_test {

// The card for sessions that start it: the settings file (under the root the test kit set)
// names SoftHSM2's own module.
inline void NameSoftHsmInTheSettings() {
  const std::string settings = jvo::locations::SettingsFile();
  jvo_testkit::RunOk({"mkdir", "-p", settings.substr(0, settings.rfind('/'))});
  jvo_testkit::WriteFile(settings, "[PKCS11]\npath=" + jvo_testkit::TestCard::SoftHsmModule() + "\n");
}

// The signing library and the dialogs framework as the package "Penwick" for a caller.
inline jvo_testkit::HostLibraryPackage SigningLibraryPackage(const std::string& caller) {
  jvo_testkit::HostLibraryPackage package;
  package.name = "Penwick";
  package.library = JVO_SIGN_LIBRARY;
  package.mainFile = "libjvopenwick.so";
  package.moreFiles = {JVO_DIALOGS_FRAMEWORK};
  package.allowed = {caller};
  return package;
}

}  // namespace host_test
#endif
