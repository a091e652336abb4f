/*
 * Turns the bytes of an input stream into PDF tokens on demand. Requests such as Next or PeekKind
 * go through Front, which has ProcessNext put a token in the queue when it is empty, then lets
 * PreprocessNext read further and fold two integers and an "R" into one reference. Bytes come from
 * a read-ahead block that Fill loads at m_byteOffset, the position shared by the scanners and
 * ProcessStreamContents. A stream has to be set before tokens are asked for. Lexical errors met
 * during look-ahead are held back until the next token has to be read.
 */
#include "jvo/pdf/PDFTokenizer.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "jvo/pdf/PDFException.h"

namespace JVOPDFCoreLib {

namespace {

const size_t kFirstFill = PDFTokenizer::kInlineBuffer;  // most parses read one small object
const size_t kLargestFill = 65536;
const size_t kStreamChunk = 1 << 20;  // stream data is read as it arrives, never by its claimed length
// Line breaks looked over while deciding whether two integers and "R" form a
// reference; beyond this the integer stands alone (keeps the read-ahead small).
const size_t kMaxFoldLineBreaks = 256;

// 1 for NUL, tab, form feed and space, 2 for line feed and carriage return.
constexpr struct WhiteSpaceTable {
  // Two non-zero kinds let SkipWhiteSpaces run over everything while CumulateWhiteSpaces stops at
  // a line break. The set must match IsPDFWhiteSpaceChar, which the word and hex scanners use.
  unsigned char kind[256] = {};
  constexpr WhiteSpaceTable() {
    kind[0] = kind[9] = kind[12] = kind[32] = 1;
    kind[10] = kind[13] = 2;
  }
  // The index is an unsigned char because a plain char of 128 or more may be negative and would
  // point before the table.
  constexpr unsigned char operator[](unsigned char c) const { return kind[c]; }
} kWhiteSpace;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal integer with an optional sign that fits 32 bits.
bool ParseInteger(const std::string& word, int& value) {
  size_t i = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  if (i == word.size()) return false;
  long long v = 0;
  for (size_t k = i; k < word.size(); ++k) {
    if (!IsDigit(word[k])) return false;
    v = v * 10 + (word[k] - '0');
    // Stopping here keeps v from overflowing however long the word is. The magnitude 2147483648
    // passes because it is valid after a minus sign; the range test below rejects it without one,
    // and ClassifyWord then reads the word as a real.
    if (v > 2147483648LL) return false;
  }
  if (word[0] == '-') v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<int>(v);
  return true;
}

// Digits with at most one "." (at least one digit), then an optional exponent.
bool ParseReal(const std::string& word, double& value, int& precision) {
  size_t i = (word[0] == '+' || word[0] == '-') ? 1 : 0;
  const size_t start = i;
  size_t digits = 0, dot = std::string::npos;
  for (; i < word.size(); ++i) {
    if (IsDigit(word[i])) {
      ++digits;
    } else if (word[i] == '.' && dot == std::string::npos) {
      dot = i;
    } else {
      break;
    }
  }
  // Needing a digit rejects "." and "+", and also "inf" and "nan", which from_chars would accept.
  if (digits == 0) return false;
  if (i < word.size()) {
    if (word[i] != 'e' && word[i] != 'E') return false;
    ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    size_t expDigits = 0;
    for (; i < word.size() && IsDigit(word[i]); ++i) ++expDigits;
    if (expDigits == 0 || i != word.size()) return false;
  }
  double v = 0;
  // The scan starts after the sign because from_chars does not accept a leading "+"; a minus is
  // put back below.
  auto r = std::from_chars(word.data() + start, word.data() + word.size(), v);
  // A value outside the range of a double is no number this library can hold.
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
  value = word[0] == '-' ? -v : v;
  // With a point, this counts the characters after it: "-1.25" has 5 characters and its point at
  // index 2, so 5 - 2 - 1 = 2. Without one it is the length of the whole word.
  precision = dot == std::string::npos ? static_cast<int>(word.size())
                                       : static_cast<int>(word.size() - dot - 1);
  return true;
}

std::wstring Widen(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

}  // namespace

PDFTokenizer::PDFTokenizer() = default;
PDFTokenizer::~PDFTokenizer() = default;

void PDFTokenizer::SetInputStream(std::istream* stream) {
  TokenizeFromPosition(stream, 0);
}

// Drops everything left from an earlier run: tokens, a held-back failure, buffered bytes and the
// known end of input. Nothing is read or sought yet, since Fill seeks for itself. The pointer is
// kept, so the stream must stay alive while tokens are being read.
void PDFTokenizer::TokenizeFromPosition(std::istream* stream, unsigned int offset) {
  m_stream = stream;
  if (m_stream) m_stream->clear();
  m_endReached = false;
  m_tokens.clear();
  m_head = 0;
  m_deferredFailure = false;
  m_bytes.clear();
  m_word.clear();
  m_byteOffset = offset;
  m_bufferLength = 0;
  m_bufferStart = offset;
  m_fillSize = kFirstFill;
  m_inputEndKnown = false;
}

// Moves only the reading position. Queued tokens and a held-back failure stay, and the buffered
// block remains usable because BufferedAt checks the position against the block's range.
void PDFTokenizer::SetByteOffset(unsigned int offset) {
  m_byteOffset = offset;
  if (m_stream) {
    m_stream->clear();
    m_stream->seekg(offset, std::ios::beg);
  }
}

void PDFTokenizer::FailNoStream() { throw PDFTokenizerException("Input stream is null!"); }

// Replaces the buffered block with one that begins at m_byteOffset, and returns false when no byte
// could be read there. Pointers into the earlier block must not be used afterwards.
bool PDFTokenizer::Fill() {
  // The end of the input, once seen, is not read again at every look-ahead.
  if (m_inputEndKnown && m_byteOffset >= m_inputEnd) return false;
  // The stream may be shared with other readers: always read from our own offset.
  m_stream->clear();
  // A short read sets the stream's fail bit, and seekg does nothing while that is set, so the
  // clear above has to come first.
  m_stream->seekg(m_byteOffset, std::ios::beg);
  // A small read goes to the tokenizer's own storage; larger ones to a block
  // that is not zero-filled (the read overwrites it).
  char* buffer = m_inline;
  if (m_fillSize > kInlineBuffer) {
    if (m_bufferCapacity < m_fillSize) {
      m_heapBuffer.reset(new char[m_fillSize]);
      m_bufferCapacity = m_fillSize;
    }
    buffer = m_heapBuffer.get();
  }
  m_buffer = buffer;
  size_t got = 0;
  if (*m_stream) {
    m_stream->read(buffer, static_cast<std::streamsize>(m_fillSize));
    got = static_cast<size_t>(m_stream->gcount());
  }
  m_stream->clear();
  m_bufferLength = got;
  m_bufferStart = m_byteOffset;
  // A short read is taken as the end of the input. From then on, look-ahead at or past that offset
  // fails without touching the stream, until TokenizeFromPosition resets the flag.
  if (got < m_fillSize) {
    m_inputEndKnown = true;
    m_inputEnd = m_byteOffset + got;
  }
  // Doubling keeps the first reads small for a parse of one object, while a long parse soon works
  // in large blocks.
  if (m_fillSize < kLargestFill) m_fillSize *= 2;
  return got > 0;
}

// Returns the byte as 0 to 255, so that -1 can mean the end of the input without clashing with
// byte 255. After a successful fill the current byte is at index 0.
int PDFTokenizer::PeekFill() {
  if (!Fill()) return -1;
  return static_cast<unsigned char>(m_buffer[0]);
}

void PDFTokenizer::FailReadByte() { throw PDFTokenizerException("ReadByte error"); }

// Takes one line break: CR, LF, or CR followed by LF as a pair. In "\n\r" only the LF is taken,
// and the CR counts as a second break.
bool PDFTokenizer::CheckForEOLMarker() {
  bool consumed = false;
  if (PeekByte() == '\r') {
    ReadByte();
    consumed = true;
  }
  if (PeekByte() == '\n') {
    ReadByte();
    consumed = true;
  }
  return consumed;
}

// Gives a pointer to the current byte, refilling when the position lies outside the block, or null
// at the end of the input. Callers scan up to m_buffer + m_bufferLength and must then advance
// m_byteOffset themselves.
const char* PDFTokenizer::BufferedAt() {
  CheckIs();
  size_t at = size_t(m_byteOffset) - m_bufferStart;
  // If the position lies before the block, the subtraction above has wrapped; the first test
  // catches that before the value of at matters.
  if (m_byteOffset < m_bufferStart || at >= m_bufferLength) {
    if (!Fill()) return nullptr;
    at = 0;
  }
  return m_buffer + at;
}

// Passes blanks and at most one line break, and returns true only if it took a break. Two empty
// lines therefore give two EOL tokens.
bool PDFTokenizer::CumulateWhiteSpaces() {
  // Straight over the read-ahead: a long run of padding costs a few
  // instructions a byte.
  for (const char* p; (p = BufferedAt());) {
    const char* const end = m_buffer + m_bufferLength;
    const char* q = p;
    while (q != end && kWhiteSpace[static_cast<unsigned char>(*q)] == 1) ++q;
    m_byteOffset += static_cast<unsigned int>(q - p);
    // The run reached the end of the block, so it goes on in the next one; BufferedAt ends the
    // loop when there is none.
    if (q == end) continue;
    if (*q != '\r' && *q != '\n') return false;
    CheckForEOLMarker();
    return true;
  }
  return false;
}

void PDFTokenizer::SkipWhiteSpaces() {
  for (const char* p; (p = BufferedAt());) {
    const char* const end = m_buffer + m_bufferLength;
    const char* q = p;
    while (q != end && kWhiteSpace[static_cast<unsigned char>(*q)] != 0) ++q;
    m_byteOffset += static_cast<unsigned int>(q - p);
    if (q != end) return;
  }
}

// Returns true only when it has queued an end-of-file marker. The line break after the comment
// stays unread, so that a caller who wants line breaks still gets it.
bool PDFTokenizer::SkipComment() {
  const unsigned int start = m_byteOffset;
  ReadByte();  // "%"
  // Only the end-of-file marker means something: its 4 bytes after the "%".
  static const char kEof[] = {'%', 'E', 'O', 'F'};
  size_t length = 0;
  bool eof = true;
  for (const char* p; (p = BufferedAt());) {
    const char* const end = m_buffer + m_bufferLength;
    const char* q = p;
    while (q != end && *q != '\n' && *q != '\r') {
      if (length < 4 && *q != kEof[length]) eof = false;
      ++length;
      ++q;
    }
    m_byteOffset += static_cast<unsigned int>(q - p);
    if (q != end) break;
  }
  // The length test is needed on both sides: "%%E" matches as far as it goes but is too short, and
  // "%%EOF" with a trailing space is too long.
  if (!eof || length != 4) return false;
  Push(PDFToken(PDFToken::EOF_MARKER, start, 5, 0));
  return true;
}

// Queues one token and returns true, or returns false with nothing queued. False means that the
// end token was already given, or that an unmatched ")" stands at the position, where it stays
// unread. END_OF_INPUT is itself a token and is queued once.
bool PDFTokenizer::ProcessNext(bool skipLineBreaks) {
  if (m_endReached) return false;
  if (m_deferredFailure) {
    // A lexical failure met while reading ahead belongs to this token.
    m_deferredFailure = false;
    throw PDFTokenizerException(m_deferredMessage);
  }
  for (;;) {
    if (skipLineBreaks) {
      SkipWhiteSpaces();
    } else if (CumulateWhiteSpaces()) {
      // The break is already consumed, so this empty token lies just behind it.
      Push(PDFToken(PDFToken::EOL, m_byteOffset, 0, 0));
      return true;
    }
    if (!m_skipComments || PeekByte() != '%') break;
    // Comments are white space (ISO 32000-1 7.2.3); the end-of-file marker
    // is the one that means something to a reader of values.
    if (SkipComment()) return true;
  }
  // Both are scratch storage shared by the scanners below, which append without clearing.
  m_word.clear();
  m_bytes.clear();
  const unsigned int start = m_byteOffset;
  int c = PeekByte();
  switch (c) {
    case '%':
      ParseComment(start);
      return true;
    case '(':
      ParseLiteralString();
      return true;
    case '/':
      ParseName(start);
      return true;
    case '<':
      ReadByte();
      if (PeekByte() == '<') {
        ReadByte();
        Push(PDFToken(PDFToken::DICT_BEGIN, start, 2, 0));
      } else {
        ParseHexString(start);
      }
      return true;
    case '>':
      ReadByte();
      if (PeekByte() == '>') {
        ReadByte();
        Push(PDFToken(PDFToken::DICT_END, start, 2, 0));
      } else {
        Push(PDFToken(PDFToken::GREATER_THAN, start, 1, 0));
      }
      return true;
    case '[':
    case ']':
    case '{':
    case '}': {
      ReadByte();
      PDFToken::PDFTokenKind kind = c == '[' ? PDFToken::ARRAY_BEGIN
                                    : c == ']' ? PDFToken::ARRAY_END
                                    : c == '{' ? PDFToken::BRACE_OPEN
                                               : PDFToken::BRACE_CLOSE;
      Push(PDFToken(kind, start, 1, 0));
      return true;
    }
    default:
      break;
  }
  // A word ends at white space, a separator or the end of the input, and the byte that ends it is
  // left for the next token.
  for (c = PeekByte(); c >= 0 && IsRegularChar(static_cast<char>(c)); c = PeekByte())
    m_word += static_cast<char>(ReadByte());
  if (m_word.empty()) {
    if (c >= 0) return false;  // a ")" that closes nothing
    Push(PDFToken(PDFToken::END_OF_INPUT, m_byteOffset, 0, 0));
    m_endReached = true;
    return true;
  }
  ClassifyWord(start);
  return true;
}

// Used when comments are not skipped. The reported size counts the "%" but not the line break,
// which stays unread.
void PDFTokenizer::ParseComment(unsigned int start) {
  ReadByte();  // "%"
  if (PeekByte() != '\r') {
    for (int c = PeekByte(); c >= 0 && c != '\n' && c != '\r'; c = PeekByte())
      m_bytes.push_back(static_cast<unsigned char>(ReadByte()));
  }
  const unsigned int size = static_cast<unsigned int>(m_bytes.size() + 1);
  static const unsigned char kEof[] = {'%', 'E', 'O', 'F'};
  static const unsigned char kHeader[] = {'P', 'D', 'F', '-'};
  if (m_bytes.size() == 4 && std::equal(kEof, kEof + 4, m_bytes.begin())) {
    Push(PDFToken(PDFToken::EOF_MARKER, start, 5, 0));
  } else if (m_bytes.size() >= 7 && std::equal(kHeader, kHeader + 4, m_bytes.begin())) {
    // For "%PDF-1.7" the collected bytes are "PDF-1.7", and indices 4 to 6 give "1.7". The 7-byte
    // minimum above keeps this range inside the vector.
    std::wstring version(m_bytes.begin() + 4, m_bytes.begin() + 7);
    Push(PDFToken(PDFToken::PDF_HEADER, start, size, version));
  } else {
    Push(PDFToken(PDFToken::COMMENT, start, size, m_bytes));
  }
}

// The token's range starts after the opening parenthesis and includes the closing one: "(ab)" at
// offset 10 gives offset 11 and size 3. The size counts source bytes, so with escapes it can
// exceed the length of the label.
void PDFTokenizer::ParseLiteralString() {
  ReadByte();  // "("
  const unsigned int start = m_byteOffset;
  std::wstring label;
  long depth = 0;
  for (;;) {
    int c = ReadByte();
    if (c == ')') {
      // Only the ")" at depth 0 ends the string: "(a(b)c)" gives "a(b)c". Escaped parentheses go
      // through the backslash branch and leave the depth alone.
      if (depth == 0) break;
      --depth;
    } else if (c == '(') {
      ++depth;
    } else if (c == '\\') {
      int e = ReadByte();
      switch (e) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case '(': case ')': case '\\': c = e; break;
        case '\r':
        case '\n':
          // A line break after the backslash continues the string.
          if (e == '\r' && PeekByte() == '\n') ReadByte();
          // This continues the outer loop, so neither the backslash nor the break reaches the
          // label.
          continue;
        default:
          // ISO 32000-1 7.3.4.2: a backslash before any other character is
          // ignored; an octal escape is one to three digits 0-7.
          c = GetOct(static_cast<char>(e)) < 0 ? e : ReadOctLiteral(e);
          break;
      }
    }
    label += static_cast<wchar_t>(c);
  }
  Push(PDFToken(PDFToken::LITERAL_STRING, start, m_byteOffset - start, std::move(label)));
}

// Takes the digit already read and up to two more. For "\053" the value goes 0, then 0 * 8 + 5 =
// 5, then 5 * 8 + 3 = 43, which is "+". Peeking first leaves a byte that is no octal digit for the
// string.
int PDFTokenizer::ReadOctLiteral(int first) {
  int value = first - '0';
  for (int count = 1; count < 3; ++count) {
    const int c = PeekByte();
    if (c < 0 || GetOct(static_cast<char>(c)) < 0) break;
    value = value * 8 + (ReadByte() - '0');
  }
  return value;
}

// Decodes "#" escapes while reading, so the label holds the final characters and the size the
// source bytes: "/A#42" gives the label "AB" and size 5.
void PDFTokenizer::ParseName(unsigned int start) {
  ReadByte();  // "/"
  std::wstring label;
  for (int c = PeekByte(); c >= 0 && IsRegularChar(static_cast<char>(c)); c = PeekByte()) {
    ReadByte();
    label += static_cast<wchar_t>(c == '#' ? ReadHexLiteral() : c);
  }
  Push(PDFToken(PDFToken::NAME, start, m_byteOffset - start, std::move(label)));
}

// Reads the two digits after "#"; "42" gives 4 * 16 + 2 = 66, the letter "B".
int PDFTokenizer::ReadHexLiteral() {
  while (PeekByte() >= 0 && IsPDFWhiteSpaceChar(static_cast<char>(PeekByte()))) ReadByte();
  int high = GetHex(static_cast<char>(ReadByte()));
  if (high < 0) throw PDFTokenizerException("Unable to parse hex value within pdfName");
  while (PeekByte() >= 0 && IsPDFWhiteSpaceChar(static_cast<char>(PeekByte()))) ReadByte();
  // A ">" in place of the second digit counts as 0 and stays unread, so that it can still begin
  // the next token.
  int low = PeekByte() == '>' ? 0 : GetHex(static_cast<char>(ReadByte()));
  if (low < 0) throw PDFTokenizerException("Unable to parse hex value within pdfName");
  return high * 16 + low;
}

// Collects digit pairs into m_bytes. The value of high is -1 between pairs and otherwise holds the
// first digit; it lives outside the loop so that a pair may be split by white space or by the end
// of a block.
void PDFTokenizer::ParseHexString(unsigned int start) {
  int high = -1;
  // Straight over the read-ahead: a signature's /Contents holds tens of thousands of digits.
  for (;;) {
    const char* p = BufferedAt();
    // ReadByte has to throw here, because p is null and the scan below would read through it.
    if (!p) ReadByte();  // the end of the input inside the string
    const char* const end = m_buffer + m_bufferLength;
    const char* q = p;
    for (; q != end && *q != '>'; ++q) {
      if (IsPDFWhiteSpaceChar(*q)) continue;
      const int digit = GetHex(*q);
      if (digit < 0) {
        // Moves past the offending byte before throwing, so that a later read resumes behind it.
        m_byteOffset += static_cast<unsigned int>(q - p) + 1;
        throw PDFTokenizerException("Unable to parse hex string");
      }
      if (high < 0) {
        high = digit;
      } else {
        m_bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
        high = -1;
      }
    }
    m_byteOffset += static_cast<unsigned int>(q - p);
    if (q != end) break;
  }
  ReadByte();  // ">"
  // An odd last digit is completed with 0: "<901FA>" gives the bytes 90, 1F and A0.
  if (high >= 0) m_bytes.push_back(static_cast<unsigned char>(high * 16));
  Push(PDFToken(PDFToken::HEX_STRING, start, m_byteOffset - start, m_bytes));
}

// Tries the readings from narrow to wide: keyword, cross-reference flag, integer, real, and last
// OTHER_KEYWORD. Words that look numeric but do not parse, such as "1.2.3" or "+", also end up
// there.
void PDFTokenizer::ClassifyWord(unsigned int start) {
  static const struct {
    const char* word;
    PDFToken::PDFTokenKind kind;
  } kKeywords[] = {
      {"obj", PDFToken::OBJ_KEYWORD},         {"endobj", PDFToken::ENDOBJ_KEYWORD},
      {"stream", PDFToken::STREAM_KEYWORD},   {"endstream", PDFToken::ENDSTREAM_KEYWORD},
      {"R", PDFToken::REFERENCE},             {"true", PDFToken::TRUE_KEYWORD},
      {"false", PDFToken::FALSE_KEYWORD},     {"null", PDFToken::NULL_KEYWORD},
      {"xref", PDFToken::XREF_KEYWORD},       {"trailer", PDFToken::TRAILER_KEYWORD},
      {"startxref", PDFToken::STARTXREF_KEYWORD},
  };
  const unsigned int size = static_cast<unsigned int>(m_word.size());
  // Keywords and flags begin with a letter: a word that begins as a number (most words of a
  // cross-reference table) is compared with none of them.
  const char first = m_word.empty() ? '\0' : m_word[0];
  const bool numeric = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
  if (!numeric) {
    for (const auto& k : kKeywords) {
      if (m_word == k.word) {
        if (k.kind == PDFToken::REFERENCE) {
          // A lone "R" gets an empty reference; PreprocessNext fills it in when two integers come
          // before it.
          PDFReference none;
          Push(PDFToken(PDFToken::REFERENCE, start, size, none));
        } else {
          Push(PDFToken(k.kind, start, size, 0));
        }
        return;
      }
    }
    if (m_word == "f" || m_word == "n") {
      Push(PDFToken(PDFToken::XREF_FLAG, start, size, Widen(m_word)));
      return;
    }
  }
  int integer = 0;
  // Integers must be tried first, since ParseReal would accept "12" as well.
  if (ParseInteger(m_word, integer)) {
    Push(PDFToken(PDFToken::INTEGER, start, size, integer));
    return;
  }
  double real = 0;
  int precision = 0;
  if (ParseReal(m_word, real, precision)) {
    Push(PDFToken(PDFToken::REAL, start, size, real, precision));
    return;
  }
  Push(PDFToken(PDFToken::OTHER_KEYWORD, start, size, Widen(m_word)));
}

void PDFTokenizer::Push(PDFToken&& token) {
  // The queue holds a few tokens: its storage is reused once it is empty, and
  // the tokens handed out go when they are half of it (a long run of integers
  // keeps a token read ahead of the one handed out).
  if (m_head == m_tokens.size()) {
    m_tokens.clear();
    m_head = 0;
    if (m_tokens.capacity() == 0) m_tokens.reserve(8);
  } else if (m_head >= 16 && m_head * 2 >= m_tokens.size()) {
    // Erasing the m_head used tokens and setting m_head to 0 keeps positions relative to the front
    // unchanged, which PreprocessNext relies on. References into the queue do not survive a push.
    m_tokens.erase(m_tokens.begin(), m_tokens.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
  }
  m_tokens.push_back(std::move(token));
}

// Only moves the head index; the used slot stays in the vector until Push clears or erases it.
void PDFTokenizer::PopFront() {
  if (m_head < m_tokens.size()) ++m_head;
}

// Folds "12 0 R" at the front of the queue into one REFERENCE token and otherwise leaves the
// tokens queued in order. Front calls it on every request, so for "1 2 0 R" the first call leaves
// 1 alone and the next one, with 2 in front, makes the reference.
void PDFTokenizer::PreprocessNext() {
  if (Queued() == 0 || !At(0).IsOfKind(PDFToken::INTEGER)) return;
  // Index of the first token after position `from` that is not a line break,
  // reading on as needed; 0 when there is none.
  size_t lineBreaks = 0;
  auto nextWord = [&](size_t from) -> size_t {
    for (size_t i = from + 1;; ++i) {
      while (Queued() <= i) {
        bool read = false;
        try {
          // Line breaks are read as tokens here, because if no reference forms, a caller that
          // asked for them must still see them.
          read = ProcessNext(false);
        } catch (const PDFTokenizerException& e) {
          // Not this token's failure: it is raised when the failed one is asked for.
          Defer(e);
          return 0;
        }
        if (!read) return 0;
      }
      if (!At(i).IsOfKind(PDFToken::EOL)) return i;
      // The count is shared by both gaps, so the limit applies to the breaks before the second
      // integer and before the "R" together.
      if (++lineBreaks > kMaxFoldLineBreaks) return 0;
    }
  };
  size_t second = nextWord(0);
  if (second == 0 || !At(second).IsOfKind(PDFToken::INTEGER)) return;
  size_t r = nextWord(second);
  if (r == 0 || !At(r).IsOfKind(PDFToken::REFERENCE)) return;
  // Taken only after all reading is done, since a push during look-ahead may move the tokens.
  PDFToken& first = At(0);
  PDFReference ref(static_cast<unsigned int>(first.GetInteger()),
                   static_cast<unsigned int>(At(second).GetInteger()));
  const unsigned int offset = first.GetByteOffset();
  PDFToken& keyword = At(r);
  keyword.SetReference(ref);
  // The size has to be computed before the offset is overwritten. With "12 0 R" at offset 100 the
  // "R" is at 105 with size 1, so the size is 105 + 1 - 100 = 6.
  keyword.SetByteSize(keyword.GetByteOffset() + keyword.GetByteSize() - offset);
  keyword.SetByteOffset(offset);
  // Drops both integers and the line breaks between, leaving the "R" token in front.
  m_head += r;
}

// Returns a reference into the queue, valid only until the queue changes. With skipLineBreaks,
// breaks queued by an earlier look-ahead are discarded first. Once END_OF_INPUT has been taken, a
// further request ends in NoTokensException.
PDFToken& PDFTokenizer::Front(bool skipLineBreaks) {
  CheckIs();
  if (skipLineBreaks)
    while (Queued() != 0 && At(0).IsOfKind(PDFToken::EOL)) PopFront();
  if (Queued() == 0) ProcessNext(skipLineBreaks);
  PreprocessNext();
  if (Queued() == 0) throw NoTokensException("No PDF tokens found");
  return At(0);
}

PDFToken PDFTokenizer::Get(bool skipLineBreaks, bool remove) {
  PDFToken& front = Front(skipLineBreaks);
  if (!remove) return front;
  // Moving spares a copy of the payload. The emptied token is popped at once, so it is not handed
  // out.
  PDFToken token = std::move(front);
  PopFront();
  return token;
}

PDFToken PDFTokenizer::Next(bool skipLineBreaks) { return Get(skipLineBreaks, true); }

PDFToken::PDFTokenKind PDFTokenizer::PeekKind(bool skipLineBreaks) {
  return Front(skipLineBreaks).GetKind();
}

// A question that does not throw for these two failures: having no token answers false, and a
// lexical error is stored again so that the next read of a token raises it.
bool PDFTokenizer::PeekIs(PDFToken::PDFTokenKind kind, bool skipLineBreaks) {
  try {
    return Front(skipLineBreaks).IsOfKind(kind);
  } catch (const NoTokensException&) {
    return false;
  } catch (const PDFTokenizerException& e) {
    Defer(e);
    return false;
  }
}

// Keeps the message only; ProcessNext raises it once, as a PDFTokenizerException.
void PDFTokenizer::Defer(const std::exception& failure) {
  m_deferredFailure = true;
  m_deferredMessage = failure.what();
}

PDFToken PDFTokenizer::Peek(bool skipLineBreaks) { return Get(skipLineBreaks, false); }

void PDFTokenizer::Pop() { PopFront(); }

// The token is consumed even when it is no integer, and value is then 0, so the return value alone
// tells a real 0 from a mismatch. A folded reference such as "5 0 R" counts as a mismatch.
bool PDFTokenizer::NextWithParseInteger(int& value, bool skipLineBreaks) {
  PDFToken token = Next(skipLineBreaks);
  value = token.IsOfKind(PDFToken::INTEGER) ? token.GetInteger() : 0;
  return token.IsOfKind(PDFToken::INTEGER);
}

// Reads exactly length raw bytes from m_byteOffset and returns them without using the queue. The
// position must already be at the first data byte, so look-ahead must not have run past it. A
// length of 0 gives an empty token.
PDFToken PDFTokenizer::ProcessStreamContents(unsigned int length) {
  CheckIs();
  const unsigned int start = m_byteOffset;
  std::vector<unsigned char> data;
  // First what the read-ahead holds, then the stream itself in bounded chunks.
  while (data.size() < length) {
    size_t at = size_t(m_byteOffset) - m_bufferStart;
    if (m_byteOffset >= m_bufferStart && at < m_bufferLength) {
      size_t take = std::min<size_t>(m_bufferLength - at, length - data.size());
      data.insert(data.end(), m_buffer + at, m_buffer + at + take);
      m_byteOffset += static_cast<unsigned int>(take);
      continue;
    }
    m_stream->clear();
    m_stream->seekg(m_byteOffset, std::ios::beg);
    // Growing by at most one chunk means that a huge length on a short input fails early instead
    // of reserving it all. With nothing buffered, 3000000 bytes arrive as 1048576, 1048576 and
    // 902848.
    size_t want = std::min<size_t>(kStreamChunk, length - data.size());
    size_t old = data.size();
    data.resize(old + want);
    size_t got = 0;
    if (*m_stream) {
      m_stream->read(reinterpret_cast<char*>(data.data() + old), static_cast<std::streamsize>(want));
      got = static_cast<size_t>(m_stream->gcount());
    }
    m_stream->clear();
    // Cuts off the part of the chunk that was not filled, so that data.size() stays the number of
    // bytes received.
    data.resize(old + got);
    m_byteOffset += static_cast<unsigned int>(got);
    if (got < want) throw PDFTokenizerException("Failed to parse stream data, expected length error");
  }
  return PDFToken(PDFToken::STREAM_DATA, start, length, data);
}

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

// Bytes above 127 are regular too, since neither list holds them.
bool PDFTokenizer::IsRegularChar(char c) { return !IsPDFWhiteSpaceChar(c) && !IsPDFSeparatorChar(c); }

// The -1 for a non-digit lets callers test with "< 0" and keeps 0 as a valid digit; GetOct follows
// the same rule.
int PDFTokenizer::GetHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int PDFTokenizer::GetOct(char c) { return (c >= '0' && c <= '7') ? c - '0' : -1; }

}  // namespace JVOPDFCoreLib
