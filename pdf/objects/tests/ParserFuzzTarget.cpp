#include "ParserFuzzTarget.h"

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFFilter.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"

using namespace JVOPDFCoreLib;

namespace jvo_pdf_test {

namespace {

// Objects are looked up by the "N G obj" headers found in the bytes.
class FuzzDoc : public PDFDoc {
 public:
  explicit FuzzDoc(const std::string& bytes) : m_bytes(bytes) {
    m_inputStream = &m_bytes;
    for (size_t at = bytes.find("obj"); at != std::string::npos; at = bytes.find("obj", at + 1)) {
      size_t p = at;
      auto skipSpace = [&] {
        while (p > 0 && std::isspace(static_cast<unsigned char>(bytes[p - 1]))) --p;
      };
      auto skipDigits = [&] {
        size_t end = p;
        while (p > 0 && std::isdigit(static_cast<unsigned char>(bytes[p - 1]))) --p;
        return end - p;
      };
      skipSpace();
      if (!skipDigits()) continue;
      skipSpace();
      size_t digits = skipDigits();
      if (!digits || digits > 9) continue;
      m_offsets.emplace(static_cast<unsigned>(std::stoul(bytes.substr(p, digits))), static_cast<unsigned>(p));
    }
  }

  PDFObj* GetObject(unsigned int objNum, int, bool decrypt) override {
    auto at = m_offsets.find(objNum);
    if (at == m_offsets.end()) return m_nullObject.get();
    std::unique_ptr<PDFObj>& cached = m_cache[objNum];
    if (!cached) {
      PDFObjectParser parser(m_inputStream, this, -1);
      cached.reset(parser.ParseIndirectObject(at->second, true, decrypt));
    }
    return cached ? cached.get() : m_nullObject.get();
  }

  const std::map<unsigned, unsigned>& Offsets() const { return m_offsets; }
  std::istream* Input() { return m_inputStream; }

 private:
  std::istringstream m_bytes;
  std::map<unsigned, unsigned> m_offsets;
  std::map<unsigned, std::unique_ptr<PDFObj>> m_cache;
};

// Runs fn; the library's own failures end only this step.
template <typename Fn>
void Guard(Fn fn) {
  try {
    fn();
  } catch (const PDFException&) {
  } catch (const PDFObjException&) {
  } catch (const PDFBooleanException&) {
  } catch (const PDFIntegerException&) {
  } catch (const PDFRealException&) {
  } catch (const PDFNameException&) {
  } catch (const PDFNullException&) {
  } catch (const PDFReferenceObjException&) {
  } catch (const PDFStringException&) {
  } catch (const PDFLiteralStringException&) {
  } catch (const PDFHexStringException&) {
  } catch (const PDFArrayException&) {
  } catch (const PDFTokenizerException&) {
  } catch (const NoTokensException&) {
  } catch (const PDFObjectParserException&) {
  } catch (const PDFTrailerException&) {
  } catch (const PDFXRefSectionException&) {
  } catch (const PDFStartxrefException&) {
  } catch (const PDFEOFFooterException&) {
  } catch (const FlateDecodeFilterException&) {
  }
}

// Works on a parsed value as the document's users do. A stream's data is
// decoded once per run (`decoded` holds where the streams done end, which is
// the same whether one was read as an indirect object or as a value): the
// same stream met again, and the comparison with a copy, look at its
// dictionary only.
void Exercise(PDFObj* obj, PDFDoc* doc, std::set<unsigned>& decoded) {
  if (!obj) return;
  auto* stream = dynamic_cast<PDFStreamContent*>(obj);
  Guard([&] { obj->ToString(0, false); });
  Guard([&] {
    std::unique_ptr<PDFObj> copy(obj->MakeCopy());
    if (stream)
      stream->PDFDictionary::IsEqual(copy.get());
    else
      obj->IsEqual(copy.get());
  });
  Guard([&] {
    unsigned long offset = 0;
    obj->Encode(offset);
  });
  if (stream && decoded.insert(stream->GetByteOffset() + stream->GetByteSize()).second)
    Guard([&] { stream->GetDecodedData(doc); });
  if (auto* text = dynamic_cast<PDFString*>(obj)) Guard([&] { text->GetString(); });
  if (auto* page = dynamic_cast<PDFPage*>(obj)) {
    Guard([&] { page->GetMediaBox(); });
    Guard([&] { page->GetCropBox(true); });
    Guard([&] { page->GetUserUnitValue(); });
  }
  if (auto* node = dynamic_cast<PDFPageTreeNode*>(obj)) Guard([&] { node->GetCount(); });
  if (auto* ref = dynamic_cast<PDFReferenceObj*>(obj)) Guard([&] { ref->GetObj(doc); });
}

}  // namespace

int ParserFuzzOne(const uint8_t* data, size_t size) {
  // A smaller bound on decoded data keeps each run fast; restored afterwards.
  struct Limit {
    uint64_t saved = PDFFilter::GetMaxDecodedSize();
    Limit() { PDFFilter::SetMaxDecodedSize(16 << 20); }
    ~Limit() { PDFFilter::SetMaxDecodedSize(saved); }
  } limit;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzDoc doc(bytes);
  std::set<unsigned> decoded;
  int objects = 0;
  for (const auto& entry : doc.Offsets()) {
    if (++objects > 500) break;
    Guard([&] { Exercise(doc.GetObject(entry.first, -1, false), &doc, decoded); });
  }
  // Values one after another from the start, as an object stream is read.
  Guard([&] {
    PDFObjectParser parser(doc.Input(), &doc, -1);
    std::unique_ptr<PDFObj> obj(parser.ParseDirectObject(0, false));
    for (int k = 0; obj && k < 500; ++k) {
      Exercise(obj.get(), &doc, decoded);
      obj.reset(parser.ParseDirectObjectFromCurrentPos());
    }
  });
  // The file's tail: "startxref" and the section it names.
  Guard([&] {
    size_t at = bytes.rfind("startxref");
    if (at == std::string::npos) return;
    PDFObjectParser parser(doc.Input(), &doc, -1);
    std::unique_ptr<PDFObj> startxref(parser.ParseDirectObject(static_cast<unsigned>(at), true));
    if (auto* s = dynamic_cast<PDFStartxref*>(startxref.get())) {
      std::unique_ptr<PDFObj> section(parser.ParseDirectObject(static_cast<unsigned>(s->GetValue()), false));
      Exercise(section.get(), &doc, decoded);
      if (section) {
        std::unique_ptr<PDFObj> trailer(parser.ParseDirectObjectFromCurrentPos());
        Exercise(trailer.get(), &doc, decoded);
      }
    }
  });
  return 0;
}

}  // namespace jvo_pdf_test
