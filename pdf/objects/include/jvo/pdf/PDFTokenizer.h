// Lexical reading of PDF bytes: tokens with their place in the input.
#pragma once

#include <exception>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

class PDFTokenizer {
 public:
  // Bytes of read-ahead held in the tokenizer itself (the first read of a
  // parse); later reads double up to 64 KiB.
  static constexpr size_t kInlineBuffer = 1024;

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
  // The kind of the token Peek would give.
  PDFToken::PDFTokenKind PeekKind(bool skipLineBreaks);
  // Whether the next token is of this kind: a look-ahead that fails nothing.
  // At the end of the input the answer is no; a lexical failure of that
  // token is raised by the read that asks for the token itself.
  bool PeekIs(PDFToken::PDFTokenKind kind, bool skipLineBreaks);
  // Drops the next token if one was read ahead.
  void Pop();
  // Next; true with the value when it is an integer (0 and false otherwise).
  bool NextWithParseInteger(int& value, bool skipLineBreaks);
  // Exactly `length` raw bytes from the current position (not through the
  // queue) as a STREAM_DATA token.
  PDFToken ProcessStreamContents(unsigned int length);

  // With true, comments other than the end-of-file marker are not handed
  // out: they are white space between values (the parser's way of reading).
  void SetSkipComments(bool skip) { m_skipComments = skip; }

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
  // The next token in the queue, read (and folded) when needed.
  PDFToken& Front(bool skipLineBreaks);
  size_t Queued() const { return m_tokens.size() - m_head; }
  PDFToken& At(size_t i) { return m_tokens[m_head + i]; }
  void Push(PDFToken&& token);
  // Keeps a failure met while reading ahead for the read that reaches it.
  void Defer(const std::exception& failure);
  void PopFront();
  bool ProcessNext(bool skipLineBreaks);
  void PreprocessNext();
  void CheckIs() const {
    if (!m_stream) FailNoStream();
  }
  [[noreturn]] static void FailNoStream();
  // The next byte (0 to 255) without consuming it, -1 at the end of the input.
  int PeekByte() {
    CheckIs();
    const size_t at = size_t(m_byteOffset) - m_bufferStart;
    if (m_byteOffset >= m_bufferStart && at < m_bufferLength) return static_cast<unsigned char>(m_buffer[at]);
    return PeekFill();
  }
  // PeekByte past the read-ahead.
  int PeekFill();
  // Consumes the next byte; "ReadByte error" at the end of the input.
  int ReadByte() {
    const int c = PeekByte();
    if (c < 0) FailReadByte();
    ++m_byteOffset;
    return c;
  }
  [[noreturn]] static void FailReadByte();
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
  // The read-ahead from the current offset (filled when needed); null at the
  // end of the input.
  const char* BufferedAt();
  // White space up to a line break, which is consumed: true when one was.
  bool CumulateWhiteSpaces();
  // All white space, line breaks included.
  void SkipWhiteSpaces();
  // A comment as white space; true when it is the end-of-file marker (then
  // queued as its token).
  bool SkipComment();

  std::istream* m_stream = nullptr;
  std::string m_word;
  std::vector<unsigned char> m_bytes;
  unsigned int m_byteOffset = 0;
  // Tokens read ahead: [m_head, size) of m_tokens, the front first.
  std::vector<PDFToken> m_tokens;
  size_t m_head = 0;
  bool m_endReached = false;
  bool m_skipComments = false;
  // A lexical failure met while reading ahead for reference folding: raised
  // by the read that reaches the failed token.
  bool m_deferredFailure = false;
  std::string m_deferredMessage;

  // Read-ahead of the input: bytes [m_bufferStart, m_bufferStart + m_bufferLength)
  // at m_buffer, which is m_inline or m_heapBuffer.
  char m_inline[kInlineBuffer];
  std::unique_ptr<char[]> m_heapBuffer;
  size_t m_bufferCapacity = 0;
  const char* m_buffer = m_inline;
  size_t m_bufferLength = 0;
  unsigned int m_bufferStart = 0;
  size_t m_fillSize = 0;  // grows while one position is read on
  // Where the input ends, once a read has come short.
  bool m_inputEndKnown = false;
  size_t m_inputEnd = 0;
};

}  // namespace JVOPDFCoreLib
