/* The exports of the signing-dialogs framework (libPenwickGUIOSXInterface.so), which callers open
   from their library folder (jvo::locations::FrameworkIn) and bind by name. Texts are UTF-8. Every
   dialog starts the framework's program (PenwickGUIOSXApp, set with JVOGUI_SetAppPath) and blocks
   until it ends. Results: 0 success, 1 a bad argument, 5 an unreadable reply or a failed start,
   6 no prompt running, 7 cancelled by the user, 8 no program path set; other small numbers are
   the program's own exit statuses. */
#ifndef JVO_DIALOGSFRAMEWORK_H
#define JVO_DIALOGSFRAMEWORK_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define JVO_DIALOGS_FRAMEWORK_NAME "PenwickGUIOSXInterface"
#define JVO_DIALOGS_APP_NAME "PenwickGUIOSXApp"

#define JVOGUI_SET_APP_PATH "JVOGUI_SetAppPath"
#define JVOGUI_SET_LANGUAGE "JVOGUI_SetLanguage"
#define JVOGUI_SET_SCRIVO_VERSION "JVOGUI_SetScrivoVersion"
#define JVOGUI_GET_LOG "JVOGUI_GetLog"
#define JVOGUI_DISPLAY_CERTIFICATE "JVOGUI_DisplayCertificate"
#define JVOGUI_MESSAGE_BOX "JVOGUI_MessageBox"
#define JVOGUI_YES_NO_DIALOG "JVOGUI_YesNoDialog"
#define JVOGUI_SELECT_CERTIFICATE "JVOGUI_SelectCertificate"
#define JVOGUI_CONFIRM_SIGNATURE "JVOGUI_ConfirmSignature"

/* Results of the dialogs (the program's own exit statuses pass as they are). */
#define JVOGUI_OK 0
#define JVOGUI_E_ARGUMENT 1
#define JVOGUI_E_REPLY 5
#define JVOGUI_E_NO_PROMPT 6
#define JVOGUI_E_CANCELLED 7
#define JVOGUI_E_NO_APP_PATH 8

/* Icons of JVOGUI_MessageBox. */
#define JVOGUI_ICON_INFORMATION 0
#define JVOGUI_ICON_WARNING 1
#define JVOGUI_ICON_STOP 2

/* One certificate offered for selection or signing; callers pass contiguous arrays. */
typedef struct JVOGUI_Certificate {
  const unsigned char* data;    /* DER, required */
  unsigned int dataLen;         /* required, non-zero */
  const char* subjectStr;       /* required */
  const char* notAfterStr;      /* required */
  const char* renewDeadlineStr; /* a text, may be empty */
  int validDaysRemaining;
  bool forceRenew;
  bool warnRenew;
} JVOGUI_Certificate;

/* The program's path; 0. */
typedef int (*JVOGUI_SetAppPathFn)(const char* path);
/* 0 Czech, 1 Slovak, 2 English; above 2: 1 and the language is kept. */
typedef int (*JVOGUI_SetLanguageFn)(unsigned int language);
/* The product version the signature confirmation shows; 0. */
typedef int (*JVOGUI_SetScrivoVersionFn)(const char* version);
/* *out: the framework's log, valid until its next call; out NULL: 1. */
typedef int (*JVOGUI_GetLogFn)(char** out);
typedef int (*JVOGUI_DisplayCertificateFn)(const unsigned char* der, unsigned int length);
/* info may be NULL or empty (then not shown); icon 0..2. */
typedef int (*JVOGUI_MessageBoxFn)(const char* message, const char* info, unsigned int icon);
/* button 0 or 1; 0 with *yes set from the answer. */
typedef int (*JVOGUI_YesNoDialogFn)(const char* message, const char* info, unsigned int button,
                                    bool* yes);
/* *selected is the preselected index on entry and the chosen one on return. */
typedef int (*JVOGUI_SelectCertificateFn)(const JVOGUI_Certificate* certs, unsigned int count,
                                          unsigned int* selected);
typedef int (*JVOGUI_ConfirmSignatureFn)(const JVOGUI_Certificate* certs, unsigned int count,
                                         unsigned int* selected, const char* data, const char* rtf,
                                         const char* hashAlg, const char* hashVal, bool* confirmed);

#ifdef __cplusplus
}
#endif

#endif
