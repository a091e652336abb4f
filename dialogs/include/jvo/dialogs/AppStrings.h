// The dialogs applications' texts in Czech, Slovak and English, looked up by key in the language
// given on the command line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jvo/dialogs/Protocol.h"

namespace JVODialogs {

class AppStrings {
 public:
  // The older application has no PKCS#12 window and carries none of its texts.
  explicit AppStrings(Generation generation = Generation::Newer);

  // 0 Czech, 1 Slovak, any other value English.
  uint64_t language() const { return m_language; }
  void setLanguage(uint64_t language) { m_language = language; }

  // The text of the key in the language; the empty text for a key the table lacks.
  std::string getString(const std::string& key) const;
  bool hasString(const std::string& key) const;

 private:
  std::map<std::string, std::string> m_czStrings, m_skStrings, m_enStrings;
  uint64_t m_language = 0;
};

// Fills the places of a format text in order: each "%@" and "%d" takes the next argument as it
// is; "%%" is a percent sign. Places without an argument stay empty, surplus arguments are
// dropped. No other directive is interpreted, so a text from outside never steers formatting.
std::string FormatText(const std::string& format, const std::vector<std::string>& arguments);

}  // namespace JVODialogs
