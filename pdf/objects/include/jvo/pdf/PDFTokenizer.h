// Lexical reading of PDF bytes: tokens with their place in the input.
#pragma once

#include <deque>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

class PDFTokenizer {
 public:
  PDFTokenizer();
  ~PDFTokenizer();
  PDFTokenizer(const PDFTokenizer&) = delete;
  PDFTokenizer& operator=(const PDFTokenizer&) = delete;

  // Starts reading the stream (positioned at 0 by the caller) at offset 0.
  void SetInputStream(std::istream* stream);
  // Starts reading the stream at `offset`, where the caller has positioned it.
  void TokenizeFromPosition(std::istream* stream, unsigned int offset);

  // The next token; with skipLineBreaks, line breaks are white space. An
  // integer, an integer and "R" come out as one REFERENCE token. Throws
  // NoTokensException when no token can be had, PDFTokenizerException for
  // lexical errors.
  PDFToken Next(bool skipLineBreaks);
  // As Next, but the token stays the next one.
  PDFToken Peek(bool skipLineBreaks);
  // Drops the next token if one was read ahead.
  void Pop();
  // Next; true with the value when it is an integer (0 and false otherwise).
  bool NextWithParseInteger(int& value, bool skipLineBreaks);
  // Exactly `length` raw bytes from the current position (not through the
  // queue) as a STREAM_DATA token.
  PDFToken ProcessStreamContents(unsigned int length);

  // Offset of the next byte to be read.
  unsigned int GetByteOffset() const { return m_byteOffset; }
  // Moves the reading position (and the stream) to `offset`; the queue stays.
  void SetByteOffset(unsigned int offset);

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

 private:
  PDFToken Get(bool skipLineBreaks, bool remove);
  bool ProcessNext(bool skipLineBreaks);
  void PreprocessNext();
  void CheckIs() const;
  // The next byte (0 to 255) without consuming it, -1 at the end of the input.
  int PeekByte();
  // Consumes the next byte; "ReadByte error" at the end of the input.
  int ReadByte();
  // Reads the input from the current offset into the buffer; false at its end.
  bool Fill();
  int ReadHexLiteral();
  int ReadOctLiteral(int first);
  void ParseHexString(unsigned int start);
  void ParseLiteralString();
  void ParseName(unsigned int start);
  void ParseComment(unsigned int start);
  void ClassifyWord(unsigned int start);
  bool CheckForEOLMarker();
  bool CumulateWhiteSpaces();

  std::istream* m_stream = nullptr;
  std::string m_word;
  std::vector<unsigned char> m_bytes;
  unsigned int m_byteOffset = 0;
  std::deque<PDFToken> m_tokens;
  bool m_endReached = false;

  // Read-ahead of the input: bytes [m_bufferStart, m_bufferStart + m_bufferLength).
  std::unique_ptr<char[]> m_buffer;
  size_t m_bufferCapacity = 0;
  size_t m_bufferLength = 0;
  unsigned int m_bufferStart = 0;
  size_t m_fillSize = 0;  // grows while one position is read on
  // Where the input ends, once a read has come short.
  bool m_inputEndKnown = false;
  size_t m_inputEnd = 0;
};

}  // namespace JVOPDFCoreLib
