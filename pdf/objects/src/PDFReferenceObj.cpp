#include "jvo/pdf/PDFReferenceObj.h"


#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

PDFReferenceObj::PDFReferenceObj(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_REFERENCE, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFReferenceObj::~PDFReferenceObj() = default;

void PDFReferenceObj::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFReferenceObjException("token is NULL");
  if (!token->IsOfKind(PDFToken::REFERENCE))
    throw PDFReferenceObjException("Not valid ReferenceObj token");
  m_value = token->GetReference();
}

std::wstring PDFReferenceObj::ToString(int indent, bool noIndent) const {
  // As the reference's stream output: |N G R|
  return IndentPrefix(indent, noIndent) + L"|" + std::to_wstring(m_value.GetObjectNum()) + L" " +
         std::to_wstring(m_value.GetGenerationNum()) + L" R|";
}

PDFObj* PDFReferenceObj::MakeCopy() { return new PDFReferenceObj(*this); }

bool PDFReferenceObj::IsEqual(PDFObj* other) {
  PDFReferenceObj* r = dynamic_cast<PDFReferenceObj*>(other);
  return r && r->m_value.GetGenerationNum() == m_value.GetGenerationNum() &&
         r->m_value.GetObjectNum() == m_value.GetObjectNum();
}

std::vector<unsigned char> PDFReferenceObj::Encode(unsigned long& offset) {
  RequireEditable<PDFReferenceObjException>("PDFReferenceObj", "Encode");
  std::string text = std::to_string(m_value.GetObjectNum()) + " " +
                     std::to_string(m_value.GetGenerationNum()) + " R";
  RecordEncoded(offset, text.size());
  return std::vector<unsigned char>(text.begin(), text.end());
}

void PDFReferenceObj::SetValue(const PDFReference& value) {
  RequireEditable<PDFReferenceObjException>("PDFReferenceObj", "SetValue");
  m_value = value;
  SetDirtyInternal();
}

PDFObj* PDFReferenceObj::GetObj(PDFDoc* doc) {
  if (!doc) throw PDFReferenceObjException("doc is NULL");
  // The document's revision view decides which object the number means.
  return doc->GetObject(m_value.GetObjectNum(), GetRevision(), true);
}

PDFReferenceObj* PDFReferenceObj::CreateDirect(unsigned int objectNum, unsigned int generationNum) {
  PDFReferenceObj* obj = new PDFReferenceObj(0, 0, nullptr);
  obj->SetValue(PDFReference(objectNum, generationNum));
  return obj;
}

PDFReferenceObj* PDFReferenceObj::CreateDirect(PDFObj* target) {
  if (!target) throw PDFReferenceObjException("CreateDirect: obj is null");
  if (target->GetIsDirect())
    throw PDFReferenceObjException("CreateDirect: can't create PDFReferenceObj for direct object");
  return CreateDirect(target->GetObjectNumber(), target->GetGenerationNumber());
}

}  // namespace JVOPDFCoreLib
