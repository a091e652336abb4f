// An object number and a generation number.
#pragma once

#include <ostream>

namespace JVOPDFCoreLib {

class PDFReference {
 public:
  PDFReference(unsigned int objectNum = 0, unsigned int generationNum = 0)
      : m_objectNum(objectNum), m_generationNum(generationNum) {}
  PDFReference(const PDFReference&) = default;
  PDFReference& operator=(const PDFReference&) = default;

  unsigned int GetObjectNum() const { return m_objectNum; }
  unsigned int GetGenerationNum() const { return m_generationNum; }

 private:
  unsigned int m_objectNum;
  unsigned int m_generationNum;
};

// Writes "|N G R|".
std::wostream& operator<<(std::wostream& out, const PDFReference& ref);

}  // namespace JVOPDFCoreLib
