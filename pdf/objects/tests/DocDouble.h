// A document held in memory that serves its objects by number.
#pragma once

#include <map>
#include <memory>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFObj.h"

namespace jvo_pdf_test {

class DocDouble : public JVOPDFCoreLib::PDFDoc {
 public:
  DocDouble() = default;
  ~DocDouble() override;

  // Takes the object and makes it indirect object `num` of this document,
  // belonging to `revision` (-1: new). Returns the object.
  JVOPDFCoreLib::PDFObj* Put(unsigned int num, JVOPDFCoreLib::PDFObj* obj, int revision = -1);

  JVOPDFCoreLib::PDFObj* GetObject(unsigned int objNum, int revision, bool decrypt) override;

  JVOPDFCoreLib::PDFObj* SharedNull() const;
  // Gives the document a security handler (taken; null removes it).
  void SetSecurityHandler(JVOPDFCoreLib::PDFSecurityHandler* handler);
  void SetEncrypted(bool encrypted) { m_encrypted = encrypted; }

  int getObjectCalls = 0;

 private:
  std::map<unsigned int, std::unique_ptr<JVOPDFCoreLib::PDFObj>> m_objects;
};

}  // namespace jvo_pdf_test
