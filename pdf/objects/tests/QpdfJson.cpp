#include "QpdfJson.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <utf8.h>

#include "jvo/Codec.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/StringUtils.h"
#include "jvo_testkit/Process.h"

using namespace JVOPDFCoreLib;

namespace jvo_pdf_test {

namespace {

// "N G R": qpdf's form of a reference.
bool IsReference(const std::string& s, unsigned long* num, unsigned long* gen) {
  unsigned long n = 0, g = 0;
  int used = 0;
  if (std::sscanf(s.c_str(), "%lu %lu R%n", &n, &g, &used) != 2 || used != static_cast<int>(s.size()) ||
      s.empty() || s[0] < '0' || s[0] > '9')
    return false;
  *num = n;
  *gen = g;
  return true;
}

std::wstring Bytewise(const std::string& text) {
  std::wstring out;
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

std::vector<unsigned char> HexBytes(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The bytes of a string value as the file holds them.
std::vector<unsigned char> StringBytes(PDFObj* obj) {
  if (auto* hex = dynamic_cast<PDFHexString*>(obj)) return hex->GetValue();
  auto* lit = static_cast<PDFLiteralString*>(obj);
  if (lit->GetEncoding() == PDFString::ENC_BYTES) return PDFObj::WstringToByteArray(lit->GetValue());
  return lit->EncodeText(lit->GetValue());
}

}  // namespace

std::vector<unsigned char> QpdfStringBytes(const Json::Value& value) {
  const std::string s = value.asString();
  if (s.rfind("b:", 0) == 0) return HexBytes(s.substr(2));
  EXPECT_EQ(s.substr(0, 2), "u:") << s;
  std::wstring text;
  utf8::utf8to32(s.begin() + 2, s.end(), std::back_inserter(text));
  std::wstring bytes(256, L'\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<wchar_t>(b);
  const std::wstring table = StringUtils::PdfDocEncodingToWideChar(bytes);
  std::vector<unsigned char> out;
  for (wchar_t c : text) {
    const size_t b = table.find(c);
    if (b == std::wstring::npos) {
      out.clear();
      break;
    }
    out.push_back(static_cast<unsigned char>(b));
  }
  if (out.size() == text.size()) return out;
  out = {0xFE, 0xFF};
  for (unsigned short unit : StringUtils::WstringToUtf16(text, false)) {
    out.push_back(static_cast<unsigned char>(unit >> 8));
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
  }
  return out;
}

Json::Value QpdfObjects(const std::string& pdf, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"qpdf", "--json=2", "--json-key=qpdf"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(pdf);
  jvo_testkit::CommandResult r = jvo_testkit::RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(r.out);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  return root["qpdf"][1];
}

std::vector<unsigned char> Base64Bytes(const std::string& text) {
  size_t length = 0;
  unsigned char* bytes = JVO_base64_decode(text.c_str(), &length);
  std::vector<unsigned char> out(bytes, bytes + (bytes ? length : 0));
  std::free(bytes);
  return out;
}

PDFObj* FromQpdfJson(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return PDFNull::CreateDirect();
    case Json::booleanValue: return PDFBoolean::CreateDirect(value.asBool());
    case Json::intValue:
    case Json::uintValue: return PDFInteger::CreateDirect(value.asInt());
    case Json::realValue: return PDFReal::CreateDirect(value.asDouble());
    case Json::arrayValue: {
      PDFArray* array = new PDFArray();
      for (const Json::Value& element : value) array->AddInternal(FromQpdfJson(element));
      return array;
    }
    case Json::objectValue: {
      PDFDictionary* dict = new PDFDictionary(0, 0, nullptr);
      for (const std::string& key : value.getMemberNames())
        dict->SetDictEntry(Bytewise(key.substr(1)), FromQpdfJson(value[key]), true);
      return dict;
    }
    case Json::stringValue: {
      const std::string s = value.asString();
      unsigned long num = 0, gen = 0;
      if (IsReference(s, &num, &gen)) return PDFReferenceObj::CreateDirect(num, gen);
      if (s.rfind("/", 0) == 0) return PDFName::CreateDirect(Bytewise(s.substr(1)));
      if (s.rfind("b:", 0) == 0) return PDFHexString::CreateDirect(HexBytes(s.substr(2)));
      if (s.rfind("u:", 0) == 0) {
        const std::vector<unsigned char> bytes = QpdfStringBytes(value);
        return PDFLiteralString::CreateDirect(std::wstring(bytes.begin(), bytes.end()), PDFString::ENC_BYTES);
      }
      ADD_FAILURE() << "unknown qpdf value " << s;
      return PDFNull::CreateDirect();
    }
  }
  return PDFNull::CreateDirect();
}

void ExpectSameAsQpdf(PDFObj* obj, const Json::Value& value, const std::string& where) {
  ASSERT_NE(obj, nullptr) << where;
  switch (value.type()) {
    case Json::nullValue:
      EXPECT_NE(dynamic_cast<PDFNull*>(obj), nullptr) << where;
      return;
    case Json::booleanValue: {
      auto* b = dynamic_cast<PDFBoolean*>(obj);
      ASSERT_NE(b, nullptr) << where;
      EXPECT_EQ(b->GetValue(), value.asBool()) << where;
      return;
    }
    case Json::intValue:
    case Json::uintValue: {
      auto* i = dynamic_cast<PDFInteger*>(obj);
      ASSERT_NE(i, nullptr) << where << " is not an integer: " << value;
      EXPECT_EQ(i->GetValue(), value.asInt()) << where;
      return;
    }
    case Json::realValue: {
      auto* r = dynamic_cast<PDFReal*>(obj);
      ASSERT_NE(r, nullptr) << where << " is not a real: " << value;
      EXPECT_DOUBLE_EQ(r->GetValue(), value.asDouble()) << where;
      return;
    }
    case Json::arrayValue: {
      auto* a = dynamic_cast<PDFArray*>(obj);
      ASSERT_NE(a, nullptr) << where << " is not an array";
      ASSERT_EQ(a->Size(), value.size()) << where;
      for (Json::ArrayIndex k = 0; k < value.size(); ++k)
        ExpectSameAsQpdf(a->GetValue()[k], value[k], where + "[" + std::to_string(k) + "]");
      return;
    }
    case Json::objectValue: {
      if (value.isMember("stream")) {
        auto* s = dynamic_cast<PDFStreamContent*>(obj);
        ASSERT_NE(s, nullptr) << where << " is not a stream";
        ExpectSameAsQpdf(s, value["stream"]["dict"], where);
        if (value["stream"].isMember("data")) {
          EXPECT_EQ(s->GetData(), Base64Bytes(value["stream"]["data"].asString())) << where << " data";
        }
        return;
      }
      if (value.isMember("value") && value.size() == 1) {
        ExpectSameAsQpdf(obj, value["value"], where);
        return;
      }
      auto* d = dynamic_cast<PDFDictionary*>(obj);
      ASSERT_NE(d, nullptr) << where << " is not a dictionary";
      PDFDictionary::Entries entries = d->GetDict();
      // qpdf leaves /Length out of a stream's dictionary: it is the data's size.
      if (dynamic_cast<PDFStreamContent*>(obj) && !value.isMember("/Length")) entries.erase(L"Length");
      EXPECT_EQ(entries.size(), value.size()) << where;
      for (const std::string& key : value.getMemberNames()) {
        auto it = entries.find(Bytewise(key.substr(1)));
        if (it == entries.end()) {
          ADD_FAILURE() << where << " lacks " << key;
          continue;
        }
        ExpectSameAsQpdf(it->second, value[key], where + key);
      }
      return;
    }
    case Json::stringValue: {
      const std::string s = value.asString();
      unsigned long num = 0, gen = 0;
      if (IsReference(s, &num, &gen)) {
        auto* ref = dynamic_cast<PDFReferenceObj*>(obj);
        ASSERT_NE(ref, nullptr) << where << " is not a reference: " << s;
        EXPECT_EQ(ref->GetValue().GetObjectNum(), num) << where;
        EXPECT_EQ(ref->GetValue().GetGenerationNum(), gen) << where;
      } else if (s.rfind("/", 0) == 0) {
        auto* name = dynamic_cast<PDFName*>(obj);
        ASSERT_NE(name, nullptr) << where << " is not a name: " << s;
        EXPECT_TRUE(name->GetValue() == Bytewise(s.substr(1))) << where << ": " << s;
      } else if (s.rfind("b:", 0) == 0 || s.rfind("u:", 0) == 0) {
        auto* str = dynamic_cast<PDFString*>(obj);
        ASSERT_NE(str, nullptr) << where << " is not a string: " << s;
        if (s[0] == 'b') {
          EXPECT_EQ(StringBytes(obj), HexBytes(s.substr(2))) << where;
        } else {
          // qpdf shows text for bytes that read as text, binary ones included.
          const std::wstring text = StringUtils::MultiByte2WideChar(s.substr(2), "UTF-8");
          EXPECT_TRUE(str->GetString() == text || str->GetText() == text ||
                      StringBytes(obj) == QpdfStringBytes(value))
              << where << ": " << s;
        }
      } else {
        ADD_FAILURE() << where << ": unknown qpdf value " << s;
      }
      return;
    }
  }
}

std::map<unsigned, double> CidWidths(const Json::Value& w) {
  std::map<unsigned, double> widths;
  for (Json::ArrayIndex i = 0; i + 1 < w.size();) {
    unsigned cid = w[i].asUInt();
    if (w[i + 1].isArray()) {
      for (const Json::Value& width : w[i + 1]) widths[cid++] = width.asDouble();
      i += 2;
    } else {
      for (; cid <= w[i + 1].asUInt(); ++cid) widths[cid] = w[i + 2].asDouble();
      i += 3;
    }
  }
  return widths;
}

}  // namespace jvo_pdf_test
