// Literal and hexadecimal strings.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFString : public PDFObj {
 public:
  enum TextEncoding : int32_t {
    ENC_BYTES = 0,         // one byte per character
    ENC_UTF16BE_BOM = 1,   // UTF-16BE after FE FF
    ENC_UTF16LE_BOM = 2,   // UTF-16LE after FF FE
    ENC_UTF16BE = 3,
    ENC_UTF16LE = 4,
  };

  using PDFObj::PDFObj;
  ~PDFString() override;

  bool IsEqual(PDFObj* other) override;
  // Encrypts when the document is encrypted.
  std::vector<unsigned char> Encode(unsigned long& offset) override;
  std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt) override = 0;
  void FillInstanceViaToken(PDFToken* token) override = 0;
  std::wstring ToString(int indent, bool noIndent) const override = 0;

  // The text of the string, decoded by its text encoding.
  virtual std::wstring GetString() = 0;
  // Seconds since 1970-01-01 UTC of a date "D:YYYYMMDDHHmmSSOHH'mm'".
  virtual std::time_t DecodeDate();

  TextEncoding GetEncoding() const { return m_encoding; }
  void SetEncoding(TextEncoding encoding);

  // The bytes of a text in the string's encoding.
  std::vector<unsigned char> EncodeText(const std::wstring& text);
  // The text of bytes, recognising the UTF-16 byte order marks; sets the encoding.
  std::wstring DecodeText(const std::vector<unsigned char>& bytes);
  // The same for one byte per character (the low 8 bits).
  std::wstring DecodeText(const std::wstring& text);

  // The string read as a text string: UTF-16 after a byte order mark, else PDFDocEncoding.
  std::wstring GetText();

  // The text (GetText) of a literal or hexadecimal string, references followed; empty otherwise.
  static std::wstring ResolveStringValue(PDFObj* obj, PDFDoc* doc);
  // DecodeDate of the string reached, or -1.
  static std::time_t ResolveDateValue(PDFObj* obj, PDFDoc* doc);

 protected:
  void SetEncodingInternal(TextEncoding encoding) { m_encoding = encoding; }

 private:
  TextEncoding m_encoding = ENC_BYTES;
};

class PDFLiteralString : public PDFString {
 public:
  PDFLiteralString(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  using PDFString::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFLiteralString() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  void Decrypt() override;
  std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt) override;
  std::wstring GetString() override { return m_value; }

  std::wstring GetValue() const { return m_value; }
  void SetValue(const std::wstring& value);
  static PDFLiteralString* CreateDirect(const std::wstring& value, TextEncoding encoding);
  static PDFLiteralString* ResolveLiteralString(PDFObj* obj, PDFDoc* doc);

  // The three octal digits of a byte read as a decimal number (0x0A gives 12).
  int DecToOct(char c) const;
  // The written form "(...)" of the text, encrypted when asked and the document is.
  std::wstring EncodeToWstring(bool encrypt);
  // The written form of the given bytes.
  std::wstring EncodeToWstring(const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> EncryptData(const std::vector<unsigned char>& bytes);

 private:
  // The text of read (or decrypted) bytes: UTF-16 only when it gives the
  // same bytes back, else one character per byte.
  void SetBytes(const std::vector<unsigned char>& bytes);

  std::wstring m_value;
};

class PDFHexString : public PDFString {
 public:
  PDFHexString(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFHexString(const PDFHexString& other);
  using PDFString::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFHexString() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  void Decrypt() override;
  std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt) override;
  // Decodes the bytes as text, which also sets the encoding.
  std::wstring GetString() override;

  std::vector<unsigned char> GetValue() const { return m_value; }
  size_t GetValueSize() const { return m_value.size(); }  // without copying the bytes
  void SetValue(const std::vector<unsigned char>& value);
  // Stores the text in the current encoding.
  void SetString(const std::wstring& text);
  static PDFHexString* CreateDirect(const std::vector<unsigned char>& value);
  static PDFHexString* ResolveHexString(PDFObj* obj, PDFDoc* doc);

  // "<" + two upper-case hexadecimal digits per byte + ">", with the encoding protocol.
  std::vector<unsigned char> EncodeData(unsigned long& offset,
                                        const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> EncryptData(const std::vector<unsigned char>& bytes);

 private:
  std::vector<unsigned char> m_value;
};

}  // namespace JVOPDFCoreLib
