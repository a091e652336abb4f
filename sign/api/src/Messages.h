// The result codes of the JVOPDF_ interface and their texts in Czech, Slovak and English, the
// texts of the verification's additional-information codes, and the translations of the crypto
// and time-stamp libraries' causes into result codes.
#pragma once

namespace VelmarkPrivat {

constexpr unsigned kLanguages = 3;  // 0 Czech, 1 Slovak, 2 English

// The text of code (0: the success text) in a language below 3; null for a code outside the
// family or in its gap without a row.
const wchar_t* resultText(long code, unsigned language);
// The English text of a code for trace lines; "Unknown result code" for a code without a row.
const wchar_t* englishResultText(long code);
// The text of an additional-information code 0..71; null for others.
const wchar_t* additionalInfoText(unsigned code, unsigned language);

// The copy of the two-call buffer protocol of the text functions: the text and its NUL when the
// buffer holds them, else 0x80040318; the needed length goes into bufferlen either way.
long copyText(const char* name, const wchar_t* text, wchar_t* buffer, unsigned int* bufferlen);

long translateCryptoError(int cause);
long translateTspError(int cause);

}  // namespace VelmarkPrivat
