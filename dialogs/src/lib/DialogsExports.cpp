// The dialogs library's exports: each JGD_ function calls its JVODialogs layer function.
#include "jvo/dialogs/JVOGUIDialogs.h"

#include "jvo/dialogs/DialogsLayer.h"

using JVODialogs::Dialog;

// C linkage keeps each exported name unmangled, so a caller that opens the library with dlopen can
// find it by its plain name. Default visibility keeps it exported even when the build hides
// symbols.
#define JGD_EXPORT extern "C" __attribute__((visibility("default")))

JGD_EXPORT int JGD_SetLanguage(unsigned int language) {
  // Values 0 to 2 are stored; 3 gives 1 and leaves the earlier language in place.
  if (language > 2) return 1;
  JVODialogs::SetLanguage(static_cast<int>(language));
  return 0;
}

JGD_EXPORT int JGD_SetAppPath(const char* path) {
  // Storing the text may run out of memory, and no exception may cross the C boundary. A null path
  // is no error: it unsets the value, and later dialogs return 9.
  try {
    JVODialogs::SetAppPath(path);
  } catch (...) {
    return 7;
  }
  return 0;
}

JGD_EXPORT int JGD_SetScrivoVersion(const char* version) {
  try {
    JVODialogs::SetScrivoVersion(version);
  } catch (...) {
    return 7;
  }
  return 0;
}

JGD_EXPORT int JGD_GetLog(const char** text) {
  // The text still belongs to the library: the caller must not free it, and later logging may move
  // it. It is null, still with result 0, while nothing has been logged.
  if (!text) return 1;
  *text = JVODialogs::GetLogBuffer();
  return 0;
}

JGD_EXPORT int JGD_MessageBox(const char* message, const char* info, int icon) {
  return Dialog::displayMessage(message, info, icon);
}

JGD_EXPORT int JGD_YesNoDialog(const char* message, const char* info, int button, bool* result) {
  return Dialog::displayConfirmDialog(message, info, button, result);
}

// size counts the closing zero byte: a buffer of 10 takes a path of 9 bytes, while one of 10 bytes
// gives 11.
JGD_EXPORT int JGD_FileOpenDialog(const char* message, const char* unused, char* path,
                                  unsigned int size, const char* fileFilter) {
  return Dialog::displayFileOpenDialog(message, unused, path, size, fileFilter);
}

JGD_EXPORT int JGD_FileSaveDialog(const char* message, const char* fileName, char* path,
                                  unsigned int size, const char* fileFilter) {
  return Dialog::displayFileSaveDialog(message, fileName, path, size, fileFilter);
}

JGD_EXPORT int JGD_DisplayCertificate(const unsigned char* der, unsigned int len) {
  return Dialog::displayCertificate(der, len);
}

JGD_EXPORT int JGD_ReinsertCardShow(const char* message) {
  return Dialog::displayReinsertCardDialog(message);
}

JGD_EXPORT int JGD_ReinsertCardSwitchText(int insert) {
  return Dialog::switchTextReinsertCardDialog(insert);
}

JGD_EXPORT int JGD_ReinsertCardClose(void) { return Dialog::closeReinsertCardDialog(); }

// selected works both ways: it brings the index to preselect, which must be below count, and
// receives the chosen one.
JGD_EXPORT int JGD_SelectCertificate(const JGD_Certificate* certs, unsigned int count,
                                     unsigned int* selected) {
  return Dialog::displaySelectCertificateDialog(certs, count, selected);
}

JGD_EXPORT int JGD_ConfirmSignature(const JGD_Certificate* certs, unsigned int count,
                                    unsigned int* selected, const char* data, const char* rtf,
                                    const char* hashAlg, const char* hashVal, bool* result) {
  return Dialog::displayConfirmSignatureDialog(certs, count, selected, data, rtf, hashAlg,
                                               hashVal, result);
}

// The path and password go only into the caller's buffers: never into a log.
JGD_EXPORT int JGD_SelectPKCS12(char* path, unsigned int pathSize, char* password,
                                unsigned int passwordSize) {
  // On entry path holds the default file, so it must be initialised.
  return Dialog::displaySelectPKCS12Dialog(path, pathSize, password, passwordSize);
}
