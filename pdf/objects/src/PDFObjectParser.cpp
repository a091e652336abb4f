#include "jvo/pdf/PDFObjectParser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDictionaryTypeDetector.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFEOFFooter.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSignatureDictionary.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFTrailer.h"
#include "jvo/pdf/PDFXObject.h"
#include "jvo/pdf/PDFXRefSection.h"

namespace JVOPDFCoreLib {

const int PDFObjectParser::kMaxNestingDepth;
const int PDFObjectParser::kMaxNestedParses;

namespace {

[[noreturn]] void Fail(const char* message) { throw PDFObjectParserException(message); }

// Levels of arrays and dictionaries open in this thread, over all parses in
// progress (resolving a reference while parsing parses another object).
thread_local int t_depth = 0;
// Positioned parses in progress in this thread: stream and offset.
thread_local std::vector<std::pair<const std::istream*, unsigned int>> t_parses;

class DepthScope {
 public:
  DepthScope() {
    if (t_depth >= PDFObjectParser::kMaxNestingDepth)
      Fail("Arrays and dictionaries are nested more than 500 levels deep");
    ++t_depth;
  }
  ~DepthScope() { --t_depth; }
};

// One positioned parse; an object whose parse needs itself (a /Length or a
// typed entry referring back to it) is refused instead of recursing.
class ParseScope {
 public:
  ParseScope(const std::istream* stream, unsigned int offset) {
    for (const auto& p : t_parses)
      if (p.first == stream && p.second == offset) Fail("Object refers to itself while it is parsed");
    if (t_parses.size() >= static_cast<size_t>(PDFObjectParser::kMaxNestedParses))
      Fail("Too many objects parsed inside one another");
    t_parses.emplace_back(stream, offset);
  }
  ~ParseScope() { t_parses.pop_back(); }
};

// Entries of a dictionary being parsed; deleted unless handed over.
struct EntriesHolder {
  PDFDictionary::Entries entries;
  ~EntriesHolder() {
    for (auto& e : entries) delete e.second;
  }
  void Released() { entries.clear(); }
};

template <typename T>
T* MakeIfDetected(const PDFDictionary::Entries& entries, PDFDoc* doc) {
  return PDFDictionaryTypeDetector<T>::Detect(entries, doc) ? new T(0, 0, nullptr) : nullptr;
}

// The class of a dictionary, in the order of detection; PDFDictionary takes any.
PDFDictionary* MakeDictionary(const PDFDictionary::Entries& e, PDFDoc* doc) {
  PDFDictionary* d = nullptr;
  if ((d = MakeIfDetected<PDFStandardEncryptionDictionary>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFFontDescriptor>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFFontType0>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFFontCIDFontType2>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFFontCIDSystemInfo>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFPageTreeNode>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFPage>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFStandardSignatureDictionary>(e, doc))) return d;
  if ((d = MakeIfDetected<PDFDocTSSignatureDictionary>(e, doc))) return d;
  return MakeIfDetected<PDFDictionary>(e, doc);
}

PDFStreamContent* MakeStream(const PDFDictionary::Entries& e, PDFDoc* doc) {
  PDFStreamContent* s = nullptr;
  if ((s = MakeIfDetected<PDFFormXO>(e, doc))) return s;
  if ((s = MakeIfDetected<PDFImageXO>(e, doc))) return s;
  if ((s = MakeIfDetected<PDFXObject>(e, doc))) return s;
  return MakeIfDetected<PDFStreamContent>(e, doc);
}

unsigned int EndOf(const PDFToken& token) { return token.GetByteOffset() + token.GetByteSize(); }

// The offset of a classic cross-reference row: up to 10 digits, so a value
// beyond the 32-bit integers comes as a whole real. A negative one lies
// beyond the file as well.
bool ReadOffset(const PDFToken& token, uint64_t& offset) {
  if (token.IsOfKind(PDFToken::INTEGER)) {
    offset = token.GetInteger() < 0 ? UINT64_MAX : static_cast<uint64_t>(token.GetInteger());
    return true;
  }
  const double value = token.GetReal();
  if (!token.IsOfKind(PDFToken::REAL) || value < 0 || value >= 1e10 || std::floor(value) != value)
    return false;
  offset = static_cast<uint64_t>(value);
  return true;
}

}  // namespace

PDFObjectParser::PDFObjectParser(std::istream* stream, PDFDoc* doc, int revision)
    : m_doc(doc), m_stream(stream), m_revision(revision) {
  m_tokenizer.SetSkipComments(true);
}

void PDFObjectParser::CheckIs() {
  if (!m_stream) Fail("Input stream is null!");
}

namespace {

// Puts the stream and the tokenizer back where the stream stood, when asked.
class RestoreScope {
 public:
  RestoreScope(std::istream* stream, PDFTokenizer& tokenizer, bool restore)
      : m_tokenizer(tokenizer), m_restore(restore) {
    stream->clear();
    m_position = stream->tellg();
  }
  ~RestoreScope() {
    if (m_restore && m_position >= 0) m_tokenizer.SetByteOffset(static_cast<unsigned int>(m_position));
  }

 private:
  PDFTokenizer& m_tokenizer;
  bool m_restore;
  std::streamoff m_position = -1;
};

}  // namespace

PDFObj* PDFObjectParser::ParseDirectObject(unsigned int offset, bool restore) {
  CheckIs();
  ParseScope parse(m_stream, offset);
  RestoreScope back(m_stream, m_tokenizer, restore);
  m_stream->seekg(offset, std::ios::beg);
  m_tokenizer.TokenizeFromPosition(m_stream, offset);
  return ParseDirectObject();
}

PDFObj* PDFObjectParser::ParseDirectObjectFromCurrentPos() {
  CheckIs();
  return ParseDirectObject();
}

PDFObj* PDFObjectParser::ParseIndirectObject(unsigned int offset, bool restore, bool decrypt) {
  CheckIs();
  ParseScope parse(m_stream, offset);
  RestoreScope back(m_stream, m_tokenizer, restore);
  m_stream->seekg(offset, std::ios::beg);
  m_tokenizer.TokenizeFromPosition(m_stream, offset);
  return ParseIndirectObject(decrypt);
}

bool PDFObjectParser::IsObjNumCorrect(unsigned int offset, unsigned int objNum) {
  CheckIs();
  RestoreScope back(m_stream, m_tokenizer, true);
  m_stream->seekg(offset, std::ios::beg);
  m_tokenizer.TokenizeFromPosition(m_stream, offset);
  try {
    PDFToken num = m_tokenizer.Next(true);
    int generation = 0;
    if (!num.IsOfKind(PDFToken::INTEGER) || !m_tokenizer.NextWithParseInteger(generation, false))
      return false;
    if (!m_tokenizer.Next(false).IsOfKind(PDFToken::OBJ_KEYWORD)) return false;
    return num.GetInteger() >= 0 && static_cast<unsigned int>(num.GetInteger()) == objNum;
  } catch (const PDFTokenizerException&) {
    return false;
  } catch (const NoTokensException&) {
    return false;
  }
}

PDFObj* PDFObjectParser::ParseIndirectObject(bool decrypt) {
  PDFToken num = PDFToken::GetInstance(PDFToken::END_OF_INPUT, 0, 0, 0);
  int generation = 0;
  try {
    num = m_tokenizer.Next(true);
    if (!num.IsOfKind(PDFToken::INTEGER) || num.GetInteger() < 0) return nullptr;
    if (!m_tokenizer.NextWithParseInteger(generation, false) || generation < 0) return nullptr;
    if (!m_tokenizer.Next(false).IsOfKind(PDFToken::OBJ_KEYWORD)) return nullptr;
  } catch (const NoTokensException&) {
    return nullptr;  // no header here
  }
  return ParseIndirectValue(num, generation, decrypt);
}

PDFObj* PDFObjectParser::ParseNumberedObject(unsigned int offset, unsigned int objNum, bool decrypt,
                                             bool& numbered) {
  CheckIs();
  numbered = false;
  ParseScope parse(m_stream, offset);
  RestoreScope back(m_stream, m_tokenizer, true);
  m_stream->seekg(offset, std::ios::beg);
  m_tokenizer.TokenizeFromPosition(m_stream, offset);
  PDFToken num = PDFToken::GetInstance(PDFToken::END_OF_INPUT, 0, 0, 0);
  int generation = 0;
  try {
    num = m_tokenizer.Next(true);
    if (!num.IsOfKind(PDFToken::INTEGER) || !m_tokenizer.NextWithParseInteger(generation, false)) return nullptr;
    if (!m_tokenizer.Next(false).IsOfKind(PDFToken::OBJ_KEYWORD)) return nullptr;
  } catch (const PDFTokenizerException&) {
    return nullptr;
  } catch (const NoTokensException&) {
    return nullptr;
  }
  numbered = num.GetInteger() >= 0 && static_cast<unsigned int>(num.GetInteger()) == objNum;
  if (!numbered || generation < 0) return nullptr;
  return ParseIndirectValue(num, generation, decrypt);
}

PDFObj* PDFObjectParser::ParseIndirectValue(const PDFToken& num, int generation, bool decrypt) {
  std::unique_ptr<PDFObj> value(ParseDirectObject());
  if (!value) return nullptr;
  const unsigned long start = num.GetByteOffset();
  value->SetByteSizeInternal(value->GetByteOffset() + value->GetByteSize() - start);
  value->SetByteOffsetInternal(start);
  value->SetObjectNumber(static_cast<unsigned int>(num.GetInteger()));
  value->SetGenerationNumber(static_cast<unsigned int>(generation));
  value->SetIsDirect(false);
  if (decrypt && m_doc && m_doc->IsEncrypted()) value->Decrypt();
  return value.release();
}

PDFObj* PDFObjectParser::ParseDirectObject() {
  PDFToken token = m_tokenizer.Next(true);
  const unsigned int offset = token.GetByteOffset(), size = token.GetByteSize();
  // Every value of a document counts against its bound, before it is made
  // (an array or dictionary before its elements).
  if (m_doc && !token.IsOfKind(PDFToken::END_OF_INPUT)) m_doc->CountParsedValue();
  std::unique_ptr<PDFObj> obj;
  switch (token.GetKind()) {
    case PDFToken::DICT_BEGIN:
    case PDFToken::TRAILER_KEYWORD: obj.reset(ParseDictionary(token)); break;
    case PDFToken::ARRAY_BEGIN: obj.reset(ParseArray(token)); break;
    case PDFToken::XREF_KEYWORD: obj.reset(ParseXRefSection(token)); break;
    case PDFToken::STARTXREF_KEYWORD: obj.reset(ParseStartxref(token)); break;
    case PDFToken::INTEGER: obj.reset(new PDFInteger(offset, size, &token)); break;
    case PDFToken::REAL: obj.reset(new PDFReal(offset, size, &token)); break;
    case PDFToken::TRUE_KEYWORD:
    case PDFToken::FALSE_KEYWORD: obj.reset(new PDFBoolean(offset, size, &token)); break;
    // An indirect object with nothing before "endobj" is null.
    case PDFToken::NULL_KEYWORD:
    case PDFToken::ENDOBJ_KEYWORD: obj.reset(new PDFNull(offset, size, &token)); break;
    case PDFToken::NAME: obj.reset(new PDFName(offset, size, &token)); break;
    case PDFToken::LITERAL_STRING: obj.reset(new PDFLiteralString(offset, size, &token)); break;
    case PDFToken::HEX_STRING: obj.reset(new PDFHexString(offset, size, &token)); break;
    case PDFToken::REFERENCE: obj.reset(new PDFReferenceObj(offset, size, &token)); break;
    case PDFToken::EOF_MARKER: obj.reset(new PDFEOFFooter(offset, size, nullptr)); break;
    case PDFToken::END_OF_INPUT: return nullptr;
    default:
      // A token that cannot begin a value stands as a value of no kind.
      obj.reset(new PDFObj(PDFObj::PDF_NONE, offset, size, nullptr));
      break;
  }
  obj->SetDoc(m_doc);
  return obj.release();
}

PDFObj* PDFObjectParser::ParseDictionary(PDFToken& open) {
  const bool trailer = open.IsOfKind(PDFToken::TRAILER_KEYWORD);
  if (trailer && !m_tokenizer.Next(true).IsOfKind(PDFToken::DICT_BEGIN))
    Fail("Trailer token is not followed by dictionary");
  DepthScope depth;
  EntriesHolder holder;
  for (;;) {
    if (m_tokenizer.PeekKind(true) == PDFToken::DICT_END) break;
    PDFToken key = m_tokenizer.Next(true);
    if (!key.IsOfKind(PDFToken::NAME)) Fail("Failed to parse dictionary element");
    PDFObj* value = ParseDirectObject();
    if (!value) Fail("Failed to parse dictionary element");
    PDFObj*& slot = holder.entries[key.GetLabel()];
    delete slot;  // a key given again replaces the earlier value
    slot = value;
  }
  const unsigned int end = EndOf(m_tokenizer.Next(true));
  // What follows may be the next object (object streams hold no "endobj"):
  // its faults are its own.
  const bool isStream = m_tokenizer.PeekIs(PDFToken::STREAM_KEYWORD, true);

  if (trailer) {
    if (isStream) Fail("Trailer can't be stream");
    std::unique_ptr<PDFTrailer> t(new PDFTrailer());
    t->SetValueInternal(holder.entries);
    holder.Released();
    t->SetByteOffsetInternal(open.GetByteOffset());
    t->SetByteSizeInternal(end - open.GetByteOffset());
    return t.release();
  }
  if (isStream) {
    // Read for its dictionary alone: of no class of its own.
    std::unique_ptr<PDFStreamContent> stream(m_skipStreamData ? new PDFStreamContent(0, 0, nullptr)
                                                              : MakeStream(holder.entries, m_doc));
    if (!stream) Fail("Stream doesn't complain requirements");
    stream->SetByteOffsetInternal(open.GetByteOffset());
    stream->SetDoc(m_doc);
    stream->SetDict(holder.entries, true);
    holder.Released();
    stream->SetByteSizeInternal(end - open.GetByteOffset());
    if (m_skipStreamData) {
      if (const unsigned int close = SkipStream(*stream, end)) stream->SetByteSizeInternal(close - open.GetByteOffset());
      return stream.release();
    }
    m_tokenizer.Pop();        // "stream"
    m_tokenizer.Next(false);  // the line break after it; the data begins after it
    if (stream->GetDictEntry(L"F")) Fail("External file stream content is not supported.");
    PDFObj* lengthEntry = stream->GetDictEntry(L"Length");
    if (!lengthEntry) Fail("Failed to parse stream. Length not found");
    const int length = PDFInteger::ResolveInteger(lengthEntry, m_doc)->GetValue();
    if (length < 0) Fail("Failed to parse stream. Length is negative");
    PDFToken data = m_tokenizer.ProcessStreamContents(static_cast<unsigned int>(length));
    stream->SetData(data.GetBuffer());
    PDFToken close = m_tokenizer.Next(true);
    if (!close.IsOfKind(PDFToken::ENDSTREAM_KEYWORD))
      Fail("Failed to parse stream data, closing element not found where expected");
    stream->SetByteSizeInternal(EndOf(close) - open.GetByteOffset());
    return stream.release();
  }
  std::unique_ptr<PDFDictionary> dict(m_skipStreamData ? new PDFDictionary(0, 0, nullptr)
                                                       : MakeDictionary(holder.entries, m_doc));
  dict->SetDoc(m_doc);
  dict->SetDict(holder.entries, true);
  holder.Released();
  dict->SetByteOffsetInternal(open.GetByteOffset());
  dict->SetByteSizeInternal(end - open.GetByteOffset());
  return dict.release();
}

unsigned int PDFObjectParser::SkipStream(PDFStreamContent& stream, unsigned int dictEnd) {
  m_streamLeftOpen = 0;
  unsigned int dataStart = dictEnd;
  try {
    m_tokenizer.Pop();        // "stream"
    m_tokenizer.Next(false);  // the line break after it
    dataStart = m_tokenizer.GetByteOffset();
    PDFObj* lengthEntry = stream.GetDictEntry(L"Length");
    PDFInteger* length = lengthEntry && !stream.GetDictEntry(L"F") ? PDFInteger::ResolveInteger(lengthEntry, m_doc)
                                                                  : nullptr;
    const uint64_t dataEnd = uint64_t(dataStart) + (length ? static_cast<uint64_t>(length->GetValue()) : 0);
    if (length && length->GetValue() >= 0 && dataEnd <= UINT32_MAX) {
      m_tokenizer.SetByteOffset(static_cast<unsigned int>(dataEnd));
      PDFToken close = m_tokenizer.Next(true);
      if (close.IsOfKind(PDFToken::ENDSTREAM_KEYWORD)) return EndOf(close);
    }
  } catch (const std::exception&) {
    // A /Length that resolves to nothing, an input that ends: no reading of the stream ends.
  }
  m_streamLeftOpen = std::max(dataStart, 1u);
  return 0;
}

PDFObj* PDFObjectParser::ParseArray(PDFToken& open) {
  DepthScope depth;
  std::unique_ptr<PDFArray> array(new PDFArray());
  for (;;) {
    if (m_tokenizer.PeekKind(true) == PDFToken::ARRAY_END) break;
    PDFObj* element = ParseDirectObject();
    if (!element) Fail("Failed to parse array element");
    array->AddInternal(element);
  }
  const unsigned int end = EndOf(m_tokenizer.Next(true));
  array->SetByteOffsetInternal(open.GetByteOffset());
  array->SetByteSizeInternal(end - open.GetByteOffset());
  return array.release();
}

PDFObj* PDFObjectParser::ParseXRefSection(PDFToken& open) {
  std::unique_ptr<PDFXRefSection> section(new PDFXRefSection());
  section->SetByteOffsetInternal(open.GetByteOffset());
  unsigned int last = EndOf(open);
  while (m_tokenizer.PeekKind(true) != PDFToken::TRAILER_KEYWORD) {
    int first = 0, count = 0;
    if (!m_tokenizer.NextWithParseInteger(first, false))
      Fail("Next token shall be integer (object number) and it is not");
    if (!m_tokenizer.NextWithParseInteger(count, false))
      Fail("Next token shall be integer (records count) and it is not");
    PDFToken eol = m_tokenizer.Next(false);
    if (!eol.IsOfKind(PDFToken::EOL)) Fail("EOL missing.");
    last = EndOf(eol);
    for (int k = 0; k < count; ++k) {
      int generation = 0;
      uint64_t offset = 0;
      if (!ReadOffset(m_tokenizer.Next(false), offset)) Fail("Offset shall be integer");
      if (!m_tokenizer.NextWithParseInteger(generation, false)) Fail("GenNum shall be integer");
      PDFToken flag = m_tokenizer.Next(false);
      if (!flag.IsOfKind(PDFToken::XREF_FLAG)) Fail("Flag shall be XREF_FLAG");
      eol = m_tokenizer.Next(false);
      if (!eol.IsOfKind(PDFToken::EOL)) Fail("XRefSection: EOL missing");
      XRefData row;
      // Offsets are 32-bit here: one that does not fit lies beyond every
      // file this library opens, where the document finds it damaged.
      row.offset = static_cast<unsigned int>(std::min<uint64_t>(offset, UINT32_MAX));
      row.generation = static_cast<unsigned int>(generation);
      row.free = flag.GetLabel() != L"n";
      section->AddInternal(static_cast<unsigned int>(first) + static_cast<unsigned int>(k), row);
      last = EndOf(eol);
    }
  }
  section->SetByteSizeInternal(last - open.GetByteOffset());
  return section.release();
}

PDFObj* PDFObjectParser::ParseStartxref(PDFToken& open) {
  std::unique_ptr<PDFStartxref> startxref(new PDFStartxref(open.GetByteOffset(), 0, nullptr));
  PDFToken value = m_tokenizer.Next(true);
  if (!value.IsOfKind(PDFToken::INTEGER)) Fail("Startxref offset is not integer");
  startxref->SetValueInternal(value.GetInteger());
  startxref->SetByteSizeInternal(EndOf(value) - open.GetByteOffset());
  return startxref.release();
}

}  // namespace JVOPDFCoreLib
