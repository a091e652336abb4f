// The card manager's access to the card: the card operations over the token library, the lock
// that serialises them between the GUI and the worker thread, and the GUID text helpers. Its
// exception, with a translated message, is CardManagerException.h's.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "jvo/cardmanager/CardManagerException.h"
#include "jvo/cardmanager/PKIParser.h"
#include "jvo/pkcs11/Containers.h"
#include "jvo/pkcs11/Object.h"

class JVO_LogHelper;
namespace JVOPKCS11Lib {
class PKCS11Module;
class Slot;
}  // namespace JVOPKCS11Lib

// One PKCS#11 session is not safe for concurrent use: every card access of the program holds
// this lock. It is recursive per thread, and a thread that waits for a PIN window lets it go
// for the wait (Suspension), so the GUI thread never blocks on a worker that waits for it.
class CardLock {
 public:
  static CardLock& Instance();
  void Lock();
  void Unlock();

  class Guard {
   public:
    Guard() { CardLock::Instance().Lock(); }
    ~Guard() { CardLock::Instance().Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };
  // Releases what the calling thread holds and takes it again when it goes.
  class Suspension {
   public:
    Suspension();
    ~Suspension();
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

   private:
    int m_depth;
  };

 private:
  std::mutex m_mutex;
  std::condition_variable m_free;
  std::thread::id m_owner;
  int m_depth = 0;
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
