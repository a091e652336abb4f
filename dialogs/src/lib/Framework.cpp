// The signing-dialogs framework (older generation): the JVOGUI_ functions over PenwickGUIOSXApp.
#include "jvo/dialogs/PenwickGUIOSXInterface.h"

#include <syslog.h>

#include <exception>
#include <string>
#include <vector>

#include "DialogLibrary.h"
#include "jvo/dialogs/AppStrings.h"
#include "jvo/dialogs/ProtocolText.h"

using JVODialogs::DialogLibrary;
using JVODialogs::FormatText;
using JVODialogs::Required;

namespace {

// One object, built at the first call, carries the settings, the log and the current child from
// one exported call to the next. The generation given here selects this library's status codes.
DialogLibrary& Framework() {
  // Freed when the library is unloaded (callers open and close it with dlopen).
  static DialogLibrary framework(JVODialogs::Generation::Older);
  return framework;
}

// Runs a dialog function: no exception leaves it. A failure of ours (a text that was needed and
// not given, no memory) is logged and gives 5.
template <class Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // The message is passed as an argument of "%s", so a percent sign in it is not read as a
    // format.
    syslog(LOG_ERR, "Exception = %s", e.what());
    Framework().Log(FormatText("Exception occured:\n%@", {e.what()}));
  } catch (...) {
    syslog(LOG_ERR, "Exception = unknown");
    Framework().Log("Exception occured:\nunknown");
  }
  return JVOGUI_E_REPLY;
}

// Gives "0" until a language is set. JVOGUI_SetLanguage lets nothing above 2 through, so no range
// check is needed here.
std::string Lang() { return std::to_string(Framework().language); }

// The running prompt, or null when none was started or it has ended.
JVODialogs::AppLauncher* Prompt() {
  // All dialogs share this launcher and each one replaces it. The prompt can therefore be switched
  // or closed only while no other dialog has been started since JVOGUI_ReinsertCardShow.
  JVODialogs::AppLauncher* launcher = Framework().launcher();
  return launcher && launcher->Running() ? launcher : nullptr;
}

// The index element of a certificate reply: below count, else logged.
bool ReadIndex(const std::string& element, unsigned count, unsigned& index) {
  // The cast lets one comparison refuse both ends: -1 becomes 4294967295 and fails like any index
  // that is too large. With a count of 3, only 0, 1 and 2 pass.
  const unsigned value = static_cast<unsigned>(JVODialogs::LeadingInt(element));
  if (value >= count) {
    Framework().Log("Index vybraného certifikátu neodpovídá povolenému obsahu\n");
    return false;
  }
  // Written only after the check, so a refused reply leaves the caller's index as it was.
  index = value;
  return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int JVOGUI_SetAppPath(const char* path) {
  return Guarded([&]() {
    // A null or empty path is accepted here, but the dialogs then return JVOGUI_E_NO_APP_PATH
    // until a real one is set.
    Framework().setAppPath(path);
    return 0;
  });
}

__attribute__((visibility("default"))) int JVOGUI_SetLanguage(unsigned int language) {
  if (language > 2) return JVOGUI_E_ARGUMENT;
  Framework().language = language;
  return 0;
}

// Only JVOGUI_ConfirmSignature needs the version. Without it that call ends in the exception path
// of Guarded, before the program is started.
__attribute__((visibility("default"))) int JVOGUI_SetScrivoVersion(const char* version) {
  return Guarded([&]() {
    Framework().setVersion(version);
    return 0;
  });
}

__attribute__((visibility("default"))) int JVOGUI_GetLog(char** out) {
  // The pointer leads into the library's own string: the caller must neither write to it nor free
  // it, and should read it before the next call that logs. With nothing logged it is an empty
  // text, not null.
  if (!out) return JVOGUI_E_ARGUMENT;
  *out = const_cast<char*>(Framework().log().c_str());
  return 0;
}

__attribute__((visibility("default"))) int JVOGUI_ReinsertCardShow(const char* message) {
  return Guarded([&]() {
    DialogLibrary& f = Framework();
    if (!f.hasAppPath()) return JVOGUI_E_NO_APP_PATH;
    if (!message) return JVOGUI_E_ARGUMENT;
    // Start does not wait for the child, so this call returns while the prompt is still on screen.
    // The child stays the current one for the switch and close calls.
    return f.Start(JVODialogs::Window::ReinsertCard, {"-lang", Lang(), "-message", message})
               ? 0
               : JVOGUI_E_REPLY;
  });
}

__attribute__((visibility("default"))) int JVOGUI_ReinsertCardSwitchText(unsigned int insert) {
  return Guarded([&]() {
    JVODialogs::AppLauncher* prompt = Prompt();
    // The prompt is looked for before the argument is checked, so a bad value without a running
    // prompt gives JVOGUI_E_NO_PROMPT.
    if (!prompt) return JVOGUI_E_NO_PROMPT;
    if (insert > 1) return JVOGUI_E_ARGUMENT;
    // The input stays open after the write, so the text can be switched again and the prompt can
    // still be closed.
    prompt->Write(insert ? JVODialogs::kReinsertInsert : JVODialogs::kReinsertRemove);
    return 0;
  });
}

__attribute__((visibility("default"))) int JVOGUI_ReinsertCardClose(void) {
  return Guarded([&]() {
    JVODialogs::AppLauncher* prompt = Prompt();
    if (!prompt) return JVOGUI_E_NO_PROMPT;
    // The order matters: the close command must be written while the input is open, and Wait comes
    // last because it blocks until the child has ended. A second close then finds no running
    // prompt.
    prompt->Write(JVODialogs::kReinsertClose);
    prompt->CloseInput();
    return Framework().MapStatus(prompt->Wait());
  });
}

__attribute__((visibility("default"))) int JVOGUI_DisplayCertificate(const unsigned char* der,
                                                                     unsigned int length) {
  // Checked ahead of the program path, so missing bytes give JVOGUI_E_ARGUMENT even when no path
  // is set.
  if (!der || length == 0) return JVOGUI_E_ARGUMENT;
  return Guarded([&]() {
    DialogLibrary& f = Framework();
    if (!f.hasAppPath()) return JVOGUI_E_NO_APP_PATH;
    // The explicit length keeps zero bytes inside the certificate; building the string from the
    // pointer alone would stop at the first one.
    const std::string bytes(reinterpret_cast<const char*>(der), length);
    DialogLibrary::Result r;
    if (!f.Run(JVODialogs::Window::DisplayCert,
               {"-cert", JVODialogs::Certificate::dataToBase64String(bytes)}, r))
      return JVOGUI_E_REPLY;
    // Only the exit status counts here; the output is read but not examined.
    return f.MapStatus(r.status);
  });
}

__attribute__((visibility("default"))) int JVOGUI_MessageBox(const char* message,
                                                             const char* info,
                                                             unsigned int icon) {
  if (!message || icon > 2) return JVOGUI_E_ARGUMENT;
  return Guarded([&]() {
    DialogLibrary& f = Framework();
    if (!f.hasAppPath()) return JVOGUI_E_NO_APP_PATH;
    std::vector<std::string> args = {"-message", message};
    // An empty info is left out just like a null one. Message "Hi" with icon 1 and no info gives
    // -message Hi -icon 1.
    if (info && *info) args.insert(args.end(), {"-info", info});
    args.insert(args.end(), {"-icon", std::to_string(icon)});
    DialogLibrary::Result r;
    if (!f.Run(JVODialogs::Window::MessageBox, args, r)) return JVOGUI_E_REPLY;
    return f.MapStatus(r.status);
  });
}

__attribute__((visibility("default"))) int JVOGUI_YesNoDialog(const char* message,
                                                              const char* info,
                                                              unsigned int button, bool* yes) {
  return Guarded([&]() {
    DialogLibrary& f = Framework();
    if (!f.hasAppPath()) return JVOGUI_E_NO_APP_PATH;
    if (!message || button > 1 || !yes) return JVOGUI_E_ARGUMENT;
    std::vector<std::string> args = {"-lang", Lang(), "-message", message};
    if (info && *info) args.insert(args.end(), {"-info", info});
    args.insert(args.end(), {"-button", std::to_string(button)});
    DialogLibrary::Result r;
    if (!f.Run(JVODialogs::Window::YesNoDialog, args, r)) return JVOGUI_E_REPLY;
    // A nonzero status ends the call before the output is looked at, and the caller's answer stays
    // untouched.
    if (int status = f.MapStatus(r.status)) return status;
    if (r.output.empty()) return JVOGUI_E_REPLY;
    // The whole output must match, not just its beginning: "YesNoDialog yes" followed by a line
    // break or further elements is refused.
    if (r.output == "YesNoDialog yes" || r.output == "YesNoDialog no") {
      *yes = r.output == "YesNoDialog yes";
      return 0;
    }
    f.Log("Wrong YesNoDialog response!");
    return JVOGUI_E_REPLY;
  });
}

__attribute__((visibility("default"))) int JVOGUI_SelectCertificate(
    const JVOGUI_Certificate* certs, unsigned int count, unsigned int* selected) {
  return Guarded([&]() {
    DialogLibrary& f = Framework();
    if (!f.hasAppPath()) return JVOGUI_E_NO_APP_PATH;
    // The order protects the reads: selected is tested before it is dereferenced, and certs and
    // count before the records are walked. With a count of 3 the index to preselect must be 0, 1
    // or 2.
    if (!certs || count == 0 || !selected || *selected >= count ||
        !DialogLibrary::RecordsComplete(certs, count))
      return JVOGUI_E_ARGUMENT;
    std::string list;
    // A null text in a record that passes the completeness check throws MissingText, which Guarded
    // turns into JVOGUI_E_REPLY.
    if (int rc = f.EncodeCertificates(certs, count, list)) return rc;
    DialogLibrary::Result r;
    if (!f.Run(JVODialogs::Window::CertificateSelect,
               {"-lang", Lang(), "-selectedCert", std::to_string(*selected), "-certs", list}, r))
      return JVOGUI_E_REPLY;
    if (int status = f.MapStatus(r.status)) return status;
    if (r.output.empty()) return JVOGUI_E_REPLY;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    if (r.output.rfind(JVODialogs::Window::CertificateSelect, 0) != 0) {
      f.Log("Chybná odpověď od SelectCertificate okna.\n");
      return JVOGUI_E_REPLY;
    }
    std::vector<std::string> e = JVODialogs::SplitElements(r.output);
    // The window name is element 0, the key element 1 and the index element 2. The size is tested
    // first so that a short reply is logged instead of being read past its end.
    if (e.size() < 3 || e[1] != "-selectedCert") {
      f.Log("Neočekávaný formát odpovědi z okna SelectCertificate\n");
      return JVOGUI_E_REPLY;
    }
    return ReadIndex(e[2], count, *selected) ? 0 : JVOGUI_E_REPLY;
  });
}

__attribute__((visibility("default"))) int JVOGUI_ConfirmSignature(
    const JVOGUI_Certificate* certs, unsigned int count, unsigned int* selected, const char* data,
    const char* rtf, const char* hashAlg, const char* hashVal, bool* confirmed) {
  return Guarded([&]() {
    DialogLibrary& f = Framework();
    if (!f.hasAppPath()) return JVOGUI_E_NO_APP_PATH;
    // A null confirmation flag would be written through: refused like the other arguments.
    if (!certs || count == 0 || !selected || *selected >= count || !confirmed ||
        !DialogLibrary::RecordsComplete(certs, count))
      return JVOGUI_E_ARGUMENT;
    f.Log("Input parameters checked");
    // The text and its hash go through the program's standard input, not its command line.
    std::vector<std::pair<std::string, std::string>> hidden = {
        {"data", JVODialogs::Certificate::dataToBase64String(Required(data, "data"))},
        {"hashVal", Required(hashVal, "hashVal")}};
    // The rtf text is optional and its key is left out when null, whereas a null data or hashVal
    // throws in Required and ends the call.
    if (rtf) hidden.push_back({"rtf", JVODialogs::Certificate::dataToBase64String(rtf)});
    // Both version and Required may throw here, which is still before the program starts.
    std::vector<std::string> args = {"-lang", Lang(), "-version", f.version(), "-hashAlg",
                                     Required(hashAlg, "hashAlg"), "-selectedCert",
                                     std::to_string(*selected)};
    f.Log("Creating certificates array");
    std::string list;
    if (int rc = f.EncodeCertificates(certs, count, list)) return rc;
    args.insert(args.end(), {"-certs", list});
    DialogLibrary::Result r;
    // The hidden pairs travel apart from args, so Run puts only their keys on the command line.
    if (!f.Run(JVODialogs::Window::SignatureConfirm, args, r, hidden)) return JVOGUI_E_REPLY;
    // The confirmation passes the program's status on as it is.
    if (r.status != 0) return r.status;
    if (r.output.empty()) return JVOGUI_E_REPLY;
    if (r.output.rfind(JVODialogs::Window::SignatureConfirm, 0) != 0) {
      f.Log("Chybná odpověď od ConfirmSignature okna.");
      return JVOGUI_E_REPLY;
    }
    // A full reply has five elements. With a count of 3, the window name, -result, 1,
    // -selectedCert and 2 set confirmed to true and selected to 2.
    std::vector<std::string> e = JVODialogs::SplitElements(r.output);
    if (e.size() < 3 || e[1] != "-result") {
      f.Log("Neočekávaný formát odpovědi z okna ConfirmSignature\n");
      return JVOGUI_E_REPLY;
    }
    *confirmed = JVODialogs::LeadingInt(e[2]) != 0;
    if (e.size() < 5 || e[3] != "-selectedCert") {
      f.Log("Neočekávaný formát odpovědi z okna ConfirmSignature\n");
      return JVOGUI_E_REPLY;
    }
    // The flag is already stored when the index is judged, so both outputs count only together
    // with a result of 0.
    return ReadIndex(e[4], count, *selected) ? 0 : JVOGUI_E_REPLY;
  });
}

}  // extern "C"
