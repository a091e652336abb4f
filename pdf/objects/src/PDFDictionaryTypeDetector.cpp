#include "jvo/pdf/PDFDictionaryTypeDetector.h"

namespace JVOPDFCoreLib {

JVOMutex AbstractPDFDictionaryTypeDetector::m_mutex;

AbstractPDFDictionaryTypeDetector::~AbstractPDFDictionaryTypeDetector() = default;

std::vector<AbstractPDFDictionaryTypeDetector*>& AbstractPDFDictionaryTypeDetector::GetChilds() {
  static std::vector<AbstractPDFDictionaryTypeDetector*> s_childs;
  return s_childs;
}

void AbstractPDFDictionaryTypeDetector::AddChild(AbstractPDFDictionaryTypeDetector* detector) {
  JVOMutexLocker lock(m_mutex);
  GetChilds().push_back(detector);
}

void AbstractPDFDictionaryTypeDetector::DestroyChilds() {
  JVOMutexLocker lock(m_mutex);
  for (AbstractPDFDictionaryTypeDetector* detector : GetChilds()) detector->Destroy();
}

void AbstractPDFDictionaryTypeDetector::RenewChilds() {
  JVOMutexLocker lock(m_mutex);
  for (AbstractPDFDictionaryTypeDetector* detector : GetChilds()) detector->Create(false, true);
}

}  // namespace JVOPDFCoreLib
