#include "jvo/pdf/PDFName.h"

#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFToken.h"
#include "jvo/pdf/PDFTokenizer.h"

namespace JVOPDFCoreLib {

PDFName::PDFName(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_NAME, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFName::~PDFName() = default;

void PDFName::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFNameException("token is NULL");
  if (!token->IsOfKind(PDFToken::NAME)) throw PDFNameException("Not valid Name token");
  m_value = token->GetLabel();
}

std::wstring PDFName::ToString(int indent, bool noIndent) const {
  return IndentPrefix(indent, noIndent) + L"/" + m_value;
}

PDFObj* PDFName::MakeCopy() { return new PDFName(*this); }

bool PDFName::IsEqual(PDFObj* other) {
  PDFName* n = dynamic_cast<PDFName*>(other);
  return n && n->m_value == m_value;
}

std::wstring PDFName::GetSharpHexaNotation(char c) const {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  unsigned char b = static_cast<unsigned char>(c);
  return std::wstring{L'#', kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::vector<unsigned char> PDFName::Encode(unsigned long& offset) {
  RequireEditable<PDFNameException>("PDFName", "Encode");
  std::vector<unsigned char> out;
  out.reserve(m_value.size() + 1);
  out.push_back('/');
  for (wchar_t ch : m_value) {
    char b = static_cast<char>(ch & 0xFF);
    if (b == '#') {
      out.insert(out.end(), {'#', '2', '3'});
    } else if (PDFTokenizer::IsRegularChar(b) && static_cast<signed char>(b) >= 0x22 &&
               static_cast<signed char>(b) <= 0x7D) {
      out.push_back(static_cast<unsigned char>(b));
    } else {
      // PDF 1.7 7.3.5: other bytes as "#" and two hexadecimal digits.
      std::wstring escape = GetSharpHexaNotation(b);
      for (wchar_t e : escape) out.push_back(static_cast<unsigned char>(e));
    }
  }
  RecordEncoded(offset, out.size());
  return out;
}

void PDFName::SetValue(const std::wstring& value) {
  RequireEditable<PDFNameException>("PDFName", "SetValue");
  SetValueInternal(value);
}

void PDFName::SetValueInternal(const std::wstring& value) {
  m_value = value;
  SetDirtyInternal();
}

PDFName* PDFName::CreateDirect(const std::wstring& value) {
  PDFName* obj = new PDFName(0, 0, nullptr);
  obj->SetValue(value);
  return obj;
}

PDFName* PDFName::ResolveName(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFName>(obj, doc, 0, true);
}

std::wstring PDFName::ResolveNameValue(PDFObj* obj, PDFDoc* doc) {
  try {
    PDFName* name = ResolveName(obj, doc);
    return name ? name->GetValue() : std::wstring();
  } catch (const PDFNameException&) {
    return std::wstring();
  }
}

}  // namespace JVOPDFCoreLib
