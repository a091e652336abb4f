// Assembles a PDF file from encoded objects and writes its cross-reference table.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "jvo/pdf/PDFObj.h"

namespace jvo_pdf_test {

class PdfFile {
 public:
  unsigned long Offset() const { return m_out.size(); }
  void Raw(const std::string& text) { m_out += text; }
  // A direct value at the current position.
  void Value(JVOPDFCoreLib::PDFObj* obj) {
    unsigned long offset = Offset();
    auto bytes = obj->Encode(offset);
    EXPECT_EQ(obj->GetByteOffset(), m_out.size());
    m_out.append(bytes.begin(), bytes.end());
    EXPECT_EQ(offset, m_out.size());
  }
  // An object frame written by hand around Raw and Value pieces.
  void BeginObject(unsigned num) {
    m_offsets[num] = Offset();
    Raw(std::to_string(num) + " 0 obj\n");
  }
  void EndObject() { Raw("\nendobj\n"); }
  // An indirect object framed by the object model.
  void Indirect(JVOPDFCoreLib::PDFObj* obj) {
    unsigned long offset = Offset();
    m_offsets[obj->GetObjectNumber()] = offset;
    auto bytes = obj->EncodeIndirect(offset, true);
    EXPECT_EQ(obj->GetByteOffset(), m_offsets[obj->GetObjectNumber()]);
    m_out.append(bytes.begin(), bytes.end());
    EXPECT_EQ(offset, m_out.size());
    Raw("\n");
  }
  // Cross-reference table (objects 1..n), trailer (with extra entries as
  // written) and end marker.
  std::string Finish(unsigned rootNum, unsigned infoNum = 0, const std::string& extra = "") {
    unsigned long xref = Offset();
    unsigned size = m_offsets.rbegin()->first + 1;
    Raw("xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n");
    for (unsigned n = 1; n < size; ++n) {
      char line[32];
      std::snprintf(line, sizeof(line), "%010lu 00000 n \n", m_offsets.at(n));
      Raw(line);
    }
    Raw("trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(rootNum) +
        " 0 R" + (infoNum ? " /Info " + std::to_string(infoNum) + " 0 R" : std::string()) +
        extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return m_out;
  }

 private:
  std::string m_out;
  std::map<unsigned, unsigned long> m_offsets;
};

}  // namespace jvo_pdf_test
