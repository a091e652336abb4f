/*
 * Checks numbers, booleans, names, nulls and references as single objects: how they are written,
 * filled from tokens, compared, shown in logs and resolved. Encoding tests pass an object to
 * EncodeText, which compares the recorded position and size with the bytes produced before handing
 * back the text. Tests that need object numbers, lookups or old revisions put their objects into a
 * DocDouble first. Refusals are pinned by exact message, so a changed wording fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "jvo/pdf/PDFBoolean.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFNull.h"
#include "jvo/pdf/PDFReal.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFToken.h"

namespace pdf_scalar_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;

namespace {

// Encode takes the offset by reference and moves it past what it wrote. With start 7 and the value
// -42, three bytes come back, the offset ends at 10, and the object records offset 7 and size 3.
std::string EncodeText(PDFObj* obj, unsigned long start = 0) {
  unsigned long offset = start;
  auto bytes = obj->Encode(offset);
  EXPECT_EQ(offset, start + bytes.size());
  EXPECT_EQ(obj->GetByteSize(), bytes.size());
  EXPECT_EQ(obj->GetByteOffset(), start);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PDFScalarTest, IntegersBooleansNullAndReferencesEncode) {
  // The lowest int is spelled as a subtraction because 2147483648 does not fit an int. The last
  // reference uses the largest 32-bit object number and 16-bit generation, so a signed conversion
  // would show as a negative number.
  struct Case {
    PDFObj* obj;
    const char* expected;
  } cases[] = {
      {PDFInteger::CreateDirect(-42), "-42"},
      {PDFInteger::CreateDirect(0), "0"},
      {PDFInteger::CreateDirect(2147483647), "2147483647"},
      {PDFInteger::CreateDirect(-2147483647 - 1), "-2147483648"},
      {PDFBoolean::CreateDirect(true), "true"},
      {PDFBoolean::CreateDirect(false), "false"},
      {PDFNull::CreateDirect(), "null"},
      {PDFReferenceObj::CreateDirect(12, 0), "12 0 R"},
      {PDFReferenceObj::CreateDirect(4294967295u, 65535), "4294967295 65535 R"},
  };
  for (auto& c : cases) {
    std::unique_ptr<PDFObj> owner(c.obj);
    EXPECT_TRUE(c.obj->GetDirty());
    EXPECT_TRUE(c.obj->GetIsDirect());
    EXPECT_EQ(EncodeText(c.obj, 7), c.expected);
  }
}

TEST(PDFScalarTest, RealsWithPrecisionAreFixedAndOthersShortestPlainDecimal) {
  // Parsed reals keep their number of decimals; reals made in memory are
  // written in plain notation (PDF has no exponent form), shortest first.
  PDFToken parsed = PDFToken::GetInstance(PDFToken::REAL, 0, 7, 3.14159, 5);
  PDFReal pi(0, 7, &parsed);
  EXPECT_EQ(pi.GetPrecision(), 5);
  EXPECT_EQ(EncodeText(&pi), "3.14159");
  // Setting a value keeps the token's precision, so 2 becomes 2.00000. Precision 0 below drops the
  // decimal point as well, and 1.0 becomes 1.
  pi.SetValue(2);
  EXPECT_EQ(EncodeText(&pi), "2.00000");
  PDFToken half = PDFToken::GetInstance(PDFToken::REAL, 0, 4, 0.5, 2);
  EXPECT_EQ(EncodeText(std::unique_ptr<PDFReal>(new PDFReal(0, 4, &half)).get()), "0.50");
  PDFToken one = PDFToken::GetInstance(PDFToken::REAL, 0, 2, 1.0, 0);
  EXPECT_EQ(EncodeText(std::unique_ptr<PDFReal>(new PDFReal(0, 2, &one)).get()), "1");

  const double values[] = {2,       0.1,    0.00001, -0.5,  1e20,     1e-7,
                           123.456, 612.25, -1e-300, 5e-324, 1.7976931348623157e308};
  // There are fewer texts than values: the last three, the extremes of the double range among
  // them, have no fixed text and are held only to the rules after the if.
  const char* texts[] = {"2",       "0.1",    "0.00001", "-0.5", "100000000000000000000.0",
                         "0.0000001", "123.456", "612.25"};
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
    std::unique_ptr<PDFReal> r(PDFReal::CreateDirect(values[i]));
    std::string text = EncodeText(r.get());
    if (i < sizeof(texts) / sizeof(texts[0])) {
      EXPECT_EQ(text, texts[i]);
    }
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    // Exact equality, not nearness: the text has to read back as the same double, which for 5e-324
    // takes hundreds of zeros after the point.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), values[i]) << text;
  }
}

TEST(PDFScalarTest, NamesEscapeEverythingButPlainRegularBytes) {
  // An escape is # and two lower-case hexadecimal digits of the character's low byte, so 0x1E9
  // gives the same text as 0xE9. Delimiters, the space and the line feed are escaped, and so are !
  // and ~ although they are printable; the double quote is written plainly. An empty name is just
  // the slash.
  struct Case {
    std::wstring value;
    const char* expected;
  } cases[] = {
      {L"Type", "/Type"},
      {L"A#B", "/A#23B"},
      {std::wstring(L"a b\n"), "/a#20b#0a"},
      {L"Ex!", "/Ex#21"},
      {L"~", "/#7e"},
      {std::wstring(1, wchar_t(0xE9)), "/#e9"},
      {std::wstring(1, wchar_t(0x1E9)), "/#e9"},  // low 8 bits only
      {L"(a)/[b]<c>{d}%", "/#28a#29#2f#5bb#5d#3cc#3e#7bd#7d#25"},
      {L"\"z", "/\"z"},
      {L"", "/"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<PDFName> n(PDFName::CreateDirect(c.value));
    EXPECT_EQ(EncodeText(n.get()), c.expected);
  }
  PDFName n(0, 0, nullptr);
  EXPECT_EQ(n.GetSharpHexaNotation('\x0a'), L"#0a");
  // This character is negative where char is signed; sign extension must not leak into the digits.
  EXPECT_EQ(n.GetSharpHexaNotation('\xe9'), L"#e9");
}

TEST(PDFScalarTest, TokensFillValuesOrAreRefused) {
  PDFToken t = PDFToken::GetInstance(PDFToken::TRUE_KEYWORD, 3, 4, std::wstring());
  PDFToken f = PDFToken::GetInstance(PDFToken::FALSE_KEYWORD, 3, 5, std::wstring());
  PDFToken i = PDFToken::GetInstance(PDFToken::INTEGER, 3, 2, 42);
  PDFToken r = PDFToken::GetInstance(PDFToken::REAL, 3, 3, 1.5, 1);
  PDFToken n = PDFToken::GetInstance(PDFToken::NAME, 3, 5, std::wstring(L"Type"));
  PDFReference ref(7, 1);
  PDFToken rt = PDFToken::GetInstance(PDFToken::REFERENCE, 3, 5, ref);

  EXPECT_TRUE(PDFBoolean(3, 4, &t).GetValue());
  EXPECT_FALSE(PDFBoolean(3, 5, &f).GetValue());
  PDFInteger fromToken(3, 2, &i);
  EXPECT_EQ(fromToken.GetValue(), 42);
  EXPECT_EQ(fromToken.GetByteOffset(), 3u);
  EXPECT_EQ(fromToken.GetByteSize(), 2u);
  EXPECT_EQ(PDFReal(3, 3, &r).GetValue(), 1.5);
  EXPECT_EQ(PDFName(3, 5, &n).GetValue(), L"Type");
  EXPECT_EQ(PDFReferenceObj(3, 5, &rt).GetValue().GetGenerationNum(), 1u);
  // A null has no value to fill, so it accepts an integer token and even a missing one; PDFInteger
  // and PDFReferenceObj refuse the latter below.
  EXPECT_NO_THROW(PDFNull(0, 0, &i).FillInstanceViaToken(nullptr));

  // Constructors fill the value themselves when given a token, so a wrong type already throws
  // there. A null token is accepted at construction and refused only by an explicit
  // FillInstanceViaToken. Types are not converted: an integer token does not fill a real.
  struct Refusal {
    std::function<void()> fill;
    const char* message;
  } refusals[] = {
      {[&] { PDFBoolean(0, 0, &i); }, "Not valid boolean token"},
      {[&] { PDFInteger(0, 0, &r); }, "Not valid Integer token"},
      {[&] { PDFReal(0, 0, &i); }, "Not valid Real token"},
      {[&] { PDFName(0, 0, &t); }, "Not valid Name token"},
      {[&] { PDFReferenceObj(0, 0, &i); }, "Not valid ReferenceObj token"},
      {[&] { PDFInteger(0, 0, nullptr).FillInstanceViaToken(nullptr); }, "token is NULL"},
      {[&] { PDFReferenceObj(0, 0, nullptr).FillInstanceViaToken(nullptr); }, "token is NULL"},
  };
  for (const auto& c : refusals) {
    try {
      c.fill();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
      // The exception has to be a plain runtime error; code that catches only PDFException does
      // not see these refusals.
      EXPECT_EQ(dynamic_cast<const PDFException*>(&e), nullptr);
    }
  }
}

TEST(PDFScalarTest, EqualityFollowsTheValueRules) {
  std::unique_ptr<PDFObj> i3(PDFInteger::CreateDirect(3)), r3(PDFReal::CreateDirect(3.0)),
      r35(PDFReal::CreateDirect(3.5)), b(PDFBoolean::CreateDirect(true)),
      ref0(PDFReferenceObj::CreateDirect(12, 0)), ref1(PDFReferenceObj::CreateDirect(12, 1)),
      ref0b(PDFReferenceObj::CreateDirect(12, 0)), nameA(PDFName::CreateDirect(L"A")),
      nameA2(PDFName::CreateDirect(L"A")), nameB(PDFName::CreateDirect(L"AB")),
      null1(PDFNull::CreateDirect()), null2(PDFNull::CreateDirect());
  // The same value as r3 but with one fixed decimal; precision takes no part in equality.
  PDFToken fixed = PDFToken::GetInstance(PDFToken::REAL, 0, 3, 3.0, 1);
  PDFReal r3p(0, 3, &fixed);
  EXPECT_TRUE(i3->IsEqual(r3.get()));
  EXPECT_TRUE(r3->IsEqual(i3.get()));
  EXPECT_TRUE(r3->IsEqual(&r3p));
  EXPECT_FALSE(i3->IsEqual(r35.get()));
  EXPECT_FALSE(i3->IsEqual(b.get()));
  EXPECT_FALSE(b->IsEqual(i3.get()));
  EXPECT_FALSE(ref0->IsEqual(ref1.get()));
  EXPECT_TRUE(ref0->IsEqual(ref0b.get()));
  EXPECT_TRUE(nameA->IsEqual(nameA2.get()));
  EXPECT_FALSE(nameA->IsEqual(nameB.get()));
  EXPECT_TRUE(null1->IsEqual(null2.get()));
  // Two null objects are equal, but a missing object is not a null object.
  EXPECT_FALSE(null1->IsEqual(nullptr));
  EXPECT_FALSE(i3->IsEqual(nullptr));
}

TEST(PDFScalarTest, TextForLogs) {
  std::unique_ptr<PDFObj> r(PDFReal::CreateDirect(0.1)), n(PDFName::CreateDirect(L"a b")),
      ref(PDFReferenceObj::CreateDirect(12, 0)), i(PDFInteger::CreateDirect(-3));
  EXPECT_EQ(r->ToString(1, false), L"\t0.1");
  // Log text shows the value unescaped, where Encode would write /a#20b.
  EXPECT_EQ(n->ToString(0, false), L"/a b");
  // With true as the second argument the text stands between bars, and the level 3 adds no tabs.
  EXPECT_EQ(ref->ToString(3, true), L"|12 0 R|");
  EXPECT_EQ(i->ToString(0, false), L"-3");
}

TEST(PDFScalarTest, ReferencesToObjectsAndDocuments) {
  std::unique_ptr<PDFInteger> direct(PDFInteger::CreateDirect(1));
  try {
    PDFReferenceObj::CreateDirect(direct.get());
    FAIL();
  } catch (const PDFReferenceObjException& e) {
    EXPECT_STREQ(e.what(), "CreateDirect: can't create PDFReferenceObj for direct object");
  }
  try {
    PDFReferenceObj::CreateDirect(nullptr);
    FAIL();
  } catch (const PDFReferenceObjException& e) {
    EXPECT_STREQ(e.what(), "CreateDirect: obj is null");
  }

  DocDouble doc;
  PDFObj* target = doc.Put(8, PDFInteger::CreateDirect(77));
  // The reference below takes its numbers from the target, so the generation has to be set first.
  target->SetGenerationNumber(2);
  std::unique_ptr<PDFReferenceObj> ref(PDFReferenceObj::CreateDirect(target));
  EXPECT_EQ(ref->GetValue().GetObjectNum(), 8u);
  EXPECT_EQ(ref->GetValue().GetGenerationNum(), 2u);
  EXPECT_EQ(ref->GetObj(&doc), target);
  std::unique_ptr<PDFReferenceObj> missing(PDFReferenceObj::CreateDirect(9, 0));
  // A lookup that finds nothing yields the document's shared null object, not a null pointer; the
  // two are compared by address.
  EXPECT_EQ(missing->GetObj(&doc), doc.SharedNull());
  try {
    ref->GetObj(nullptr);
    FAIL();
  } catch (const PDFReferenceObjException& e) {
    EXPECT_STREQ(e.what(), "doc is NULL");
  }
}

TEST(PDFScalarTest, ReadOnlyValuesRefuseChangesAndEncoding) {
  DocDouble doc;
  // Together with the 0 passed to Put, this makes the objects read-only.
  doc.GetXRefTable()->AddOldRevision();
  struct Case {
    PDFObj* obj;
    std::function<void(PDFObj*)> set;
    const char* cls;
  } cases[] = {
      {PDFBoolean::CreateDirect(true), [](PDFObj* o) { static_cast<PDFBoolean*>(o)->SetValue(false); }, "PDFBoolean"},
      {PDFInteger::CreateDirect(1), [](PDFObj* o) { static_cast<PDFInteger*>(o)->SetValue(2); }, "PDFInteger"},
      {PDFReal::CreateDirect(1), [](PDFObj* o) { static_cast<PDFReal*>(o)->SetValue(2); }, "PDFReal"},
      {PDFName::CreateDirect(L"A"), [](PDFObj* o) { static_cast<PDFName*>(o)->SetValue(L"B"); }, "PDFName"},
      {PDFReferenceObj::CreateDirect(1, 0), [](PDFObj* o) { static_cast<PDFReferenceObj*>(o)->SetValue(PDFReference(2, 0)); }, "PDFReferenceObj"},
      {PDFNull::CreateDirect(), nullptr, "PDFNull"},
  };
  // Numbers follow the table's order, so PDFInteger becomes object 2. The cast after the loop
  // relies on this; moving rows breaks it.
  unsigned int num = 1;
  for (auto& c : cases) {
    doc.Put(num++, c.obj, 0);
    std::string cls = c.cls;
    if (c.set) {
      try {
        c.set(c.obj);
        ADD_FAILURE() << cls;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), cls + "::SetValue() : Object is not editable.");
      }
    }
    unsigned long offset = 5;
    try {
      c.obj->Encode(offset);
      ADD_FAILURE() << cls;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), cls + "::Encode() : Object is not editable.");
    }
    // A refused call leaves no trace: the offset does not move and the object is not marked
    // changed.
    EXPECT_EQ(offset, 5u);
    EXPECT_FALSE(c.obj->GetDirty());
  }
  // The internal setters skip the test.
  PDFInteger* i = static_cast<PDFInteger*>(doc.GetObject(2, 0, true));
  i->SetValueInternal(5);
  EXPECT_EQ(i->GetValue(), 5);
  EXPECT_TRUE(i->GetDirty());
}

}  // namespace

}  // namespace pdf_scalar_test
