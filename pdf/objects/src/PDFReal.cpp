#include "jvo/pdf/PDFReal.h"

#include <charconv>
#include <cmath>

#include "jvo/Numbers.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFToken.h"

namespace JVOPDFCoreLib {

PDFReal::PDFReal(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFObj(PDF_REAL, byteOffset, byteSize, token) {
  if (token) FillInstanceViaToken(token);
}

PDFReal::~PDFReal() = default;

void PDFReal::FillInstanceViaToken(PDFToken* token) {
  if (!token) throw PDFRealException("token is NULL");
  if (!token->IsOfKind(PDFToken::REAL)) throw PDFRealException("Not valid Real token");
  m_value = token->GetReal();
  m_precision = token->GetPrecision();
}

std::wstring PDFReal::ToString(int indent, bool noIndent) const {
  // As a stream writes it by default (six significant digits), with a "." in any locale.
  return IndentPrefix(indent, noIndent) + jvo::FormatDoubleW(m_value, std::chars_format::general, 6);
}

PDFObj* PDFReal::MakeCopy() { return new PDFReal(*this); }

bool PDFReal::IsEqual(PDFObj* other) {
  if (PDFReal* r = dynamic_cast<PDFReal*>(other)) return r->m_value == m_value;
  if (PDFInteger* i = dynamic_cast<PDFInteger*>(other))
    return static_cast<double>(i->GetValue()) == m_value;
  return false;
}

std::string PDFReal::FormatValue(double value, int precision) {
  // Fixed notation never uses an exponent, and the text has a "." whatever the
  // process locale (printf would write "595,28" under cs_CZ.UTF-8). Without a
  // precision: the shortest fixed text that reads back to the same double.
  if (precision >= 0) return jvo::FormatDouble(value, std::chars_format::fixed, precision);
  std::string text = jvo::FormatDouble(value, std::chars_format::fixed);
  if (text.empty()) return text;
  // Without a point a reader takes the text for an integer; past the integer
  // range it would overflow there, so such values keep a decimal point.
  if (text.find('.') == std::string::npos && std::fabs(value) > 2147483647.0) text += ".0";
  return text;
}

std::vector<unsigned char> PDFReal::Encode(unsigned long& offset) {
  RequireEditable<PDFRealException>("PDFReal", "Encode");
  std::string text = FormatValue(m_value, m_precision);
  RecordEncoded(offset, text.size());
  return std::vector<unsigned char>(text.begin(), text.end());
}

void PDFReal::SetValue(double value) {
  RequireEditable<PDFRealException>("PDFReal", "SetValue");
  m_value = value;
  SetDirtyInternal();
}

PDFReal* PDFReal::CreateDirect(double value) {
  PDFReal* obj = new PDFReal(0, 0, nullptr);
  obj->SetValue(value);
  return obj;
}

PDFReal* PDFReal::ResolveReal(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFReal>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib
