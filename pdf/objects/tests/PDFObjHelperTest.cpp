/*
 * Checks how a value is resolved to a wanted type when it may be a chain of indirect references.
 * The resolvers hand back the object found, give null for null, or throw. IsTypeof asks about the
 * same chain and answers false for a wrong type, a missing document or object 0, but an overlong
 * chain makes it throw as well. DocDouble plays the document: Put files an object under a number,
 * and getObjectCalls counts the lookups.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DocDouble.h"
#include "TestHelpers.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFReferenceObj.h"

namespace pdf_obj_helper_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;

namespace {

// Fixes the method name, because the errors tested here are reported by ResolvePDFObj whichever
// typed function was called. The class argument is the typeid name of the wanted type, not of the
// object found.
template <typename Fn>
void ExpectPDFException(Fn fn, const std::string& text, e_errCodes code, const char* cls) {
  jvo_pdf_test::ExpectPDFException(fn, text, code, cls, "ResolvePDFObj");
}

const std::string kCircular =
    "Reference resolve max iterations count exceeded. PDF has probably circular references";

TEST(PDFObjHelperTest, DirectValuesNullAndWrongTypes) {
  std::unique_ptr<PDFInteger> i(PDFInteger::CreateDirect(4));
  EXPECT_EQ(PDFObjHelper::ResolvePDFObj<PDFInteger>(i.get(), nullptr, 0, true), i.get());
  EXPECT_EQ(PDFInteger::ResolveInteger(i.get(), nullptr), i.get());
  // The document is null, yet the complaint is about the type: a direct value is judged without a
  // document.
  ExpectPDFException([&] { PDFName::ResolveName(i.get(), nullptr); }, "obj has bad data type",
                     ERR_BAD_ARGUMENT, typeid(PDFName).name());
  DocDouble doc;
  // Null is no error for the resolver, with or without a document, so callers have to test for it.
  EXPECT_EQ(PDFObjHelper::ResolvePDFObj<PDFReal>(nullptr, &doc, 0, true), nullptr);
  EXPECT_EQ(PDFObjHelper::ResolvePDFObj<PDFReal>(nullptr, nullptr, 0, true), nullptr);
  EXPECT_FALSE(PDFObjHelper::IsTypeof<PDFReal>(nullptr, &doc, 0));
  EXPECT_FALSE(PDFObjHelper::IsTypeof<PDFReal>(i.get(), &doc, 0));
  // A base class of the object's type counts as a match.
  EXPECT_TRUE(PDFObjHelper::IsTypeof<PDFObj>(i.get(), nullptr, 0));
  // No reference was involved above, so the document must not have been asked.
  EXPECT_EQ(doc.getObjectCalls, 0);
}

TEST(PDFObjHelperTest, ReferencesFollowTheDocument) {
  DocDouble doc;
  PDFObj* real = doc.Put(5, PDFReal::CreateDirect(1.25));
  // This makes two hops: the reference below names object 6, which refers on to object 5, the real
  // number.
  doc.Put(6, PDFReferenceObj::CreateDirect(5, 0));
  std::unique_ptr<PDFReferenceObj> toReal(PDFReferenceObj::CreateDirect(6, 0));
  EXPECT_EQ(PDFReal::ResolveReal(toReal.get(), &doc), real);
  EXPECT_TRUE(PDFObjHelper::IsTypeof<PDFReal>(toReal.get(), &doc, 0));
  EXPECT_TRUE(PDFObjHelper::IsTypeofNumber(toReal.get(), &doc));
  EXPECT_FALSE(PDFObjHelper::IsTypeof<PDFInteger>(toReal.get(), &doc, 0));
  ExpectPDFException([&] { PDFInteger::ResolveInteger(toReal.get(), &doc); },
                     "obj has bad data type", ERR_BAD_ARGUMENT, typeid(PDFInteger).name());

  // A reference without a document or to object 0.
  ExpectPDFException([&] { PDFReal::ResolveReal(toReal.get(), nullptr); }, "doc is NULL",
                     ERR_BAD_ARGUMENT, typeid(PDFReal).name());
  // The missing document that makes ResolveReal throw is a plain false here.
  EXPECT_FALSE(PDFObjHelper::IsTypeof<PDFReal>(toReal.get(), nullptr, 0));
  std::unique_ptr<PDFReferenceObj> zero(PDFReferenceObj::CreateDirect(0, 0));
  ExpectPDFException([&] { PDFReal::ResolveReal(zero.get(), &doc); }, "Reference to object 0",
                     ERR_MALFORMED_PDF, typeid(PDFReal).name());
  EXPECT_FALSE(PDFObjHelper::IsTypeof<PDFReal>(zero.get(), &doc, 0));

  // A missing object is the document's shared null object.
  std::unique_ptr<PDFReferenceObj> missing(PDFReferenceObj::CreateDirect(99, 0));
  EXPECT_EQ(PDFNull::ResolveNull(missing.get(), &doc), doc.SharedNull());
  // The shared null object is a real object of its own type and not a null pointer, so asking for
  // an integer is a type error and does not give null.
  ExpectPDFException([&] { PDFInteger::ResolveInteger(missing.get(), &doc); },
                     "obj has bad data type", ERR_BAD_ARGUMENT, typeid(PDFInteger).name());
  EXPECT_FALSE(PDFObjHelper::IsTypeof<PDFInteger>(missing.get(), &doc, 0));

  // Numbers only.
  std::unique_ptr<PDFObj> name(PDFName::CreateDirect(L"N")), null(PDFNull::CreateDirect()),
      integer(PDFInteger::CreateDirect(1));
  EXPECT_TRUE(PDFObjHelper::IsTypeofNumber(integer.get(), nullptr));
  EXPECT_FALSE(PDFObjHelper::IsTypeofNumber(name.get(), &doc));
  EXPECT_FALSE(PDFObjHelper::IsTypeofNumber(null.get(), &doc));
}

TEST(PDFObjHelperTest, ChainsStopAtTheDepthLimit) {
  // Objects 1..20 each refer to the next; object 21 is a boolean.
  DocDouble doc;
  for (unsigned n = 1; n <= 20; ++n) doc.Put(n, PDFReferenceObj::CreateDirect(n + 1, 0));
  PDFObj* target = doc.Put(21, PDFBoolean::CreateDirect(true));
  // The starting references count too. start20 plus objects 2 to 20 makes 20 references, and
  // start21 plus objects 1 to 20 makes 21.
  std::unique_ptr<PDFReferenceObj> start20(PDFReferenceObj::CreateDirect(2, 0));
  std::unique_ptr<PDFReferenceObj> start21(PDFReferenceObj::CreateDirect(1, 0));
  // 20 references in a row resolve, 21 do not.
  EXPECT_EQ(PDFBoolean::ResolveBoolean(start20.get(), &doc), target);
  EXPECT_TRUE(PDFObjHelper::IsTypeof<PDFBoolean>(start20.get(), &doc, 0));
  ExpectPDFException([&] { PDFBoolean::ResolveBoolean(start21.get(), &doc); }, kCircular,
                     ERR_MALFORMED_PDF, typeid(PDFBoolean).name());
  // IsTypeof does not turn this failure into false, so code that merely asks for a type has to
  // expect the exception.
  ExpectPDFException([&] { PDFObjHelper::IsTypeof<PDFBoolean>(start21.get(), &doc, 0); },
                     kCircular, ERR_MALFORMED_PDF, typeid(PDFBoolean).name());

  // An object that refers to itself.
  doc.Put(30, PDFReferenceObj::CreateDirect(30, 0));
  std::unique_ptr<PDFReferenceObj> self(PDFReferenceObj::CreateDirect(30, 0));
  // Reset because the chains above have already used the counter.
  doc.getObjectCalls = 0;
  ExpectPDFException([&] { PDFInteger::ResolveInteger(self.get(), &doc); }, kCircular,
                     ERR_MALFORMED_PDF, typeid(PDFInteger).name());
  // The limit takes effect after the lookup: the 21st fetch is still made, then the resolver gives
  // up.
  EXPECT_EQ(doc.getObjectCalls, 21);
}

TEST(PDFObjHelperTest, ReferencesAreThemselvesWhenAReferenceIsWanted) {
  DocDouble doc;
  std::unique_ptr<PDFReferenceObj> ref(PDFReferenceObj::CreateDirect(3, 0));
  EXPECT_EQ(PDFObjHelper::ResolvePDFObj<PDFReferenceObj>(ref.get(), &doc, 0, true), ref.get());
  // The reference already has the wanted type, so it is returned without a lookup.
  EXPECT_EQ(doc.getObjectCalls, 0);
  std::unique_ptr<PDFInteger> i(PDFInteger::CreateDirect(1));
  ExpectPDFException([&] { PDFObjHelper::ResolvePDFObj<PDFReferenceObj>(i.get(), &doc, 0, true); },
                     "obj has bad data type", ERR_BAD_ARGUMENT, typeid(PDFReferenceObj).name());
}

TEST(PDFObjHelperTest, NameValuesDropOnlyNameFailures) {
  DocDouble doc;
  doc.Put(2, PDFName::CreateDirect(L"Catalog"));
  std::unique_ptr<PDFReferenceObj> ref(PDFReferenceObj::CreateDirect(2, 0));
  EXPECT_EQ(PDFName::ResolveNameValue(ref.get(), &doc), L"Catalog");
  EXPECT_EQ(PDFName::ResolveNameValue(nullptr, &doc), L"");
  std::unique_ptr<PDFInteger> i(PDFInteger::CreateDirect(1));
  // Null gives an empty text above, but a value of another type still throws, so an empty result
  // does not stand for a wrong type.
  EXPECT_THROW(PDFName::ResolveNameValue(i.get(), &doc), PDFException);
}

}  // namespace

}  // namespace pdf_obj_helper_test
