/* The dialogs library libJVOGUIDialogs.so (newer generation): every dialog runs the program
   JVOGUIDialogsApp set with JGD_SetAppPath and blocks until it ends, except the card
   re-insertion prompt, which runs from JGD_ReinsertCardShow to JGD_ReinsertCardClose. Texts are
   UTF-8. Results: 0 success, 1 a bad argument, 3 no started dialog (re-insertion), 4 no
   certificate data (display), 7 a failure inside the library or the program, 8 cancelled by the
   user, 9 no program path, 11 an output buffer too small; 2 to 8 may also be the program's own
   exit status. The library keeps a log of its own and of every program's reply (JGD_GetLog).
   One caller at a time. */
#ifndef JVO_DIALOGS_JVOGUIDIALOGS_H
#define JVO_DIALOGS_JVOGUIDIALOGS_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One certificate offered for selection or signing; callers pass contiguous arrays. */
typedef struct JGD_Certificate {
  const unsigned char* data;    /* DER, required */
  unsigned int dataLen;         /* required, non-zero */
  const char* subjectStr;       /* required */
  const char* notAfterStr;      /* required */
  const char* renewDeadlineStr; /* a text, may be empty */
  int validDaysRemaining;
  bool forceRenew;
  bool warnRenew;
} JGD_Certificate;

/* 0 Czech, 1 Slovak, 2 English; above 2: 1 and nothing stored. */
int JGD_SetLanguage(unsigned int language);
/* The program's path (NULL unsets it); 0. */
int JGD_SetAppPath(const char* path);
/* The product version the signature confirmation shows (NULL unsets it); 0. */
int JGD_SetScrivoVersion(const char* version);
/* *text: the log (NULL while empty), valid until the library next writes it; text NULL: 1. */
int JGD_GetLog(const char** text);

int JGD_MessageBox(const char* message, const char* info, int icon);
int JGD_YesNoDialog(const char* message, const char* info, int button, bool* result);
/* path: a buffer of size bytes that receives the chosen path (NUL-terminated). */
int JGD_FileOpenDialog(const char* message, const char* unused, char* path, unsigned int size,
                       const char* fileFilter);
int JGD_FileSaveDialog(const char* message, const char* fileName, char* path, unsigned int size,
                       const char* fileFilter);
int JGD_DisplayCertificate(const unsigned char* der, unsigned int len);
int JGD_ReinsertCardShow(const char* message);
int JGD_ReinsertCardSwitchText(int insert);
int JGD_ReinsertCardClose(void);
/* *selected is the preselected index on entry and the chosen one on return. */
int JGD_SelectCertificate(const JGD_Certificate* certs, unsigned int count, unsigned int* selected);
int JGD_ConfirmSignature(const JGD_Certificate* certs, unsigned int count, unsigned int* selected,
                         const char* data, const char* rtf, const char* hashAlg,
                         const char* hashVal, bool* result);
/* path holds the default file on entry and the chosen file on return; password receives the
   password typed (the caller wipes it). */
int JGD_SelectPKCS12(char* path, unsigned int pathSize, char* password, unsigned int passwordSize);

#ifdef __cplusplus
}
#endif

#endif
