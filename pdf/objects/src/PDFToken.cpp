/*
 * Builds the values a tokenizer hands to its readers: a kind, a byte range in the input and a
 * payload that suits the kind. The payload constructors delegate to the three-argument one and
 * then assign their own fields, leaving the other payload fields as the class initializes them.
 * The GetInstance overloads pass their arguments on to the matching constructor.
 */
#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

// Object 12 of generation 0 prints as "|12 0 R|".
std::wostream& operator<<(std::wostream& out, const PDFReference& ref) {
  return out << L"|" << ref.GetObjectNum() << L" " << ref.GetGenerationNum() << L" R|";
}

// The common fields are set here alone. A delegating constructor can't have member initializers as
// well, so the overloads below assign their payload in the body.
PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize)
    : m_kind(kind), m_byteOffset(byteOffset), m_byteSize(byteSize) {}

PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                   const std::wstring& label)
    : PDFToken(kind, byteOffset, byteSize) {
  m_label = label;
}

PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                   std::wstring&& label)
    : PDFToken(kind, byteOffset, byteSize) {
  // A named rvalue reference is an lvalue, so without std::move this would copy the text.
  m_label = std::move(label);
}

PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                   std::vector<unsigned char>& buffer)
    : PDFToken(kind, byteOffset, byteSize) {
  m_buffer = buffer;
}

// The tokenizer also picks this overload, with 0, for tokens that carry no value, such as brackets
// and line breaks.
PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize, int integer)
    : PDFToken(kind, byteOffset, byteSize) {
  m_integer = integer;
}

PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize, double real,
                   int precision)
    : PDFToken(kind, byteOffset, byteSize) {
  m_real = real;
  m_precision = precision;
}

PDFToken::PDFToken(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                   PDFReference& reference)
    : PDFToken(kind, byteOffset, byteSize) {
  m_reference = reference;
}

PDFToken PDFToken::GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                               const std::wstring& label) {
  return PDFToken(kind, byteOffset, byteSize, label);
}

PDFToken PDFToken::GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                               std::vector<unsigned char>& buffer) {
  return PDFToken(kind, byteOffset, byteSize, buffer);
}

PDFToken PDFToken::GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                               int integer) {
  return PDFToken(kind, byteOffset, byteSize, integer);
}

PDFToken PDFToken::GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                               double real, int precision) {
  return PDFToken(kind, byteOffset, byteSize, real, precision);
}

PDFToken PDFToken::GetInstance(PDFTokenKind kind, unsigned int byteOffset, unsigned int byteSize,
                               PDFReference& reference) {
  return PDFToken(kind, byteOffset, byteSize, reference);
}

}  // namespace JVOPDFCoreLib
