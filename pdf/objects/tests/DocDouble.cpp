#include "DocDouble.h"

#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFObjectParser.h"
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

FileDoc::FileDoc(const std::string& bytes, const std::vector<Revision>& revisions)
    : m_bytes(bytes), m_revisions(revisions) {
  m_inputStream = &m_bytes;
  XRefTable* xref = GetXRefTable();
  for (size_t r = 0; r < revisions.size(); ++r) {
    xref->AddNewRevision();
    for (const auto& entry : revisions[r].offsets) {
      XRefTableData record;
      record.offset = entry.second;
      record.revision = static_cast<int>(r);
      xref->AddXRefData(entry.first, record, static_cast<int>(r));
    }
    xref->SetRootObjNum(revisions[r].root, static_cast<int>(r));
  }
}

FileDoc::~FileDoc() = default;

PDFObj* FileDoc::GetObject(unsigned int objNum, int revision, bool decrypt) {
  int r = GetXRefTable()->GetAbsoluteRevNum(revision);
  if (r >= static_cast<int>(m_revisions.size())) r = static_cast<int>(m_revisions.size()) - 1;
  for (; r >= 0; --r) {
    auto at = m_revisions[r].offsets.find(objNum);
    if (at == m_revisions[r].offsets.end()) continue;
    auto& cached = m_cache[{r, objNum}];
    if (cached) return cached.get();
    PDFObjectParser parser(m_inputStream, this, -1);
    if (!parser.IsObjNumCorrect(at->second, objNum))
      throw PDFException("Object numbers in xref table are incorrect", ERR_MALFORMED_PDF, "PDFDoc",
                         "GetObject", nullptr);
    ++parses;
    PDFObj* obj = parser.ParseIndirectObject(at->second, true, decrypt);
    if (!obj) return m_nullObject.get();
    cached.reset(obj);
    return obj;
  }
  return m_nullObject.get();
}

}  // namespace jvo_pdf_test
