// Character conversions in a named locale without touching the process's locale: a library
// never calls setlocale, since that switches the whole caller's process (numbers included).
#pragma once

#include <clocale>
#include <locale.h>

namespace jvo {

// The character classification and code set (LC_CTYPE) of a locale name ("" takes the
// environment's, as setlocale would), or of C.UTF-8 when that name has none.
class ConversionLocale {
 public:
  explicit ConversionLocale(const char* name = "") { Reset(name); }
  ~ConversionLocale() {
    if (m_locale) freelocale(m_locale);
  }
  ConversionLocale(const ConversionLocale&) = delete;
  ConversionLocale& operator=(const ConversionLocale&) = delete;

  void Reset(const char* name) {
    locale_t fresh = newlocale(LC_CTYPE_MASK, name ? name : "", static_cast<locale_t>(0));
    if (!fresh) fresh = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (m_locale) freelocale(m_locale);
    m_locale = fresh;
  }
  locale_t Get() const { return m_locale; }

 private:
  locale_t m_locale = static_cast<locale_t>(0);
};

// While it lives, the calling thread converts (wcrtomb, fwprintf, mbstowcs...) in that locale;
// the thread's own locale comes back at its end.
class UseLocale {
 public:
  explicit UseLocale(const ConversionLocale& locale)
      : m_previous(locale.Get() ? uselocale(locale.Get()) : static_cast<locale_t>(0)) {}
  ~UseLocale() {
    if (m_previous) uselocale(m_previous);
  }
  UseLocale(const UseLocale&) = delete;
  UseLocale& operator=(const UseLocale&) = delete;

 private:
  locale_t m_previous;
};

}  // namespace jvo
