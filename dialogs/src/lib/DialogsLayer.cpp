// The dialogs library (newer generation): the JVODialogs layer behind the JGD_ functions, over
// JVOGUIDialogsApp.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "DialogLibrary.h"
#include "jvo/dialogs/AppStrings.h"
#include "jvo/dialogs/DialogsLayer.h"
#include "jvo/dialogs/ProtocolText.h"
#include "jvo/host/UtilVariants.h"

namespace JVODialogs {

namespace {

// Results of the library's own.
constexpr int kBadArgument = 1;
constexpr int kNoDialog = 3;
constexpr int kNoCertificate = 4;
constexpr int kFailure = 7;
constexpr int kNoAppPath = 9;
constexpr int kBufferTooSmall = 11;

DialogLibrary& Library() {
  // Freed when the library is unloaded (callers open and close it with dlopen).
  static DialogLibrary library(Generation::Newer);
  return library;
}

// Runs a dialog function: no exception leaves it; one is logged and gives 7.
template <class Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Library().Log(FormatText("Exception occured:\n%@", {e.what()}));
  } catch (...) {
    Library().Log("Exception occured:\nunknown");
  }
  return kFailure;
}

// Step 1 of the dialogs that send a language: an unset language becomes the system's.
std::string Lang() {
  if (!languageIsSet()) SetCurrentOSLanguage();
  return std::to_string(Library().language);
}

// Clears the text back to zero bytes wherever it lived.
void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

// Texts wiped when the scope ends, also through an exception.
struct WipedTexts {
  std::vector<std::string*> texts;
  ~WipedTexts() {
    for (std::string* text : texts) Wipe(*text);
  }
};

// The elements of a reply, wiped when they go (a reply may carry a password).
struct WipedElements {
  std::vector<std::string> e;
  explicit WipedElements(const std::string& line) : e(SplitElements(line)) {}
  ~WipedElements() {
    for (std::string& element : e) Wipe(element);
  }
};

// The reply as the library takes it, and what of it the call may use.
struct Reply {
  int status = 0;   // the mapped (or raw) exit status
  int check = 0;    // the reply check: 0 when the reply begins with the window name
  int log = kFailure;  // the log of the reply: 0 when it carried one
  std::string line;

  ~Reply() { Wipe(line); }
  // The result before the outputs are read: the status, the reply check, a missing log.
  int Result(bool withOutputs) const {
    if (status) return status;
    if (check) return check;
    if (withOutputs && log) return kFailure;
    return 0;
  }
};

// GetStdoutResponse: the output must begin with the window name.
int CheckReply(const char* window, const std::string& output, std::string& line) {
  if (output.empty()) return kFailure;
  if (output.compare(0, std::strlen(window), window) != 0) {
    Library().Log(FormatText("Chybná odpověď od %@ okna.\n", {window}));
    return kFailure;
  }
  line = output;
  return 0;
}

// ProcessLogFromGUI: the element after the first "-log" is the program's log.
int TakeLog(const std::string& line) {
  WipedElements elements(line);
  const std::vector<std::string>& e = elements.e;
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i] != "-log") continue;
    if (i + 1 >= e.size()) throw std::out_of_range("the reply ends with -log");
    if (e[i + 1].empty()) {
      Library().Log("log z GUI aplikace je prazdný");
    } else {
      Library().Log(FormatText("log z GUI aplikace: %@ \n", {Util::Base64Decode(e[i + 1])}));
    }
    return 0;
  }
  Library().Log("Odpověď z GUI neobsahovala log.\n");
  return kFailure;
}

// Runs a dialog to its end and takes its reply apart; false when the program cannot be started.
// rawStatus: the status is passed on without the mapping. keepLine: the reply is added to the
// library's log before the program's log.
bool RunDialog(const char* window, const std::vector<std::string>& args, Reply& reply,
               bool rawStatus = false, bool logLine = false,
               const std::vector<std::pair<std::string, std::string>>& stdinValues = {}) {
  DialogLibrary& lib = Library();
  DialogLibrary::Result r;
  if (!lib.Run(window, args, r, stdinValues)) return false;
  reply.status = rawStatus ? r.status : lib.MapStatus(r.status);
  reply.check = CheckReply(window, r.output, reply.line);
  Wipe(r.output);
  if (reply.check == 0) {
    if (logLine) lib.Log(reply.line);
    reply.log = TakeLog(reply.line);
  }
  return true;
}

// A decoded path or password into the caller's buffer: only when it fits with its zero byte.
bool CopyOut(const std::string& text, char* buffer, unsigned size) {
  if (text.size() >= size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// The certificate checks of the two certificate dialogs.
int CheckCertificates(const JGD_Certificate* certs, unsigned count, const unsigned* selected) {
  if (!certs || count == 0 || !selected) return kBadArgument;
  if (*selected >= count) return kBadArgument;
  if (!DialogLibrary::RecordsComplete(certs, count)) return kBadArgument;
  return 0;
}

// The index element of a certificate reply: below count, else logged.
bool ReadIndex(const std::string& element, unsigned count, unsigned& index) {
  const unsigned value = static_cast<unsigned>(LeadingInt(element));
  if (value >= count) {
    Library().Log("Index vybraného certifikátu neodpovídá povolenému obsahu\n");
    return false;
  }
  index = value;
  return true;
}

// The running re-insertion prompt, or null when none was started or it has ended.
AppLauncher* Prompt() {
  AppLauncher* launcher = Library().launcher();
  return launcher && launcher->Running() ? launcher : nullptr;
}

}  // namespace

void SetLanguage(int language) { Library().language = static_cast<unsigned>(language); }
void SetAppPath(const char* path) { Library().setAppPath(path); }
void SetScrivoVersion(const char* version) { Library().setVersion(version); }

const char* GetLogBuffer() {
  return Library().logged() ? Library().log().c_str() : nullptr;
}

void SetCurrentOSLanguage() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  std::string id = locale ? locale : "";
  id = Util::ToUpper(id.substr(0, id.find('_')));
  Library().language = id == "CS" ? 0 : id == "SK" ? 1 : 2;
}

bool languageIsSet() { return Library().language <= 2; }

std::vector<std::string> getFileTypesFromString(const char* filter) {
  if (!filter) return {};
  return getFileTypesFromString(std::string(filter));
}

int Dialog::displayMessage(const char* message, const char* info, int icon) {
  if (!message || static_cast<unsigned>(icon) > 2) return kBadArgument;
  return Guarded([&]() {
    if (!Library().hasAppPath()) return kNoAppPath;
    std::vector<std::string> args = {"-message", message};
    if (info && *info) args.insert(args.end(), {"-info", info});
    args.insert(args.end(), {"-icon", std::to_string(icon)});
    Reply reply;
    if (!RunDialog(Window::MessageBox, args, reply)) return kFailure;
    return reply.Result(false);
  });
}

int Dialog::displayConfirmDialog(const char* message, const char* info, int button,
                                 bool* result) {
  return Guarded([&]() {
    std::string lang = Lang();
    if (!Library().hasAppPath()) return kNoAppPath;
    if (!message || static_cast<unsigned>(button) > 1 || !result) return kBadArgument;
    std::vector<std::string> args = {"-lang", lang, "-message", message};
    if (info && *info) args.insert(args.end(), {"-info", info});
    args.insert(args.end(), {"-button", std::to_string(button)});
    Reply reply;
    if (!RunDialog(Window::YesNoDialog, args, reply)) return kFailure;
    if (int rc = reply.Result(true)) return rc;
    if (reply.line.rfind("YesNoDialog yes", 0) == 0) {
      *result = true;
    } else if (reply.line.rfind("YesNoDialog no", 0) == 0) {
      *result = false;
    } else {
      Library().Log("Wrong YesNoDialog response!");
      return kFailure;
    }
    return 0;
  });
}

namespace {

int FilePanel(const char* window, const char* message, const char* fileName, char* path,
              unsigned size, const char* fileFilter) {
  return Guarded([&]() {
    std::string lang = Lang();
    if (!Library().hasAppPath()) return kNoAppPath;
    if (!path || size == 0) return kBadArgument;
    std::memset(path, 0, size - 1);
    std::vector<std::string> args = {"-lang", lang, "-message", Required(message, "message"),
                                     "-fileFilter", fileFilter ? fileFilter : ""};
    const bool save = std::strcmp(window, Window::FileSave) == 0;
    if (save) args.insert(args.end(), {"-filename", fileName ? fileName : ""});
    Reply reply;
    if (!RunDialog(window, args, reply, false, save)) return kFailure;
    if (int rc = reply.Result(true)) return rc;
    std::vector<std::string> e = SplitElements(reply.line);
    // The path's Base64 in single quotes: the decoder skips the quotes.
    std::string chosen = Certificate::b64StringToData(e.at(1));
    return CopyOut(chosen, path, size) ? 0 : kBufferTooSmall;
  });
}

}  // namespace

int Dialog::displayFileOpenDialog(const char* message, const char*, char* path, unsigned size,
                                  const char* fileFilter) {
  return FilePanel(Window::FileOpen, message, nullptr, path, size, fileFilter);
}

int Dialog::displayFileSaveDialog(const char* message, const char* fileName, char* path,
                                  unsigned size, const char* fileFilter) {
  return FilePanel(Window::FileSave, message, fileName, path, size, fileFilter);
}

int Dialog::displayCertificate(const unsigned char* der, unsigned len) {
  if (!der || len == 0) return kNoCertificate;
  return Guarded([&]() {
    if (!Library().hasAppPath()) return kNoAppPath;
    Reply reply;
    if (!RunDialog(Window::DisplayCert, {"-cert", Util::Base64Encode(der, len)}, reply))
      return kFailure;
    return reply.Result(false);
  });
}

int Dialog::displayReinsertCardDialog(const char* message) {
  return Guarded([&]() {
    std::string lang = Lang();
    if (!Library().hasAppPath()) return kNoAppPath;
    if (!message) return kBadArgument;
    return Library().Start(Window::ReinsertCard, {"-lang", lang, "-message", message})
               ? 0
               : kFailure;
  });
}

int Dialog::switchTextReinsertCardDialog(int insert) {
  return Guarded([&]() {
    AppLauncher* prompt = Prompt();
    if (!prompt) return kNoDialog;
    if (static_cast<unsigned>(insert) > 1) return kBadArgument;
    prompt->Write(insert ? kReinsertInsert : kReinsertRemove);
    return 0;
  });
}

int Dialog::closeReinsertCardDialog() {
  return Guarded([&]() {
    AppLauncher* prompt = Prompt();
    if (!prompt) return kNoDialog;
    prompt->Write(kReinsertClose);
    prompt->CloseInput();
    return Library().MapStatus(prompt->Wait());
  });
}

int Dialog::displaySelectCertificateDialog(const JGD_Certificate* certs, unsigned count,
                                           unsigned* selected) {
  return Guarded([&]() {
    std::string lang = Lang();
    if (!Library().hasAppPath()) return kNoAppPath;
    if (int rc = CheckCertificates(certs, count, selected)) return rc;
    std::string list;
    if (int rc = Library().EncodeCertificates(certs, count, list)) return rc;
    Reply reply;
    if (!RunDialog(Window::CertificateSelect,
                   {"-lang", lang, "-selectedCert", std::to_string(*selected), "-certs", list},
                   reply))
      return kFailure;
    if (int rc = reply.Result(true)) return rc;
    std::vector<std::string> e = SplitElements(reply.line);
    if (e.at(1) != "-selectedCert") {
      Library().Log("Neočekávaný formát odpovědi z okna SelectCertificate\n");
      return kFailure;
    }
    return ReadIndex(e.at(2), count, *selected) ? 0 : kFailure;
  });
}

int Dialog::displayConfirmSignatureDialog(const JGD_Certificate* certs, unsigned count,
                                          unsigned* selected, const char* data, const char* rtf,
                                          const char* hashAlg, const char* hashVal,
                                          bool* result) {
  return Guarded([&]() {
    DialogLibrary& lib = Library();
    std::string lang = Lang();
    if (!lib.hasAppPath()) return kNoAppPath;
    if (int rc = CheckCertificates(certs, count, selected)) return rc;
    // The confirmation flag is written through: a null one is refused like the others.
    if (!result) return kBadArgument;
    lib.Log("Input parameters checked");
    lib.Log("Creating certificates array");
    std::string list;
    if (int rc = lib.EncodeCertificates(certs, count, list)) return rc;
    // The text and its hash go through the program's standard input, not its command line.
    std::vector<std::pair<std::string, std::string>> hidden = {
        {"data", Certificate::dataToBase64String(Required(data, "data"))},
        {"hashVal", Required(hashVal, "hashVal")}};
    if (rtf) hidden.push_back({"rtf", Certificate::dataToBase64String(rtf)});
    std::vector<std::string> args = {"-lang", lang, "-version", lib.version(), "-hashAlg",
                                     Required(hashAlg, "hashAlg"), "-selectedCert",
                                     std::to_string(*selected), "-certs", list};
    Reply reply;
    // The confirmation passes the program's status on as it is.
    if (!RunDialog(Window::SignatureConfirm, args, reply, true, false, hidden)) return kFailure;
    if (int rc = reply.Result(true)) return rc;
    std::vector<std::string> e = SplitElements(reply.line);
    if (e.at(1) != "-result") {
      lib.Log("Neočekávaný formát odpovědi z okna ConfirmSignature\n");
      return kFailure;
    }
    *result = LeadingInt(e.at(2)) != 0;
    if (e.at(3) != "-selectedCert") {
      lib.Log("Neočekávaný formát odpovědi z okna ConfirmSignature\n");
      return kFailure;
    }
    return ReadIndex(e.at(4), count, *selected) ? 0 : kFailure;
  });
}

int Dialog::displaySelectPKCS12Dialog(char* path, unsigned pathSize, char* password,
                                      unsigned passwordSize) {
  return Guarded([&]() {
    std::string lang = Lang();
    if (!Library().hasAppPath()) return kNoAppPath;
    if (!path || pathSize == 0 || !password || passwordSize == 0) return kBadArgument;
    // The same buffer is the default file and the result.
    const std::string defaultFile(path, strnlen(path, pathSize));
    std::memset(path, 0, pathSize);
    OPENSSL_cleanse(password, passwordSize);
    Reply reply;
    if (!RunDialog(Window::SelectPKCS12, {"-lang", lang, "-filename", defaultFile}, reply))
      return kFailure;
    if (int rc = reply.Result(true)) return rc;
    WipedElements elements(reply.line);
    const std::vector<std::string>& e = elements.e;
    std::string chosenPath, secret;
    WipedTexts wiped{{&chosenPath, &secret}};
    chosenPath = Certificate::b64StringToData(e.at(1));
    secret = Certificate::b64StringToData(e.at(2));
    if (!CopyOut(chosenPath, path, pathSize)) return kBufferTooSmall;
    if (!CopyOut(secret, password, passwordSize)) return kBufferTooSmall;
    return 0;
  });
}

}  // namespace JVODialogs
