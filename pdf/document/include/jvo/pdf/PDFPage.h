// Page-tree dictionaries: pages (/Type /Page) and intermediate nodes (/Type /Pages).
#pragma once

#include <memory>
#include <string>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFDictionary.h"

namespace JVOPDFCoreLib {

class PDFArray;
class PDFPageTreeNode;

class PDFPage : public PDFDictionary {
 public:
  // A page holding /Type /Page.
  PDFPage(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFPage(const PDFPage& other);
  ~PDFPage() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  static PDFPage* ResolvePage(PDFObj* obj, PDFDoc* doc);

  // /Parent as a page-tree node; null when absent.
  PDFPageTreeNode* GetParentPage();
  void SetParentPage(PDFPageTreeNode* parent, bool deleteOld);
  // The box of this page or of the nearest node above it that has one; null
  // when none has (also when /Parent links form a cycle).
  PDFArray* GetMediaBox();
  PDFArray* GetCropBox(bool fallBackToMediaBox);
  // /UserUnit of this page; 1.0 when absent or not a number.
  double GetUserUnitValue();

 protected:
  void CreateMandatoryDictObj();

 private:
  // The entry `key` of this page or of the nearest ancestor that has it.
  PDFArray* InheritedBox(const wchar_t* key);

  std::unique_ptr<Logger> m_logger;
};

class PDFPageTreeNode : public PDFPage {
 public:
  // A node holding /Type /Pages, /Kids [] and /Count 0.
  PDFPageTreeNode(unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  PDFPageTreeNode(const PDFPageTreeNode& other);
  ~PDFPageTreeNode() override;

  PDFObj* MakeCopy() override;
  bool VerifyDictEntry(const std::wstring& key, PDFObj* value) override;
  using PDFDictionary::VerifyDict;
  bool VerifyDict(const Entries& entries) override;
  bool VerifyIsEntryMandatory(const std::wstring& key) override;

  static PDFPageTreeNode* ResolvePageTreeNode(PDFObj* obj, PDFDoc* doc);

  // /Count; PDFException code 2 when it is no integer.
  int GetCount();
  // /Kids as an array; null when absent.
  PDFArray* GetKids();

 private:
  std::unique_ptr<Logger> m_treeNodeLogger;
};

}  // namespace JVOPDFCoreLib
