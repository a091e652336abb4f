// The signing facade of the PDF core: one open document, the settings of the
// next signature, a prepared signature waiting for its value, and the output:
// the input followed by one incremental update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jvo/NamedFile.h"
#include "jvo/pdf/PDFByteRange.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFFilter.h"
#include "jvo/pdf/PDFSignatureDictionary.h"

namespace JVOPDFCoreLib {

class DSS;
class Logger;
class OutputSink;
class PDFArray;
class PDFDoc;
class PDFFormXO;
class PDFHexString;
class PDFTextElement;
struct SignatureAppearanceSettings;

// The one exception of the facade: its own failures ("PDFCore error") and
// converted PDFExceptions (their rendering and code).
class PDFCoreException : public std::runtime_error {
 public:
  PDFCoreException(const std::string& text, e_errCodes code);
  ~PDFCoreException() override;

  e_errCodes GetErrCode() const { return m_errCode; }

 private:
  e_errCodes m_errCode;
};

// Files named by wide paths; paths are converted to UTF-8 whatever the locale. A named file
// is read only when it is a regular file within its kind's limit: a FIFO is not waited for, a
// device or a directory not read.
class FileUtils {
 public:
  // A font is mapped, not copied: a quarter of a GiB leaves room to spare over the largest
  // collections Debian ships (Noto Serif CJK, 27 MB). An image is read and decoded whole: 64 MiB
  // takes a full-page scan at print resolution.
  static const uint64_t kFontFileLimit = uint64_t(256) << 20;
  static const uint64_t kImageFileLimit = uint64_t(64) << 20;

  static std::string NarrowPath(const std::wstring& path);
  // Whether the file opens for reading as a regular file.
  static bool FileExists(const std::wstring& path);
  // The whole regular file of at most limit bytes; PDFException "Error occured in loading
  // file." (code 6), followed by the file and the reason, when it cannot be opened or read, is
  // no regular file or is larger.
  static std::vector<unsigned char> LoadFromFile(const std::wstring& path, uint64_t limit);
  // The same, mapped read-only (a font of a megabyte is then not copied into fresh memory page
  // by page). Like FreeType's own file streams, the mapping assumes that a font file is replaced
  // (renamed over) rather than rewritten in place while a document using it is open. A font file
  // rewritten in place between its digest and its compression would leave the kept compressed
  // stream of the new bytes under the old digest for the rest of the process.
  static SharedBytes MapFile(const std::wstring& path, uint64_t limit);
  // The same of a file opened already; read errors fail as above.
  static std::vector<unsigned char> LoadFromFile(const std::wstring& path, jvo::NamedFile& file);
  static SharedBytes MapFile(const std::wstring& path, jvo::NamedFile& file);
};

// One signature found by enumeration.
struct SignatureInfo {
  SignatureInfo(int64_t coveredEnd, PDFSignatureDictionary* dictionary, const std::wstring& fieldName)
      : coveredEnd(coveredEnd), fieldName(fieldName), dictionary(dictionary), value(dictionary) {}

  // The end of the signature's byte range: the offset just past its last signed byte.
  int64_t coveredEnd;
  std::wstring fieldName;
  PDFSignatureDictionary* dictionary;  // owned by the document; null for a value below
  // The field's /V: the signature dictionary, or a dictionary the object model does not take for
  // one because its /ByteRange holds numbers beyond 32 bits (byteRangeLies is then set).
  PDFDictionary* value;
  // The /ByteRange cannot be believed: it reaches outside the input or beyond 32 bits.
  bool byteRangeLies = false;
  // Its index in the enumeration; -1 for a signature the enumeration leaves out.
  int index = -1;

  bool operator<(const SignatureInfo& other) const { return coveredEnd < other.coveredEnd; }
};

// What one revision changes against the one before it.
struct RevisionChanges {
  unsigned changes = 0;              // PDFAnalyzer::Change bits
  std::vector<std::wstring> fields;  // full names of the form fields whose value or appearance change
  // One past the last byte of the input that the objects the revision uses take as the whole
  // input reads them (UINT64_MAX: not known); bytes that end before it do not hold them whole.
  uint64_t reads = 0;
};

// The revision of the open document that the first bytes of its input (a signature's signed
// bytes, up to the end of its /ByteRange) define on their own.
struct SignedRevision {
  int revision = -1;  // that revision, absolute; -1 when there is none
  // The bytes define a document (they end with a revision whose "startxref" names a
  // cross-reference section of theirs) that the open document does not build on: its chain does
  // not pass through that section, reads below it what those bytes do not, or names a second
  // chain beside it after it. The document was changed after those bytes.
  bool leftBehind = false;
};

// The fields a signature keeps from changing once it is signed (ISO 32000-2 12.7.5.5 signature
// field lock, 12.8.2.4 FieldMDP): its field's /Lock and its /Reference entries with
// /TransformMethod /FieldMDP, each all fields of the signed revision (/All), those named
// (/Include) or all of them but those named (/Exclude); a field named covers its descendants.
struct FieldLock {
  enum Action { All, Include, Exclude };
  struct Rule {
    Action action;
    std::vector<std::wstring> fields;
  };
  std::vector<Rule> rules;
  std::vector<std::wstring> signedFields;  // sorted full names of the fields of the signed revision
  int permission = 0;                      // a lock's /P (PDF 2.0, as DocMDP's): 1 to 3; 0 for none

  bool Locks(const std::wstring& field) const;
};

class PDFCore {
 public:
  enum CryptoProfile : int32_t {
    cpPAdESBES = 0,      // /SubFilter /ETSI.CAdES.detached
    cpUnsupported = 1,   // refused with code 1
    cpDocTimeStamp = 2,  // /SubFilter /ETSI.RFC3161
  };
  enum SignatureAppearance : int32_t {
    saInvisible = 0,
    saText = 1,
    saImageAndText = 2,
    saImage = 3,
  };
  // The only level recorded is 1; no certification entry is written.
  enum CertificationLevel : int32_t {
    clNoChangesAllowed = 1,
  };

  static PDFCore* Create();
  // Null is ignored.
  static void Destroy(PDFCore* core);

  PDFCore();
  ~PDFCore();
  PDFCore(const PDFCore&) = delete;
  PDFCore& operator=(const PDFCore&) = delete;

  std::wstring GetVersion() const;

  // Opening and closing. Inputs of 2 GiB or more are refused (code 1).
  void OpenFile(std::wstring path);
  // The bytes are taken over (move them in to avoid a copy).
  void OpenPDFBuffer(std::vector<unsigned char> bytes);
  void Close();

  // The input followed by the update of every changed object, into the output.
  void SaveChangesIncrementally();
  // Saves when something changed and nothing is saved yet, then writes the
  // output to the file: a temporary file beside it is renamed over it once
  // every byte is written and flushed. A failed write raises code 6 and leaves
  // an existing file as it was.
  void WriteFile(std::wstring path);
  // As WriteFile, returning a copy of the output.
  std::vector<unsigned char> WritePDFBuffer();

  // Document queries (code 7 without a document).
  int Document_GetTotalRevisionCount();
  int Document_GetPageCount();
  int Document_GetFileSize();
  std::vector<unsigned char> Document_GetRawBytes();
  // The input bytes [offset, offset + length) handed to `sink` in blocks, the
  // read position kept; code 6 when they are not all in the input.
  void Document_ReadRawBytes(uint64_t offset, uint64_t length,
                             const std::function<void(const unsigned char*, size_t)>& sink);

  // The page's /CropBox (else /MediaBox) in default user space units, and the
  // millimetres per unit (/UserUnit taken into account).
  double GetPageWidth(int page);
  double GetPageHeight(int page);
  double GetPageUserUnitSizeInMetrics(int page);

  // Settings of the next signature; they survive Close and a new open.
  void PDFSig_SetName(std::wstring name);
  void PDFSig_SetReason(std::wstring reason);
  void PDFSig_SetLocation(std::wstring location);
  void PDFSig_SetContactInfo(std::wstring contactInfo);
  void PDFSig_SetDescription(std::wstring description);
  // The font file of the visible signature's text: code 5 for a file that is not there, code 3
  // for one that cannot draw text into a PDF (the file and why in the message).
  void PDFSig_SetFontFile(std::wstring path);
  // The characters of the text of the last visible signature prepared that no installed font
  // draws (each once, in the order of the text); empty after an invisible one.
  const std::u32string& PDFSig_GetMissingCharacters() const { return m_pdfSig_missingCharacters; }
  // Whether the visible appearance set can be drawn, before anything is signed: the refusals of
  // the appearance that need no image decoded (code 19 for what is missing, code 3 for a
  // rectangle too small and for a text that fits its box at no readable size, with what and why
  // in the message), the text laid out with the font file. Nothing is made in the document.
  void PDFSig_CheckVisibleAppearance();
  void PDFSig_SetSignatureImage(std::wstring path);
  void PDFSig_SetSignatureImageFromMemory(std::vector<unsigned char> bytes);
  void PDFSig_SetSignatureBackgroundImage(std::wstring path);
  void PDFSig_SetSignatureBackgroundImageFromMemory(std::vector<unsigned char> bytes);
  void PDFSig_ClearSignatureImage();
  void PDFSig_ClearSignatureBackgroundImage();
  void PDFSig_SetCertificationLevel(CertificationLevel level);
  void PDFSig_SetAppearance(SignatureAppearance appearance);
  void PDFSig_SetSignaturePage(int page);
  // Height before width.
  void PDFSig_SetRectangle(float x, float y, float height, float width);
  time_t PDFSig_GetM();

  // Blanks the PDF/A amendment element of the catalog's metadata in the output.
  void ModifyPDFAMetadata();
  void clearEnumeratedSignatures();

  // Error conversion: each raises PDFCoreException.
  [[noreturn]] void HandleError(e_errCodes code, const std::wstring& information);
  [[noreturn]] void HandlePDFException(PDFException& e);
  [[noreturn]] void HandleArbitraryError(const std::exception& e);
  // An output file that cannot be written: its reason logged, raised as ERR_OUTPUT_FILE.
  [[noreturn]] void HandleOutputFileError(const std::exception& e);

  // The appearance form for the widget's /AP /N, an indirect object of the
  // document: the invisible form for appearance 0, else the visible one.
  PDFFormXO* prepareSignatureAppearance();

  // Preparing a signature: the field, widget, appearance and signature
  // dictionary with a reserved /Contents, saved as one incremental update with
  // its final /ByteRange.
  void PrepareSignatureDictionary(CryptoProfile profile);

  // Bytes reserved for the signature value by the next preparation.
  void SetContentsByteSize(int size);
  // The bytes the prepared signature covers.
  std::vector<unsigned char> GetDataToBeSigned();
  // Writes the value into the reserved /Contents of the output, in place.
  void InsertSignatureDictionaryContents(std::vector<unsigned char> value);
  // Replaces the value of the document's last signature in a copy of the input.
  void ModifyLastSignatureDictionaryContents(std::vector<unsigned char> value);
  // Offset of the first hex digit of the prepared /Contents, and the number of digits.
  uint64_t GetSignatureContentsOffset();
  uint64_t GetSignatureContentsSize();

  // Where the output goes, given before PrepareSignatureDictionary (or a save)
  // so that the input is copied once, straight to its place:
  // - a file: written beside the path and renamed over it by WriteFile(path);
  // - the caller's buffer, which must outlive the document (or the next
  //   ClearOutputTarget); it holds the output after the save, patched in place.
  // Without a target the output goes to the facade's own buffer. Close clears
  // the target (and drops an output not written yet). Code 8 while an output
  // is pending.
  void SetOutputFile(std::wstring path);
  void SetOutputBuffer(std::vector<unsigned char>* buffer);
  void ClearOutputTarget();
  // A digest ("SHA1", "SHA256", ... ; empty: none) that PrepareSignatureDictionary
  // computes over the covered bytes while they pass to the output.
  void SetDigestAlgorithm(const std::string& algorithm);
  // The digest of the bytes the prepared signature covers: the one computed
  // while preparing when the algorithm is the same, else read from the output.
  std::vector<unsigned char> GetDigestToBeSigned(const std::string& algorithm);

  // Enumeration: the signature fields of the newest revision's /AcroForm
  // (top level only), sorted by how far into the file each signature reaches.
  // Each signature dictionary is listed once, under the first field that names it. A byte range
  // that reaches past the input is listed and marked (SignatureInfo::byteRangeLies).
  int EnumerateSignatures();
  // What verification and the signature lists report: the enumerated signatures and, in their
  // place by covered end, the fields the enumeration leaves out because their /ByteRange holds
  // numbers beyond 32 bits, marked and with index -1. Enumerates first.
  std::vector<SignatureInfo> GetReportedSignatures();
  int SigIndex_GetLastSignature();
  void GetSignatureInfo(int index);
  void GetSignatureInfo(SignatureInfo info);
  bool SigEnum_GetCoversWholeDocument() const { return m_sigEnum_coversWholeDocument; }
  bool SigEnum_GetCoversWholeRevision() const { return m_sigEnum_coversWholeRevision; }
  std::wstring SigEnum_GetSignatureName() const { return m_sigEnum_signatureName; }
  std::wstring SigEnum_GetName() const { return m_sigEnum_name; }
  std::wstring SigEnum_GetFilter() const { return m_sigEnum_filter; }
  std::wstring SigEnum_GetSubFilter() const { return m_sigEnum_subfilter; }
  std::wstring SigEnum_GetReason() const { return m_sigEnum_reason; }
  std::wstring SigEnum_GetLocation() const { return m_sigEnum_location; }
  std::wstring SigEnum_GetContactInfo() const { return m_sigEnum_contactInfo; }
  int64_t SigEnum_GetM() const { return m_sigEnum_M; }
  int SigEnum_GetNotBeforeRevision() const { return m_sigEnum_notBeforeRevision; }
  // Whether `signer`'s byte range covers `signature`'s dictionary and its /Contents where they lie
  // in the file: `signer` signed that signature (an object stream's offsets are not the file's).
  bool SignedWithin(const SignatureInfo& signature, const SignatureInfo& signer);
  // /Contents of a signature, the zero bytes after its value included.
  std::vector<unsigned char> GetSignatureData(int index);
  std::vector<unsigned char> GetSignatureData(PDFSignatureDictionary* dictionary);
  // The input bytes a signature's /ByteRange covers, in the order of the array.
  // Every segment must lie in the input and together they may not exceed it
  // (code 6, checked before anything is read or allocated).
  std::vector<unsigned char> GetSignatureSignedBytes(int index);
  std::vector<unsigned char> GetSignatureSignedBytes(PDFSignatureDictionary* dictionary);
  // The same bytes handed to `sink` in blocks, without holding them all.
  void ReadSignatureSignedBytes(int index,
                                const std::function<void(const unsigned char*, size_t)>& sink);
  bool SignatureCoversWholeDocument(PDFSignatureDictionary* dictionary, int64_t size);
  bool SignatureCoversWholeRevision(PDFSignatureDictionary* dictionary);

  // Validation data of the document security store: the items valid in a
  // revision, or valid in validIn and first written from createdNotBefore to
  // createdNotAfter. Adding writes a new item into the next update (and the
  // catalog's /Extensions /ESIC). Code 8 once the output is saved or a
  // signature is prepared.
  std::vector<std::vector<unsigned char>> ValData_GetCerts(int revision);
  std::vector<std::vector<unsigned char>> ValData_GetCRLs(int revision);
  std::vector<std::vector<unsigned char>> ValData_GetOCSPs(int revision);
  std::vector<std::vector<unsigned char>> ValData_GetCerts(int validIn, int createdNotBefore,
                                                           int createdNotAfter);
  std::vector<std::vector<unsigned char>> ValData_GetCRLs(int validIn, int createdNotBefore,
                                                          int createdNotAfter);
  std::vector<std::vector<unsigned char>> ValData_GetOCSPs(int validIn, int createdNotBefore,
                                                           int createdNotAfter);
  void ValData_AddCert(std::vector<unsigned char> bytes);
  void ValData_AddCRL(std::vector<unsigned char> bytes);
  void ValData_AddOCSP(std::vector<unsigned char> bytes);

  // Whether the revision after `revision` (negative: counted from the newest)
  // adds nothing but one invisible PAdES signature as this facade writes it.
  bool IsIncrementalUpdateOnlySignature(int revision);
  // What each revision of the file after `revision` (absolute; -1: all) changes against the one
  // before it, indexed by absolute revision, and the bytes that the objects of each of them and
  // of `revision` take; the others hold nothing. Each revision is read once. A revision that
  // cannot be read counts as a change of content. `readFirst`: `revision` is read also when no
  // revision follows it.
  std::vector<RevisionChanges> JudgeRevisions(int revision, bool readFirst = false);
  // The same, Change bits alone.
  std::vector<unsigned> JudgeRevisionsAfter(int revision);
  // The fields the signature locks; no rules and permission 0 when it locks none.
  FieldLock SignatureFieldLock(const SignatureInfo& signature);
  // The strictest /P (1 to 3) of the locks of the signed signature fields of the newest
  // revision; 0 when none has one.
  int SignedLockPermission();
  // The revision the first `end` bytes of the input define on their own: the one whose
  // cross-reference section their last "startxref" names, when the document's chain passes
  // through it and reads below it, within those bytes, what they read.
  SignedRevision RevisionOfBytes(uint64_t end);
  // That of the signature's signed bytes (none for a /ByteRange that lies).
  SignedRevision SignatureRevision(const SignatureInfo& signature);
  // Bytes of the open document's input.
  uint64_t InputSize();
  // The permission /P (1 to 3) of the DocMDP certification that the signature's dictionary
  // makes; 0 when it certifies nothing.
  int CertificationPermission(const SignatureInfo& signature);
  // The permission of the certification the newest catalog names (/Perms /DocMDP); 0 for none.
  int DocumentCertificationPermission();

  // Settings read by the appearance and signature code.
  SignatureAppearance GetAppearance() const { return m_pdfSig_appearance; }
  CertificationLevel GetCertificationLevel() const { return m_pdfSig_certificationLevel; }
  int GetSignaturePage() const { return m_pdfSig_signaturePage; }
  int GetContentsByteSize() const { return m_contentsByteSize; }

 private:
  // Runs fn; converts what it throws as the guarded blocks of the facade do.
  template <typename Fn>
  auto Guarded(const wchar_t* unknownInformation, Fn fn) -> decltype(fn());
  void RequireDocument();
  // Takes over the stream and builds the document over it.
  void LoadDocument(std::unique_ptr<std::istream> input, uint64_t size);
  // Saves when needed; false when there is nothing to write.
  bool EnsureSaved();
  PDFFormXO* prepareInvisibleSignatureAppearance();
  // Preparation steps.
  PDFSignatureDictionary* CreateSignatureDictionary(CryptoProfile profile);
  std::wstring UniqueFieldName(CryptoProfile profile, PDFArray* fields);
  void AddSignatureField(PDFSignatureDictionary* signature, CryptoProfile profile);
  // Saves with the signature's /ByteRange patched before the bytes reach the output.
  void SaveSignature(PDFSignatureDictionary* signature);
  void LogSignatureSettings(CryptoProfile profile);
  // The current output, created for the target on first use; `fresh` empties
  // it for a new output.
  OutputSink& Output(bool fresh);
  void ClearOutput();
  void DropOutput();
  void CheckOutputNotPending();
  void RequireSignatureIndex(int index);
  void CheckSignedBytes(const PDFByteRange& range);
  void ReadInput(uint64_t offset, uint64_t length,
                 const std::function<void(const unsigned char*, size_t)>& sink);
  // Whether the last bytes of a range end a revision (ISO 32000-1 7.5.5): "%%EOF" on a line of
  // its own, followed by CR LF, LF, CR or nothing.
  static bool EndsRevision(std::string tail);
  // Bytes of a prepared signature's output: those of the copied input read from the input, the
  // update's from the output, which keeps it.
  void ReadPrepared(uint64_t offset, uint64_t length,
                    const std::function<void(const unsigned char*, size_t)>& sink);
  // The value as the signature's /Contents string, which it takes; it must fill its place.
  std::vector<unsigned char> EncodeContents(std::vector<unsigned char> value);
  // Types 1 to 3; built by the visible-appearance code.
  PDFFormXO* prepareVisibleSignatureAppearance();
  SignatureAppearanceSettings AppearanceSettings() const;
  // What a check of the appearance settings is of ("" when they cannot be checked).
  std::wstring CheckedAppearance(const SignatureAppearanceSettings& settings);
  // The document security store's queries and additions, state checked first.
  typedef std::vector<std::vector<unsigned char>> (DSS::*ValDataGetter)(int);
  typedef std::vector<std::vector<unsigned char>> (DSS::*ValDataRangeGetter)(int, int, int);
  typedef void (DSS::*ValDataAdder)(const std::vector<unsigned char>&);
  std::vector<std::vector<unsigned char>> GetValData(DSS* dss, ValDataGetter getter, int revision);
  std::vector<std::vector<unsigned char>> GetValData(DSS* dss, ValDataRangeGetter getter, int validIn,
                                                     int createdNotBefore, int createdNotAfter);
  void AddValData(ValDataAdder adder, const std::vector<unsigned char>& bytes);
  void RequireValDataState();
  // The open document's store; null without a document.
  DSS* OpenStore() const;

  std::unique_ptr<Logger> m_logger;
  std::wstring m_fileName;
  bool m_openedFromMemory = false;
  bool m_documentOpened = false;
  bool m_changesSaved = false;
  bool m_signaturePrepared = false;
  bool m_signaturesEnumerated = false;
  int m_pageCount = 0;
  std::vector<SignatureInfo> m_enumeratedSignatures;
  std::vector<SignatureInfo> m_leftOutSignatures;  // fields whose /ByteRange lies, not enumerated

  SignatureAppearance m_pdfSig_appearance = saInvisible;
  CertificationLevel m_pdfSig_certificationLevel = clNoChangesAllowed;
  std::wstring m_pdfSig_description;
  std::wstring m_pdfSig_fontFile;
  std::u32string m_pdfSig_missingCharacters;
  // What the last check that passed was of, the font bytes it read and the text it laid out,
  // which the appearance then draws.
  std::wstring m_pdfSig_checkedAppearance;
  SharedBytes m_pdfSig_checkedFont;
  std::shared_ptr<PDFTextElement> m_pdfSig_checkedText;
  std::wstring m_pdfSig_location;
  std::wstring m_pdfSig_reason;
  std::wstring m_pdfSig_name;
  std::wstring m_pdfSig_contactInfo;
  time_t m_pdfSig_M = 0;
  bool m_sigEnum_coversWholeDocument = false;
  bool m_sigEnum_coversWholeRevision = false;
  std::wstring m_sigEnum_signatureName;
  std::wstring m_sigEnum_name;
  std::wstring m_sigEnum_filter;
  std::wstring m_sigEnum_subfilter;
  std::wstring m_sigEnum_reason;
  std::wstring m_sigEnum_location;
  std::wstring m_sigEnum_contactInfo;
  int64_t m_sigEnum_M = 0;
  int m_sigEnum_notBeforeRevision = 0;

  float m_pdfSig_rectX = 0;
  float m_pdfSig_rectY = 0;
  float m_pdfSig_rectWidth = 0;
  float m_pdfSig_rectHeight = 0;
  int m_pdfSig_signaturePage = 1;
  std::vector<unsigned char> m_pdfSig_signatureImage;
  std::vector<unsigned char> m_pdfSig_backgroundImage;
  int m_contentsByteSize = 0;
  PDFHexString* m_contents = nullptr;  // owned by the document

  // The stream outlives the document that reads it (members are destroyed in
  // reverse order).
  std::unique_ptr<std::istream> m_inputStream;
  std::unique_ptr<PDFDoc> m_pdfDoc;
  std::vector<unsigned char> m_outputBuffer;
  PDFByteRange m_byteRange;

  // Output targets and the digest computed while preparing.
  std::string m_outputFile;                           // empty: none
  std::vector<unsigned char>* m_callerBuffer = nullptr;  // not owned
  std::unique_ptr<OutputSink> m_output;
  std::string m_digestAlgorithm;
  std::string m_preparedDigestAlgorithm;
  std::vector<unsigned char> m_preparedDigest;
  // State of the generator of clashing field names' suffixes.
  uint64_t m_randomState = 0;
};

}  // namespace JVOPDFCoreLib
