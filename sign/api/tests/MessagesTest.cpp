// The texts of result codes and additional-information codes under the two-call buffer protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "jvo/api/JVOPDF.h"

namespace messages_test {

using apitest::Code;
using apitest::LastError;
using jvo_testkit::RecordingLog;

namespace {

struct Answer {
  long rc;
  unsigned length;    // the length value after the call
  std::wstring text;  // what the buffer holds (the call writes nothing on a failure)
};

enum class Buffer { Null, Sized };

// Calls fn with a buffer of `length` characters (or none) pre-filled with 'x'.
template <class Fn>
Answer Ask(Fn fn, Buffer buffer, unsigned length) {
  std::vector<wchar_t> storage(length + 1, L'x');
  storage[length] = 0;
  unsigned value = length;
  Answer a;
  a.rc = fn(buffer == Buffer::Null ? nullptr : storage.data(), &value);
  a.length = value;
  a.text = storage.data();
  return a;
}

Answer ErrorMessage(long code, Buffer buffer, unsigned length, unsigned lang) {
  return Ask([&](wchar_t* b, unsigned* l) { return JVOPDF_GetErrorMessage(code, b, l, lang); }, buffer, length);
}

Answer VaiText(unsigned code, Buffer buffer, unsigned length, unsigned lang) {
  return Ask([&](wchar_t* b, unsigned* l) { return JVOPDF_GetVerificationAdditionalInfoText(code, b, l, lang); },
             buffer, length);
}

TEST(Messages, BufferProtocolAndRefusals) {
  RecordingLog::Clear();
  const std::wstring czech301 = L"Neplatná hodnota parametru";  // 26 characters
  const long signExtended = static_cast<long>(static_cast<int>(0x80040301u));
  struct Case {
    const char* what;
    Answer answer;
    long rc;
    unsigned length;
    std::wstring text;  // expected buffer content
    std::wstring error; // expected ERROR line; empty: none
  } cases[] = {
      {"success text", ErrorMessage(0, Buffer::Sized, 40, 2), 0, 17, L"No error occured", L""},
      {"size query", ErrorMessage(Code(0x80040301), Buffer::Null, 0, 0), Code(0x80040318), 27, L"", L""},
      {"null buffer with a length", ErrorMessage(Code(0x80040301), Buffer::Null, 5, 0), Code(0x80040301), 5, L"",
       L"Bad parameter. buffer = NULL but bufferlen contains non-zero value \"5\""},
      {"length equal to the text", ErrorMessage(Code(0x80040301), Buffer::Sized, 26, 1), Code(0x80040318), 27,
       std::wstring(26, L'x'), L""},
      {"length one more", ErrorMessage(Code(0x80040301), Buffer::Sized, 27, 1), 0, 27, czech301, L""},
      {"Czech", ErrorMessage(Code(0x80040302), Buffer::Sized, 64, 0), 0, 31, L"Knihovna nebyla inicializována", L""},
      {"Slovak", ErrorMessage(Code(0x80040318), Buffer::Sized, 64, 1), 0, 31, L"Buffer nemá dostatočnú veľkosť", L""},
      {"last member", ErrorMessage(Code(0x8004035B), Buffer::Sized, 64, 1), 0, 29, L"Chyba pri enumeraci podpisov",
       L""},
      {"past the family", ErrorMessage(Code(0x8004035C), Buffer::Sized, 64, 2), Code(0x80040319), 64,
       std::wstring(64, L'x'), L"HRESULT 0x8004035c is unknown."},
      {"gap of the family", ErrorMessage(Code(0x8004033B), Buffer::Sized, 64, 2), Code(0x80040319), 64,
       std::wstring(64, L'x'), L"HRESULT 0x8004033b is unknown."},
      {"sign-extended", ErrorMessage(signExtended, Buffer::Sized, 64, 2), Code(0x80040319), 64,
       std::wstring(64, L'x'), L"HRESULT 0xffffffff80040301 is unknown."},
      {"language before code", ErrorMessage(Code(0x8004035C), Buffer::Sized, 64, 3), Code(0x80040301), 64,
       std::wstring(64, L'x'), L"Bad parameter. msgLang contains incorrect value: \"3\""},
      {"vai 0", VaiText(0, Buffer::Sized, 64, 2), Code(0x80040319), 64, std::wstring(64, L'x'),
       L"vaiCode 0 is unknown."},
      {"vai 68", VaiText(68, Buffer::Sized, 64, 2), Code(0x80040319), 64, std::wstring(64, L'x'),
       L"vaiCode 68 is unknown."},
      {"vai 67", VaiText(67, Buffer::Sized, 100, 2), 0, 93,
       L"Signature not verified: the verifier's limit on the number or size of signatures was reached", L""},
      {"vai 66 Czech", VaiText(66, Buffer::Sized, 80, 0), 0, 53, L"Použitý hash algoritmus nelze považovat za bezpečný.",
       L""},
      {"vai 66 Slovak", VaiText(66, Buffer::Sized, 80, 1), 0, 54, L"Použitý hash algoritmus nemožno považovať za bezpečný",
       L""},
      {"vai 4 no-break space", VaiText(4, Buffer::Sized, 80, 2), 0, 34, L"PAdES-LTV\u00A0not yet fully supported", L""},
      {"vai size query", VaiText(12, Buffer::Null, 0, 1), Code(0x80040318), 40, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.answer.rc, c.rc);
    EXPECT_EQ(c.answer.length, c.length);
    if (!c.text.empty()) {
      EXPECT_EQ(c.answer.text, c.text);
    }
  }
  // The logged refusals, in the order of the cases.
  std::vector<std::wstring> expected;
  for (const Case& c : cases)
    if (!c.error.empty()) expected.push_back(c.error);
  EXPECT_EQ(apitest::VelmarkLines(2), expected);

  unsigned length = 0;
  EXPECT_EQ(JVOPDF_GetErrorMessage(0, nullptr, nullptr, 2), Code(0x80040301));
  EXPECT_EQ(LastError(), L"Bad parameter. bufferlen == NULL!");
  EXPECT_EQ(JVOPDF_GetVerificationAdditionalInfoText(1, nullptr, &length, 2), Code(0x80040318));
}

// Every member of the family has its three texts, the gap has none, and vai 66 repeats 65 in
// English only.
TEST(Messages, EveryCodeHasThreeTexts) {
  auto text = [](long code, unsigned lang) {
    Answer a = ErrorMessage(code, Buffer::Sized, 200, lang);
    return a.rc == 0 ? a.text : L"<" + std::to_wstring(a.rc) + L">";
  };
  for (unsigned long code = 0x80040301; code <= 0x8004035B; ++code) {
    SCOPED_TRACE(code);
    const bool gap = code >= 0x8004033B && code <= 0x8004034D;
    for (unsigned lang = 0; lang < 3; ++lang)
      EXPECT_EQ(ErrorMessage(Code(code), Buffer::Sized, 200, lang).rc, gap ? Code(0x80040319) : 0);
    // A row translated into Czech and Slovak, not left in English.
    if (!gap) {
      EXPECT_NE(text(Code(code), 0), text(Code(code), 2));
      EXPECT_NE(text(Code(code), 1), text(Code(code), 2));
    }
  }
  for (unsigned vai = 1; vai <= 67; ++vai) {
    SCOPED_TRACE(vai);
    for (unsigned lang = 0; lang < 3; ++lang) EXPECT_EQ(VaiText(vai, Buffer::Sized, 200, lang).rc, 0);
    EXPECT_NE(VaiText(vai, Buffer::Sized, 200, 0).text, VaiText(vai, Buffer::Sized, 200, 2).text);
  }
  EXPECT_EQ(VaiText(66, Buffer::Sized, 200, 2).text, VaiText(65, Buffer::Sized, 200, 2).text);
  EXPECT_NE(VaiText(66, Buffer::Sized, 200, 0).text, VaiText(65, Buffer::Sized, 200, 0).text);
  EXPECT_EQ(text(Code(0x80040328), 2), L"CTL error");
}

}  // namespace

}  // namespace messages_test
