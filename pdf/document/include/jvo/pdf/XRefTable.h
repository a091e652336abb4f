// The cross-reference store of a document: records, objects and revisions.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFObj;

// One cross-reference record.
struct XRefTableData {
  unsigned int offset = 0;        // in-use: offset of the object's header; free: next free number
  unsigned int generation = 0;
  bool free = false;
  bool inObjectStream = false;
  unsigned int objStmNum = 0;     // object stream holding the object
  unsigned int objStmIndex = 0;   // index within that stream
  int revision = -1;              // absolute revision that wrote this version
  PDFObj* object = nullptr;       // cached object, owned by the table
};

class XRefTable {
 public:
  XRefTable() = default;
  ~XRefTable();
  XRefTable(const XRefTable&) = delete;
  XRefTable& operator=(const XRefTable&) = delete;

  void SetDoc(PDFDoc* doc) { m_doc = doc; }

  // Number of revisions; with true, the updates revision is not counted.
  int GetRevisionsCount(bool withoutUpdates) const;
  // A negative revision counts back from the newest; out of range throws
  // PDFException "RevisionNumber out of bounds" (code 6).
  int GetAbsoluteRevNum(int revision) const;
  // The revision that receives every new and changed object, created on first use.
  int GetUpdatesRevisionNum();
  void CreateUpdatesRevision();
  // Appends an empty revision and returns its absolute number.
  int AddNewRevision();
  // Puts an empty revision in front of all others (only while the file is read).
  void AddOldRevision();
  // The trailer entries kept for the revision (the loader keeps /Encrypt and
  // /ID); the table owns the objects in the map.
  std::map<std::wstring, PDFObj*>& GetTrailerContent(int revision);
  // The map of the newest revision not newer than this one whose map is not
  // empty; the revision's own (empty) map when there is none.
  std::map<std::wstring, PDFObj*>& FindLastTrailerContent(int revision);

 private:
  std::vector<std::map<unsigned int, XRefTableData>> m_revisions;
  int m_updatesRevisionNum = 0;
  bool m_hasUpdatesRevision = false;
  std::vector<unsigned int> m_rootObjNums;
  std::vector<unsigned int> m_infoObjNums;
  std::vector<std::map<std::wstring, PDFObj*>> m_trailerContents;
  PDFDoc* m_doc = nullptr;
};

}  // namespace JVOPDFCoreLib
