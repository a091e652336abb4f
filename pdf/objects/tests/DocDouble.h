// A document held in memory that serves its objects by number.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// A document over the bytes of a PDF file whose objects stand at known offsets
// (as `qpdf --show-xref` lists them), revision by revision, oldest first.
// Objects are parsed with the object parser on first use, as the document's
// loader will serve them.
class FileDoc : public JVOPDFCoreLib::PDFDoc {
 public:
  struct Revision {
    std::map<unsigned int, unsigned int> offsets;  // object number -> offset
    unsigned int root = 0;
  };

  FileDoc(const std::string& bytes, const std::vector<Revision>& revisions);
  FileDoc(const std::string& bytes, const std::map<unsigned int, unsigned int>& offsets)
      : FileDoc(bytes, std::vector<Revision>{{offsets, 0}}) {}
  ~FileDoc() override;

  // Fails like the document's loader ("Object numbers in xref table are
  // incorrect") when no header of that object stands at its offset.
  JVOPDFCoreLib::PDFObj* GetObject(unsigned int objNum, int revision, bool decrypt) override;

  std::istream* Input() { return m_inputStream; }
  void LoadDSS() { PDFDoc::LoadDSS(); }
  int parses = 0;

 private:
  std::istringstream m_bytes;
  std::vector<Revision> m_revisions;
  std::map<std::pair<int, unsigned int>, std::unique_ptr<JVOPDFCoreLib::PDFObj>> m_cache;
};

}  // namespace jvo_pdf_test
