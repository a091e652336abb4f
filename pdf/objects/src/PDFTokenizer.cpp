#include "jvo/pdf/PDFTokenizer.h"

namespace JVOPDFCoreLib {

bool PDFTokenizer::IsPDFWhiteSpaceChar(char c) {
  switch (c) {
    case 0: case 9: case 10: case 12: case 13: case 32:
      return true;
    default:
      return false;
  }
}

bool PDFTokenizer::IsPDFSeparatorChar(char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool PDFTokenizer::IsRegularChar(char c) { return !IsPDFWhiteSpaceChar(c) && !IsPDFSeparatorChar(c); }

int PDFTokenizer::GetHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int PDFTokenizer::GetOct(char c) { return (c >= '0' && c <= '7') ? c - '0' : -1; }

}  // namespace JVOPDFCoreLib
