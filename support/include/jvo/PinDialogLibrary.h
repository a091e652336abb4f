/* The exports of the PIN-dialog library, which callers open by its path
   (jvo::locations::PinDialogLibrary) and bind by name. */
#ifndef JVO_PINDIALOGLIBRARY_H
#define JVO_PINDIALOGLIBRARY_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define JVO_PINDIALOG_ENGINE_PIN_CB "EnginePINCb"
#define JVO_PINDIALOG_DIALOG "PINDialogP"
#define JVO_PINDIALOG_PINPAD "PINPadDialogP"

/* kind: 1 login, 2 PIN change, 3 unblock, 4 token initialisation; who: 1 user, 2 security
   officer. */
#define JVO_PIN_KIND_LOGIN 1
#define JVO_PIN_WHO_USER 1

/* 0 with the PIN (not NUL-terminated, the library's until its next call) and its length; 1 for a
   cancel or when no PIN can be asked for. The caller wipes the PIN's bytes as soon as the card
   (or OpenSSL's UI) has them. */
typedef int (*JVO_PINDialogFn)(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                               unsigned char** newPin, unsigned long* newPinLength);
/* phase 1 shows the PIN-pad notice, phase 2 closes it. */
typedef void (*JVO_PINPadDialogFn)(int kind, int who, int phase);

/* The library's table of its two PIN callbacks; valid while the library is open. */
typedef struct JVO_PINDialogTable {
  JVO_PINDialogFn dialog;
  JVO_PINPadDialogFn pinPad;
} JVO_PINDialogTable;

/* Stores the address of the table in *out; always true. */
typedef bool (*JVO_EnginePINCbFn)(void** out);

#ifdef __cplusplus
}
#endif

#endif
