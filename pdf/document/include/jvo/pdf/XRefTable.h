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
  // Revision numbers: 0 is the oldest revision of the file; a negative number
  // counts back from the newest (-1). Operations other than GetAbsoluteRevNum
  // report a number out of range as PDFException "RevisionNumber out of bounds"
  // (code 6) wrapped with their own name.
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

  // Stores a copy of the record unless the revision already has one for num
  // (the first record of a number in a revision wins).
  void AddXRefData(unsigned int num, const XRefTableData& data, int revision);
  // Whether the revision itself holds a record for num.
  bool XRefRecordExists(unsigned int num, int revision) const;
  // The revision that wrote the version of num visible in the revision (0 for
  // revision 0, -1 when there is none).
  int FindNotBeforeRevision(unsigned int num, int revision);
  // The last revision in which that version is current; -1 when it stays
  // current up to the newest revision.
  int FindNotAfterRevision(unsigned int num, int revision);
  // /Root of the revision's own trailer (0: none), and the newest one at or before it.
  unsigned int GetRootObjNum(int revision) const;
  void SetRootObjNum(unsigned int num, int revision);
  unsigned int FindLastRootObjNum(int revision) const;

 private:
  // The absolute number of the revision, failures wrapped for `method`.
  int Absolute(int revision, const char* method) const;

  std::vector<std::map<unsigned int, XRefTableData>> m_revisions;
  int m_updatesRevisionNum = 0;
  bool m_hasUpdatesRevision = false;
  std::vector<unsigned int> m_rootObjNums;
  std::vector<unsigned int> m_infoObjNums;
  std::vector<std::map<std::wstring, PDFObj*>> m_trailerContents;
  PDFDoc* m_doc = nullptr;
};

}  // namespace JVOPDFCoreLib
