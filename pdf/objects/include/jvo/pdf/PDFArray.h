// PDF arrays: owned elements in order; rectangles, matrices, byte ranges and
// arrays of one element class.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObj.h"
#include "jvo/pdf/PDFReal.h"

namespace JVOPDFCoreLib {

class PDFArray : public PDFNonPrimitiveObj {
 public:
  PDFArray(unsigned int byteOffset = 0, unsigned int byteSize = 0, PDFToken* token = nullptr);
  // Deep copy; the copy is new (revision -1).
  PDFArray(const PDFArray& other);
  PDFArray& operator=(const PDFArray& other);

  void FillInstanceViaToken(PDFToken* token) override;
  ~PDFArray() override;
  std::wstring ToString(int indent, bool noIndent) const override;
  PDFObj* MakeCopy() override;
  void ClearDirty() override;
  void SetDoc(PDFDoc* doc) override;
  void SetRevision(int revision) override;
  bool IsEqual(PDFObj* other) override;
  int CheckConsistency(int expectedRevision, unsigned int expectedObjectNumber,
                       PDFObj* expectedParent) override;
  void Decrypt() override;
  void SetParent(PDFNonPrimitiveObj* parent) override;
  std::vector<unsigned char> Encode(unsigned long& offset) override;
  std::vector<unsigned char> Encode(unsigned long& offset, bool encrypt) override;
  bool ReplaceChildObj(PDFObj* oldChild, PDFObj* newChild) override;

  // The element at an index as a number, references followed.
  virtual double GetEntryAsDouble(int index);
  // Appends (null is ignored) without the editability test.
  virtual void AddInternal(PDFObj* element);
  // Replaces all elements; the old ones are detached, not deleted.
  virtual void SetValue(const std::vector<PDFObj*>& elements);
  virtual size_t Size() const { return m_elements.size(); }
  virtual PDFObj* Back() const { return m_elements.empty() ? nullptr : m_elements.back(); }
  virtual void Add(PDFObj* element);
  virtual bool IsRectangle();
  virtual void RectSet(double llx, double lly, double urx, double ury);
  virtual double RectGetLLX();
  virtual double RectGetLLY();
  virtual double RectGetURX();
  virtual double RectGetURY();
  virtual bool IsMatrix();
  virtual void MatrixSet(double a, double b, double c, double d, double e, double f);
  virtual double MatrixGetA();
  virtual double MatrixGetB();
  virtual double MatixGetC();
  virtual double MatrixGetD();
  virtual double MatrixGetE();
  virtual double MatrixGetF();

  // Deletes every element; no editability test, no dirty mark.
  void Clear();
  std::vector<PDFObj*> GetValue() const { return m_elements; }
  // The elements themselves, for reading without a copy.
  const std::vector<PDFObj*>& GetElements() const { return m_elements; }
  void Delete(unsigned int index);
  // Differing positions of the common part and this size minus the other's.
  bool Compare(PDFArray* other, std::vector<int>& changedIndexes, int& sizeDifference);
  bool IsByteRange();
  static PDFArray* ResolveArray(PDFObj* obj, PDFDoc* doc);

 protected:
  // PDFException "Object is not editable" (code 6) when read-only.
  void RequireEditableArray(const char* cls, const char* method);

 private:
  bool HasNumbers(size_t count);
  double ShapeEntry(bool isShape, int index, const char* what, const char* method);
  void ReplaceByReals(const std::vector<double>& values, const char* method);
  void CopyElementsFrom(const PDFArray& other);

  std::vector<PDFObj*> m_elements;
};

// An array whose elements are all exactly of class T (plain value type V).
template <typename T, typename V>
class PDFSingleTypeArray : public PDFArray {
 public:
  PDFSingleTypeArray(unsigned int byteOffset = 0, unsigned int byteSize = 0,
                     PDFToken* token = nullptr)
      : PDFArray(byteOffset, byteSize, token) {}
  using PDFArray::Add;

  void FillInstanceViaToken(PDFToken*) override {}
  ~PDFSingleTypeArray() override = default;
  PDFObj* MakeCopy() override { return new PDFSingleTypeArray(*this); }

  void SetValue(const std::vector<PDFObj*>& elements) override {
    RequireEditableArray("PDFSingleTypeArray", "SetValue");
    if (!CheckValue(elements))
      throw PDFException("value is not single type or right type", ERR_MALFORMED_PDF,
                         "PDFSingleTypeArray", "SetValue", nullptr);
    PDFArray::SetValue(elements);
  }

  void Add(PDFObj* element) override {
    RequireEditableArray("PDFSingleTypeArray", "Add");
    if (!element) return;
    if (typeid(*element) != typeid(T))
      throw PDFException("obj is not the right type", ERR_MALFORMED_PDF, "PDFSingleTypeArray",
                         "Add", nullptr);
    Add(static_cast<T*>(element));
  }

  PDFSingleTypeArray* Add(T* element) {
    RequireEditableArray("PDFSingleTypeArray", "Add");
    PDFArray::Add(element);
    return this;
  }

  PDFSingleTypeArray* Add(V value) {
    RequireEditableArray("PDFSingleTypeArray", "Add");
    return Add(T::CreateDirect(value));
  }

  // True when every element is exactly a T (a subclass or a reference is not);
  // a null element raises std::bad_typeid.
  static bool CheckValue(const std::vector<PDFObj*>& elements) {
    for (PDFObj* e : elements)
      if (typeid(*e) != typeid(T)) return false;
    return true;
  }
};

}  // namespace JVOPDFCoreLib
