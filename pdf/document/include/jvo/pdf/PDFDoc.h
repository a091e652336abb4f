// One opened PDF file: its revisions, its objects as each revision sees
// them, its pages, and the incremental update that saves the changes.
#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "jvo/pdf/XRefTable.h"

namespace JVOPDFCoreLib {

class DSS;
class Logger;
class PDFDictionary;
class PDFNull;
class PDFObj;
class PDFObjectParser;
class PDFPage;
class PDFPageTreeNode;
class PDFSecurityHandler;
class PDFStreamContent;
class PDFXRefSection;

class PDFDoc {
 public:
  // Decoded bytes of one object stream at most (it holds no stream data).
  static constexpr uint64_t kMaxObjectStreamSize = uint64_t(64) << 20;
  // Decoded object streams kept for their further objects at most; beyond
  // it the least recently used are dropped (and decoded again when needed).
  static constexpr uint64_t kMaxObjectStreamsKept = uint64_t(128) << 20;
  // Bytes all object streams of a document may decode to over its life:
  // kMaxObjectStreamSize and this many per byte of the file. Past it an
  // object stream fails as one that cannot be decoded.
  static constexpr uint64_t kObjectStreamBytesPerFileByte = 64;
  // Rows of all cross-reference sections and streams of the chain together
  // at most, per byte of the file (each revision keeps its own rows; a
  // stream alone may list as many rows as the file has bytes).
  static constexpr uint64_t kMaxXRefRowsPerFileByte = 2;
  // Values the parser makes for a document over its life at most (an array
  // or dictionary is one, and each of its elements one more): this many and
  // kParsedValuesPerFileByte per byte of the file. Past it a parse fails
  // (PDFException). A value may take a byte of data (object streams decode
  // to more than the file) but costs a hundred bytes of memory.
  static constexpr uint64_t kMaxParsedValues = uint64_t(1) << 20;
  static constexpr uint64_t kParsedValuesPerFileByte = 4;

  // Reads the whole chain of cross-reference sections of the input (classic
  // tables, cross-reference streams, hybrid files), the security handler of
  // an encrypted file (empty user password only) and the document security
  // store. The input is not owned and must outlive the document. A failure
  // throws PDFException "PDFDoc ctor failed." with the cause inside.
  explicit PDFDoc(std::istream* input);
  virtual ~PDFDoc();
  PDFDoc(const PDFDoc&) = delete;
  PDFDoc& operator=(const PDFDoc&) = delete;

  // The object with that number as the revision sees it (negative revisions
  // count back from the newest, -1 is the updates revision), never null: the
  // shared null object when the number has no object in use there. The store
  // owns the result. Objects fetched for -1 are editable copies. Virtual so
  // that documents held only in memory (test doubles) can serve their objects
  // themselves.
  virtual PDFObj* GetObject(unsigned int objNum, int revision, bool decrypt);
  // The object as GetObject would give it but, when the store holds it not yet (nor a copy of
  // its version from a later revision) and it lies outside object streams, read anew without
  // stream data (a stream with its dictionary alone), decrypted: the caller owns that one, which
  // is none of the store's. Null when GetObject serves it (or when there is no input).
  std::unique_ptr<PDFObj> PeekObject(unsigned int objNum, int revision);

  // One past the last byte of the input that reading the object (as GetObject or PeekObject gave
  // it for the revision) takes: its own bytes through its value or "endstream", or those of the
  // object stream that holds it; 0 for one that is not read from the input.
  uint32_t ReadEnd(const PDFObj* obj, unsigned int objNum, int revision);

  XRefTable* GetXRefTable() { return &m_xrefTable; }

  // One cross-reference section of the chain as the loader read it: one revision of the file.
  struct ChainSection {
    uint32_t named = 0;  // the offset the chain named it by (the final startxref or a /Prev)
    uint32_t start = 0;  // where it begins: `named` past white space and comments
    int prev = 0;        // the /Prev of the table or stream (0: none)
    uint32_t stream = 0;  // a table's /XRefStm (0: none), read into the same revision
    int streamPrev = 0;   // that stream's /Prev, which the chain follows when it has one
    // One past the last byte that this section and those before it reach: their tables,
    // trailers and streams, and the objects their rows name (where each begins).
    uint32_t reach = 0;
    // The newest revision that first read an offset this section or one before it names again
    // (the chain ended there, or a stream was not read again); -1 when none is named again.
    int namedAgainFrom = -1;
    // A later section's table and /XRefStm stream name different sections before them.
    bool twoChainsAfter = false;
  };
  // The chain, by revision (the oldest first).
  const std::vector<ChainSection>& GetChain() const { return m_chain; }
  // The file revision whose section begins where `offset` names one (white space and comments
  // skipped); -1 when none does.
  int RevisionOfSection(uint32_t offset);
  // Where the white space and comments at `offset` end (the input's size at most).
  uint32_t SkipBlanks(uint32_t offset);
  // The document catalog as the revision sees it. PDFException code 6 when no
  // revision up to it names a root, code 2 when the root is no dictionary.
  PDFDictionary* GetRoot(int revision);
  // Revisions read from the file (the updates revision not counted).
  int GetTotalRevisionCount();
  // The document security store; null until it is loaded.
  DSS* GetDSS() const { return m_dss.get(); }
  // Whether the file carries /Encrypt.
  bool IsEncrypted() const { return m_encrypted; }
  // The handler of an encrypted document, else null.
  PDFSecurityHandler* GetSecurityHandler() const { return m_securityHandler.get(); }
  // Number of bytes of the input.
  uint32_t GetIsSize() const { return m_isSize; }
  // Whether an incremental update was written (its objects are clean again since).
  bool IsSaved() const { return m_saved; }
  // Counts one value the parser makes for the document; fails past the bound.
  void CountParsedValue() {
    if (++m_parsedValues > m_parsedValuesBudget) FailParsedValues();
  }
  // Counts values made for the document otherwise (copies of parsed ones).
  void CountParsedValues(uint64_t count) {
    m_parsedValues += count;
    if (m_parsedValues > m_parsedValuesBudget) FailParsedValues();
  }

  // Makes obj (new, direct) an indirect object of the updates revision with
  // the next free object number; the store owns it from then on.
  void CreateIndirectObj(PDFObj* obj);
  // Takes an object created in (or served through) the updates revision out
  // of the store again; it is direct and the caller's afterwards.
  void RemoveIndirectObj(PDFObj* obj);
  // Whether any object of the updates revision is changed.
  bool IsSomethingDirty();
  // Whether the object resolves to a dictionary whose /Type is that name.
  bool IsDictOfType(PDFObj* obj, const std::wstring& type);

  // /Count of the page tree's root (the tree is not walked). A count below 0
  // or above the number of objects is a damaged tree (PDFException code 2).
  int GetPageCount();
  // Page n (from 1) as the revision sees it; null when there is none.
  PDFPage* GetPage(int n, int revision);
  bool IsPage(PDFObj* obj);
  bool IsPageTreeNode(PDFObj* obj);

  // Writes the input bytes unchanged, then one incremental update with every
  // changed and new object of the updates revision; every written value
  // records its offset in the output. A failure to read the input or to
  // write the output throws PDFException (nothing counts as saved then, and
  // the save may be repeated on a fresh output). A document is saved once:
  // a second save throws PDFException code 6.
  void IncrementalSave(std::ostream& out);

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

  std::istream* m_inputStream = nullptr;  // read through m_blocks; not owned
  std::istream* m_source = nullptr;       // the input as given; not owned
  uint32_t m_isSize = 0;
  // The final startxref of the input; after a save, that of its update.
  int m_lastXRefOffset = 0;
  std::unique_ptr<PDFNull> m_nullObject;  // the shared null object
  XRefTable m_xrefTable;
  std::unique_ptr<Logger> m_logger;
  // Cross-reference streams read and no hybrid section: saves write a stream.
  bool m_xrefStreamsOnly = false;
  bool m_encrypted = false;
  std::unique_ptr<PDFSecurityHandler> m_securityHandler;
  // When not empty, written by a save in place of the input bytes.
  std::vector<unsigned char> m_rawBytes;
  // Destroyed before the store that owns the objects it points to.
  std::unique_ptr<DSS> m_dss;

 private:
  // A decoded object stream and where its objects stand in it.
  struct ObjectStream;
  // The input read in blocks, the last ones used kept: the objects of a file are read where they
  // lie, each a seek and a short read, many in the same block.
  class BlockInput;
  std::unique_ptr<BlockInput> m_blocks;
  std::unique_ptr<std::istream> m_blockStream;

  void Load();
  void Destroy();
  // Offset from which the final "startxref" can be parsed.
  uint32_t SeekLastStartxref();
  void LoadXRefTable();
  // What the loader learns of one section or stream it reads.
  struct SectionRead {
    uint32_t end = 0;      // where it ends
    uint32_t rowsEnd = 0;  // one past the highest offset its rows give an object in use
    int prev = 0;
  };
  void ParseXRefSection(PDFXRefSection* section, PDFObjectParser& parser, bool& encrypt,
                        int& xrefStm, SectionRead& read);
  void ParseXRefStream(unsigned int offset, PDFObjectParser& parser, bool& encrypt, SectionRead& read);
  // A big-endian field of 1 to 8 bytes.
  static uint64_t ArrayToUint(const unsigned char* bytes, int width);
  // Keeps the chain read (newest first), with what each section reaches and the offsets it
  // names that were read already.
  void SummarizeChain(const std::vector<ChainSection>& newestFirst, const std::vector<uint32_t>& reach,
                      const std::vector<std::vector<uint32_t>>& namedAgain);
  // Adds rows read to the chain's count; fails past the chain's bound.
  void CountXRefRows(uint64_t rows);
  void LoadSecurityHandler();
  [[noreturn]] void FailParsedValues();
  // Objects asked for while the chain is read: no revision is complete and
  // the updates revision must not exist yet, so nothing is copied or cached
  // in the store.
  PDFObj* GetObjectWhileLoading(unsigned int objNum, bool decrypt);
  PDFObj* GetObjectFromStream(unsigned int objNum, int revision, int absolute,
                              XRefTableData* record);
  // Decodes the stream and reads its first `count` pairs.
  void DecodeObjectStream(PDFStreamContent* stream, int count, ObjectStream& decoded);
  // Keeps a decoded stream under its file offset, dropping the least recently
  // used ones beyond the budget; one that does not fit is not kept.
  void KeepObjectStream(uint32_t key, const std::shared_ptr<ObjectStream>& decoded);
  // `visited`: the nodes whose kids this lookup has read; a node met again
  // is a damaged tree (each node is read once per lookup).
  PDFPage* ExplorePageTreeNode(int n, int& counter, PDFPageTreeNode* node,
                               std::set<PDFPageTreeNode*>& visited, size_t depth);
  // Where the first "endstream" at or after the offset ends, as readers that repair a stream's
  // length find it; the input's size when none follows.
  uint32_t EndstreamAfter(uint32_t offset);
  // Refuses a page count below 0 or above the object count.
  void CheckCount(int count, const char* method);
  // Copies the input (or the raw copy) to out; the number of bytes written.
  uint64_t CopyInput(std::ostream& out);

  bool m_loading = false;
  // Where each "endstream" of the input begins, once EndstreamAfter needs them.
  std::vector<uint32_t> m_endstreams;
  bool m_endstreamsFound = false;
  std::vector<ChainSection> m_chain;
  std::map<uint32_t, int> m_sectionAt;  // a section's start: its revision
  uint64_t m_xrefRows = 0;  // rows of the chain read so far (while loading)
  // Values parsed for the document so far, and the bound for its size.
  uint64_t m_parsedValues = 0;
  uint64_t m_parsedValuesBudget = kMaxParsedValues;
  bool m_saved = false;
  std::vector<std::unique_ptr<PDFObj>> m_loadingObjects;
  // Decoded object streams (and those that failed to decode) by the file
  // offset of the stream object; the offsets of the decoded ones in order of
  // use, the least recent first, and the bytes they cost.
  std::map<uint32_t, std::shared_ptr<ObjectStream>> m_objectStreams;
  std::list<uint32_t> m_objectStreamUse;
  uint64_t m_objectStreamsKept = 0;
  // Object-stream bytes decoded over the document's life.
  uint64_t m_objectStreamsDecoded = 0;
  // Object streams being decoded (a nested read of one of them is refused).
  std::set<uint32_t> m_objectStreamsDecoding;
  // Objects of object streams being read (a nested read of one of them is refused).
  std::set<unsigned int> m_objectsInProgress;
};

}  // namespace JVOPDFCoreLib
