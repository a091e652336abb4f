// The PIN-dialog library stand-in for tests (never installed): the exports of the real library,
// answering from a file that the test writes (jvo_testkit::PinDialog).
//
// The file that JVO_TESTPIN_CONF names is re-read at every call:
//   log = <path>          every call is appended to this file, one line each
//   answer = pin <hex>    a PIN (hexadecimal bytes)
//   answer = cancel       the user cancels (the dialog answers 1)
//   answer = status <n>   the dialog answers n without a PIN (the real library passes the card
//                         manager's exit status: 255 when the holder cancels)
//   pins = <hex> <hex>    answers PIN changes and unblocks (kinds 2 and 3 for the user) with
//                         the current PIN or PUK and the new PIN; "pins = cancel" cancels them;
//                         without the line they are refused
// The n-th user login takes the n-th answer, counted by the login lines already in the log; the
// last answer repeats, and without answers the dialog cancels.
//
// Like the real library it keeps the PINs it handed out until its next call; the callers wipe
// them once the card has them, which JVO_TestPinDialog_PinBytesLeft() tells.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jvo_testkit/AppendLine.h"
#include "jvo/PinDialogLibrary.h"

#define JVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The PINs returned last; wiped at the next call and when the library is unloaded.
unsigned char g_pin[256];
unsigned char g_newPin[256];
unsigned long g_pinLength = 0;
unsigned long g_newPinLength = 0;

struct Config {
  std::string log;
  std::vector<std::string> answers;
  std::string pins;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

Config ReadConfig() {
  Config config;
  const char* path = std::getenv("JVO_TESTPIN_CONF");
  if (!path) return config;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "log") config.log = value;
    if (key == "answer") config.answers.push_back(value);
    if (key == "pins") config.pins = value;
  }
  return config;
}

void Record(const Config& config, const std::string& line) {
  if (config.log.empty()) return;
  jvo_testkit::AppendLine(config.log, line);
}

// The number of user logins answered so far.
size_t LoginsAnswered(const Config& config) {
  std::ifstream in(config.log);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
    if (line.compare(0, 24, "PINDialogP kind=1 who=1 ") == 0) ++n;
  return n;
}

// Decodes hex into a buffer; false for bad hex or a PIN that does not fit.
bool DecodePin(const std::string& hex, unsigned long* length, unsigned char* out = g_pin) {
  if (hex.size() % 2 != 0 || hex.size() / 2 > sizeof(g_pin)) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char byte[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(byte, &end, 16);
    if (*end != 0) return false;
    out[i / 2] = static_cast<unsigned char>(v);
  }
  *length = hex.size() / 2;
  return true;
}

__attribute__((destructor)) void WipeAtUnload() {
  OPENSSL_cleanse(g_pin, sizeof(g_pin));
  OPENSSL_cleanse(g_newPin, sizeof(g_newPin));
}

// A PIN change or unblock answered from the "pins" line.
int AnswerPair(const Config& config, const std::string& call, unsigned char** pin,
               unsigned long* pinLength, unsigned char** newPin, unsigned long* newPinLength) {
  const size_t blank = config.pins.find(' ');
  unsigned long length = 0, newLength = 0;
  if (config.pins == "cancel" || blank == std::string::npos || !pin || !pinLength || !newPin ||
      !newPinLength || !DecodePin(config.pins.substr(0, blank), &length, g_pin) ||
      !DecodePin(Trim(config.pins.substr(blank + 1)), &newLength, g_newPin)) {
    Record(config, call + " cancel");
    return 1;
  }
  *pin = g_pin;
  *pinLength = g_pinLength = length;
  *newPin = g_newPin;
  *newPinLength = g_newPinLength = newLength;
  Record(config, call + " pins");
  return 0;
}

}  // namespace

JVO_EXPORT int PINDialogP(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                          unsigned char** newPin, unsigned long* newPinLength) {
  OPENSSL_cleanse(g_pin, sizeof(g_pin));
  OPENSSL_cleanse(g_newPin, sizeof(g_newPin));
  g_pinLength = g_newPinLength = 0;
  Config config = ReadConfig();
  std::string call = "PINDialogP kind=" + std::to_string(kind) + " who=" + std::to_string(who);
  if ((kind == 2 || kind == 3) && who == JVO_PIN_WHO_USER && !config.pins.empty())
    return AnswerPair(config, call, pin, pinLength, newPin, newPinLength);
  // Like the real library: only the user's login is asked for.
  if (kind != JVO_PIN_KIND_LOGIN || who != JVO_PIN_WHO_USER || !pin || !pinLength) {
    Record(config, call + " refused");
    return 1;
  }
  std::string answer = "cancel";
  if (!config.answers.empty()) {
    size_t n = LoginsAnswered(config);
    answer = config.answers[n < config.answers.size() ? n : config.answers.size() - 1];
  }
  unsigned long length = 0;
  if (answer.compare(0, 4, "pin ") == 0 && DecodePin(Trim(answer.substr(4)), &length)) {
    *pin = g_pin;
    *pinLength = g_pinLength = length;
    Record(config, call + " pin");
    return 0;
  }
  if (answer.compare(0, 7, "status ") == 0) {
    Record(config, call + " cancel");
    return std::atoi(answer.c_str() + 7);
  }
  Record(config, call + " cancel");
  return 1;
}

JVO_EXPORT void PINPadDialogP(int kind, int who, int phase) {
  Record(ReadConfig(), "PINPadDialogP kind=" + std::to_string(kind) + " who=" + std::to_string(who) +
                           " phase=" + std::to_string(phase));
}

// How many bytes of the PINs handed out last are not zero (for tests: the callers wipe them).
JVO_EXPORT unsigned long JVO_TestPinDialog_PinBytesLeft() {
  unsigned long left = 0;
  for (unsigned long i = 0; i < g_pinLength; ++i) left += g_pin[i] != 0;
  for (unsigned long i = 0; i < g_newPinLength; ++i) left += g_newPin[i] != 0;
  return left;
}

JVO_EXPORT bool EnginePINCb(void** out) {
  static JVO_PINDialogTable table;
  table.dialog = PINDialogP;
  table.pinPad = PINPadDialogP;
  *out = &table;
  return true;
}
