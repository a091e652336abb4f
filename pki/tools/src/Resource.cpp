/*
 * Holds the library's texts by resource number and language, and turns error codes into messages.
 * The constructor copies the g_lang_msg table into a map, and lookups end in the GetString that
 * takes a language; the other one supplies the default language, which the SetDefLang calls
 * change. Formatted messages use the looked-up text as a printf format, so the arguments passed
 * must fit the placeholders of that text in whichever language is set. An id without a record
 * gives an empty text, not an error.
 */
#include "jvo/pki/Resource.h"

#include <cstdio>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

// Widening through a signed type sign-extends a negative id, so -1 becomes the key
// 0xFFFFFFFFFFFFFFFF.
uint64_t Key(eResourceID id) { return static_cast<uint64_t>(static_cast<int64_t>(id)); }

// How many bytes at the end of text belong to a UTF-8 sequence that was cut short.
size_t CutSequence(const std::string& text) {
  // Counts back over continuation bytes to the lead byte, then compares with the length the lead
  // promises. A text ending in E2 82 has one continuation byte where E2 wants two: 1 + 1 < 3, so 2
  // bytes go. With E2 82 AC the sequence is whole and the result is 0.
  size_t i = text.size();
  size_t continuation = 0;
  while (i > 0 && continuation < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  size_t length = 1;
  if ((lead & 0xE0) == 0xC0) length = 2;
  else if ((lead & 0xF0) == 0xE0) length = 3;
  else if ((lead & 0xF8) == 0xF0) length = 4;
  else return 0;  // ASCII or not a lead byte: nothing was cut
  return continuation + 1 < length ? continuation + 1 : 0;
}

// vsnprintf into a buffer of size bytes; a longer text is cut, at a character boundary.
std::string Format(const std::string& format, size_t size, va_list args) {
  std::vector<char> buffer(size, '\0');
  const int n = std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
  if (n < 0) return std::string();
  std::string text(buffer.data());
  // n is the length the whole text would have had, without the NUL, so n equal to size already
  // means a cut.
  if (static_cast<size_t>(n) >= size) text.resize(text.size() - CutSequence(text));
  return text;
}

}  // namespace

TResource::TResource() : defLangID(LANG_CZECH) {
  for (const TLangMsg* row = g_lang_msg; row->id != -1; ++row) {
    std::vector<std::string> texts;
    // A null entry becomes an empty string instead of being skipped, because the position in the
    // vector is the language number.
    for (const char* text : row->text) texts.emplace_back(text ? text : "");
    messages[Key(row->id)] = texts;
  }
  // The codes must be upper case: SetDefLangStr raises its argument to upper case before
  // comparing.
  langNames[LANG_CZECH] = "CS";
  langNames[LANG_SLOVAK] = "SK";
  langNames[LANG_ENGLISH] = "EN";
  SetDefLangID(LANG_CZECH);
}

bool TResource::SetDefLangID(tLangID id) {
  // An unknown language leaves the current default in place.
  if (!langNames.count(id)) return false;
  defLangID = id;
  return true;
}

bool TResource::SetDefLangStr(std::string code) {
  const std::string upper = TUtil::ToUpper(std::move(code));
  for (const auto& name : langNames) {
    if (name.second == upper) {
      defLangID = name.first;
      return true;
    }
  }
  return false;
}

std::string TResource::GetDefLangStr() { return langNames[defLangID]; }

tLangID TResource::GetDefLangID() { return defLangID; }

std::string TResource::GetString(eResourceID id, tLangID lang) {
  auto found = messages.find(Key(id));
  if (found == messages.end()) return std::string();
  const std::vector<std::string>& texts = found->second;
  // The cast turns a negative language into a huge number, so it falls back to the first text just
  // as one that is too large does.
  const size_t index = static_cast<unsigned>(lang) < texts.size() ? static_cast<unsigned>(lang) : 0;
  return texts[index];
}

std::string TResource::GetString(eResourceID id) { return GetString(id, defLangID); }

std::string TResource::GetFormatedString(eResourceID id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = GetFormatedStringV(id, args);
  va_end(args);
  return text;
}

std::string TResource::GetFormatedStringV(eResourceID id, va_list args) {
  return Format(GetString(id), 2048, args);
}

// Picks the Czech plural form: 1 takes one, 2 to 4 take few, and the rest, 0 and 22 included, take
// many. The number is also the format's single argument, and the text comes in the shared
// instance's default language.
std::string TResource::GetFormatedCzech(int n, eResourceID one, eResourceID few,
                                        eResourceID many) {
  const eResourceID chosen = n == 1 ? one : (n >= 2 && n <= 4 ? few : many);
  return TSingleton<TResource>::GetInstance()->GetFormatedString(chosen, n);
}

std::string TResource::GetAppErrorMsg(long code, ...) {
  va_list args;
  va_start(args, code);
  std::string text = GetAppErrorMsgV(code, args);
  va_end(args);
  return text;
}

bool TResource::HasCodeText(long code) { return messages.count(Key(CodeTextID(code))) != 0; }

std::string TResource::GetAppErrorMsgV(long code, va_list args) {
  const eResourceID id = CodeTextID(code);
  // The library's own codes, the codes 0 to 10000 and the codes with a record.
  if (FamilyOf(code) == kPkiFamily || (id >= CodeTextID(PKI_OK) && id <= CodeTextID(10000)) || HasCodeText(code)) {
    const std::string format = GetString(id);
    // A code accepted above but without a text gives an empty message; the hexadecimal form is for
    // codes that fail the test above.
    if (format.empty()) return std::string();
    return Format(format, 1024, args);
  }
  char text[32];
  // The mask keeps the low 32 bits, so a sign-extended negative code prints with eight digits, not
  // sixteen.
  std::snprintf(text, sizeof(text), "Error: 0x%lx", static_cast<unsigned long>(code) & 0xFFFFFFFFUL);
  return text;
}

}  // namespace JVOPkiLib
