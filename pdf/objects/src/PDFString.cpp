#include "jvo/pdf/PDFString.h"

#include <utf8.h>

#include <ctime>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFToken.h"
#include "jvo/pdf/StringUtils.h"

namespace JVOPDFCoreLib {

namespace {

// The handler of an encrypted document that asks for encryption, else null.
bool WantsEncryption(PDFDoc* doc, bool encrypt) { return doc && doc->IsEncrypted() && encrypt; }

PDFSecurityHandler* RequireHandler(PDFDoc* doc, const char* cls, const char* method) {
  PDFSecurityHandler* handler = doc ? doc->GetSecurityHandler() : nullptr;
  if (!handler) throw PDFException("Security handler is not set", ERR_GENERAL, cls, method, nullptr);
  return handler;
}

[[noreturn]] void DateError(const char* message, e_errCodes code) {
  throw PDFException(message, code, "PDFString", "DecodeDate", nullptr);
}

}  // namespace

// ---------------------------------------------------------------- PDFString

PDFString::~PDFString() = default;

bool PDFString::IsEqual(PDFObj* other) {
  PDFString* s = dynamic_cast<PDFString*>(other);
  return s && s->GetString() == GetString();
}

std::vector<unsigned char> PDFString::Encode(unsigned long& offset) { return Encode(offset, true); }

void PDFString::SetEncoding(TextEncoding encoding) {
  RequireEditable<PDFStringException>("PDFString", "SetEncoding");
  m_encoding = encoding;
  SetDirtyInternal();
}

std::vector<unsigned char> PDFString::EncodeText(const std::wstring& text) {
  TextEncoding encoding = m_encoding;
  if (encoding < ENC_UTF16BE_BOM || encoding > ENC_UTF16LE) {
    bool fits = true;
    for (wchar_t c : text) fits = fits && static_cast<uint32_t>(c) <= 0xFF;
    if (fits) {
      std::vector<unsigned char> bytes(text.size());
      for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i]);
      return bytes;
    }
    // A character the 8-bit form cannot hold: PDF text strings may be
    // UTF-16BE with its byte order mark (PDF 1.7 7.9.2.2) instead of losing bits.
    encoding = ENC_UTF16BE_BOM;
  }
  bool withMark = encoding == ENC_UTF16BE_BOM || encoding == ENC_UTF16LE_BOM;
  bool bigEndian = encoding == ENC_UTF16BE_BOM || encoding == ENC_UTF16BE;
  std::vector<unsigned short> units = StringUtils::WstringToUtf16(text, withMark);
  std::vector<unsigned char> bytes;
  bytes.reserve(units.size() * 2);
  for (unsigned short u : units) {
    unsigned char hi = static_cast<unsigned char>(u >> 8), lo = static_cast<unsigned char>(u);
    bytes.push_back(bigEndian ? hi : lo);
    bytes.push_back(bigEndian ? lo : hi);
  }
  return bytes;
}

std::wstring PDFString::DecodeText(const std::vector<unsigned char>& bytes) {
  if (bytes.size() > 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                           (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    bool littleEndian = bytes[0] == 0xFF;
    std::vector<unsigned short> units;
    units.reserve(bytes.size() / 2);
    // An odd last byte has no partner and is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      unsigned short a = bytes[i], b = bytes[i + 1];
      units.push_back(static_cast<unsigned short>(littleEndian ? (b << 8 | a) : (a << 8 | b)));
    }
    // Damaged UTF-16 (an unpaired surrogate) stays bytes, so that nothing is lost.
    try {
      std::wstring text = StringUtils::Utf16ToWideChar(units);
      m_encoding = littleEndian ? ENC_UTF16LE_BOM : ENC_UTF16BE_BOM;
      return text.empty() ? text : text.substr(1);
    } catch (const utf8::exception&) {
    }
  }
  m_encoding = ENC_BYTES;
  return std::wstring(bytes.begin(), bytes.end());
}

std::wstring PDFString::DecodeText(const std::wstring& text) {
  std::vector<unsigned char> bytes(text.size());
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i] & 0xFF);
  return DecodeText(bytes);
}

std::time_t PDFString::DecodeDate() {
  const std::wstring s = GetString();
  if (s.size() < 6) DateError("String is not a date", ERR_BAD_ARGUMENT);
  if (s.compare(0, 2, L"D:") != 0) DateError("String is not a date, D: is missing", ERR_BAD_ARGUMENT);
  int year = StringUtils::ParsePositiveIntFromWString(s, 2, 4);
  if (year == -1) DateError("String is not a valid date, year decode error", ERR_BAD_ARGUMENT);

  // Month, day, hour, minute and second, each taken while all before it were.
  struct Field {
    int low, high, value;
  } fields[] = {{1, 12, 1}, {1, 31, 1}, {0, 23, 0}, {0, 59, 0}, {0, 59, 0}};
  unsigned digits = 4;
  for (Field& f : fields) {
    int v = StringUtils::ParsePositiveIntFromWString(s, digits + 2, 2);
    if (v < f.low || v > f.high) break;
    f.value = v;
    digits += 2;
  }

  int zoneHours = 0, zoneMinutes = 0;
  wchar_t designator = 0;
  if (s.size() >= digits + 3) {
    wchar_t c = s[digits + 2];
    if (c == L'+' || c == L'-' || c == L'Z') {
      designator = c;
      int h = StringUtils::ParsePositiveIntFromWString(s, digits + 3, 2);
      if (h >= 0 && h <= 23) {
        zoneHours = h;
        if (s.size() >= digits + 6 && s[digits + 5] == L'\'') {
          int m = StringUtils::ParsePositiveIntFromWString(s, digits + 6, 2);
          if (m >= 0 && m <= 59) zoneMinutes = m;
        }
      }
    }
  }

  // The fields count as UTC; the zone then moves the value.
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = fields[0].value - 1;
  t.tm_mday = fields[1].value;
  t.tm_hour = fields[2].value;
  t.tm_min = fields[3].value;
  t.tm_sec = fields[4].value;
  std::time_t value = timegm(&t);
  if (value == static_cast<std::time_t>(-1))
    DateError("String is not date, convert to time_t failed", ERR_BAD_ARGUMENT);
  if ((zoneHours == 0 && zoneMinutes == 0) || designator == L'Z') return value;
  std::time_t shift = static_cast<std::time_t>(zoneHours) * 3600 + zoneMinutes * 60;
  return designator == L'+' ? value - shift : value + shift;
}

std::wstring PDFString::GetText() {
  const std::wstring value = GetString();  // sets the encoding of a hexadecimal string
  return GetEncoding() == ENC_BYTES ? StringUtils::PdfDocEncodingToWideChar(value) : value;
}

std::wstring PDFString::ResolveStringValue(PDFObj* obj, PDFDoc* doc) {
  if (PDFObjHelper::IsTypeof<PDFLiteralString>(obj, doc, 0)) {
    try {
      return PDFLiteralString::ResolveLiteralString(obj, doc)->GetText();
    } catch (const PDFException&) {
      return std::wstring();
    }
  }
  if (PDFObjHelper::IsTypeof<PDFHexString>(obj, doc, 0)) {
    try {
      return PDFHexString::ResolveHexString(obj, doc)->GetText();
    } catch (const PDFException&) {
      return std::wstring();
    }
  }
  return std::wstring();
}

std::time_t PDFString::ResolveDateValue(PDFObj* obj, PDFDoc* doc) {
  PDFString* str = nullptr;
  try {
    if (PDFObjHelper::IsTypeof<PDFLiteralString>(obj, doc, 0))
      str = PDFLiteralString::ResolveLiteralString(obj, doc);
    else if (PDFObjHelper::IsTypeof<PDFHexString>(obj, doc, 0))
      str = PDFHexString::ResolveHexString(obj, doc);
    return str ? str->DecodeDate() : -1;
  } catch (const PDFException&) {
    return -1;
  }
}

// --------------------------------------------------------- PDFLiteralString

PDFLiteralString::PDFLiteralString(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFString(PDF_STRING, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFLiteralString::~PDFLiteralString() = default;

void PDFLiteralString::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFLiteralStringException("token is NULL");
  if (!token->IsOfKind(PDFToken::LITERAL_STRING))
    throw PDFLiteralStringException("Not valid LiteralString token");
  const std::wstring& label = token->GetLabel();
  std::vector<unsigned char> bytes(label.size());
  for (size_t i = 0; i < label.size(); ++i) bytes[i] = static_cast<unsigned char>(label[i] & 0xFF);
  SetBytes(bytes);
}

void PDFLiteralString::SetBytes(const std::vector<unsigned char>& bytes) {
  // The bytes must come back from the text: an encrypted string is ciphertext
  // until it is decrypted, and may begin with a byte order mark by chance.
  // Bytes that are no exact UTF-16 text (odd length, unpaired surrogate,
  // U+0000) stay one character per byte.
  try {
    m_value = DecodeText(bytes);
    if (EncodeText(m_value) == bytes) return;
  } catch (const std::exception&) {
  }
  SetEncodingInternal(ENC_BYTES);
  m_value.assign(bytes.begin(), bytes.end());
}

std::wstring PDFLiteralString::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"(" + m_value + L")";
}

PDFObj* PDFLiteralString::MakeCopy() { return new PDFLiteralString(*this); }

void PDFLiteralString::Decrypt() {
  PDFSecurityHandler* handler = RequireHandler(GetDoc(), "PDFLiteralString", "Decrypt");
  SetBytes(handler->DecryptObject(this));
}

std::vector<unsigned char> PDFLiteralString::Encode(unsigned long& offset, bool encrypt) {
  RequireEditable<PDFLiteralStringException>("PDFLiteralString", "Encode");
  std::vector<unsigned char> bytes = WstringToByteArray(EncodeToWstring(encrypt));
  RecordEncoded(offset, bytes.size());
  return bytes;
}

void PDFLiteralString::SetValue(const std::wstring& value) {
  RequireEditable<PDFLiteralStringException>("PDFLiteralString", "SetValue");
  m_value = value;
  SetDirtyInternal();
}

PDFLiteralString* PDFLiteralString::CreateDirect(const std::wstring& value, TextEncoding encoding) {
  PDFLiteralString* obj = new PDFLiteralString(0, 0, nullptr);
  obj->SetEncoding(encoding);
  obj->SetValue(value);
  return obj;
}

PDFLiteralString* PDFLiteralString::ResolveLiteralString(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFLiteralString>(obj, doc, 0, true);
}

int PDFLiteralString::DecToOct(char c) const {
  unsigned b = static_cast<unsigned char>(c);
  return static_cast<int>((b >> 6) * 100 + ((b >> 3) & 7) * 10 + (b & 7));
}

std::vector<unsigned char> PDFLiteralString::EncryptData(const std::vector<unsigned char>& bytes) {
  return RequireHandler(GetDoc(), "PDFLiteralString", "EncryptData")->EncryptData(this, bytes);
}

std::wstring PDFLiteralString::EncodeToWstring(bool encrypt) {
  std::vector<unsigned char> bytes = EncodeText(m_value);
  if (WantsEncryption(GetDoc(), encrypt)) bytes = EncryptData(bytes);
  return EncodeToWstring(bytes);
}

std::wstring PDFLiteralString::EncodeToWstring(const std::vector<unsigned char>& bytes) {
  std::wstring out;
  out.reserve(bytes.size() + bytes.size() / 100 + 2);
  out += L'(';
  int counter = 0;
  for (unsigned char b : bytes) {
    int weight = 1;
    switch (b) {
      case 0x08: out += L"\\b"; break;
      case 0x09: out += L"\\t"; break;
      case 0x0A: out += L"\\n"; break;
      case 0x0C: out += L"\\f"; break;
      case 0x0D: out += L"\\r"; break;
      case '(': out += L"\\("; break;
      case ')': out += L"\\)"; break;
      case '\\': out += L"\\\\"; break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          out += static_cast<wchar_t>(b);
          weight = 0;
        } else {
          wchar_t octal[5] = {L'\\', static_cast<wchar_t>(L'0' + (b >> 6)),
                              static_cast<wchar_t>(L'0' + ((b >> 3) & 7)),
                              static_cast<wchar_t>(L'0' + (b & 7)), 0};
          out += octal;
          weight = 2;
        }
    }
    // Long strings are broken by a backslash and a line feed, which readers drop
    // (PDF 1.7 7.3.4.2).
    counter += weight;
    if (counter >= 200) {
      out += L"\\\n";
      counter = 0;
    } else {
      ++counter;
    }
  }
  out += L')';
  return out;
}

// ------------------------------------------------------------- PDFHexString

PDFHexString::PDFHexString(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFString(PDF_STRING, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFHexString::PDFHexString(const PDFHexString& other) = default;

PDFHexString::~PDFHexString() = default;

void PDFHexString::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFHexStringException("token is NULL");
  if (!token->IsOfKind(PDFToken::HEX_STRING))
    throw PDFHexStringException("Not valid HexString token");
  m_value = token->GetBuffer();
}

std::wstring PDFHexString::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"<HEXSTRING|" + std::to_wstring(m_value.size()) + L">";
}

PDFObj* PDFHexString::MakeCopy() { return new PDFHexString(*this); }

void PDFHexString::Decrypt() {
  m_value = RequireHandler(GetDoc(), "PDFString", "Decrypt")->DecryptObject(this);
}

std::wstring PDFHexString::GetString() { return DecodeText(m_value); }

void PDFHexString::SetValue(const std::vector<unsigned char>& value) {
  RequireEditable<PDFHexStringException>("PDFHexString", "SetValue");
  m_value = value;
  SetDirtyInternal();
}

void PDFHexString::SetString(const std::wstring& text) {
  RequireEditable<PDFHexStringException>("PDFHexString", "SetString");
  m_value = EncodeText(text);
  SetDirtyInternal();
}

PDFHexString* PDFHexString::CreateDirect(const std::vector<unsigned char>& value) {
  PDFHexString* obj = new PDFHexString(0, 0, nullptr);
  obj->SetValue(value);
  return obj;
}

PDFHexString* PDFHexString::ResolveHexString(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFHexString>(obj, doc, 0, true);
}

std::vector<unsigned char> PDFHexString::EncodeData(unsigned long& offset,
                                                    const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::vector<unsigned char> out;
  out.reserve(bytes.size() * 2 + 2);
  out.push_back('<');
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  out.push_back('>');
  RecordEncoded(offset, out.size());
  return out;
}

std::vector<unsigned char> PDFHexString::EncryptData(const std::vector<unsigned char>& bytes) {
  return RequireHandler(GetDoc(), "PDFHexString", "EncryptData")->EncryptData(this, bytes);
}

std::vector<unsigned char> PDFHexString::Encode(unsigned long& offset, bool encrypt) {
  RequireEditable<PDFHexStringException>("PDFHexString", "Encode");
  if (WantsEncryption(GetDoc(), encrypt)) return EncodeData(offset, EncryptData(m_value));
  return EncodeData(offset, m_value);
}

}  // namespace JVOPDFCoreLib
