// The exception of the crypto, time-stamp and OCSP class libraries, written
// once: a code, an optional wide detail and the English description of the
// code from the library's own table.
//
// Each library names its own type through a tag:
//
//   struct Tag {
//     using WString = ...;                          // the library's StlStringW
//     static const wchar_t* Describe(int code);     // table text, or "Unspecified error"
//   };
//   using CryptException = JVOClassLib::DescribedException<CryptExceptionTag>;
//
// Derives from no standard exception: thrown by value, caught by reference.
#pragma once

#include <cstddef>
#include <cwchar>

namespace JVOClassLib {

struct CodeText {
  int code;
  const wchar_t* text;
};

// The text of code in a library's table; "Unspecified error" when it has none.
template <size_t N>
const wchar_t* DescribeCode(const CodeText (&table)[N], int code) {
  for (const CodeText& row : table) {
    if (row.code == code) return row.text;
  }
  return L"Unspecified error";
}

template <class Tag>
class DescribedException {
 public:
  using WString = typename Tag::WString;

  // A null detail gives an empty detail.
  DescribedException(int code, const wchar_t* detail)
      : m_nCode(code), m_wszDetail(detail), m_pwszDescription(nullptr) {
    m_pwszDescription = GetInternalErrorDescription(code);
  }
  DescribedException(const DescribedException& other)
      : m_nCode(other.m_nCode), m_wszDetail(other.m_wszDetail),
        m_pwszDescription(Duplicate(other.m_pwszDescription)) {}
  DescribedException& operator=(const DescribedException&) = delete;
  virtual ~DescribedException() { delete[] m_pwszDescription; }

  [[noreturn]] static void Throw(int code, const wchar_t* detail) {
    throw DescribedException(code, detail);
  }

  int GetErrorNumber() const { return m_nCode; }
  const WString& GetErrorDetail() const { return m_wszDetail; }
  const wchar_t* GetErrorDescription() const { return m_pwszDescription; }

  // A new copy of the table text for code; release it with delete[].
  wchar_t* GetInternalErrorDescription(int code) const { return Duplicate(Tag::Describe(code)); }

 private:
  static wchar_t* Duplicate(const wchar_t* s) {
    if (!s) return nullptr;
    const size_t n = std::wcslen(s);
    wchar_t* copy = new wchar_t[n + 1];
    std::wmemcpy(copy, s, n + 1);
    return copy;
  }

  int m_nCode;
  WString m_wszDetail;
  wchar_t* m_pwszDescription;
};

}  // namespace JVOClassLib
