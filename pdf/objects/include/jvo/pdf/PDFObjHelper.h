// Typed access to values that may be indirect references.
#pragma once

#include <typeinfo>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFObj.h"
#include "jvo/pdf/PDFReferenceObj.h"

namespace JVOPDFCoreLib {

class PDFObjHelper {
 public:
  // References in a row that are followed before resolution gives up.
  static const int kMaxDepth = 20;

  // The object as a T, following references through the document; null for null.
  template <typename T>
  static T* ResolvePDFObj(PDFObj* obj, PDFDoc* doc, int depth, bool decrypt) {
    CheckDepth<T>(depth);
    if (!obj) return nullptr;
    if (T* typed = dynamic_cast<T*>(obj)) return typed;
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(obj);
    if (!ref) Fail<T>("obj has bad data type", ERR_BAD_ARGUMENT);
    unsigned int num = ref->GetValue().GetObjectNum();
    if (num == 0) Fail<T>("Reference to object 0", ERR_MALFORMED_PDF);
    if (!doc) Fail<T>("doc is NULL", ERR_BAD_ARGUMENT);
    PDFObj* target = DocGetObject(doc, num, ref->GetRevision(), decrypt);
    return ResolvePDFObj<T>(target, doc, depth + 1, decrypt);
  }

  // Whether ResolvePDFObj<T> would give a T; throws only for an over-long chain.
  template <typename T>
  static bool IsTypeof(PDFObj* obj, PDFDoc* doc, int depth) {
    CheckDepth<T>(depth);
    if (!obj) return false;
    if (dynamic_cast<T*>(obj)) return true;
    PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(obj);
    if (!ref) return false;
    unsigned int num = ref->GetValue().GetObjectNum();
    if (num == 0 || !doc) return false;
    return IsTypeof<T>(DocGetObject(doc, num, ref->GetRevision(), true), doc, depth + 1);
  }

  // An integer or a real, references followed.
  static bool IsTypeofNumber(PDFObj* obj, PDFDoc* doc);

  // The one place where typed access asks the document for an object.
  static PDFObj* DocGetObject(PDFDoc* doc, unsigned int objNum, int revision, bool decrypt) {
    return doc->GetObject(objNum, revision, decrypt);
  }

 private:
  template <typename T>
  [[noreturn]] static void Fail(const char* message, e_errCodes code) {
    throw PDFException(message, code, typeid(T).name(), "ResolvePDFObj", nullptr);
  }

  template <typename T>
  static void CheckDepth(int depth) {
    if (depth > kMaxDepth)
      Fail<T>("Reference resolve max iterations count exceeded. PDF has probably circular "
              "references",
              ERR_MALFORMED_PDF);
  }
};

// A reference is itself the wanted object: never followed.
template <>
inline PDFReferenceObj* PDFObjHelper::ResolvePDFObj<PDFReferenceObj>(PDFObj* obj, PDFDoc*,
                                                                     int depth, bool) {
  CheckDepth<PDFReferenceObj>(depth);
  if (!obj) return nullptr;
  if (PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(obj)) return ref;
  Fail<PDFReferenceObj>("obj has bad data type", ERR_BAD_ARGUMENT);
}

}  // namespace JVOPDFCoreLib
