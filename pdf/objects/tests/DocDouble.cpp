#include "DocDouble.h"

#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFSecurityHandler.h"

using namespace JVOPDFCoreLib;

namespace jvo_pdf_test {

DocDouble::~DocDouble() = default;

PDFObj* DocDouble::Put(unsigned int num, PDFObj* obj, int revision) {
  obj->SetIsDirect(false);
  obj->SetObjectNumber(num);
  obj->SetDoc(this);
  obj->ClearDirty();
  if (revision != -1) obj->SetRevision(revision);
  m_objects[num].reset(obj);
  return obj;
}

PDFObj* DocDouble::GetObject(unsigned int objNum, int, bool) {
  ++getObjectCalls;
  auto it = m_objects.find(objNum);
  return it == m_objects.end() ? m_nullObject.get() : it->second.get();
}

PDFObj* DocDouble::SharedNull() const { return m_nullObject.get(); }

void DocDouble::SetSecurityHandler(PDFSecurityHandler* handler) {
  m_securityHandler.reset(handler);
}

}  // namespace jvo_pdf_test
