// The lexical unit every parsed PDF object is made from.
#pragma once

#include <string>
#include <vector>

#include "jvo/pdf/PDFReference.h"

namespace JVOPDFCoreLib {

class PDFToken {
 public:
  enum PDFTokenKind {
    COMMENT = 0,
    PDF_HEADER = 1,
    EOF_MARKER = 2,
    OBJ_KEYWORD = 3,
    TRAILER_KEYWORD = 4,
    STARTXREF_KEYWORD = 5,
    GREATER_THAN = 9,
    ARRAY_BEGIN = 10,
    ARRAY_END = 11,
    BRACE_OPEN = 12,
    BRACE_CLOSE = 13,
    HEX_STRING = 18,
    EOL = 19,
    LITERAL_STRING = 20,
    NAME = 21,
    ENDOBJ_KEYWORD = 22,
    TRUE_KEYWORD = 23,
    FALSE_KEYWORD = 24,
    NULL_KEYWORD = 25,
    OTHER_KEYWORD = 26,
    STREAM_KEYWORD = 27,
    ENDSTREAM_KEYWORD = 28,
    XREF_KEYWORD = 29,
    INTEGER = 30,
    REAL = 31,
    END_OF_INPUT = 32,
    STREAM_DATA = 33,
    DICT_BEGIN = 34,
    DICT_END = 35,
    REFERENCE = 36,
    XREF_FLAG = 37,
  };

  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
           const std::wstring& label);
  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
           std::wstring&& label);
  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
           std::vector<unsigned char>& buffer);
  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize, int integer);
  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize, double real,
           int precision);
  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
           PDFReference& reference);

  static PDFToken GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                              const std::wstring& label);
  static PDFToken GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                              std::vector<unsigned char>& buffer);
  static PDFToken GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                              int integer);
  static PDFToken GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                              double real, int precision);
  static PDFToken GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                              PDFReference& reference);

  PDFTokenKind GetKind() const { return m_kind; }
  std::wstring GetLabel() const { return m_label; }
  std::vector<unsigned char> GetBuffer() const { return m_buffer; }
  unsigned int GetByteOffset() const { return m_byteOffset; }
  unsigned int GetByteSize() const { return m_byteSize; }
  int GetInteger() const { return m_integer; }
  double GetReal() const { return m_real; }
  int GetPrecision() const { return m_precision; }
  PDFReference GetReference() const { return m_reference; }
  bool IsOfKind(PDFTokenKind kind) const { return m_kind == kind; }

  void SetReference(const PDFReference& reference) { m_reference = reference; }
  void SetByteOffset(unsigned int offset) { m_byteOffset = offset; }
  void SetByteSize(unsigned int size) { m_byteSize = size; }

 private:
  PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize);

  PDFTokenKind m_kind;
  std::wstring m_label;
  std::vector<unsigned char> m_buffer;
  unsigned int m_byteOffset;
  unsigned int m_byteSize;
  int m_integer = 0;
  double m_real = 0.0;
  int m_precision = 0;
  PDFReference m_reference;
};

}  // namespace JVOPDFCoreLib
