// The tokenizer: token kinds, contents, places in the input and lexical errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFTokenizer.h"

namespace pdf_tokenizer_test {

using namespace JVOPDFCoreLib;

namespace {

struct Input {
  explicit Input(const std::string& text) : stream(text) { tokenizer.SetInputStream(&stream); }
  std::istringstream stream;
  PDFTokenizer tokenizer;
};

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

// Kind, offset and size of every token up to the end of the input.
std::string Describe(const std::string& text, bool skipLineBreaks = true) {
  Input in(text);
  std::string out;
  for (;;) {
    PDFToken t = in.tokenizer.Next(skipLineBreaks);
    out += std::to_string(t.GetKind()) + "@" + std::to_string(t.GetByteOffset()) + "+" +
           std::to_string(t.GetByteSize());
    if (t.IsOfKind(PDFToken::END_OF_INPUT)) return out;
    out += " ";
  }
}

template <typename Exception>
void ExpectTokenError(const std::string& text, const std::string& message) {
  Input in(text);
  jvo_pdf_test::ExpectMessage<Exception>(
      [&] {
        for (int i = 0; i < 10; ++i) in.tokenizer.Next(true);
      },
      message);
}

TEST(PDFTokenizerTest, CommentsHeaderAndEndMarker) {
  Input header("  \r\n%PDF-1.7\r\n");
  PDFToken t = header.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::PDF_HEADER);
  EXPECT_EQ(Narrow(t.GetLabel()), "1.7");
  EXPECT_EQ(t.GetByteOffset(), 4u);
  EXPECT_EQ(t.GetByteSize(), 8u);
  Input lines("  \r\n%PDF-1.7\r\n");
  t = lines.tokenizer.Next(false);
  EXPECT_EQ(t.GetKind(), PDFToken::EOL);
  EXPECT_EQ(t.GetByteOffset(), 4u);
  EXPECT_EQ(t.GetByteSize(), 0u);

  EXPECT_EQ(Describe("%%EOF"), "2@0+5 32@5+0");
  Input spaced("%%EOF \n");
  t = spaced.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::COMMENT);
  EXPECT_EQ(t.GetBuffer(), (std::vector<unsigned char>{'%', 'E', 'O', 'F', ' '}));
  Input empty("%\r\nx");
  t = empty.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::COMMENT);
  EXPECT_TRUE(t.GetBuffer().empty());
}

TEST(PDFTokenizerTest, WordsNumbersAndDelimiters) {
  struct Case {
    const char* word;
    PDFToken::PDFTokenKind kind;
    double value;
    int precision;
  } cases[] = {
      {"+3", PDFToken::INTEGER, 3, 0},           {"007", PDFToken::INTEGER, 7, 0},
      {"-2147483648", PDFToken::INTEGER, -2147483648.0, 0},
      {"2147483648", PDFToken::REAL, 2147483648.0, 10},
      {"-.5", PDFToken::REAL, -0.5, 1},          {"1.", PDFToken::REAL, 1.0, 0},
      {"1e5", PDFToken::REAL, 100000.0, 3},      {"3.14159", PDFToken::REAL, 3.14159, 5},
      {"--5", PDFToken::OTHER_KEYWORD, 0, 0},    {"1.2.3", PDFToken::OTHER_KEYWORD, 0, 0},
      {"12abc", PDFToken::OTHER_KEYWORD, 0, 0},  {".", PDFToken::OTHER_KEYWORD, 0, 0},
      {"1e999", PDFToken::OTHER_KEYWORD, 0, 0},  {"f", PDFToken::XREF_FLAG, 0, 0},
      {"n", PDFToken::XREF_FLAG, 0, 0},          {"obj", PDFToken::OBJ_KEYWORD, 0, 0},
      {"endobj", PDFToken::ENDOBJ_KEYWORD, 0, 0}, {"stream", PDFToken::STREAM_KEYWORD, 0, 0},
      {"endstream", PDFToken::ENDSTREAM_KEYWORD, 0, 0}, {"true", PDFToken::TRUE_KEYWORD, 0, 0},
      {"false", PDFToken::FALSE_KEYWORD, 0, 0},  {"null", PDFToken::NULL_KEYWORD, 0, 0},
      {"xref", PDFToken::XREF_KEYWORD, 0, 0},    {"trailer", PDFToken::TRAILER_KEYWORD, 0, 0},
      {"startxref", PDFToken::STARTXREF_KEYWORD, 0, 0}, {"BT", PDFToken::OTHER_KEYWORD, 0, 0},
  };
  for (const Case& c : cases) {
    Input in(std::string(" ") + c.word + " ");
    PDFToken t = in.tokenizer.Next(true);
    EXPECT_EQ(t.GetKind(), c.kind) << c.word;
    EXPECT_EQ(t.GetByteOffset(), 1u) << c.word;
    EXPECT_EQ(t.GetByteSize(), std::string(c.word).size()) << c.word;
    if (c.kind == PDFToken::INTEGER) {
      EXPECT_EQ(t.GetInteger(), static_cast<int>(c.value)) << c.word;
    }
    if (c.kind == PDFToken::REAL) {
      EXPECT_DOUBLE_EQ(t.GetReal(), c.value) << c.word;
      EXPECT_EQ(t.GetPrecision(), c.precision) << c.word;
    }
    // Numbers carry their value only.
    if (c.kind == PDFToken::INTEGER || c.kind == PDFToken::REAL) {
      EXPECT_TRUE(t.GetLabel().empty());
    }
    if (c.kind == PDFToken::OTHER_KEYWORD || c.kind == PDFToken::XREF_FLAG) {
      EXPECT_EQ(Narrow(t.GetLabel()), c.word);
    }
  }
  // a>b: a word, a lone ">" and a word; "<<" and ">>" are dictionary brackets.
  EXPECT_EQ(Describe("a>b<<>>[]{}"), "26@0+1 9@1+1 26@2+1 34@3+2 35@5+2 10@7+1 11@8+1 12@9+1 13@10+1 32@11+0");
}

TEST(PDFTokenizerTest, ReferencesFoldIntoOneToken) {
  Input ref("12 0 R");
  PDFToken t = ref.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::REFERENCE);
  EXPECT_EQ(t.GetReference().GetObjectNum(), 12u);
  EXPECT_EQ(t.GetReference().GetGenerationNum(), 0u);
  EXPECT_EQ(t.GetByteOffset(), 0u);
  EXPECT_EQ(t.GetByteSize(), 6u);
  EXPECT_EQ(Describe("12\n0\nR"), "36@0+6 32@6+0");
  EXPECT_EQ(Describe("[1 2 0 R]"), "10@0+1 30@1+1 36@3+5 11@8+1 32@9+0");
  EXPECT_EQ(Describe("1 2 3"), "30@0+1 30@2+1 30@4+1 32@5+0");
  // An "R" alone is a reference to nothing.
  Input lone("/A R");
  lone.tokenizer.Next(true);
  t = lone.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::REFERENCE);
  EXPECT_EQ(t.GetReference().GetObjectNum(), 0u);
  // Without skipping, the line breaks read ahead stay in order.
  EXPECT_EQ(Describe("0 2\n0000000000", false), "30@0+1 30@2+1 19@4+0 30@4+10 32@14+0");
  // Many line breaks between the integers: read-ahead stops, nothing is folded.
  EXPECT_EQ(Describe("1" + std::string(300, '\n') + "0 R").substr(0, 7), "30@0+1 ");
}

TEST(PDFTokenizerTest, LiteralStringsAndEscapes) {
  struct Case {
    const char* text;
    std::wstring label;
  } cases[] = {
      {"(a(b)c)", L"a(b)c"},   {"(a\\)b)", L"a)b"},        {"(\\101)", L"A"},
      {"(\\0053)", L"\x05" "3"}, {"(a\\\r\nb)", L"ab"},    {"(a\\\nb)", L"ab"},
      {"(\\n\\r\\t\\b\\f\\(\\\\)", L"\n\r\t\b\f(\\"},      {"(x\r\ny)", L"x\r\ny"},
      {"(\\777)", std::wstring(1, static_cast<wchar_t>(511))},
      // A backslash before any other character is dropped; octal escapes take
      // the digits 0 to 7 only (pdfTeX manuals hold both).
      {"(\\18)", L"\x01" "8"},  {"(\\q\\c\\%)", L"qc%"},  {"(\\9)", L"9"},
      {"(\\08x)", std::wstring(L"\0" L"8x", 3)},
  };
  for (const Case& c : cases) {
    Input in(c.text);
    PDFToken t = in.tokenizer.Next(true);
    EXPECT_EQ(t.GetKind(), PDFToken::LITERAL_STRING) << c.text;
    EXPECT_TRUE(t.GetLabel() == c.label) << c.text;
    EXPECT_EQ(t.GetByteOffset(), 1u);
    EXPECT_EQ(t.GetByteSize(), std::string(c.text).size() - 1) << c.text;
  }
  ExpectTokenError<PDFTokenizerException>("(ab", "ReadByte error");
}

TEST(PDFTokenizerTest, HexStringsAndNames) {
  struct Case {
    const char* text;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"<48 65 6c 6C 6F>", {'H', 'e', 'l', 'l', 'o'}},
      {"<41 >", {0x41}},
      {"<414>", {0x41, 0x40}},
      {"<>", {}},
  };
  for (const Case& c : cases) {
    Input in(c.text);
    PDFToken t = in.tokenizer.Next(true);
    EXPECT_EQ(t.GetKind(), PDFToken::HEX_STRING) << c.text;
    EXPECT_EQ(t.GetBuffer(), c.bytes) << c.text;
    EXPECT_EQ(t.GetByteSize(), std::string(c.text).size()) << c.text;
  }
  ExpectTokenError<PDFTokenizerException>("<4G>", "Unable to parse hex string");
  ExpectTokenError<PDFTokenizerException>("<41", "ReadByte error");

  Input name("/A#20B /");
  PDFToken t = name.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::NAME);
  EXPECT_EQ(Narrow(t.GetLabel()), "A B");
  EXPECT_EQ(t.GetByteSize(), 6u);
  t = name.tokenizer.Next(true);
  EXPECT_EQ(t.GetKind(), PDFToken::NAME);
  EXPECT_TRUE(t.GetLabel().empty());
  ExpectTokenError<PDFTokenizerException>("/A#G1", "Unable to parse hex value within pdfName");
  ExpectTokenError<PDFTokenizerException>("/A#", "ReadByte error");
}

TEST(PDFTokenizerTest, EndOfInputStrayParenthesisAndMissingStream) {
  Input in("x");
  in.tokenizer.Next(true);
  EXPECT_EQ(in.tokenizer.Next(true).GetKind(), PDFToken::END_OF_INPUT);
  EXPECT_THROW(in.tokenizer.Next(true), NoTokensException);
  ExpectTokenError<NoTokensException>(")", "No PDF tokens found");
  PDFTokenizer none;
  jvo_pdf_test::ExpectMessage<PDFTokenizerException>([&] { none.Next(true); }, "Input stream is null!");
  // Peek leaves the token; NextWithParseInteger consumes either way.
  Input ints("5 x");
  EXPECT_EQ(ints.tokenizer.Peek(true).GetInteger(), 5);
  int value = -1;
  EXPECT_TRUE(ints.tokenizer.NextWithParseInteger(value, true));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(ints.tokenizer.NextWithParseInteger(value, true));
  EXPECT_EQ(value, 0);
}

TEST(PDFTokenizerTest, StreamDataIsReadRawAndNeverBeyondTheInput) {
  Input in(std::string("stream\r\nab\0\xff" "cd\nendstream", 24));
  EXPECT_EQ(in.tokenizer.Next(true).GetKind(), PDFToken::STREAM_KEYWORD);
  EXPECT_EQ(in.tokenizer.Next(false).GetKind(), PDFToken::EOL);
  PDFToken none = in.tokenizer.ProcessStreamContents(0);
  EXPECT_EQ(none.GetKind(), PDFToken::STREAM_DATA);
  EXPECT_EQ(none.GetByteOffset(), 8u);
  EXPECT_TRUE(none.GetBuffer().empty());
  PDFToken data = in.tokenizer.ProcessStreamContents(6);
  EXPECT_EQ(data.GetBuffer(), (std::vector<unsigned char>{'a', 'b', 0, 0xff, 'c', 'd'}));
  EXPECT_EQ(data.GetByteOffset(), 8u);
  EXPECT_EQ(in.tokenizer.GetByteOffset(), 14u);
  EXPECT_EQ(in.tokenizer.Next(true).GetKind(), PDFToken::ENDSTREAM_KEYWORD);
  // A claimed length far beyond the input fails without reserving it.
  Input shortInput("stream\nabc");
  shortInput.tokenizer.Next(true);
  shortInput.tokenizer.Next(false);
  jvo_pdf_test::ExpectMessage<PDFTokenizerException>(
      [&] { shortInput.tokenizer.ProcessStreamContents(0xF0000000u); },
      "Failed to parse stream data, expected length error");
}

TEST(PDFTokenizerTest, ReadsThroughItsBufferWhateverElseMovesTheStream) {
  // Tokens across the buffer's refills keep their offsets; a shared stream
  // moved by another reader does not disturb this one.
  std::string text;
  std::vector<unsigned int> offsets;
  for (int i = 0; text.size() < 300000; ++i) {
    offsets.push_back(static_cast<unsigned int>(text.size()));
    text += "/Name" + std::to_string(i) + " (" + std::string(i % 97, 'x') + ") ";
  }
  Input in(text);
  for (size_t i = 0; i < offsets.size(); ++i) {
    PDFToken name = in.tokenizer.Next(true);
    ASSERT_EQ(name.GetKind(), PDFToken::NAME);
    ASSERT_EQ(name.GetByteOffset(), offsets[i]);
    ASSERT_EQ(Narrow(name.GetLabel()), "Name" + std::to_string(i));
    ASSERT_EQ(in.tokenizer.Next(true).GetLabel().size(), i % 97);
    if (i % 1000 == 0) in.stream.seekg(0);  // another reader's seek
  }
  // SetByteOffset moves the reading position and the stream.
  in.tokenizer.SetByteOffset(offsets[3]);
  EXPECT_EQ(in.stream.tellg(), static_cast<std::streamoff>(offsets[3]));
  EXPECT_EQ(Narrow(in.tokenizer.Next(true).GetLabel()), "Name3");
  // Restarting at a position reads from there.
  in.tokenizer.TokenizeFromPosition(&in.stream, offsets[10]);
  EXPECT_EQ(Narrow(in.tokenizer.Next(true).GetLabel()), "Name10");
}

}  // namespace

}  // namespace pdf_tokenizer_test
