// The narrow and wide string of the class libraries, written once.
//
// Each class library names its own copy through a tag:
//   namespace JVOCrypt2Lib { using StlString = JVOClassLib::BasicStlString<char, StringTag>; }
// The tag's kStringFeatures selects the few operations that only some
// libraries carry (see StringFeature).
#pragma once

#include <cctype>
#include <type_traits>

namespace JVOClassLib {

enum StringFeature : unsigned {
  kStringAssignN = 1u,   // assign(s, n)
  kStringAppendN = 2u,   // append(s, n), narrow strings only
  kStringICompare = 4u,  // icompare(s)
  // The standard-library-like members: a (text, length) constructor, operator[] and
  // operator<, append(s, n) on wide strings too. A null text assigned gives the empty text
  // (never an unset string), except that a wide (text, length) of null or 0 leaves it unset.
  kStringStd = 8u,
};

// A NUL-terminated text on the heap, copied deeply. A null pointer means
// "unset": it reads as the empty text everywhere except c_str(). Every change
// builds the new text in a fresh block before the old block is released, so
// an argument may point into the string itself and an allocation failure
// leaves the previous text in place.
template <class CharT, class Tag>
class BasicStlString {
  static_assert(std::is_same<CharT, char>::value || std::is_same<CharT, wchar_t>::value,
                "texts are char or wchar_t");

  template <unsigned F>
  using If = typename std::enable_if<(Tag::kStringFeatures & F) != 0, int>::type;
  static constexpr bool kStd = (Tag::kStringFeatures & kStringStd) != 0;
  static constexpr bool kWide = std::is_same<CharT, wchar_t>::value;
  static constexpr bool kAppendN = kStd || ((Tag::kStringFeatures & kStringAppendN) != 0 && !kWide);

 public:
  BasicStlString(const CharT* s = nullptr) : m_szString(CopyString(s ? s : Empty())) {}
  // At most n characters of s, cut at a NUL (see kStringStd).
  template <unsigned F = kStringStd, If<F> = 0>
  BasicStlString(const CharT* s, unsigned long n) : m_szString(nullptr) {
    AssignN(s, n);
  }
  BasicStlString(const BasicStlString& other) : m_szString(CopyString(other.m_szString)) {}
  virtual ~BasicStlString() { FreeString(m_szString); }

  BasicStlString& operator=(const BasicStlString& other) {
    if (this != &other) Replace(CopyString(other.m_szString));
    return *this;
  }
  // Null makes the string unset (kStringStd: empty).
  BasicStlString& operator=(const CharT* s) {
    Replace(CopyString(s || !kStd ? s : Empty()));
    return *this;
  }
  BasicStlString& operator=(CharT c) {
    const CharT one[2] = {c, CharT()};
    Replace(CopyString(one));
    return *this;
  }

  BasicStlString& operator+=(const BasicStlString& other) { return append(other.m_szString); }
  BasicStlString& operator+=(const CharT* s) { return append(s); }
  BasicStlString& operator+=(CharT c) {
    if (c == CharT()) {
      if (!m_szString) Replace(CopyString(Empty()));
      return *this;
    }
    const CharT one[2] = {c, CharT()};
    return append(one);
  }

  // Null appends nothing (an unset string stays unset).
  BasicStlString& append(const CharT* s) {
    if (s) Replace(Concat(m_szString, s, Length(s)));
    return *this;
  }
  BasicStlString& append(const BasicStlString& other) { return append(other.m_szString); }

  // The current text followed by at most n characters of s, cut at a NUL.
  template <bool B = kAppendN, typename std::enable_if<B, int>::type = 0>
  BasicStlString& append(const CharT* s, unsigned long n) {
    if (s) Replace(Concat(m_szString, s, BoundedLength(s, n)));
    return *this;
  }

  // At most n characters of s, cut at a NUL; null gives the empty text.
  template <unsigned F = kStringAssignN, If<F> = 0>
  BasicStlString& assign(const CharT* s, unsigned long n) {
    AssignN(s, n);
    return *this;
  }

  bool operator==(const BasicStlString& other) const {
    return Compare(m_szString, other.m_szString) == 0;
  }
  bool operator!=(const BasicStlString& other) const { return !(*this == other); }
  template <unsigned F = kStringStd, If<F> = 0>
  bool operator<(const BasicStlString& other) const {
    return Compare(m_szString, other.m_szString) < 0;
  }

  // Unchecked.
  template <unsigned F = kStringStd, If<F> = 0>
  CharT& operator[](unsigned long i) {
    return m_szString[i];
  }
  template <unsigned F = kStringStd, If<F> = 0>
  const CharT& operator[](unsigned long i) const {
    return m_szString[i];
  }

  // Characters compare by value (narrow: as unsigned bytes); a proper prefix
  // sorts first; null reads as the empty text.
  int compare(const CharT* s) const { return Compare(m_szString, s); }

  // Case-insensitive: -1, 0 or 1. Characters are taken as signed values and
  // lower-cased with the C library's tolower; negative values stay.
  template <unsigned F = kStringICompare, If<F> = 0>
  int icompare(const CharT* s) const {
    const unsigned long a = length();
    const unsigned long b = s ? Length(s) : 0;
    const unsigned long n = a < b ? a : b;
    for (unsigned long i = 0; i < n; ++i) {
      const long x = Lower(Signed(m_szString[i]));
      const long y = Lower(Signed(s[i]));
      if (x > y) return 1;
      if (x < y) return -1;
    }
    return a > b ? 1 : (a < b ? -1 : 0);
  }

  void clear() { Replace(CopyString(Empty())); }
  bool empty() const { return !m_szString || m_szString[0] == CharT(); }
  unsigned long length() const { return m_szString ? Length(m_szString) : 0; }
  const CharT* c_str() const { return m_szString; }

 protected:
  static CharT* CopyString(const CharT* s) { return s ? Concat(nullptr, s, Length(s)) : nullptr; }
  static void FreeString(const CharT* s) { delete[] s; }

 private:
  static const CharT* Empty() {
    static const CharT empty[1] = {CharT()};
    return empty;
  }
  static unsigned long Length(const CharT* s) {
    unsigned long n = 0;
    while (s[n] != CharT()) ++n;
    return n;
  }
  void AssignN(const CharT* s, unsigned long n) {
    if (kStd && kWide && (!s || n == 0)) {
      Replace(nullptr);
    } else {
      Replace(s ? Concat(nullptr, s, BoundedLength(s, n)) : CopyString(Empty()));
    }
  }
  static unsigned long BoundedLength(const CharT* s, unsigned long max) {
    unsigned long n = 0;
    while (n < max && s[n] != CharT()) ++n;
    return n;
  }
  // A new block holding head (null: nothing) followed by n characters of tail.
  static CharT* Concat(const CharT* head, const CharT* tail, unsigned long n) {
    const unsigned long h = head ? Length(head) : 0;
    CharT* block = new CharT[h + n + 1];
    for (unsigned long i = 0; i < h; ++i) block[i] = head[i];
    for (unsigned long i = 0; i < n; ++i) block[h + i] = tail[i];
    block[h + n] = CharT();
    return block;
  }
  void Replace(CharT* fresh) {
    CharT* old = m_szString;
    m_szString = fresh;
    FreeString(old);
  }

  static unsigned long Ordinal(char c) { return static_cast<unsigned char>(c); }
  static long Ordinal(wchar_t c) { return static_cast<long>(c); }
  static long Signed(char c) { return static_cast<signed char>(c); }
  static long Signed(wchar_t c) { return static_cast<long>(c); }
  static long Lower(long v) {
    // tolower is defined for unsigned char values only; beyond them glibc
    // returns the value unchanged, which is what we keep.
    return (v < 0 || v > 255) ? v : static_cast<long>(std::tolower(static_cast<int>(v)));
  }
  static int Compare(const CharT* a, const CharT* b) {
    if (!a) a = Empty();
    if (!b) b = Empty();
    for (;; ++a, ++b) {
      if (*a != *b) return Ordinal(*a) < Ordinal(*b) ? -1 : 1;
      if (*a == CharT()) return 0;
    }
  }

  CharT* m_szString;
};

}  // namespace JVOClassLib
