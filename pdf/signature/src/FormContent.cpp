/*
 * Adds resources and drawing operators to a form XObject that may already hold some. Callers enter
 * the object under a name first, then append text that uses that name.
 */
#include "FormContent.h"

#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

namespace {

// The dictionary under key, or a new empty one set there.
PDFDictionary* SubDictionary(PDFDictionary* parent, const std::wstring& key) {
  // GetDictEntryResolved looks the entry up, so a category that exists is extended rather than
  // replaced.
  if (PDFDictionary* existing = parent->GetDictEntryResolved<PDFDictionary>(key)) return existing;
  PDFDictionary* created = new PDFDictionary(0, 0, nullptr);
  try {
    parent->SetDictEntry(key, created, false);
  } catch (...) {
    delete created;
    throw;
  }
  return created;
}

}  // namespace

void AddFormResource(PDFFormXO* form, const std::wstring& category, const std::wstring& name,
                     PDFObj* target, const char* cls, const char* existsText) {
  PDFDictionary* resources = form->GetResources();
  if (!resources) {
    resources = new PDFDictionary(0, 0, nullptr);
    try {
      form->SetResources(resources, false);
    } catch (...) {
      delete resources;
      throw;
    }
  }
  PDFDictionary* dict = SubDictionary(resources, category);
  if (dict->GetDictEntry(name))
    throw PDFException(existsText, ERR_BAD_ARGUMENT, cls, "WriteElement", nullptr);
  // Made only after the duplicate check, so the throw above has no reference to free.
  PDFReferenceObj* ref = PDFReferenceObj::CreateDirect(target);
  try {
    dict->SetDictEntry(name, ref, true);
  } catch (...) {
    delete ref;
    throw;
  }
}

void AppendFormContent(PDFFormXO* form, const std::wstring& text) {
  std::vector<unsigned char> content = form->GetDecodedData(form->GetDoc());
  // Without the line feed the old last operator and the new first one would join: "Q" and "q"
  // would read as "Qq".
  if (!content.empty()) content.push_back('\n');
  std::vector<unsigned char> bytes = PDFObj::WstringToByteArray(text);
  content.insert(content.end(), bytes.begin(), bytes.end());
  form->SetDecodedData(content, form->GetDoc());
}

}  // namespace JVOPDFCoreLib
