#include "jvo/pdf/PDFDoc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <list>
#include <set>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "jvo/pdf/DSS.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFFilter.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFObjectParser.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFStandardSecurityHandler.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFTrailer.h"
#include "jvo/pdf/PDFXRefSection.h"

namespace JVOPDFCoreLib {

namespace {

const char kClass[] = "PDFDoc";

[[noreturn]] void Fail(const std::string& message, const char* method,
                       e_errCodes code = ERR_MALFORMED_PDF) {
  throw PDFException(message, code, kClass, method, nullptr);
}

// As Fail, logged at Error.
[[noreturn]] void FailLogged(const std::string& message, const char* method,
                             e_errCodes code = ERR_MALFORMED_PDF) {
  throw PDFException(message, code, kClass, method, nullptr).LogErr();
}

}  // namespace

// A decoded object stream: its bytes (read where they lie), /First, the
// offset of each object number named by its pairs (the first pair of a number
// wins), and what reading its objects met at each offset.
struct PDFDoc::ObjectStream {
  // The bytes up to `end` as an input.
  class Input : public std::streambuf {
   public:
    void Set(std::vector<unsigned char>& bytes, size_t end) {
      char* begin = reinterpret_cast<char*>(bytes.data());
      setg(begin, begin, begin + std::min(end, bytes.size()));
    }

   protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
      const off_type size = egptr() - eback();
      const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : size;
      if (off < -base || off > size - base) return pos_type(off_type(-1));
      setg(eback(), eback() + base + off, egptr());
      return pos_type(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
      return seekoff(off_type(pos), std::ios_base::beg, which);
    }
  };
  // The value read at an offset: where it lies, or how its parse failed.
  struct Parsed {
    uint32_t start = 0;
    uint32_t end = 0;
    std::exception_ptr failure;
  };

  std::vector<unsigned char> bytes;
  Input input;
  std::istream data{&input};
  std::map<unsigned int, int> offsets;
  // The offsets of all pairs (those of numbers named again included), sorted.
  std::vector<int> starts;
  int first = 0;
  // The pairs ended at one that is not two integers (numbers after it are
  // unknown).
  bool badPair = false;
  std::exception_ptr failure;  // how decoding failed
  // Where it stands in the order of use of the kept streams.
  std::list<uint32_t>::iterator use;
  // By position in the bytes: values read, and those being read.
  std::map<uint32_t, Parsed> parsed;
  std::set<uint32_t> parsing;

  // Memory it holds, as the budget of kept streams counts it (a value read is
  // at most one per offset of the pairs).
  uint64_t Cost() const { return bytes.size() + (offsets.size() + starts.size()) * 64; }
};

class PDFDoc::BlockInput : public std::streambuf {
 public:
  explicit BlockInput(std::istream* source) : m_source(source) {
    source->clear();
    source->seekg(0, std::ios::end);
    const std::streamoff size = source->tellg();
    m_size = size > 0 ? static_cast<uint64_t>(size) : 0;
    source->clear();
  }

 protected:
  int_type underflow() override {
    const uint64_t at = Position();
    if (at >= m_size) return traits_type::eof();
    Block& block = Fetch(at / kBlockSize);
    if (block.bytes.empty()) return traits_type::eof();
    m_base = block.index * kBlockSize;
    m_next = m_base + block.bytes.size();
    char* begin = block.bytes.data();
    setg(begin, begin + (at - m_base), begin + block.bytes.size());
    return traits_type::to_int_type(*gptr());
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? static_cast<off_type>(Position())
                                                      : static_cast<off_type>(m_size);
    const off_type target = base + off;
    if (target < 0 || static_cast<uint64_t>(target) > m_size) return pos_type(off_type(-1));
    const uint64_t at = static_cast<uint64_t>(target);
    if (eback() && at >= m_base && at < m_next) {
      setg(eback(), eback() + (at - m_base), egptr());
    } else {
      setg(nullptr, nullptr, nullptr);
      m_next = at;
    }
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  static constexpr uint64_t kBlockSize = 16384;
  static constexpr size_t kBlocksKept = 64;
  struct Block {
    uint64_t index = 0;
    std::vector<char> bytes;
  };

  // Where the next byte is read from.
  uint64_t Position() const { return eback() ? m_base + static_cast<uint64_t>(gptr() - eback()) : m_next; }

  Block& Fetch(uint64_t index) {
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
      if (it->index == index) {
        m_kept.splice(m_kept.begin(), m_kept, it);
        return m_kept.front();
      }
    // The least recently used gives way (the one being read is the most recent).
    if (m_kept.size() >= kBlocksKept) m_kept.pop_back();
    m_kept.emplace_front();
    Block& block = m_kept.front();
    block.index = index;
    const uint64_t start = index * kBlockSize;
    block.bytes.resize(static_cast<size_t>(std::min<uint64_t>(kBlockSize, m_size - start)));
    m_source->clear();
    m_source->seekg(static_cast<std::streamoff>(start), std::ios::beg);
    m_source->read(block.bytes.data(), static_cast<std::streamsize>(block.bytes.size()));
    const std::streamsize got = m_source->gcount();
    block.bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    m_source->clear();
    return block;
  }

  std::istream* m_source;
  uint64_t m_size = 0;
  uint64_t m_base = 0;  // offset of the get area's first byte
  uint64_t m_next = 0;  // offset past the get area, or the position sought when there is none
  std::list<Block> m_kept;  // the most recently used first
};

PDFDoc::PDFDoc()
    : m_nullObject(new PDFNull(0, 0, nullptr)), m_logger(new Logger(L"JVOPDFCore.PDFDoc")) {
  m_xrefTable.SetDoc(this);
}

PDFDoc::PDFDoc(std::istream* input) : m_inputStream(input), m_source(input) {
  m_logger.reset(new Logger(L"JVOPDFCore.PDFDoc"));
  try {
    if (!input) Fail("input stream can't be NULL", "ctor", ERR_GENERAL);
    m_blocks.reset(new BlockInput(input));
    m_blockStream.reset(new std::istream(m_blocks.get()));
    m_inputStream = m_blockStream.get();
    m_nullObject.reset(new PDFNull(0, 0, nullptr));
    m_xrefTable.SetDoc(this);
    LoadXRefTable();
    if (m_encrypted) LoadSecurityHandler();
    LoadDSS();
  } catch (const PDFException& e) {
    PDFException failure("PDFDoc ctor failed.", kClass, "ctor", &e);
    Destroy();
    throw failure;
  } catch (const std::exception& e) {
    const std::string text = std::string("PDFDoc ctor failed. Exception= ") + e.what();
    m_logger->Error(text);
    Destroy();
    // Not a PDFException, as the parser's own failures are not; the text is kept.
    throw std::runtime_error(text);
  }
}

PDFDoc::~PDFDoc() {
  Destroy();
  m_rawBytes.clear();
}

void PDFDoc::Destroy() {
  m_dss.reset();
  m_securityHandler.reset();
  m_nullObject.reset();
  m_logger.reset();
}

void PDFDoc::CheckIs() const {
  if (!m_inputStream) Fail("Input stream is null", "CheckIs");
}

// ------------------------------------------------------------------ loading

uint32_t PDFDoc::SeekLastStartxref() {
  m_logger->Info("Entering <SeekLastStartxref>");
  CheckIs();
  std::istream& in = *m_inputStream;
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) Fail("Size of input stream can't be determined", "SeekLastStartxref");
  // Offsets of every revision are 32-bit.
  if (static_cast<unsigned long long>(size) > std::numeric_limits<uint32_t>::max())
    Fail("PDF document is larger than 4 GB", "SeekLastStartxref", ERR_UNSUPPORTED_FORMAT);
  m_isSize = static_cast<uint32_t>(size);
  m_parsedValuesBudget = kMaxParsedValues + kParsedValuesPerFileByte * uint64_t(m_isSize);
  if (size == 0) Fail("PDF document doesn't contain %%EOF token", "SeekLastStartxref");

  // The scan only moves backwards: a window of the input that ends at the
  // byte asked for is read whenever the scan leaves the previous one.
  const std::streamoff kWindow = 4096;
  std::vector<char> window;
  std::streamoff windowStart = size;
  auto byteAt = [&](std::streamoff pos) -> int {
    if (pos < 0) Fail("PDF document is too short", "SetOffsetAndGetChar");
    if (pos < windowStart) {
      const std::streamoff start = std::max<std::streamoff>(0, pos + 1 - kWindow);
      window.resize(static_cast<size_t>(pos + 1 - start));
      in.clear();
      in.seekg(start, std::ios::beg);
      in.read(window.data(), static_cast<std::streamsize>(window.size()));
      if (in.gcount() != static_cast<std::streamsize>(window.size()))
        Fail("Input stream can't be read", "SetOffsetAndGetChar");
      windowStart = start;
    }
    return static_cast<unsigned char>(window[static_cast<size_t>(pos - windowStart)]);
  };

  std::streamoff pos = size - 1;
  while (byteAt(pos) != 'F') --pos;
  if (pos == 0) Fail("PDF document doesn't contain %%EOF token", "SeekLastStartxref");
  // Back over the "%%EOF" line, the offset line and the "startxref" line.
  int lineBreaks = 0;
  for (--pos;; --pos) {
    const int c = byteAt(pos);
    if (c != '\n' && c != '\r') continue;
    if (c == '\n' && pos > 0 && byteAt(pos - 1) == '\r') --pos;
    if (++lineBreaks == 3) break;
  }
  in.clear();
  return static_cast<uint32_t>(pos);
}

void PDFDoc::LoadXRefTable() {
  m_logger->Info("Entering <LoadXRefTable>");
  const uint32_t endScan = SeekLastStartxref();
  PDFObjectParser parser(m_inputStream, this, -1);

  struct LoadingScope {
    PDFDoc& doc;
    explicit LoadingScope(PDFDoc& d) : doc(d) { doc.m_loading = true; }
    ~LoadingScope() {
      doc.m_loading = false;
      doc.m_loadingObjects.clear();
    }
  } loading(*this);

  {
    std::unique_ptr<PDFObj> obj(parser.ParseDirectObject(endScan, false));
    if (!obj) Fail("Startxref object not found", "LoadXRefTable");
    PDFStartxref* startxref = dynamic_cast<PDFStartxref*>(obj.get());
    if (!startxref) Fail("Bad object type on startxref position", "LoadXRefTable");
    m_lastXRefOffset = startxref->GetValue();
  }

  bool hasStreams = false, hybrid = false, encrypt = false;
  std::set<int> visited;
  // The newest first; what each reaches, and the offsets it names that were read already.
  std::vector<ChainSection> chain;
  std::vector<uint32_t> reach;
  std::vector<std::vector<uint32_t>> namedAgain;
  for (int offset = m_lastXRefOffset; offset > 0;) {
    // A /Prev that leads back to a section already read ends the chain there.
    if (!visited.insert(offset).second) {
      m_logger->Logf(Logger::eWarn, "Cross-reference chain leads back to offset %d; chain ends there",
                     offset);
      namedAgain.back().push_back(static_cast<uint32_t>(offset));
      break;
    }
    std::unique_ptr<PDFObj> obj(parser.ParseDirectObject(static_cast<unsigned int>(offset), false));
    if (!obj) Fail("XRefSection not found", "LoadXRefTable");
    ChainSection section;
    section.named = static_cast<uint32_t>(offset);
    section.start = static_cast<uint32_t>(obj->GetByteOffset());  // past white space and comments
    SectionRead read;
    namedAgain.emplace_back();
    if (PDFXRefSection* table = dynamic_cast<PDFXRefSection*>(obj.get())) {
      m_xrefTable.AddOldRevision();
      int xrefStm = 0;
      ParseXRefSection(table, parser, encrypt, xrefStm, read);
      section.prev = read.prev;
      // A stream named again (by another section) was read already.
      if (xrefStm != 0 && !visited.insert(xrefStm).second) {
        m_logger->Logf(Logger::eWarn, "Cross-reference stream at offset %d is named again; not read again",
                       xrefStm);
        namedAgain.back().push_back(static_cast<uint32_t>(xrefStm));
      } else if (xrefStm != 0) {
        SectionRead stream;
        ParseXRefStream(static_cast<unsigned int>(xrefStm), parser, encrypt, stream);
        hybrid = hasStreams = true;
        section.stream = static_cast<uint32_t>(xrefStm);
        section.streamPrev = stream.prev;
        read.end = std::max(read.end, stream.end);
        read.rowsEnd = std::max(read.rowsEnd, stream.rowsEnd);
      }
    } else if (dynamic_cast<PDFInteger*>(obj.get())) {
      m_xrefTable.AddOldRevision();
      ParseXRefStream(static_cast<unsigned int>(offset), parser, encrypt, read);
      section.prev = read.prev;
      hasStreams = true;
    } else {
      Fail("Bad object type on XRefSection position", "LoadXRefTable");
    }
    chain.push_back(section);
    reach.push_back(std::max(read.end, read.rowsEnd));
    offset = section.streamPrev != 0 ? section.streamPrev : section.prev;
  }
  SummarizeChain(chain, reach, namedAgain);
  if (encrypt) m_encrypted = true;
  m_xrefRows = 0;

  m_xrefTable.InitializeRevisionNumbers();
  m_xrefTable.CreateUpdatesRevision();
  m_xrefStreamsOnly = hasStreams && !hybrid;
  // Gaps in the numbering are valid PDF: the check only warns.
  if (!m_xrefTable.VerifyMissingObjNums())
    m_logger->Warn("PDF document has object numbers whose are not in the cross-reference table");
  m_logger->Debug("XRef table loaded");
}

uint32_t PDFDoc::SkipBlanks(uint32_t offset) {
  CheckIs();
  std::istream& in = *m_inputStream;
  char buffer[256];
  bool comment = false;
  for (uint32_t at = offset; at < m_isSize;) {
    in.clear();
    in.seekg(at, std::ios::beg);
    in.read(buffer, std::min<uint32_t>(sizeof buffer, m_isSize - at));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    for (std::streamsize i = 0; i < got; ++i, ++at) {
      const char c = buffer[i];
      if (comment) {
        comment = c != '\n' && c != '\r';
      } else if (c == '%') {
        comment = true;
      } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\0') {
        in.clear();
        return at;
      }
    }
  }
  in.clear();
  return m_isSize;
}

void PDFDoc::SummarizeChain(const std::vector<ChainSection>& newestFirst, const std::vector<uint32_t>& reach,
                            const std::vector<std::vector<uint32_t>>& namedAgain) {
  const size_t count = newestFirst.size();
  m_chain.assign(newestFirst.rbegin(), newestFirst.rend());
  // The revision that first read each offset: the newest that names it.
  std::map<uint32_t, int> readBy;
  for (size_t r = count; r-- > 0;) {
    readBy.emplace(m_chain[r].named, static_cast<int>(r));
    if (m_chain[r].stream != 0) readBy.emplace(m_chain[r].stream, static_cast<int>(r));
  }
  for (size_t r = 0; r < count; ++r) {
    ChainSection& section = m_chain[r];
    const size_t read = count - 1 - r;  // its place in the order of reading
    section.reach = std::max(r > 0 ? m_chain[r - 1].reach : 0u, reach[read]);
    section.namedAgainFrom = r > 0 ? m_chain[r - 1].namedAgainFrom : -1;
    for (uint32_t offset : namedAgain[read]) {
      auto by = readBy.find(offset);
      if (by != readBy.end()) section.namedAgainFrom = std::max(section.namedAgainFrom, by->second);
    }
    m_sectionAt.emplace(section.start, static_cast<int>(r));
  }
  bool twoChains = false;
  for (size_t r = count; r-- > 0;) {
    m_chain[r].twoChainsAfter = twoChains;
    const ChainSection& section = m_chain[r];
    twoChains = twoChains || (section.stream != 0 && section.prev != 0 && section.streamPrev != 0 &&
                              section.prev != section.streamPrev);
  }
}

int PDFDoc::RevisionOfSection(uint32_t offset) {
  auto it = m_sectionAt.find(SkipBlanks(offset));
  return it == m_sectionAt.end() ? -1 : it->second;
}

namespace {

// Takes /Encrypt and /ID out of a trailer or stream dictionary into the
// revision's kept entries.
template <typename Remove>
void KeepTrailerEntries(const std::map<std::wstring, PDFObj*>& entries, Remove remove,
                        XRefTable::TrailerContent& content, PDFDoc* doc, bool& encrypt) {
  for (auto& entry : content) delete entry.second;
  content.clear();
  for (const wchar_t* key : {L"Encrypt", L"ID"}) {
    auto it = entries.find(key);
    if (it == entries.end() || !it->second) continue;
    PDFObj* value = it->second;
    remove(key);
    value->SetDoc(doc);
    content[key] = value;
    if (it->first == L"Encrypt") encrypt = true;
  }
}

// The object number of a /Root or /Info reference; 0 when absent.
unsigned int ReferencedNumber(const std::map<std::wstring, PDFObj*>& entries, const wchar_t* key,
                              const char* message, const char* method) {
  auto it = entries.find(key);
  if (it == entries.end() || !it->second) return 0;
  PDFReferenceObj* ref = dynamic_cast<PDFReferenceObj*>(it->second);
  if (!ref) Fail(message, method);
  return ref->GetValue().GetObjectNum();
}

// The trailer values of the revision being read (revision 0), taken from the
// first section or stream of the revision that names a root.
template <typename GetEntries, typename Remove>
void TakeTrailerValues(XRefTable& table, PDFDoc* doc, GetEntries entries, Remove remove,
                       const char* rootMessage, const char* infoMessage, const char* method,
                       bool& encrypt) {
  if (table.GetRootObjNum(0) != 0) return;
  KeepTrailerEntries(entries(), remove, table.GetTrailerContent(0), doc, encrypt);
  const auto rest = entries();
  table.SetRootObjNum(ReferencedNumber(rest, L"Root", rootMessage, method), 0);
  table.SetInfoObjNum(ReferencedNumber(rest, L"Info", infoMessage, method), 0);
}

}  // namespace

void PDFDoc::ParseXRefSection(PDFXRefSection* section, PDFObjectParser& parser, bool& encrypt,
                              int& xrefStm, SectionRead& read) {
  static const char kMethod[] = "ParseXRefSection";
  // Rows leave the section as they enter the store: a large table is held once.
  PDFXRefSection::Rows rows = section->TakeRows();
  CountXRefRows(rows.size());
  size_t damaged = 0;
  for (auto row = rows.begin(); row != rows.end(); row = rows.erase(row)) {
    // A row pointing beyond the file is damaged: it names no object.
    if (!row->second.free && row->second.offset >= m_isSize) {
      ++damaged;
      continue;
    }
    XRefTableData record;
    record.offset = row->second.offset;
    record.generation = row->second.generation;
    record.free = row->second.free;
    if (!record.free) read.rowsEnd = std::max(read.rowsEnd, record.offset + 1);
    m_xrefTable.AddXRefData(row->first, record, 0);
  }
  if (damaged)
    m_logger->Logf(Logger::eWarn, "Cross-reference section has %zu rows pointing beyond the file",
                   damaged);
  const unsigned long at = section->GetByteOffset() + section->GetByteSize();
  std::unique_ptr<PDFObj> obj(parser.ParseDirectObject(static_cast<unsigned int>(at), false));
  if (!obj) Fail("PDF Trailer not found", kMethod);
  PDFTrailer* trailer = dynamic_cast<PDFTrailer*>(obj.get());
  if (!trailer) Fail("Bad object type on trailer position", kMethod);
  read.end = static_cast<uint32_t>(trailer->GetByteOffset() + trailer->GetByteSize());

  TakeTrailerValues(
      m_xrefTable, this, [&] { return trailer->GetValue(); },
      [&](const wchar_t* key) { trailer->Remove(key); }, "Root element in trailer has bad type",
      "Info element in trailer has bad type", kMethod, encrypt);
  const auto entries = trailer->GetValue();
  auto integer = [&](const wchar_t* key, const char* message) {
    auto it = entries.find(key);
    if (it == entries.end() || !it->second) return 0;
    PDFInteger* value = dynamic_cast<PDFInteger*>(it->second);
    if (!value) Fail(message, kMethod);
    return value->GetValue();
  };
  xrefStm = integer(L"XRefStm", "Bad syntax of XRefStm entry in trailer");
  read.prev = integer(L"Prev", "Bad syntax of Prev entry in trailer");
}

void PDFDoc::CountXRefRows(uint64_t rows) {
  // Every revision keeps its rows: sections or streams that each claim much of
  // the file would cost the product of the two.
  m_xrefRows += rows;
  if (m_xrefRows > kMaxXRefRowsPerFileByte * uint64_t(m_isSize))
    Fail("Cross-reference chain has more rows than the file allows", "LoadXRefTable");
}

uint64_t PDFDoc::ArrayToUint(const unsigned char* bytes, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

void PDFDoc::ParseXRefStream(unsigned int offset, PDFObjectParser& parser, bool& encrypt,
                             SectionRead& read) {
  static const char kMethod[] = "ParseXRefStream";
  std::unique_ptr<PDFObj> obj(parser.ParseIndirectObject(offset, false, false));
  if (!obj) Fail("Can't parse Cross-reference stream", kMethod);
  const PDFObj& parsed = *obj;
  if (typeid(parsed) != typeid(PDFStreamContent))
    Fail("Cross-reference stream object has bad type", kMethod);
  PDFStreamContent* stream = static_cast<PDFStreamContent*>(obj.get());
  read.end = static_cast<uint32_t>(stream->GetByteOffset() + stream->GetByteSize());

  // The values of a cross-reference stream's dictionary are direct (no
  // revision is complete yet to look up others in).
  PDFObj* type = stream->GetDictEntry(L"Type");
  if (!type) Fail("XrefStm: Type not found", kMethod);
  PDFName* typeName = dynamic_cast<PDFName*>(type);
  if (!typeName) Fail("XRefStm: Type has bad type", kMethod);
  if (typeName->GetValue() != L"XRef") Fail("XRefStm: Type has bad value (other than XRef)", kMethod);

  read.prev = 0;
  if (PDFObj* value = stream->GetDictEntry(L"Prev")) {
    PDFInteger* integer = dynamic_cast<PDFInteger*>(value);
    if (!integer) Fail("XRefStm: Prev has bad type", kMethod);
    read.prev = integer->GetValue();
  }

  TakeTrailerValues(
      m_xrefTable, this, [&] { return stream->GetDict(); },
      [&](const wchar_t* key) { stream->Remove(key); }, "XrefStm: Root has bad type",
      "XRefStm: Info has bad type", kMethod, encrypt);

  PDFObj* sizeEntry = stream->GetDictEntry(L"Size");
  if (!sizeEntry) Fail("XRefStm: Size not found", kMethod);
  PDFInteger* size = dynamic_cast<PDFInteger*>(sizeEntry);
  if (!size) Fail("XRefStm: Size has bad type", kMethod);

  // The integers of an array entry; `name` names it in the messages.
  auto integers = [&](PDFArray* array, const std::string& name) {
    std::vector<int> values;
    for (PDFObj* element : array->GetValue()) {
      if (!element || dynamic_cast<PDFNull*>(element))
        Fail("XRefStm: " + name + " array contains NULL", kMethod);
      PDFInteger* integer = dynamic_cast<PDFInteger*>(element);
      if (!integer) Fail("XRefStm: " + name + " array contains non integer value", kMethod);
      values.push_back(integer->GetValue());
    }
    return values;
  };

  std::vector<std::pair<int, int>> ranges;
  if (PDFObj* index = stream->GetDictEntry(L"Index")) {
    PDFArray* array = dynamic_cast<PDFArray*>(index);
    if (!array) Fail("XRefStm: Index has bad type", kMethod);
    std::vector<int> values = integers(array, "Index");
    if (values.size() % 2 != 0) Fail("XRefStm: Bad index array size", kMethod);
    for (size_t i = 0; i < values.size(); i += 2) {
      if (values[i] < 0) Fail("XRefStm: Index array contains negative object number", kMethod);
      ranges.emplace_back(values[i], values[i + 1]);
    }
  } else {
    ranges.emplace_back(0, size->GetValue());
  }
  // Bounded before anything is decoded or stored: every object takes a byte
  // of the file at least, so a file holds fewer rows than bytes.
  unsigned long long rows = 0;
  for (const auto& range : ranges)
    if (range.second > 0) rows += static_cast<unsigned long long>(range.second);
  if (rows > m_isSize) Fail("XRefStm: More rows than the file has bytes", kMethod);
  CountXRefRows(rows);

  PDFObj* wEntry = stream->GetDictEntry(L"W");
  if (!wEntry) Fail("XRefStm: W not found", kMethod);
  PDFArray* wArray = dynamic_cast<PDFArray*>(wEntry);
  if (!wArray) Fail("XRefStm: W has bad type", kMethod);
  if (wArray->Size() < 3) Fail("XRefStm: W has less than 3 elements", kMethod);
  std::vector<int> w = integers(wArray, "W");
  for (int i = 0; i < 3; ++i) {
    if (w[i] < 0) Fail("XRefStm: W array contains negative value", kMethod);
    // 8 bytes hold any offset or number a row can give; the values are checked below.
    if (w[i] > 8) Fail("XRefStm: Field size more than 8 bytes not supported", kMethod);
  }
  if (w[1] == 0) Fail("XRefStm: W2 can't be 0", kMethod);
  const size_t rowSize = static_cast<size_t>(w[0] + w[1] + w[2]);

  // Decoded against the size the rows give: more data is refused as soon as
  // it is there (a small stream may inflate to gigabytes).
  std::vector<unsigned char> data;
  try {
    data = stream->GetDecodedData(this, rows * rowSize);
  } catch (const FlateDecodeFilterException&) {
    Fail("XRefStm: Bad decoded data size", kMethod);
  }
  if (rows * rowSize != data.size()) Fail("XRefStm: Bad decoded data size", kMethod);

  const unsigned char* row = data.data();
  size_t damaged = 0;
  for (const auto& range : ranges) {
    for (int i = 0; i < range.second; ++i, row += rowSize) {
      const unsigned int num = static_cast<unsigned int>(range.first) + static_cast<unsigned int>(i);
      const uint64_t kind = w[0] == 0 ? 1 : ArrayToUint(row, w[0]);
      const uint64_t field2 = ArrayToUint(row + w[0], w[1]);
      const uint64_t field3 = w[2] == 0 ? 0 : ArrayToUint(row + w[0] + w[1], w[2]);
      // A row pointing beyond the file is damaged: it names no object.
      if (kind == 1 && field2 >= m_isSize) {
        ++damaged;
        continue;
      }
      // Numbers, generations and indexes are 32-bit: a larger one is refused, not cut.
      if (kind <= 2 && (field2 > std::numeric_limits<uint32_t>::max() ||
                        field3 > std::numeric_limits<uint32_t>::max()))
        Fail("XRefStm: Field value too large in the row of object " + std::to_string(num), kMethod);
      XRefTableData record;
      switch (kind) {
        case 0:
        case 1:
          record.offset = static_cast<uint32_t>(field2);
          record.generation = static_cast<uint32_t>(field3);
          record.free = kind == 0;
          if (!record.free) read.rowsEnd = std::max(read.rowsEnd, record.offset + 1);
          break;
        case 2:
          record.inObjectStream = true;
          record.objStmNum = static_cast<uint32_t>(field2);
          record.objStmIndex = static_cast<uint32_t>(field3);
          break;
        default:
          continue;  // unknown types are references to the null object
      }
      m_xrefTable.AddXRefData(num, record, 0);
    }
  }
  if (damaged)
    m_logger->Logf(Logger::eWarn, "Cross-reference stream has %zu rows pointing beyond the file",
                   damaged);
}

void PDFDoc::FailParsedValues() {
  FailLogged("Document has more parsed values than " + std::to_string(m_parsedValuesBudget) +
                 " (the bound for its size)",
             "GetObject");
}

void PDFDoc::LoadSecurityHandler() {
  const auto& content = m_xrefTable.FindLastTrailerContent(-1);
  auto it = content.find(L"Encrypt");
  PDFDictionary* dict = nullptr;
  if (it != content.end() && it->second) {
    try {
      dict = PDFDictionary::ResolveDictionary(it->second, this, false);
    } catch (const PDFException&) {
      dict = nullptr;
    }
  }
  if (!dict) FailLogged("Encryption dictionary not found", "LoadSecurityHandler");
  try {
    m_securityHandler.reset(PDFSecurityHandler::Load(dict));
  } catch (const PDFException& e) {
    // Another handler or revision (AES-256 of ISO 32000-2, /R 6): encrypted beyond what is read.
    if (e.GetErrCode() != ERR_BAD_ARGUMENT) throw;
    FailLogged(std::string(e.what()), "LoadSecurityHandler", ERR_UNSUPPORTED_ENCRYPTION);
  }
  if (!m_securityHandler->AuthenticateUserPassword(std::vector<unsigned char>()))
    FailLogged("User password is required before the document can be opened",
               "LoadSecurityHandler", ERR_USER_PASSWORD_REQUIRED);
  // Revision 5 has no file key: only what its crypt filters leave unencrypted can be read.
  auto* standard = dynamic_cast<PDFStandardEncryptionDictionary*>(dict);
  if (dynamic_cast<PDFStandardSecurityHandlerRev5*>(m_securityHandler.get()) && standard &&
      (standard->GetStmFValue() != L"Identity" || standard->GetStrFValue() != L"Identity"))
    FailLogged("AES-256 encryption (revision 5) is not supported", "LoadSecurityHandler",
               ERR_UNSUPPORTED_ENCRYPTION);
}

void PDFDoc::LoadDSS() {
  m_dss.reset(new DSS(this));
  m_dss->LoadValidationData();
}

// ------------------------------------------------------------ object access

PDFObj* PDFDoc::GetObjectWhileLoading(unsigned int objNum, bool decrypt) {
  // The newest revision read so far is the last one.
  for (int cur = m_xrefTable.GetRevisionsCount(false) - 1; cur >= 0; --cur) {
    const XRefTable::Records& records = m_xrefTable.GetRecords(cur);
    auto it = records.find(objNum);
    if (it == records.end()) continue;
    if (it->second.free || it->second.inObjectStream) break;
    PDFObjectParser parser(m_inputStream, this, -1);
    if (!parser.IsObjNumCorrect(it->second.offset, objNum))
      FailLogged("Object numbers in xref table are incorrect", "GetObject");
    PDFObj* obj = parser.ParseIndirectObject(it->second.offset, true, decrypt);
    if (!obj) break;
    m_loadingObjects.emplace_back(obj);
    return obj;
  }
  return m_nullObject.get();
}

PDFObj* PDFDoc::GetObject(unsigned int objNum, int revision, bool decrypt) {
  m_logger->Logf(Logger::eDebug, "Entering <GetObject> (objNum: %u, revisionNumber: %d)", objNum,
                 revision);
  CheckIs();
  if (m_loading) return GetObjectWhileLoading(objNum, false);
  const int absolute = m_xrefTable.GetAbsoluteRevNum(revision);
  XRefTableData* record = m_xrefTable.GetXRefRecord(objNum, revision, true);
  if (!record || record->free) return m_nullObject.get();
  if (record->object) return record->object;
  if (record->inObjectStream) return GetObjectFromStream(objNum, revision, absolute, record);
  // The same version read for a later revision is copied rather than parsed again.
  if (PDFObj* copy = m_xrefTable.CopyReadVersion(objNum, absolute)) return copy;

  PDFObjectParser parser(m_inputStream, this, -1);
  bool numbered = false;
  std::unique_ptr<PDFObj> obj(parser.ParseNumberedObject(record->offset, objNum, decrypt, numbered));
  if (!numbered) FailLogged("Object numbers in xref table are incorrect", "GetObject");
  if (!obj) return m_nullObject.get();
  // The setters need the fresh object editable (revision -1): the revision comes last.
  obj->ClearDirty();
  obj->SetRevision(absolute);
  if (record->object) return record->object;  // served while it was parsed
  record->object = obj.release();
  m_xrefTable.NoteRead(objNum, absolute, false);
  return record->object;
}

std::unique_ptr<PDFObj> PDFDoc::PeekObject(unsigned int objNum, int revision) {
  if (!m_inputStream || m_loading) return nullptr;
  const int absolute = m_xrefTable.GetAbsoluteRevNum(revision);
  XRefTableData* record = m_xrefTable.GetXRefRecord(objNum, absolute, false);
  if (!record || record->free || record->object || record->inObjectStream) return nullptr;
  if (m_xrefTable.CopyReadVersion(objNum, absolute)) return nullptr;
  PDFObjectParser parser(m_inputStream, this, -1);
  parser.SkipStreamData();
  bool numbered = false;
  std::unique_ptr<PDFObj> obj(parser.ParseNumberedObject(record->offset, objNum, false, numbered));
  if (!numbered) FailLogged("Object numbers in xref table are incorrect", "PeekObject");
  if (!obj) return nullptr;
  // A stream whose data no "endstream" follows where its /Length ends runs, for the readers that
  // repair it, to the first one after its data.
  if (const uint32_t data = parser.StreamLeftOpen())
    obj->SetByteSizeInternal(EndstreamAfter(data) - obj->GetByteOffset());
  if (IsEncrypted()) {
    // A stream without its data: its dictionary's strings alone.
    if (PDFStreamContent* stream = dynamic_cast<PDFStreamContent*>(obj.get()))
      stream->PDFDictionary::Decrypt();
    else
      obj->Decrypt();
  }
  obj->ClearDirty();
  obj->SetRevision(absolute);
  return obj;
}

uint32_t PDFDoc::EndstreamAfter(uint32_t offset) {
  static const char kWord[] = "endstream";
  const size_t word = sizeof kWord - 1;
  if (!m_endstreamsFound) {
    m_endstreamsFound = true;
    CheckIs();
    std::istream& in = *m_inputStream;
    std::vector<char> block(size_t(1) << 16);
    // Each block after the first begins with the last bytes of the one before.
    size_t kept = 0;
    for (uint64_t at = 0; at < m_isSize;) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(at), std::ios::beg);
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size() - kept, m_isSize - at));
      in.read(block.data() + kept, static_cast<std::streamsize>(want));
      const size_t got = in.gcount() > 0 ? static_cast<size_t>(in.gcount()) : 0;
      const size_t filled = kept + got;
      const uint64_t base = at - kept;
      for (const char* p = block.data();
           (p = static_cast<const char*>(memmem(p, block.data() + filled - p, kWord, word))) != nullptr; ++p)
        m_endstreams.push_back(static_cast<uint32_t>(base + static_cast<uint64_t>(p - block.data())));
      if (got == 0) break;
      at += got;
      kept = std::min(filled, word - 1);
      std::copy(block.data() + filled - kept, block.data() + filled, block.data());
    }
    in.clear();
  }
  auto it = std::lower_bound(m_endstreams.begin(), m_endstreams.end(), offset);
  return it == m_endstreams.end() ? m_isSize : static_cast<uint32_t>(*it + word);
}

uint32_t PDFDoc::ReadEnd(const PDFObj* obj, unsigned int objNum, int revision) {
  if (!obj || obj == m_nullObject.get() || !m_inputStream) return 0;
  if (!obj->GetIsInObjectStream()) return static_cast<uint32_t>(obj->GetByteOffset() + obj->GetByteSize());
  const XRefTableData* record = m_xrefTable.GetXRefRecord(objNum, revision, false);
  if (!record || !record->inObjectStream) return 0;
  const PDFObj* stream = GetObject(record->objStmNum, revision, true);
  return stream->GetIsInObjectStream() ? 0 : ReadEnd(stream, record->objStmNum, revision);
}

PDFObj* PDFDoc::GetObjectFromStream(unsigned int objNum, int revision, int absolute,
                                    XRefTableData* record) {
  const unsigned int streamNum = record->objStmNum;
  // An object whose reading needs itself (through an entry that type
  // detection resolves, or an object stream that holds itself). The guard is
  // per object: others of the same stream may be read meanwhile, so a page
  // read before its /Parent of the same stream still gets its class.
  if (m_objectsInProgress.count(objNum)) {
    m_logger->Logf(Logger::eWarn, "Object %u is needed while it is read from object stream %u",
                   objNum, streamNum);
    return m_nullObject.get();
  }
  // Object streams inside object streams, each needing the next, run out
  // like parses inside parses.
  if (m_objectsInProgress.size() >= static_cast<size_t>(PDFObjectParser::kMaxNestedParses))
    FailLogged("Too many objects read inside one another", "GetObject");
  m_objectsInProgress.insert(objNum);
  struct InProgress {
    std::set<unsigned int>& set;
    unsigned int num;
    ~InProgress() { set.erase(num); }
  } inProgress{m_objectsInProgress, objNum};

  PDFObj* obj = GetObject(streamNum, revision, true);
  if (obj == m_nullObject.get()) return obj;
  PDFStreamContent* stream = nullptr;
  try {
    stream = PDFStreamContent::ResolveStreamContent(obj, this);
  } catch (const std::exception&) {
    stream = nullptr;
  }
  if (!stream) return m_nullObject.get();
  if (!IsDictOfType(stream, L"ObjStm")) {
    m_logger->Warn("Something is wrong. Where should be object stream is not.");
    return m_nullObject.get();
  }
  PDFInteger* n = stream->GetDictEntryResolved<PDFInteger>(L"N");
  if (!n) {
    m_logger->Warn("Can't get N object from ObjStm");
    return m_nullObject.get();
  }
  PDFInteger* first = stream->GetDictEntryResolved<PDFInteger>(L"First");
  if (!first) return m_nullObject.get();

  // Object streams of the file are kept decoded, keyed by where they stand in
  // the file, the least recently used dropped beyond a budget (and decoded
  // again when needed); a changed or new one is decoded every time.
  const XRefTableData* streamRecord = m_xrefTable.GetXRefRecord(streamNum, revision, false);
  const bool cacheable = obj == stream && streamRecord && !streamRecord->inObjectStream &&
                         streamRecord->offset != 0 && !stream->GetDirty();
  const uint32_t key = cacheable ? streamRecord->offset : 0;
  std::shared_ptr<ObjectStream> decoded;
  auto kept = cacheable ? m_objectStreams.find(key) : m_objectStreams.end();
  if (kept != m_objectStreams.end()) {
    decoded = kept->second;
    // A stream that failed to decode fails the same way for each of its
    // objects, without being decoded again (a bomb costs its bound once).
    if (decoded->failure) std::rethrow_exception(decoded->failure);
    m_objectStreamUse.splice(m_objectStreamUse.end(), m_objectStreamUse, decoded->use);
  } else {
    // Read while it is decoded (a filter name in one of its own objects).
    if (cacheable && !m_objectStreamsDecoding.insert(key).second) {
      m_logger->Logf(Logger::eWarn, "Object stream %u is needed while it is decoded", streamNum);
      return m_nullObject.get();
    }
    struct Decoding {
      std::set<uint32_t>& set;
      uint32_t key;
      bool active;
      ~Decoding() {
        if (active) set.erase(key);
      }
    } decoding{m_objectStreamsDecoding, key, cacheable};
    decoded = std::make_shared<ObjectStream>();
    try {
      DecodeObjectStream(stream, n->GetValue(), *decoded);
    } catch (...) {
      if (cacheable) {
        decoded->failure = std::current_exception();
        m_objectStreams[key] = decoded;
      }
      throw;
    }
    if (cacheable) KeepObjectStream(key, decoded);
  }
  decoded->first = first->GetValue();

  auto at = decoded->offsets.find(objNum);
  if (at == decoded->offsets.end()) {
    m_logger->Warn(decoded->badPair ? "ObjNum or offset is not integer in object stream content"
                                    : "Object not found in object stream");
    return m_nullObject.get();
  }
  const uint32_t position = static_cast<uint32_t>(decoded->first) + static_cast<uint32_t>(at->second);
  if (position == 0) {
    m_logger->Warn("Object not found in object stream");
    return m_nullObject.get();
  }
  // Each object is read from its own bytes: from its offset up to the next
  // greater offset of the pairs (the last up to the end of the data). An
  // offset named by several objects is parsed once: the others read only the
  // bytes of its value (or fail as it failed), and one of them needed while
  // another is read there gets the null object.
  if (decoded->parsing.count(position)) {
    m_logger->Logf(Logger::eWarn, "Object %u is needed while an object at its offset is read", objNum);
    return m_nullObject.get();
  }
  const auto seen = decoded->parsed.find(position);
  uint32_t from = position;
  size_t end = decoded->bytes.size();
  if (seen != decoded->parsed.end()) {
    if (seen->second.failure) std::rethrow_exception(seen->second.failure);
    from = seen->second.start;
    end = seen->second.end;
  } else {
    const auto next = std::upper_bound(decoded->starts.begin(), decoded->starts.end(), at->second);
    if (next != decoded->starts.end())
      end = std::min<size_t>(end, static_cast<uint32_t>(decoded->first) + static_cast<uint32_t>(*next));
  }
  decoded->parsing.insert(position);
  struct Parsing {
    std::set<uint32_t>& set;
    uint32_t position;
    ~Parsing() { set.erase(position); }
  } parsing{decoded->parsing, position};
  ObjectStream::Input input;
  input.Set(decoded->bytes, end);
  std::istream in(&input);
  PDFObjectParser parser(&in, this, -1);
  std::unique_ptr<PDFObj> value;
  try {
    value.reset(parser.ParseDirectObject(from, false));
  } catch (...) {
    decoded->parsed[position].failure = std::current_exception();
    throw;
  }
  ObjectStream::Parsed& where = decoded->parsed[position];
  where.start = value ? static_cast<uint32_t>(value->GetByteOffset()) : static_cast<uint32_t>(end);
  where.end = value ? static_cast<uint32_t>(value->GetByteOffset() + value->GetByteSize())
                    : static_cast<uint32_t>(end);
  if (!value) return m_nullObject.get();
  value->SetIsInObjectStream(true);
  value->SetIsDirect(false);
  value->SetObjectNumber(objNum);
  value->SetGenerationNumber(0);
  value->ClearDirty();
  value->SetRevision(absolute);
  if (record->object) return record->object;  // served while it was parsed
  record->object = value.release();
  m_xrefTable.NoteRead(objNum, absolute, false);
  return record->object;
}

void PDFDoc::KeepObjectStream(uint32_t key, const std::shared_ptr<ObjectStream>& decoded) {
  const uint64_t cost = decoded->Cost();
  // The least recently used first; one that an enclosing read still parses stays.
  for (auto it = m_objectStreamUse.begin();
       it != m_objectStreamUse.end() && m_objectStreamsKept + cost > kMaxObjectStreamsKept;) {
    auto entry = m_objectStreams.find(*it);
    if (entry->second.use_count() > 1) {
      ++it;
      continue;
    }
    m_objectStreamsKept -= entry->second->Cost();
    m_objectStreams.erase(entry);
    it = m_objectStreamUse.erase(it);
  }
  // Used for this object only when it cannot be kept.
  if (m_objectStreamsKept + cost > kMaxObjectStreamsKept) return;
  m_objectStreamsKept += cost;
  decoded->use = m_objectStreamUse.insert(m_objectStreamUse.end(), key);
  m_objectStreams[key] = decoded;
}

void PDFDoc::DecodeObjectStream(PDFStreamContent* stream, int count, ObjectStream& decoded) {
  // An object stream holds objects other than streams: far less than the
  // bound of any stream's content. What all of them decode to over the
  // document's life is bounded as well (each is a few hundred bytes of a
  // file when its filters are nested), as what they cost to decode.
  const uint64_t budget = kMaxObjectStreamSize + kObjectStreamBytesPerFileByte * uint64_t(m_isSize);
  const uint64_t cap = std::min<uint64_t>(kMaxObjectStreamSize, PDFFilter::GetMaxDecodedSize());
  auto overBudget = [&] {
    FailLogged("Object streams of the document decode to more than " + std::to_string(budget) +
                   " bytes",
               "GetObject");
  };
  if (m_objectStreamsDecoded >= budget) overBudget();
  const uint64_t limit = std::min(cap, budget - m_objectStreamsDecoded);
  // Spent while it is decoded, for the decodings its filters may need; then
  // what the decoding cost.
  m_objectStreamsDecoded += limit;
  const uint64_t before = FlateDecodeFilter::InflatedOnThread();
  auto spent = [&] {
    m_objectStreamsDecoded -= limit;
    m_objectStreamsDecoded +=
        std::max<uint64_t>(FlateDecodeFilter::InflatedOnThread() - before, decoded.bytes.size());
  };
  try {
    decoded.bytes = stream->GetDecodedData(this, limit);
  } catch (const FlateDecodeFilterException&) {
    spent();
    if (limit < cap && m_objectStreamsDecoded >= budget) overBudget();
    throw;
  } catch (...) {
    spent();
    throw;
  }
  spent();
  decoded.input.Set(decoded.bytes, decoded.bytes.size());
  decoded.offsets.clear();
  decoded.starts.clear();
  decoded.badPair = false;
  PDFObjectParser parser(&decoded.data, this, -1);
  try {
    for (int k = 0; k < count; ++k) {
      std::unique_ptr<PDFObj> num(k == 0 ? parser.ParseDirectObject(0, false)
                                         : parser.ParseDirectObjectFromCurrentPos());
      std::unique_ptr<PDFObj> offset(num ? parser.ParseDirectObjectFromCurrentPos() : nullptr);
      PDFInteger* numValue = dynamic_cast<PDFInteger*>(num.get());
      PDFInteger* offsetValue = dynamic_cast<PDFInteger*>(offset.get());
      if (!numValue || !offsetValue) {
        decoded.badPair = true;
        break;
      }
      if (numValue->GetValue() >= 0)
        decoded.offsets.emplace(static_cast<unsigned int>(numValue->GetValue()),
                                offsetValue->GetValue());
      decoded.starts.push_back(offsetValue->GetValue());
    }
  } catch (const std::exception&) {
    // Unreadable pairs: the numbers after them are unknown.
    decoded.badPair = true;
  }
  std::sort(decoded.starts.begin(), decoded.starts.end());
  decoded.starts.erase(std::unique(decoded.starts.begin(), decoded.starts.end()), decoded.starts.end());
}

PDFDictionary* PDFDoc::GetRoot(int revision) {
  CheckIs();
  const unsigned int root = m_xrefTable.FindLastRootObjNum(revision);
  if (root == 0) FailLogged("Root object number not set", "GetRoot", ERR_GENERAL);
  PDFDictionary* dict = nullptr;
  PDFObj* obj = GetObject(root, revision, true);
  try {
    dict = PDFDictionary::ResolveDictionary(obj, this, true);
  } catch (const PDFException&) {
    dict = nullptr;
  }
  if (!dict) FailLogged("Root dictionary not found", "GetRoot");
  return dict;
}

int PDFDoc::GetTotalRevisionCount() { return m_xrefTable.GetRevisionsCount(true); }

void PDFDoc::CreateIndirectObj(PDFObj* obj) {
  CheckIs();
  if (!obj) Fail("obj is null", "CreateIndirectObj", ERR_BAD_ARGUMENT);
  obj->SetIsDirect(false);
  obj->SetGenerationNumber(0);
  obj->SetDoc(this);
  m_xrefTable.CreateNewObject(obj);
}

void PDFDoc::RemoveIndirectObj(PDFObj* obj) {
  CheckIs();
  m_xrefTable.RemoveObject(obj);
  obj->SetIsDirect(true);
}

bool PDFDoc::IsSomethingDirty() {
  m_logger->Info("Entering <IsSomethingDirty>");
  // The records of the updates revision, in ascending number (a numbering
  // with large gaps is not walked number by number).
  for (const auto& record : m_xrefTable.GetRecords(-1))
    if (record.second.object && record.second.object->GetDirty()) return true;
  return false;
}

bool PDFDoc::IsDictOfType(PDFObj* obj, const std::wstring& type) {
  if (!obj) return false;
  try {
    PDFDictionary* dict = PDFDictionary::ResolveDictionary(obj, this, true);
    if (!dict) return false;
    PDFName* name = dict->GetDictEntryResolved<PDFName>(L"Type");
    return name && name->GetValue() == type;
  } catch (const PDFException&) {
    return false;
  }
}

}  // namespace JVOPDFCoreLib
