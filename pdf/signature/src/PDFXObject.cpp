/*
 * Builds and checks the dictionaries of PDF external objects: a common base, a form and an image.
 * Each constructor fills in the entries its kind must have, and the verify methods test the base
 * class's rules before adding their own. Setters first require the object to be editable and then
 * store the value through SetDictEntry. The overloads taking plain numbers wrap them in new PDF
 * objects and hand those to the overload taking an object, keeping ownership until the dictionary
 * has accepted them.
 */
#include "jvo/pdf/PDFXObject.h"

#include <memory>

#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFReferenceObj.h"

namespace JVOPDFCoreLib {

namespace {

// The class and method names are passed in so that the exception names the setter that was called,
// not this helper.
void RequireEditableXObject(PDFObj* obj, const char* cls, const char* method) {
  if (!obj->isEditable())
    throw PDFException("Object is not editable", ERR_GENERAL, cls, method, nullptr);
}

// Stores a new integer through the setter taking an object; a refusal deletes
// it and is raised again with the setter's own text.
template <typename Setter>
void SetNewInteger(int value, const char* text, const char* cls, const char* method,
                   Setter setter) {
  // The unique_ptr owns the integer while the setter runs, so a throw frees it on the way out.
  std::unique_ptr<PDFInteger> integer(PDFInteger::CreateDirect(value));
  try {
    setter(integer.get());
  } catch (const PDFException& e) {
    // The caught exception is passed along as the cause, so the reason for the refusal stays
    // available beneath the new text.
    throw PDFException(text, cls, method, &e);
  }
  // Ownership is given up only after the setter has returned. Without this the integer would be
  // deleted while the dictionary still points to it.
  integer.release();
}

// The caller owns the returned array. The values keep the order of the list, which matters because
// rectangles and matrices are read by position.
PDFSingleTypeArray<PDFReal, double>* RealArray(std::initializer_list<double> values) {
  auto* array = new PDFSingleTypeArray<PDFReal, double>();
  for (double v : values) array->Add(v);
  return array;
}

}  // namespace

// -------------------------------------------------------------- PDFXObject

PDFXObject::PDFXObject(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFStreamContent(byteOffset, byteSize, token) {
  CreateMandatoryDictObj();
}

PDFXObject::PDFXObject(const PDFXObject& other) = default;

PDFXObject::~PDFXObject() = default;

// Copies through the concrete class. A subclass without its own override would be copied as a
// plain PDFXObject and lose its type.
PDFObj* PDFXObject::MakeCopy() { return new PDFXObject(*this); }

void PDFXObject::CreateMandatoryDictObj() {
  SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  // The subclass constructors replace this entry with the subtype they stand for.
  SetDictEntry(L"Subtype", PDFName::CreateDirect(L""), true);
}

bool PDFXObject::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFStreamContent::VerifyDictEntry(key, value)) return false;
  if (key == L"Type") return IsEntryName(value, L"XObject");
  if (key == L"Subtype") return IsEntryOfType<PDFName>(value);
  return true;
}

// Type is not required here although the constructor writes it: a dictionary without it passes,
// while one with a wrong Type is refused by VerifyDictEntry.
bool PDFXObject::VerifyDict(const Entries& entries) {
  // The keys first: most dictionaries are refused by them, before any entry is resolved.
  return HasKeys(entries, {L"Subtype"}) && PDFDictionary::VerifyDict(entries);
}

bool PDFXObject::VerifyIsEntryMandatory(const std::wstring& key) { return key == L"Subtype"; }

PDFXObject* PDFXObject::ResolveXObject(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFXObject>(obj, doc, 0, true);
}

// --------------------------------------------------------------- PDFFormXO

PDFFormXO::PDFFormXO(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFXObject(byteOffset, byteSize, token) {
  // While the base constructor runs, the object is still a PDFXObject, so the base version of this
  // method is the one called there. This second call sets the Form entries, and passing true
  // deletes the values they replace.
  CreateMandatoryDictObj();
}

PDFFormXO::PDFFormXO(const PDFFormXO& other) = default;

PDFFormXO::~PDFFormXO() = default;

PDFObj* PDFFormXO::MakeCopy() { return new PDFFormXO(*this); }

void PDFFormXO::CreateMandatoryDictObj() {
  SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  SetDictEntry(L"Subtype", PDFName::CreateDirect(L"Form"), true);
  auto* box = new PDFSingleTypeArray<PDFReal, double>();
  // Four zeros only make the mandatory key present with a valid shape. The real box has to come
  // from SetBBox.
  box->Add(0.0)->Add(0.0)->Add(0.0)->Add(0.0);
  SetDictEntry(L"BBox", box, true);
}

// The base check runs first and its refusal is final, so a Subtype must pass both tests: be a
// name, and be the name Form.
bool PDFFormXO::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFXObject::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"Form");
  // A real array of 4 (or 6) numbers is a rectangle (a matrix) as any other array.
  if (key == L"BBox") return IsEntryRectangle(value);
  if (key == L"Matrix") return IsEntryMatrix(value);
  if (key == L"Resources") return IsEntryOfType<PDFDictionary>(value);
  return true;
}

bool PDFFormXO::VerifyDict(const Entries& entries) {
  // The key test is cheap and short-circuits. The chain then goes on to the Subtype key and last
  // to the entries themselves.
  return HasKeys(entries, {L"BBox"}) && PDFXObject::VerifyDict(entries);
}

bool PDFFormXO::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFXObject::VerifyIsEntryMandatory(key) || key == L"BBox";
}

PDFFormXO* PDFFormXO::ResolveFormXO(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFFormXO>(obj, doc, 0, true);
}

void PDFFormXO::SetFormType(int formType, bool deleteOld) {
  // The lambda receives a PDFInteger pointer, so overload resolution picks the object version
  // below and not this one again.
  SetNewInteger(formType, "Can't set FormType", "PDFFormXO", "SetFormType",
                [&](PDFInteger* value) { SetFormType(value, deleteOld); });
}

// When this throws, the caller still owns formType. The int overload relies on that to delete it
// exactly once.
void PDFFormXO::SetFormType(PDFInteger* formType, bool deleteOld) {
  RequireEditableXObject(this, "PDFFormXO", "SetFormType");
  SetDictEntry(L"FormType", formType, deleteOld);
}

void PDFFormXO::SetBBox(double llx, double lly, double urx, double ury, bool deleteOld) {
  // As with the integers, the array is held until it is stored, but here a refusal reaches the
  // caller unchanged instead of being wrapped in a new exception.
  std::unique_ptr<PDFSingleTypeArray<PDFReal, double>> box(RealArray({llx, lly, urx, ury}));
  SetBBox(box.get(), deleteOld);
  box.release();
}

void PDFFormXO::SetBBox(PDFSingleTypeArray<PDFReal, double>* box, bool deleteOld) {
  RequireEditableXObject(this, "PDFFormXO", "SetBBox");
  SetDictEntry(L"BBox", box, deleteOld);
}

void PDFFormXO::SetMatrix(double a, double b, double c, double d, double e, double f,
                          bool deleteOld) {
  // The six numbers are stored in the PDF order a b c d e f, where e and f are the translation; 1
  // 0 0 1 0 0 is the identity.
  std::unique_ptr<PDFSingleTypeArray<PDFReal, double>> matrix(RealArray({a, b, c, d, e, f}));
  SetMatrix(matrix.get(), deleteOld);
  matrix.release();
}

void PDFFormXO::SetMatrix(PDFSingleTypeArray<PDFReal, double>* matrix, bool deleteOld) {
  RequireEditableXObject(this, "PDFFormXO", "SetMatrix");
  SetDictEntry(L"Matrix", matrix, deleteOld);
}

void PDFFormXO::SetResources(PDFDictionary* resources, bool deleteOld) {
  RequireEditableXObject(this, "PDFFormXO", "SetResources");
  SetDictEntry(L"Resources", resources, deleteOld);
}

PDFDictionary* PDFFormXO::GetResources() { return GetDictEntryResolved<PDFDictionary>(L"Resources"); }

// -------------------------------------------------------------- PDFImageXO

const wchar_t* const PDFImageXO::colorSpaceNames[7] = {
    L"DeviceRGB", L"DeviceGray", L"DeviceCMYK", L"CalGray", L"CalRGB", L"Lab", L"Unknown"};

PDFImageXO::PDFImageXO(unsigned int byteOffset, unsigned int byteSize, PDFToken* token)
    : PDFXObject(byteOffset, byteSize, token) {
  // Replaces the base's Subtype and adds the image entries, for the same reason as in the
  // PDFFormXO constructor.
  CreateMandatoryDictObj();
  m_logger.reset(new Logger(L"JVOPDFCore.PDFImageXO"));
}

// The dictionary and stream are copied by the base, but the logger is held by an owning pointer,
// so each copy creates its own.
PDFImageXO::PDFImageXO(const PDFImageXO& other)
    : PDFXObject(other), m_logger(new Logger(L"JVOPDFCore.PDFImageXO")) {}

PDFImageXO::~PDFImageXO() = default;

PDFObj* PDFImageXO::MakeCopy() { return new PDFImageXO(*this); }

void PDFImageXO::CreateMandatoryDictObj() {
  SetDictEntry(L"Type", PDFName::CreateDirect(L"XObject"), true);
  SetDictEntry(L"Subtype", PDFName::CreateDirect(L"Image"), true);
  // Zero sizes satisfy the mandatory keys until the image's real size is set. Until then
  // GetWidthValue returns 0 and does not throw.
  SetDictEntry(L"Width", PDFInteger::CreateDirect(0), true);
  SetDictEntry(L"Height", PDFInteger::CreateDirect(0), true);
  SetDictEntry(L"ColorSpace", PDFName::CreateDirect(colorSpaceNames[DeviceRGB]), true);
  SetDictEntry(L"BitsPerComponent", PDFInteger::CreateDirect(8), true);
}

bool PDFImageXO::VerifyDictEntry(const std::wstring& key, PDFObj* value) {
  if (!PDFXObject::VerifyDictEntry(key, value)) return false;
  if (key == L"Subtype") return IsEntryName(value, L"Image");
  if (key == L"Width" || key == L"Height" || key == L"BitsPerComponent")
    return IsEntryOfType<PDFInteger>(value);
  // A colour space with parameters, such as ICCBased, is written as an array. Names are not
  // compared with colorSpaceNames here, so a dictionary may carry a name that SetColorSpace cannot
  // produce.
  if (key == L"ColorSpace") return IsEntryOfType<PDFName>(value) || IsEntryOfType<PDFArray>(value);
  return true;
}

bool PDFImageXO::VerifyDict(const Entries& entries) {
  // ColorSpace and BitsPerComponent are left out because PDF allows images without them, image
  // masks for example.
  return HasKeys(entries, {L"Width", L"Height"}) && PDFXObject::VerifyDict(entries);
}

bool PDFImageXO::VerifyIsEntryMandatory(const std::wstring& key) {
  return PDFXObject::VerifyIsEntryMandatory(key) || key == L"Width" || key == L"Height";
}

PDFImageXO* PDFImageXO::ResolveImageXO(PDFObj* obj, PDFDoc* doc) {
  return PDFObjHelper::ResolvePDFObj<PDFImageXO>(obj, doc, 0, true);
}

}  // namespace JVOPDFCoreLib

namespace JVOPDFCoreLib {

void PDFImageXO::SetWidth(int width, bool deleteOld) {
  SetNewInteger(width, "Can't set Width", "PDFImageXO", "SetWidth",
                [&](PDFInteger* value) { SetWidth(value, deleteOld); });
}

void PDFImageXO::SetWidth(PDFInteger* width, bool deleteOld) {
  RequireEditableXObject(this, "PDFImageXO", "SetWidth");
  SetDictEntry(L"Width", width, deleteOld);
}

void PDFImageXO::SetHeight(int height, bool deleteOld) {
  SetNewInteger(height, "Can't set Height", "PDFImageXO", "SetHeight",
                [&](PDFInteger* value) { SetHeight(value, deleteOld); });
}

void PDFImageXO::SetHeight(PDFInteger* height, bool deleteOld) {
  RequireEditableXObject(this, "PDFImageXO", "SetHeight");
  SetDictEntry(L"Height", height, deleteOld);
}

void PDFImageXO::SetBPC(int bitsPerComponent, bool deleteOld) {
  SetNewInteger(bitsPerComponent, "Can't set BitsPerComponent", "PDFImageXO", "SetBPC",
                [&](PDFInteger* value) { SetBPC(value, deleteOld); });
}

void PDFImageXO::SetBPC(PDFInteger* bitsPerComponent, bool deleteOld) {
  RequireEditableXObject(this, "PDFImageXO", "SetBPC");
  SetDictEntry(L"BitsPerComponent", bitsPerComponent, deleteOld);
}

void PDFImageXO::SetColorSpace(ColorSpace colorSpace, bool deleteOld) {
  RequireEditableXObject(this, "PDFImageXO", "SetColorSpace");
  // The unsigned cast lets one comparison refuse both ends: -1 becomes a huge number and fails
  // just as Unknown does. The check must precede the lookup, since the value indexes
  // colorSpaceNames.
  if (static_cast<unsigned>(colorSpace) >= static_cast<unsigned>(Unknown))
    throw PDFException("ColorSpace doesn't exists", ERR_GENERAL, "PDFImageXO", "SetColorSpace",
                       nullptr);
  std::unique_ptr<PDFName> name(PDFName::CreateDirect(colorSpaceNames[colorSpace]));
  SetDictEntry(L"ColorSpace", name.get(), deleteOld);
  name.release();
}

// Takes a reference because a soft mask is an image stream, and PDF streams have to be indirect
// objects.
void PDFImageXO::SetSMask(PDFReferenceObj* mask, bool deleteOld) {
  RequireEditableXObject(this, "PDFImageXO", "SetSMask");
  SetDictEntry(L"SMask", mask, deleteOld);
}

PDFInteger* PDFImageXO::GetWidth() { return GetDictEntryResolved<PDFInteger>(L"Width"); }
PDFInteger* PDFImageXO::GetHeight() { return GetDictEntryResolved<PDFInteger>(L"Height"); }

// Throws when the entry is missing or does not resolve to an integer object, so callers never have
// to test for a null width.
int PDFImageXO::GetWidthValue() {
  PDFInteger* width = GetWidth();
  if (!width)
    throw PDFException("Width entry not present", ERR_GENERAL, "PDFImageXO", "GetWidthValue",
                       nullptr);
  return width->GetValue();
}

int PDFImageXO::GetHeightValue() {
  PDFInteger* height = GetHeight();
  if (!height)
    throw PDFException("Height entry not present", ERR_GENERAL, "PDFImageXO", "GetHeightValue",
                       nullptr);
  return height->GetValue();
}

}  // namespace JVOPDFCoreLib
