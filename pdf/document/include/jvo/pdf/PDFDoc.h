// One PDF document: the object access its values reach it through.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

class DSS;
class Logger;
class PDFDictionary;
class PDFNull;
class PDFObj;
class PDFSecurityHandler;

class PDFDoc {
 public:
  virtual ~PDFDoc();
  PDFDoc(const PDFDoc&) = delete;
  PDFDoc& operator=(const PDFDoc&) = delete;

  // The object with that number as the revision sees it (negative revisions
  // count back from the newest, -1 is the updates revision), never null: the
  // shared null object when the number has no object in use there. The store
  // owns the result. Virtual so that documents held only in memory (test
  // doubles) can serve their objects themselves.
  virtual PDFObj* GetObject(unsigned int objNum, int revision, bool decrypt);

  XRefTable* GetXRefTable() { return &m_xrefTable; }
  // The document catalog as the revision sees it. PDFException code 6 when no
  // revision up to it names a root, code 2 when the root is no dictionary.
  PDFDictionary* GetRoot(int revision);
  // The document security store; null until it is loaded.
  DSS* GetDSS() const { return m_dss.get(); }
  // Whether the file carries /Encrypt.
  bool IsEncrypted() const { return m_encrypted; }
  // The handler of an encrypted document, else null.
  PDFSecurityHandler* GetSecurityHandler() const { return m_securityHandler.get(); }

  // Document-level edits. They change only the updates revision (so the next
  // incremental save writes them); earlier revisions keep their bytes.
  // The effective version: the catalog's /Version, else the file header's.
  void GetPDFVersion(int& major, int& minor);
  // Sets the catalog's /Version when the document's version is lower.
  void ElevatePDFVersion(int major, int minor);
  // /Extensions << /prefix << /BaseVersion /baseVersion /ExtensionLevel level >> >>
  // in the catalog, reusing what fits.
  void AddExtension(std::wstring const& prefix, std::wstring const& baseVersion, int level);
  // Blanks the <pdfaid:amd> element of the catalog's metadata stream.
  void ModifyPDFAMetadata();

 protected:
  // A document without input: it holds only objects built in memory.
  PDFDoc();

  // Fails with code 2 "Input stream is null" when there is no input.
  void CheckIs() const;
  // Creates the document security store and loads its validation data; done
  // once the cross-reference chain and the security handler are set up.
  void LoadDSS();

  std::istream* m_inputStream = nullptr;             // not owned
  std::unique_ptr<PDFNull> m_nullObject;             // the shared null object
  XRefTable m_xrefTable;
  std::unique_ptr<Logger> m_logger;
  bool m_encrypted = false;
  std::unique_ptr<PDFSecurityHandler> m_securityHandler;
  // Destroyed before the store that owns the objects it points to.
  std::unique_ptr<DSS> m_dss;
};

}  // namespace JVOPDFCoreLib
