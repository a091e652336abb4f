#include "jvo/pkcs11/PinCallbacks.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/Utils.h"

namespace JVOPKCS11Lib {

PINDialogCallback g_pinDialogCallback = defaultPINDialogCallback;
PINpadCallback g_pinPadCallback = defaultPINpadCallback;
unsigned char g_pinBuffer1[64];
unsigned char g_pinBuffer2[64];

namespace {

// Longest answer kept; anything longer cannot be a PIN that fits the buffers.
const size_t kMaxAnswer = 511;

// One answer typed at the console; wiped when it goes.
class Answer {
 public:
  Answer() { m_text.reserve(kMaxAnswer + 1); }  // no reallocation leaves copies behind
  ~Answer() {
    m_text.resize(m_text.capacity());
    OPENSSL_cleanse(&m_text[0], m_text.size());
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // One line of standard input without its line break, not echoed on a terminal. False at the
  // end of input before any character.
  bool Read() {
    m_text.clear();
    struct termios saved;
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool any = false;
    char c = 0;
    for (;;) {
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      any = true;
      if (c == '\n') break;
      if (m_text.size() < kMaxAnswer) m_text += c;
    }
    c = 0;
    if (terminal) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
      std::fputs("\n", stdout);
    }
    return any;
  }

  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

void Prompt(const char* format, const char* name) {
  std::printf(format, name);
  std::fflush(stdout);
}

}  // namespace

int defaultPINDialogCallback(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                             unsigned char** newPin, unsigned long* newPinLength) {
  if (kind < 1 || kind > 4 || !pin || !pinLength) return 1;
  if ((kind == 2 || kind == 3) && (!newPin || !newPinLength)) return 1;
  const char* name = who == 2 ? "SO PIN" : "PIN";
  Answer first, second, third;
  switch (kind) {
    case 1:
      Prompt("Enter your %s: ", name);
      if (!first.Read()) return 1;  // no answer at all: nothing is sent to the card
      convertPIN(first.Text(), g_pinBuffer1, pin, pinLength);
      return 0;
    case 2:
    case 3:
      if (kind == 2) Prompt("Enter the old %s: ", name);
      else Prompt("Enter your %s: ", "SO PIN");
      if (!first.Read()) return 1;
      Prompt(kind == 2 ? "Enter the new %s: " : "Enter your new %s: ", kind == 2 ? name : "PIN");
      if (!second.Read()) return 1;
      Prompt(kind == 2 ? "Enter the new %s again: " : "Enter your new %s again: ",
             kind == 2 ? name : "PIN");
      if (!third.Read()) return 1;
      if (second.Text() != third.Text()) {
        Prompt("Verification of the new %s failed.\n", kind == 2 ? name : "PIN");
        return 1;
      }
      convertPIN(first.Text(), g_pinBuffer1, pin, pinLength);
      convertPIN(second.Text(), g_pinBuffer2, newPin, newPinLength);
      return 0;
    default:  // 4
      Prompt("Enter your %s: ", "SO PIN");
      if (!first.Read()) return 1;
      convertPIN(first.Text(), g_pinBuffer1, pin, pinLength);
      return 0;
  }
}

void defaultPINpadCallback(int kind, int who, int phase) {
  if (phase != 1) return;
  const char* name = who == 2 ? "SO PIN" : "PIN";
  switch (kind) {
    case 1: Prompt("Enter your %s on the PIN pad.\n", name); break;
    case 2: Prompt("Enter the old and new %s on the PIN pad.\n", name); break;
    case 3: Prompt("%s", "Enter the new PIN value on the PIN pad.\n"); break;
    case 4: Prompt("%s", "Enter your SO PIN on the PIN pad.\n"); break;
    default: break;
  }
}

void convertPIN(const std::string& text, unsigned char* buffer, unsigned char** pin,
                unsigned long* pinLength) {
  if (text.size() <= 40) {
    std::memcpy(buffer, text.data(), text.size());
    *pinLength = text.size();
  } else {
    // A long PIN is hexadecimal. Anything else, or more than the buffer holds, is refused
    // here rather than sent to the card, where a wrong PIN uses up a retry.
    if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        (text.size() + 1) / 2 > sizeof(g_pinBuffer1))
      PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "convertPIN");
    std::vector<unsigned char> bytes;
    bytes.reserve(sizeof(g_pinBuffer1));
    Utils::HexStr2Bin(text, bytes);
    std::memcpy(buffer, bytes.data(), bytes.size());
    *pinLength = bytes.size();
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  *pin = buffer;
}

}  // namespace JVOPKCS11Lib

void JVOPKCS11_SetCallbacks(JVOPKCS11Lib::PINDialogCallback dialog,
                            JVOPKCS11Lib::PINpadCallback pinPad) {
  JVOPKCS11Lib::g_pinDialogCallback = dialog;
  JVOPKCS11Lib::g_pinPadCallback = pinPad;
}
