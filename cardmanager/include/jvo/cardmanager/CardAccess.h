// The card manager's access to the card: the card operations over the token library, the lock
// that serialises them between the GUI and the worker thread and takes the program's turn among
// the user's programs, and the GUID text helpers. Its
// exception, with a translated message, is CardManagerException.h's.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "jvo/cardmanager/CardManagerException.h"
#include "jvo/cardmanager/PKIParser.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/Object.h"

class JVO_LogHelper;
namespace JVOPKCS11Lib {
class PKCS11Module;
class Slot;
}  // namespace JVOPKCS11Lib

// One PKCS#11 session is not safe for concurrent use, and the user's programs take turns on the
// card (the token library's CardLock::Scope): every card access of the program holds this lock.
// It is recursive per thread; its outermost hold is the program's turn on the card. A thread
// that waits for a PIN window lets both go for the wait (Suspension), so the GUI thread never
// blocks on a worker that waits for it, and the user's other programs use the card meanwhile.
class CardLock {
 public:
  static CardLock& Instance();
  // Raises the token library's error when the card cannot be had.
  void Lock();
  void Unlock();

  class Guard {
   public:
    Guard() { CardLock::Instance().Lock(); }
    ~Guard() { CardLock::Instance().Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };
  // Releases what the calling thread holds and takes it again when it goes, or at Resume.
  class Suspension {
   public:
    Suspension();
    ~Suspension();
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;
    // False when the card could not be had again: the thread then holds nothing, and the
    // failure waits for the operation (ThrowLostTurn).
    bool Resume();

   private:
    int m_depth;
  };
  // Raises the failure of the calling thread's last Resume, if it failed since.
  void ThrowLostTurn();

 private:
  std::mutex m_mutex;
  std::thread::id m_owner;
  int m_depth = 0;
  std::unique_ptr<JVOPKCS11Lib::CardLock::Scope> m_turn;
  std::thread::id m_lostBy;
  std::exception_ptr m_lost;
};

class PKCS11Interface {
 public:
  enum LoginResult { LoggedIn = 0, IncorrectPIN = 1, Cancelled = 2 };

  PKCS11Interface();
  ~PKCS11Interface();
  PKCS11Interface(const PKCS11Interface&) = delete;
  PKCS11Interface& operator=(const PKCS11Interface&) = delete;

  // Failures are shown in a message window, never thrown.
  void loadModule(const wchar_t* path);
  void finalize();
  void checkState();
  bool setSlot(int index);
  LoginResult login();
  void logout();
  CK_OBJECT_HANDLE getPrivateKey(const QByteArray& id);
  void destroyObject(CK_OBJECT_HANDLE handle);
  // The created token objects are the caller's.
  JVOPKCS11Lib::X509Certificate* importCert(const JVOPKIParser::Certificate& cert);
  JVOPKCS11Lib::RSAPublicKey* importRSAKey(const EVP_PKEY* key, const JVOPKIParser::Certificate& cert);
  void freeObject(JVOPKCS11Lib::Object* object);
  JVOPKCS11Lib::Object* loadObject(CK_OBJECT_HANDLE handle);
  void changePIN();
  void unlockPIN();

  JVOPKCS11Lib::PKCS11Module* getModule() const { return m_module; }
  JVOPKCS11Lib::Slot* getSlot() const { return m_slot; }

 private:
  JVOPKCS11Lib::PKCS11Module* m_module = nullptr;
  JVOPKCS11Lib::Slot* m_slot = nullptr;
  JVO_LogHelper* m_log;
};
Q_DECLARE_METATYPE(PKCS11Interface*)

class PKCSUtils {
 public:
  // Sixteen digits as "dddd dddd dddd dddd"; other bytes as "0x" and upper-case hex.
  static QString guidToQString(const JVOPKCS11Lib::PKCS11Array<unsigned char>& guid);
  static QString bin2HexStr(const unsigned char* data, unsigned long length);
  static bool containsDigitsOnly(const JVOPKCS11Lib::PKCS11Array<unsigned char>& bytes);
};
