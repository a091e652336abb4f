// PDF files written byte by byte for the document's tests, and what qpdf
// says about files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo_testkit/Process.h"

namespace jvo_doc_test {

// Writes objects and cross-reference sections revision by revision: each
// section lists the objects (and free numbers) given since the one before
// and chains to it with /Prev.
class FileBuilder {
 private:
  struct Entry {
    size_t offset = 0;
    unsigned gen = 0;
    bool free = false;
    bool inStream = false;
    unsigned stream = 0;
    unsigned index = 0;
  };

 public:
  explicit FileBuilder(const std::string& header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : m_out(header) {}

  size_t Offset() const { return m_out.size(); }
  const std::string& Bytes() const { return m_out; }
  void Raw(const std::string& text) { m_out += text; }

  // "num gen obj", the text, "endobj"; returns its offset.
  size_t Obj(unsigned num, const std::string& text, unsigned gen = 0) {
    const size_t at = Offset();
    m_rows[num] = Entry{at, gen, false};
    Raw(std::to_string(num) + " " + std::to_string(gen) + " obj\n" + text + "\nendobj\n");
    return at;
  }
  // A stream object with the given dictionary entries and data.
  size_t Stream(unsigned num, const std::string& entries, const std::string& data) {
    return Obj(num, "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                        data + "\nendstream");
  }
  // Lists num in the next section as a row of your choice.
  void Row(unsigned num, size_t offset, unsigned gen, bool free) { m_rows[num] = Entry{offset, gen, free}; }

  // A classic section and trailer (with /Prev to the previous section); the
  // file ends with startxref and %%EOF. Returns the section's offset.
  size_t Classic(const std::string& trailerEntries, bool withPrev = true) {
    const size_t at = Offset();
    std::string text = "xref\n";
    for (auto it = m_rows.begin(); it != m_rows.end();) {
      auto end = it;
      unsigned count = 0;
      for (unsigned next = it->first; end != m_rows.end() && end->first == next; ++end, ++next) ++count;
      text += std::to_string(it->first) + " " + std::to_string(count) + "\n";
      for (; it != end; ++it) {
        char line[32];
        std::snprintf(line, sizeof(line), "%010zu %05u %c \n", it->second.offset, it->second.gen,
                      it->second.free ? 'f' : 'n');
        text += line;
      }
    }
    Raw(text + "trailer\n<< " + trailerEntries + Prev(withPrev) + " >>\n");
    End(at);
    return at;
  }

  // An unfiltered cross-reference stream as object num, rows with the widths
  // given (the stream lists itself), and the file's end. Returns its offset.
  size_t XRefStream(unsigned num, const std::string& entries, const std::vector<int>& w = {1, 4, 2},
                    bool withPrev = true) {
    const size_t at = XRefStreamObject(num, entries, w, withPrev);
    End(at);
    return at;
  }
  // The stream alone (as the /XRefStm of a hybrid section); the rows given so
  // far are used up.
  size_t XRefStreamObject(unsigned num, const std::string& entries,
                          const std::vector<int>& w = {1, 4, 2}, bool withPrev = true) {
    const size_t at = Offset();
    m_rows[num] = Entry{at, 0, false};
    std::string data, index;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
      auto end = it;
      unsigned count = 0;
      for (unsigned next = it->first; end != m_rows.end() && end->first == next; ++end, ++next) ++count;
      index += " " + std::to_string(it->first) + " " + std::to_string(count);
      for (; it != end; ++it) {
        const Entry& r = it->second;
        data += Field(r.free ? 0 : (r.inStream ? 2 : 1), w[0]);
        data += Field(r.inStream ? r.stream : r.offset, w[1]);
        data += Field(r.inStream ? r.index : r.gen, w[2]);
      }
    }
    const std::string dict = "/Type /XRef /Index [" + index.substr(1) + "] /W [" +
                             std::to_string(w[0]) + " " + std::to_string(w[1]) + " " +
                             std::to_string(w[2]) + "] " + entries + Prev(withPrev);
    Raw(std::to_string(num) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) +
        " >>\nstream\n" + data + "\nendstream\nendobj\n");
    m_rows.clear();
    return at;
  }
  void ClearRows() { m_rows.clear(); }
  // Lists num as object `index` of object stream `stream` (type 2).
  void Compressed(unsigned num, unsigned stream, unsigned index) {
    m_rows[num] = Entry{0, 0, false, true, stream, index};
  }

  // Big-endian field of `width` bytes.
  static std::string Field(size_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  }

  size_t LastSection() const { return m_last; }

 private:

  std::string Prev(bool withPrev) const {
    return withPrev && m_last ? " /Prev " + std::to_string(m_last) : std::string();
  }
  void End(size_t at) {
    Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
    m_last = at;
    m_rows.clear();
  }

  std::string m_out;
  std::map<unsigned, Entry> m_rows;
  size_t m_last = 0;
};

// Objects 3, 20, 77 and 500 (catalog, pages, page, /Info) and an /ID of
// literal strings with bytes that are no text.
inline FileBuilder GapsAndLiteralId() {
  FileBuilder f;
  f.Obj(3, "<< /Type /Catalog /Pages 20 0 R >>");
  f.Obj(20, "<< /Type /Pages /Kids [77 0 R] /Count 1 >>");
  f.Obj(77, "<< /Type /Page /Parent 20 0 R /MediaBox [0 0 200 200] >>");
  f.Obj(500, "<< /Title (gaps) >>");
  f.Classic("/Size 501 /Root 3 0 R /Info 500 0 R /ID [(a\\)b\\\\c\\376) (\\377\\376\\000x)]");
  return f;
}

// An opened document over bytes it keeps.
struct OpenDoc {
  std::istringstream input;
  std::unique_ptr<JVOPDFCoreLib::PDFDoc> doc;
  explicit OpenDoc(const std::string& bytes) : input(bytes) {
    doc.reset(new JVOPDFCoreLib::PDFDoc(&input));
  }
  JVOPDFCoreLib::PDFDoc* operator->() { return doc.get(); }
};

// The message of the exception inside "PDFDoc ctor failed." (or of a plain
// failure); empty when the bytes open.
inline std::string OpenFailure(const std::string& bytes, JVOPDFCoreLib::e_errCodes* code = nullptr) {
  try {
    OpenDoc open(bytes);
  } catch (const JVOPDFCoreLib::PDFException& e) {
    EXPECT_STREQ(e.what(), "PDFDoc ctor failed.");
    EXPECT_EQ(e.GetSourceClass(), "PDFDoc");
    EXPECT_EQ(e.GetSourceMethod(), "ctor");
    const JVOPDFCoreLib::PDFException* inner = e.GetInnerException();
    if (!inner) return "no inner exception";
    EXPECT_EQ(e.GetErrCode(), inner->GetErrCode());
    if (code) *code = inner->GetErrCode();
    return inner->what();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

// qpdf's page count and the object numbers of its pages, in order.
inline int QpdfPageCount(const std::string& path) {
  return std::stoi(jvo_testkit::RunOk({"qpdf", "--show-npages", path}).out);
}

inline std::vector<unsigned> QpdfPages(const std::string& path) {
  std::istringstream out(jvo_testkit::RunOk({"qpdf", "--show-pages", path}).out);
  std::vector<unsigned> pages;
  std::string line;
  unsigned page = 0, num = 0, gen = 0;
  while (std::getline(out, line))
    if (std::sscanf(line.c_str(), "page %u: %u %u R", &page, &num, &gen) == 3) pages.push_back(num);
  return pages;
}

// qpdf's cross-reference view: object number -> offset of uncompressed objects.
inline std::map<unsigned, unsigned long> QpdfOffsets(const std::string& path) {
  std::istringstream out(jvo_testkit::RunOk({"qpdf", "--show-xref", path}).out);
  std::map<unsigned, unsigned long> offsets;
  std::string line;
  unsigned num = 0, gen = 0;
  unsigned long offset = 0;
  while (std::getline(out, line))
    if (std::sscanf(line.c_str(), "%u/%u: uncompressed; offset = %lu", &num, &gen, &offset) == 3)
      offsets[num] = offset;
  return offsets;
}

// `qpdf --check` passes without warnings.
inline void ExpectQpdfCheck(const std::string& path) {
  jvo_testkit::CommandResult r = jvo_testkit::RunCommand({"qpdf", "--check", path});
  EXPECT_EQ(r.exitCode, 0) << path << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

}  // namespace jvo_doc_test
