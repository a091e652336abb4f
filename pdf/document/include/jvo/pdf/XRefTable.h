// The cross-reference store of a document: records, objects and revisions.
#pragma once

#include <deque>
#include <map>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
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
  // Ordered by object number. Its nodes come from the table's own pool: a
  // file of many objects costs no allocation per record.
  typedef std::pmr::map<unsigned int, XRefTableData> Records;
  typedef std::map<std::wstring, PDFObj*> TrailerContent;

  // Revision numbers: 0 is the oldest revision of the file; a negative number
  // counts back from the newest (-1). Operations other than GetAbsoluteRevNum
  // report a number out of range as PDFException "RevisionNumber out of bounds"
  // (code 6) wrapped with their own name.
  XRefTable() = default;
  // Deletes every cached object and every kept trailer entry.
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
  TrailerContent& GetTrailerContent(int revision);
  // The map of the newest revision not newer than this one whose map is not
  // empty; the revision's own (empty) map when there is none.
  TrailerContent& FindLastTrailerContent(int revision);
  // Replaces the revision's entries (the replaced objects are not deleted);
  // the table owns the given objects from then on.
  void SetTrailerContent(TrailerContent& content, int revision);

  // Stores a copy of the record unless the revision already has one for num
  // (the first record of a number in a revision wins).
  void AddXRefData(unsigned int num, const XRefTableData& data, int revision);
  // Whether the revision itself holds a record for num.
  bool XRefRecordExists(unsigned int num, int revision) const;
  // num's record in the revision, or null. With searchOlder, the record of
  // the nearest older revision that has one is first copied into it (with a
  // copy of its cached object), so that edits never touch older revisions.
  // The pointer stays valid until the record is removed or the table destroyed.
  XRefTableData* GetXRefRecord(unsigned int num, int revision, bool searchOlder);
  // Copies num's record (and a copy of its object) between absolute revisions.
  void CopyXRefRecord(int from, int to, int num);
  // Gives num's record in the absolute revision, when it holds no object yet, a copy of the
  // same version that a later revision of the file already read (copies there are never
  // edited), or that the updates revision read and nothing changed; returns it, or null when
  // none holds one.
  PDFObj* CopyReadVersion(unsigned int num, int revision);
  // The records the revision itself holds, by ascending object number.
  const Records& GetRecords(int revision) const;

  // Gives obj the next object number (one above the highest in use) in the
  // updates revision; the table owns obj from then on.
  void CreateNewObject(PDFObj* obj);
  // Erases obj's record from the updates revision; obj goes back to the
  // caller undeleted. PDFException code 3 unless obj is an indirect object
  // held there.
  void RemoveObject(PDFObj* obj);

  // The revision that wrote the version of num visible in the revision (0 for
  // revision 0, -1 when there is none).
  int FindNotBeforeRevision(unsigned int num, int revision);
  // The last revision in which that version is current; -1 when it stays
  // current up to the newest revision.
  int FindNotAfterRevision(unsigned int num, int revision);
  // /Root and /Info of the revision's own trailer (0: none), and the newest
  // one at or before it.
  unsigned int GetRootObjNum(int revision) const;
  void SetRootObjNum(unsigned int num, int revision);
  unsigned int FindLastRootObjNum(int revision) const;
  unsigned int GetInfoObjNum(int revision) const;
  void SetInfoObjNum(unsigned int num, int revision);
  unsigned int FindLastInfoObjNum(int revision) const;

  // Distinct object numbers with a record in revisions 0 to the revision.
  unsigned int GetObjNumsCount(int revision) const;
  // The highest object number with a record in revisions 0 to the revision
  // (0 when there is none).
  unsigned int GetLastObjNum(int revision) const;
  // Sets every record's revision to the revision that holds it.
  void InitializeRevisionNumbers();
  // Plausibility of the numbering: at least as many distinct numbers as the
  // highest number (a numbering from 0 may lack one number).
  bool VerifyMissingObjNums() const;
  // Whether the revision frees an object that was in use just before it.
  bool IsRevisionDeletingObjs(int revision);
  // The objects the revision writes with content different from the revision
  // before it (new and freed ones included).
  std::set<int> GetChangedObjs(int revision);
  // Reads for a pass over the revisions that keeps no pointer to what it reads: while on, every
  // object a file revision's record receives (parsed or copied) and every record copied into a
  // file revision is noted, and ForgetReads gives up those of revisions before `revision` (the
  // copied records go, the objects are read again when asked for). Off forgets them all.
  void NoteReads(bool on);
  void ForgetReads(int revision);
  // A record received an object (`created`: the record itself is new), for the notes above.
  void NoteRead(unsigned int num, int revision, bool created);
  // Puts newObj into every record that holds oldObj (which is not deleted).
  bool ReplaceIndirectObj(PDFObj* oldObj, PDFObj* newObj);
  // Diagnostic: checks every cached object and prints the number of findings.
  void CheckXRefTableConsistency();

 private:
  // The absolute number of the revision, failures wrapped for `method`.
  int Absolute(int revision, const char* method) const;
  XRefTableData* FindRecord(int absolute, unsigned int num);
  // The number of the newest revision up to this one that has one (not 0).
  unsigned int FindLastNumber(const std::deque<unsigned int>& numbers, std::vector<unsigned int>& newest,
                              int revision, const char* method) const;
  // The revisions that hold a record of num, ascending (null when none does); the index is made
  // on first need and kept as records come and go, so that no lookup walks the revisions.
  const std::vector<int>* Holders(unsigned int num) const;
  void MakeHolders() const;
  // The newest revision up to `revision` that holds a record of num; -1 when none does.
  int NewestHolder(unsigned int num, int revision) const;
  void NoteHolder(unsigned int num, int revision);
  void DropHolder(unsigned int num, int revision);
  // Revisions put in front move every number: the indexes are made again.
  void ForgetIndexes();

  // Storage of every record of every revision, released with the table
  // (erased records leave theirs behind).
  std::pmr::monotonic_buffer_resource m_pool;
  // Deques: adding a revision at either end leaves records (and the maps
  // handed out) where they are.
  std::deque<Records> m_revisions;
  int m_updatesRevisionNum = 0;
  bool m_hasUpdatesRevision = false;
  // Deques, as the revisions: the loader puts each one in front.
  std::deque<unsigned int> m_rootObjNums;
  std::deque<unsigned int> m_infoObjNums;
  std::deque<TrailerContent> m_trailerContents;
  PDFDoc* m_doc = nullptr;
  mutable std::unordered_map<unsigned int, std::vector<int>> m_holders;
  mutable bool m_holdersMade = false;
  // By revision: the /Root and /Info number of the newest revision up to it that names one, and
  // the newest one up to it whose kept trailer entries are not empty (-1: none); empty when
  // they are to be made again.
  mutable std::vector<unsigned int> m_newestRoot, m_newestInfo;
  mutable std::vector<int> m_newestTrailer;
  struct Read {
    unsigned int num;
    int revision;
    bool created;
  };
  bool m_noteReads = false;
  std::vector<Read> m_reads;
};

}  // namespace JVOPDFCoreLib
