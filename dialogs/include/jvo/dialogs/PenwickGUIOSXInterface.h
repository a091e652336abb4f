/* The signing-dialogs framework libPenwickGUIOSXInterface.so (older generation): every dialog runs
   the program PenwickGUIOSXApp set with JVOGUI_SetAppPath and blocks until it ends, except the
   card re-insertion prompt, which runs from JVOGUI_ReinsertCardShow to JVOGUI_ReinsertCardClose.
   The record, the names and the function types are those of jvo/DialogsFramework.h. Results:
   0 success, 1 a bad argument, 5 an unreadable reply or a failed start, 6 no running prompt,
   8 no program path; 2, 3, 4 and 7 (cancelled) come from the program. One caller at a time. */
#ifndef JVO_DIALOGS_PENWICKGUIOSXINTERFACE_H
#define JVO_DIALOGS_PENWICKGUIOSXINTERFACE_H

#include "jvo/DialogsFramework.h"

#ifdef __cplusplus
extern "C" {
#endif

int JVOGUI_SetAppPath(const char* path);
int JVOGUI_SetLanguage(unsigned int language);
int JVOGUI_SetScrivoVersion(const char* version);
int JVOGUI_GetLog(char** out);
int JVOGUI_ReinsertCardShow(const char* message);
int JVOGUI_ReinsertCardSwitchText(unsigned int insert);
int JVOGUI_ReinsertCardClose(void);
int JVOGUI_DisplayCertificate(const unsigned char* der, unsigned int length);
int JVOGUI_MessageBox(const char* message, const char* info, unsigned int icon);
int JVOGUI_YesNoDialog(const char* message, const char* info, unsigned int button, bool* yes);
int JVOGUI_SelectCertificate(const JVOGUI_Certificate* certs, unsigned int count,
                             unsigned int* selected);
int JVOGUI_ConfirmSignature(const JVOGUI_Certificate* certs, unsigned int count,
                            unsigned int* selected, const char* data, const char* rtf,
                            const char* hashAlg, const char* hashVal, bool* confirmed);

#ifdef __cplusplus
}
#endif

#endif
