// A classic cross-reference section ("xref" table) by object number.
#pragma once

#include <map>
#include <vector>

#include "jvo/pdf/PDFObj.h"

namespace JVOPDFCoreLib {

class PDFArray;

// One row of a section.
struct XRefData {
  unsigned int offset = 0;      // in use: byte offset; free: the next free object number
  unsigned int generation = 0;
  bool free = false;
};

class PDFXRefSection : public PDFObj {
 public:
  typedef std::map<unsigned int, XRefData> Rows;

  PDFXRefSection();
  PDFXRefSection(const PDFXRefSection& other);
  using PDFObj::Encode;

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFXRefSection() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  // The classic table: "xref", then subsections of 20-byte rows.
  std::vector<unsigned char> Encode(unsigned long& offset) override;

  Rows GetValue() const { return m_rows; }
  // Moves the rows out, leaving the section empty (no copy of a large table).
  Rows TakeRows() {
    Rows rows;
    rows.swap(m_rows);
    return rows;
  }
  // Stores the row under the number, replacing one already there.
  void Add(unsigned int num, const XRefData& row);
  void AddInternal(unsigned int num, const XRefData& row) { m_rows[num] = row; }
  bool Exists(unsigned int num) const { return m_rows.count(num) != 0; }
  // Rows of a cross-reference stream with /W [1 4 4].
  std::vector<unsigned char> EncodeXrefStm() const;
  // The /Index array for those rows (new, owned by the caller).
  PDFArray* GetIndexArray() const;

 private:
  // First number and row count of each run of consecutive numbers.
  std::vector<std::pair<unsigned int, unsigned int>> Subsections() const;

  Rows m_rows;
};

}  // namespace JVOPDFCoreLib
