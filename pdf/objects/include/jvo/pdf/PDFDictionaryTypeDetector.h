// Which typed class a parsed dictionary becomes: one prototype per class asks
// its own VerifyDict of the parsed entries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jvo/pdf/JVOMutex.h"

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFObj;

class AbstractPDFDictionaryTypeDetector {
 public:
  // Drops the prototype.
  virtual void Destroy() = 0;
  // Makes a new prototype; registers the detector and takes the lock when asked.
  virtual void Create(bool registerDetector, bool lock) = 0;
  virtual ~AbstractPDFDictionaryTypeDetector();

  // Every detector created so far, in order of creation (not owned).
  static std::vector<AbstractPDFDictionaryTypeDetector*>& GetChilds();
  static void AddChild(AbstractPDFDictionaryTypeDetector* detector);
  // Destroy() / Create(false, true) on every registered detector.
  static void DestroyChilds();
  static void RenewChilds();

  // The one lock of all detection; recursive, since verification can parse
  // further objects and detect their classes in the same thread.
  static JVOMutex m_mutex;
};

template <typename T>
class PDFDictionaryTypeDetector : public AbstractPDFDictionaryTypeDetector {
 public:
  // Whether a T accepts these entries in this document. Exceptions of the
  // verification (a failed fetch of a referenced object) pass, the lock released.
  static bool Detect(const std::map<std::wstring, PDFObj*>& entries, PDFDoc* doc) {
    JVOMutexLocker lock(m_mutex);
    PDFDictionaryTypeDetector& detector = GetInstance();
    if (detector.m_destroyed) detector.Create(false, false);
    detector.m_prototype->SetDoc(doc);
    return detector.m_prototype->VerifyDict(entries);
  }

  static PDFDictionaryTypeDetector& GetInstance() {
    static PDFDictionaryTypeDetector instance;
    return instance;
  }

  void Destroy() override {
    JVOMutexLocker lock(m_mutex);
    delete m_prototype;
    m_prototype = nullptr;
    m_destroyed = true;
  }

  void Create(bool registerDetector, bool lock) override {
    if (lock) m_mutex.Lock();
    try {
      delete m_prototype;
      m_prototype = nullptr;
      m_prototype = new T(0, 0, nullptr);
      m_destroyed = false;
      if (registerDetector) AddChild(this);
    } catch (...) {
      if (lock) m_mutex.Unlock();
      throw;
    }
    if (lock) m_mutex.Unlock();
  }

  ~PDFDictionaryTypeDetector() override { Destroy(); }

 private:
  PDFDictionaryTypeDetector() { Create(true, true); }
  PDFDictionaryTypeDetector(const PDFDictionaryTypeDetector&) = delete;
  PDFDictionaryTypeDetector& operator=(const PDFDictionaryTypeDetector&) = delete;

  bool m_destroyed = true;
  T* m_prototype = nullptr;
};

}  // namespace JVOPDFCoreLib
