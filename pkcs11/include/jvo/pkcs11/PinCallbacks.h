// The PIN callbacks of the token library: the convention, the installed pair and the built-in
// console prompts.
#pragma once

#include <string>

namespace JVOPKCS11Lib {

// kind: 1 login, 2 PIN change, 3 unblock, 4 token initialisation; who: 1 user, 2 security
// officer. The dialog returns 0 with the PIN; any other answer is a cancel (the PIN-dialog
// library passes the card manager's exit status, 255 when the holder cancels) and nothing
// reaches the card. The PIN bytes stay the callback's, writable: the library wipes them when the
// Cryptoki calls that use them are over (after a cancel or a failure too).
typedef int (*PINDialogCallback)(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                                 unsigned char** newPin, unsigned long* newPinLength);
// phase 1 just before and 2 just after the Cryptoki call whose PIN is entered on the pad.
typedef void (*PINpadCallback)(int kind, int who, int phase);

extern PINDialogCallback g_pinDialogCallback;
extern PINpadCallback g_pinPadCallback;

// The buffers of the built-in console dialog (PIN / new PIN); wiped after every Cryptoki call
// that used them.
extern unsigned char g_pinBuffer1[64];
extern unsigned char g_pinBuffer2[64];

// Console prompts on standard input and output, without echo when input is a terminal.
int defaultPINDialogCallback(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                             unsigned char** newPin, unsigned long* newPinLength);
void defaultPINpadCallback(int kind, int who, int phase);

// A text of up to 40 bytes is the PIN itself; a longer one is the PIN in hexadecimal. Throws
// PKCS11Exception 6 "convertPIN" for a long text that is not hexadecimal or does not fit the
// 64-byte buffer, so that it never reaches the card.
void convertPIN(const std::string& text, unsigned char* buffer, unsigned char** pin,
                unsigned long* pinLength);

}  // namespace JVOPKCS11Lib

// Installs the process-wide PIN callbacks (null pointers too).
void JVOPKCS11_SetCallbacks(JVOPKCS11Lib::PINDialogCallback dialog,
                            JVOPKCS11Lib::PINpadCallback pinPad);
