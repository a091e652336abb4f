#include "jvo/pdf/PDFXRefSection.h"

#include <cstdio>
#include <string>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFInteger.h"

namespace JVOPDFCoreLib {

PDFXRefSection::PDFXRefSection() : PDFObj(PDF_XREF_SECTION, 0, 0, nullptr) {}

PDFXRefSection::PDFXRefSection(const PDFXRefSection& other)
    : PDFObj(other), m_rows(other.m_rows) {}

PDFXRefSection::~PDFXRefSection() = default;

void PDFXRefSection::FillInstanceViaToken(PDFToken*) {}

std::wstring PDFXRefSection::ToString(int indent, bool noIndent) const {
  const std::wstring prefix = IndentPrefix(indent, noIndent);
  std::wstring text = prefix + L"<XRefSection\n";
  for (const auto& row : m_rows)
    text += prefix + std::to_wstring(row.first) + L" " + std::to_wstring(row.second.offset) + L" " +
            std::to_wstring(row.second.generation) + (row.second.free ? L" f\n" : L" n\n");
  return text + prefix + L">";
}

PDFObj* PDFXRefSection::MakeCopy() { return new PDFXRefSection(*this); }

void PDFXRefSection::Add(unsigned int num, const XRefData& row) {
  if (!isEditable()) throw PDFXRefSectionException("PDFXRefSection::Add() : Object is not editable");
  m_rows[num] = row;
}

std::vector<std::pair<unsigned int, unsigned int>> PDFXRefSection::Subsections() const {
  std::vector<std::pair<unsigned int, unsigned int>> runs;
  for (const auto& row : m_rows) {
    if (!runs.empty() && runs.back().first + runs.back().second == row.first)
      ++runs.back().second;
    else
      runs.push_back({row.first, 1});
  }
  return runs;
}

std::vector<unsigned char> PDFXRefSection::Encode(unsigned long& offset) {
  if (!isEditable()) throw PDFXRefSectionException("PDFXRefSection::Encode() : Object is not editable");
  std::string text = "xref\n";
  auto runs = Subsections();
  if (runs.empty()) text += "0 0\n";
  auto row = m_rows.begin();
  for (const auto& run : runs) {
    text += std::to_string(run.first) + " " + std::to_string(run.second) + "\n";
    for (unsigned int i = 0; i < run.second; ++i, ++row) {
      // Exactly 20 bytes: the space before the line feed is part of the row.
      char line[64];
      std::snprintf(line, sizeof(line), "%010u %05u %c \n", row->second.offset,
                    row->second.generation, row->second.free ? 'f' : 'n');
      text += line;
    }
  }
  RecordEncoded(offset, text.size());
  return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<unsigned char> PDFXRefSection::EncodeXrefStm() const {
  std::vector<unsigned char> out;
  out.reserve(m_rows.size() * 9);
  auto put32 = [&out](unsigned int v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
  };
  for (const auto& row : m_rows) {
    out.push_back(row.second.free ? 0 : 1);
    put32(row.second.offset);
    put32(row.second.generation);
  }
  return out;
}

PDFArray* PDFXRefSection::GetIndexArray() const {
  PDFArray* index = new PDFArray(0, 0, nullptr);
  auto runs = Subsections();
  if (runs.empty()) runs.push_back({0, 0});
  for (const auto& run : runs) {
    index->AddInternal(PDFInteger::CreateDirect(static_cast<int>(run.first)));
    index->AddInternal(PDFInteger::CreateDirect(static_cast<int>(run.second)));
  }
  return index;
}

}  // namespace JVOPDFCoreLib
