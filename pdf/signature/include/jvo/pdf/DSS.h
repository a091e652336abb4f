// The document security store (/DSS of the catalog): validation data of signatures
// by the revisions in which each item is present.
#pragma once

#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "jvo/pdf/Logger.h"

namespace JVOPDFCoreLib {

class PDFDictionary;
class PDFObj;
class PDFDoc;
class PDFStreamContent;

// One item (certificate, CRL or OCSP response) and the revisions it is valid in.
class DSSData {
 public:
  // The item held by an existing stream; its data is the decoded stream.
  DSSData(PDFStreamContent* obj, PDFDoc* doc, int notBefore, int notAfter);
  // A new item: a new Flate-compressed stream holding the bytes, made an
  // indirect object of the document's updates revision, valid from there on.
  DSSData(const std::vector<unsigned char>& data, PDFDoc* doc);

  // The decoded stream. An item found while the document was opened is
  // decoded here, when it is first asked for; empty when it cannot be.
  const std::vector<unsigned char>& GetData() const;
  // Whether the stream could not be decoded (GetData() is then empty).
  bool IsDamaged() const;
  // Why, when it is damaged.
  const std::string& GetFailure() const { return m_failure; }
  PDFStreamContent* GetObj() const { return m_obj; }
  int GetNotBeforeRevision() const { return m_notBeforeRevision; }
  int GetNotAfterRevision() const { return m_notAfterRevision; }
  // notBefore <= revision and (notAfter = -1 or revision <= notAfter), absolute.
  bool IsValid(int revision) const;

 private:
  friend class DSS;
  // An item whose stream is decoded when its data is first asked for.
  struct Deferred {};
  DSSData(PDFStreamContent* obj, PDFDoc* doc, int notBefore, int notAfter, Deferred);
  void Decode() const;

  PDFDoc* m_doc;
  PDFStreamContent* m_obj;  // owned by the document's store
  mutable std::vector<unsigned char> m_data;
  mutable bool m_decoded = false;
  mutable std::string m_failure;
  mutable bool m_failureLogged = false;
  int m_notBeforeRevision;
  int m_notAfterRevision;
};

class DSS {
 public:
  // Reads nothing yet; PDFException (code 6) for a null document.
  explicit DSS(PDFDoc* doc);
  ~DSS();
  DSS(const DSS&) = delete;
  DSS& operator=(const DSS&) = delete;

  // Reads /Certs, /CRLs and /OCSPs of the store of every revision. Damaged
  // data is logged and skipped: this never fails.
  void LoadValidationData();

  // The data of the items valid in the revision.
  std::vector<std::vector<unsigned char>> GetCerts(int revision);
  std::vector<std::vector<unsigned char>> GetCRLs(int revision);
  std::vector<std::vector<unsigned char>> GetOCSPs(int revision);
  // The data of the items valid in validIn that were first written in a
  // revision from createdNotBefore to createdNotAfter.
  std::vector<std::vector<unsigned char>> GetCerts(int validIn, int createdNotBefore,
                                                   int createdNotAfter);
  std::vector<std::vector<unsigned char>> GetCRLs(int validIn, int createdNotBefore,
                                                  int createdNotAfter);
  std::vector<std::vector<unsigned char>> GetOCSPs(int validIn, int createdNotBefore,
                                                   int createdNotAfter);
  bool CertExists(const std::vector<unsigned char>& data, int revision);
  bool CRLExists(const std::vector<unsigned char>& data, int revision);
  bool OCSPExists(const std::vector<unsigned char>& data, int revision);
  // New items for the next incremental save, unless an equal one is valid in
  // the newest revision.
  void AddCert(const std::vector<unsigned char>& data);
  void AddCRL(const std::vector<unsigned char>& data);
  void AddOCSP(const std::vector<unsigned char>& data);

  // The /DSS dictionary of the revision's catalog; when missing, null, or with
  // `create` a new indirect one referred to from the updates revision's catalog.
  PDFDictionary* GetDSSObj(int revision, bool create);

  bool ValidationDataExists(const std::vector<unsigned char>& data, int revision,
                            std::vector<DSSData>& list);
  void AddValidationData(const std::vector<unsigned char>& data, std::vector<DSSData>& list,
                         const std::wstring& key);
  std::vector<std::vector<unsigned char>> GetValidationDatas(int revision,
                                                             std::vector<DSSData>& list,
                                                             const std::wstring& kind);
  std::vector<std::vector<unsigned char>> GetValidationDatas(int validIn, int createdNotBefore,
                                                             int createdNotAfter,
                                                             std::vector<DSSData>& list,
                                                             const std::wstring& kind);
  static bool ByteVectorEquals(const std::vector<unsigned char>& a,
                               const std::vector<unsigned char>& b);

 private:
  // What the walk over the revisions has read so far, and from which object
  // versions: a store, array or item whose objects are not written again is
  // not read again.
  struct LoadState;
  struct ArrayWalk;
  void LoadRevision(int revision, LoadState& state);
  // The array's items whose objects were written since it was last walked
  // (all of them when it was not walked yet).
  void WalkArray(int kind, ArrayWalk& walk, int revision, LoadState& state);
  // The item at `pos` of the array: the element itself, or (null) a
  // reference to object `refNum`.
  void LoadItem(int kind, PDFObj* element, unsigned int refNum, int revision, ArrayWalk& walk,
                size_t pos, LoadState& state);
  // Whether the item's data could be decoded; a damaged one is logged once.
  bool Usable(const DSSData& item);

  std::vector<DSSData> m_certs;
  std::vector<DSSData> m_crls;
  std::vector<DSSData> m_ocsps;
  // Stream versions (kind, object number, revision written) read so far.
  std::set<std::tuple<int, unsigned int, int>> m_loaded;
  PDFDoc* m_doc;
  std::unique_ptr<Logger> m_logger;
};

}  // namespace JVOPDFCoreLib
