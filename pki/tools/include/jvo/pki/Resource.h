// The PKI library's user texts in Czech, Slovak and English: dialog texts and the texts of the
// library's own result codes (0x8785xxxx). One instance per process holds the current
// language, shared by every engine and every dialog.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace JVOPkiLib {

enum tLangID : int {
  LANG_CZECH = 0,
  LANG_SLOVAK = 1,
  LANG_ENGLISH = 2,
};

// A text identifier; the text of the library's own result code c is c + 10000 (32-bit).
typedef int32_t eResourceID;

// The identifier of the text of a result code.
constexpr eResourceID CodeTextID(long code) {
  return static_cast<eResourceID>(static_cast<uint32_t>(static_cast<unsigned long>(code) + 10000u));
}

// The texts that are no result code's: the dialogs' texts and the pieces of a start failure's
// description.
enum eResourceText : eResourceID {
  RES_CANCEL = 0,
  RES_NO = 1,
  RES_YES = 2,
  RES_MESSAGE = 3,
  RES_HASH_RESULT = 4,             // %s: the hash algorithm
  RES_SIGN_BY_CERTIFICATE = 5,
  RES_CONFIRMATION = 6,
  RES_PERFORM_ACTION = 7,
  RES_DELETE_CONTAINER = 8,        // %s: the container
  RES_DELETE_KEY_SET = 9,
  RES_DELETE_APPLICATION = 10,
  RES_APPLICATION_EXISTS = 11,     // %s: the container
  RES_NO_ROOM_FOR_APPLICATION = 12,  // %s: the container
  RES_EXPORT_KEY_PAIR = 13,
  RES_EXPORT_PRIVATE_KEY = 14,     // %s: the container
  RES_SELECT_CARD = 15,
  RES_CARD_LIST = 16,
  RES_CARD_READER = 17,
  RES_CARD_NAME = 18,
  RES_PROVIDER = 19,
  RES_CERTIFICATES_TO_CARD = 20,   // shown before certificates are stored on the card
  RES_MODULE_NOT_LOADED = 101,     // %s: the module, %s: why
  RES_NO_SETTINGS_FILE = 102,      // %s: the settings file
  RES_NO_MODULE_IN_SETTINGS = 103,   // %s: the settings file
  RES_PIN_LIBRARY_NOT_LOADED = 104,  // %s: the library, %s: why
  RES_CRYPTO_NOT_STARTED = 105,
  RES_ENGINE_NOT_LOADED = 106,     // %s: OpenSSL's PKCS#11 engine
  RES_FRAMEWORK_NOT_LOADED = 107,  // %s: the dialogs framework, %s: why
  RES_APP_NOT_RUNNABLE = 108,      // %s: the dialogs application
  RES_FOLDER_NOT_ABSOLUTE = 109,   // %s: the library's folder
  RES_FILE_MISSING = 110,
  RES_NOT_A_LIBRARY = 111,
  RES_FUNCTION_MISSING = 112,      // %s: the function
  RES_FUNCTION_FAILED = 113,       // %s: the function
  RES_MODULE_NOT_STARTED = 114,    // %s: the module, %s: why
  RES_CARD_HELD = 115,             // %ld: the process holding the card, %s: its command name
  RES_CARD_HELD_STOPPED = 116,     // the same, for a process that is stopped
  RES_SETTINGS_NOT_READ = 117,     // %s: the settings file
};

struct TLangMsg {
  int32_t id;  // -1 ends the table
  const char* text[3];  // UTF-8, by tLangID; null counts as empty
};

// The built-in table, ended by the record with identifier -1.
extern const TLangMsg g_lang_msg[];

template <class T>
class TSingleton {
 public:
  // The one instance, made on first use and never destroyed. Not guarded: one caller at a time.
  static T* GetInstance() {
    if (!m_instance) m_instance = new T();
    return m_instance;
  }

 private:
  static T* m_instance;
};

template <class T>
T* TSingleton<T>::m_instance = nullptr;

class TResource {
 public:
  TResource();
  virtual ~TResource() {}

  // False, and no change, for a language other than 0, 1 and 2.
  bool SetDefLangID(tLangID id);
  // "cs", "Sk", "EN" (any letter case, nothing else around them); false and no change for
  // anything else.
  bool SetDefLangStr(std::string code);
  std::string GetDefLangStr();
  tLangID GetDefLangID();

  // The text in that language (Czech for a language out of range); empty without a record.
  std::string GetString(eResourceID id, tLangID lang);
  std::string GetString(eResourceID id);
  // The text of id in the current language as a printf format over the further arguments, cut
  // at 2047 bytes.
  std::string GetFormatedString(eResourceID id, ...);
  std::string GetFormatedStringV(eResourceID id, va_list args);
  // Czech plural: n 1 takes one, 2 to 4 few, anything else many; formatted with n.
  std::string GetFormatedCzech(int n, eResourceID one, eResourceID few, eResourceID many);
  // The text of a result code (0, 1 to 10000, 0x8785xxxx and any code with a record from the
  // table, formatted with the further arguments and cut at 1023 bytes); "Error: 0x" and the hex
  // of any other code.
  std::string GetAppErrorMsg(long code, ...);
  std::string GetAppErrorMsgV(long code, va_list args);
  // Whether the table holds a text for the code (identifier code + 10000).
  bool HasCodeText(long code);

 private:
  tLangID defLangID;
  std::map<uint64_t, std::vector<std::string>> messages;
  std::map<tLangID, std::string> langNames;
};

}  // namespace JVOPkiLib
