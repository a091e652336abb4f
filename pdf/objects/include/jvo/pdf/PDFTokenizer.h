// Lexical reading of PDF bytes: character classification.
#pragma once

namespace JVOPDFCoreLib {

class PDFTokenizer {
 public:
  // NUL, tab, line feed, form feed, carriage return and space.
  static bool IsPDFWhiteSpaceChar(char c);
  // % ( ) / < > [ ] { }
  static bool IsPDFSeparatorChar(char c);
  // Neither white space nor a delimiter (bytes 128 to 255 included).
  static bool IsRegularChar(char c);
  // 0 to 15 for a hexadecimal digit, else -1.
  static int GetHex(char c);
  // 0 to 7 for an octal digit, else -1.
  static int GetOct(char c);
};

}  // namespace JVOPDFCoreLib
