// The C++ layer behind the dialogs library's JGD_ functions (libJVOGUIDialogs): its settings, its
// log and one static function per dialog, which the JGD_ functions call one to one.
#pragma once

#include <string>
#include <vector>

#include "jvo/dialogs/JVOGUIDialogs.h"

namespace JVODialogs {

// Stores any value; a value above 2 makes the next dialog take the system's language.
void SetLanguage(int language);
void SetAppPath(const char* path);
void SetScrivoVersion(const char* version);
// The log as UTF-8, or null while nothing has been logged.
const char* GetLogBuffer();
// The language from the locale (LC_ALL, LC_MESSAGES, LANG): "cs" gives 0, "sk" 1, any other 2.
void SetCurrentOSLanguage();
// The stored language is 0 to 2.
bool languageIsSet();
// The extensions a file filter allows (none for a null filter); see ProtocolText.h.
std::vector<std::string> getFileTypesFromString(const char* filter);

class Dialog {
 public:
  static int displayMessage(const char* message, const char* info, int icon);
  static int displayConfirmDialog(const char* message, const char* info, int button,
                                  bool* result);
  static int displayFileOpenDialog(const char* message, const char* unused, char* path,
                                   unsigned size, const char* fileFilter);
  static int displayFileSaveDialog(const char* message, const char* fileName, char* path,
                                   unsigned size, const char* fileFilter);
  static int displayCertificate(const unsigned char* der, unsigned len);
  static int displayReinsertCardDialog(const char* message);
  static int switchTextReinsertCardDialog(int insert);
  static int closeReinsertCardDialog();
  static int displaySelectCertificateDialog(const JGD_Certificate* certs, unsigned count,
                                            unsigned* selected);
  static int displayConfirmSignatureDialog(const JGD_Certificate* certs, unsigned count,
                                           unsigned* selected, const char* data, const char* rtf,
                                           const char* hashAlg, const char* hashVal,
                                           bool* result);
  // The path buffer holds the default file on entry.
  static int displaySelectPKCS12Dialog(char* path, unsigned pathSize, char* password,
                                       unsigned passwordSize);
};

}  // namespace JVODialogs
