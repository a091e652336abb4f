// The visible appearances (text, image and text, image) are drawn by the
// appearance builder; until it is part of the library they are refused.
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFCore.h"

namespace JVOPDFCoreLib {

PDFFormXO* PDFCore::prepareVisibleSignatureAppearance() {
  HandleError(PDFCoreErr::AppearanceIncomplete, L"Visible signature appearances are not available");
}

}  // namespace JVOPDFCoreLib
