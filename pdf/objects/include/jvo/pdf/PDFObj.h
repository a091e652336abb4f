// The root of every value of the PDF object model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "jvo/pdf/PDFException.h"

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFNonPrimitiveObj;
class PDFToken;

class PDFObj {
 public:
  enum PDFObjKind : int32_t {
    PDF_NONE = 0,
    PDF_ARRAY = 1,
    PDF_BOOLEAN = 2,
    PDF_STRING = 4,
    PDF_INTEGER = 5,
    PDF_REAL = 6,
    PDF_DICTIONARY = 7,
    PDF_NAME = 8,
    PDF_STREAM = 9,
    PDF_NULL = 10,
    PDF_REFERENCE = 11,
    PDF_TRAILER = 12,
    PDF_XREF_SECTION = 13,
    PDF_STARTXREF = 14,
    PDF_EOF_FOOTER = 15,
  };

  // A direct object; the token is filled in by the derived constructors.
  PDFObj(PDFObjKind kind, unsigned int byteOffset, unsigned int byteSize, PDFToken* token);
  // An indirect object with the given numbers.
  PDFObj(PDFObjKind kind, unsigned int byteOffset, unsigned int byteSize,
         unsigned int objectNumber, unsigned int generationNumber, bool isInObjectStream,
         PDFToken* token);
  // Copies every field; the copy is new (revision -1).
  PDFObj(const PDFObj& other);
  PDFObj& operator=(const PDFObj& other);

  // Virtual operations, in slot order.
  virtual void FillInstanceViaToken(PDFToken* token);
  virtual ~PDFObj();
  virtual std::wstring ToString(int indent, bool noIndent) const;
  virtual PDFObj* MakeCopy();
  virtual void ClearDirty();
  virtual void SetDoc(PDFDoc* doc);
  virtual void SetRevision(int revision);
  virtual bool IsEqual(PDFObj* other);
  virtual int CheckConsistency(int expectedRevision, unsigned int expectedObjectNumber,
                               PDFObj* expectedParent);
  virtual void Decrypt();
  virtual void SetParent(PDFNonPrimitiveObj* parent);
  virtual std::vector<unsigned char> Encode(unsigned long& offset);
  virtual std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt);
  std::vector<unsigned char> EncodeIndirect(unsigned long& offset, bool encrypt);
  // Hands the bytes EncodeIndirect returns to `write`, in pieces, with the same offsets and
  // sizes recorded; a stream hands its data over where it lies instead of copying it.
  using Writer = std::function<void(const unsigned char* data, size_t size)>;
  void EncodeIndirect(unsigned long& offset, bool encrypt, const Writer& write);

  PDFObjKind GetObjKind() const { return m_objKind; }
  unsigned long GetByteOffset() const { return m_byteOffset; }
  unsigned long GetByteSize() const { return m_byteSize; }
  unsigned int GetObjectNumber() const { return m_objectNumber; }
  unsigned int GetGenerationNumber() const { return m_generationNumber; }
  bool GetIsDirect() const { return m_isDirect; }
  bool GetIsInObjectStream() const { return m_isInObjectStream; }
  bool GetDirty() const { return m_dirty; }
  int GetRevision() const { return m_revision; }
  PDFDoc* GetDoc() const { return m_doc; }
  PDFNonPrimitiveObj* GetParent() const { return m_parent; }

  // Guarded setters: refuse a read-only object, then mark it and its ancestors dirty.
  void SetByteOffset(unsigned long offset);
  void SetByteSize(unsigned long size);
  void SetObjectNumber(unsigned int number);
  void SetGenerationNumber(unsigned int number);
  void SetIsDirect(bool isDirect);
  void SetIsInObjectStream(bool inObjectStream);
  void SetDirty();

  // For the parser and for setters that made their own test.
  void SetByteOffsetInternal(unsigned long offset);
  void SetByteSizeInternal(unsigned long size);
  void SetDirtyInternal();

  // New objects (revision -1) and objects of the updates revision can change.
  bool isEditable() { return m_revision == -1 || IsEditableInRevision(); }

  // One byte per character: the low 8 bits, no character-set conversion.
  static std::vector<unsigned char> WstringToByteArray(const std::wstring& text);

 protected:
  // The stream class is built as a dictionary and then takes its own kind.
  void SetObjKind(PDFObjKind kind) { m_objKind = kind; }
  // Clears this object's dirty flag without the editability test.
  void ClearDirtyInternal() { m_dirty = false; }
  // The tabs that begin a ToString text.
  static std::wstring IndentPrefix(int indent, bool noIndent);
  // Encoding protocol: records the offset of a direct object, the size, and advances.
  void RecordEncoded(unsigned long& offset, size_t size);
  // The body that EncodeIndirect frames, handed to `write` with the offsets and sizes that
  // Encode(offset, encrypt) records; returns its size. By default Encode's bytes; a stream
  // hands its data over from where it lies.
  virtual size_t EncodeBody(unsigned long& offset, bool encrypt, const Writer& write);
  // Throws PDFObjException "<Class>::<Method>() : Object is not editable." when read-only.
  // isEditable for an object of a revision.
  bool IsEditableInRevision();
  template <typename Exception>
  void RequireEditable(const char* className, const char* method) {
    if (!isEditable())
      throw Exception(std::string(className) + "::" + method + "() : Object is not editable.");
  }

 private:
  PDFObjKind m_objKind;
  unsigned long m_byteOffset;
  unsigned long m_byteSize;
  unsigned int m_objectNumber;
  unsigned int m_generationNumber;
  bool m_isDirect;
  bool m_isInObjectStream;
  int m_revision;
  PDFDoc* m_doc;
  bool m_dirty;
  PDFNonPrimitiveObj* m_parent;
};

// Abstract base of the containers (arrays, dictionaries, trailers).
class PDFNonPrimitiveObj : public PDFObj {
 public:
  using PDFObj::PDFObj;
  // True when at least one direct child pointer equal to oldChild was replaced.
  virtual bool ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) = 0;

 protected:
  // Values by name key, owned by the container (dictionaries, trailers).
  typedef std::map<std::wstring, PDFObj*> EntryMap;
  // Deep copies of the values (null stays null), each with this object as parent.
  EntryMap CopyEntries(const EntryMap& from);
  static void DeleteEntries(EntryMap& entries);
  // Puts newChild wherever oldChild stands; true when it stood anywhere.
  static bool ReplaceEntry(EntryMap& entries, PDFObj* oldChild, PDFObj* newChild);
  // One line per entry: tabs, "/key", a tab and the value's text ("NULL" for none).
  static std::wstring EntriesText(const EntryMap& entries, int indent);
  // opening, "/key value" for each non-null entry, then ">>", with the encoding
  // protocol; encrypt tells per key whether the value's strings are encrypted.
  std::vector<unsigned char> EncodeEntries(const std::string& opening, const EntryMap& entries,
                                           unsigned long& offset,
                                           const std::function<bool(const std::wstring&)>& encrypt);
};

// Writes ToString(0, false).
std::wostream& operator<<(std::wostream& out, const PDFObj& obj);

}  // namespace JVOPDFCoreLib
