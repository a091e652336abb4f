#include "jvo/pdf/PDFObjHelper.h"

#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFReal.h"

namespace JVOPDFCoreLib {

const int PDFObjHelper::kMaxDepth;

bool PDFObjHelper::IsTypeofNumber(PDFObj* obj, PDFDoc* doc) {
  return IsTypeof<PDFReal>(obj, doc, 0) || IsTypeof<PDFInteger>(obj, doc, 0);
}

}  // namespace JVOPDFCoreLib
