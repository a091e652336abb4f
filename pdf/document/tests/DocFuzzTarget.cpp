#include "DocFuzzTarget.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFPage.h"

using namespace JVOPDFCoreLib;

namespace jvo_doc_test {

int DocFuzzOne(const uint8_t* data, size_t size) {
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  try {
    PDFDoc doc(&input);
    // Every object as the newest and the oldest revision see it.
    const unsigned last = doc.GetXRefTable()->GetLastObjNum(-1);
    for (unsigned num = 0; num <= last && num < 500; ++num) {
      for (int revision : {-1, 0}) {
        try {
          doc.GetObject(num, revision, true);
        } catch (const std::runtime_error&) {
        }
      }
    }
    try {
      const int count = doc.GetPageCount();
      doc.GetPage(1, -1);
      doc.GetPage(count, -1);
    } catch (const std::runtime_error&) {
    }
    std::ostringstream out;
    doc.IncrementalSave(out);
  } catch (const std::runtime_error&) {
    // PDFException and the message-only exceptions of the parser.
  }
  return 0;
}

}  // namespace jvo_doc_test
