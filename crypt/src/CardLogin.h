// The PIN-dialog library's callbacks as the token library's for the card calls of one operation
// (a login, a signature with its context-specific login): the PIN's only road.
#pragma once

#include "jvo/PinDialogLibrary.h"
#include "jvo/pkcs11/PinCallbacks.h"

namespace JVOCrypt2Lib {

// Installs the table's two callbacks while it lives, then puts back the ones it found. Made
// under the card lock: the callbacks are process-wide in the token library.
class DialogCallbacks {
 public:
  explicit DialogCallbacks(const JVO_PINDialogTable* table)
      : m_dialog(JVOPKCS11Lib::g_pinDialogCallback), m_pinPad(JVOPKCS11Lib::g_pinPadCallback), m_set(table != nullptr) {
    if (m_set) JVOPKCS11_SetCallbacks(table->dialog, table->pinPad);
  }
  ~DialogCallbacks() {
    if (m_set) JVOPKCS11_SetCallbacks(m_dialog, m_pinPad);
  }
  DialogCallbacks(const DialogCallbacks&) = delete;
  DialogCallbacks& operator=(const DialogCallbacks&) = delete;

 private:
  JVOPKCS11Lib::PINDialogCallback m_dialog;
  JVOPKCS11Lib::PINpadCallback m_pinPad;
  bool m_set;
};

}  // namespace JVOCrypt2Lib
