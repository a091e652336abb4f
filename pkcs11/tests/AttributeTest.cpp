#include "jvo/pkcs11/Attribute.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "Pkcs11TestSupport.h"

namespace attribute_test {

using namespace JVOPKCS11Lib;
using namespace pkcs11test;

namespace {

PKCS11Array<unsigned char> Bytes(const std::string& s) {
  return PKCS11Array<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

Date MakeDate(const char* eight) {
  Date d;
  std::memcpy(&d, eight, 8);
  return d;
}

// Encodes a template, frees it whatever happens.
class Template {
 public:
  explicit Template(std::initializer_list<const AttributeBase*> attributes) {
    for (const AttributeBase* a : attributes) m_items.push_back(a->Encode());
  }
  ~Template() {
    for (auto& a : m_items) std::free(a.pValue);
  }
  CK_ATTRIBUTE* Data() { return m_items.data(); }
  CK_ULONG Size() const { return m_items.size(); }

 private:
  std::vector<CK_ATTRIBUTE> m_items;
};

// Reads one attribute of an object into a typed attribute (two-call C_GetAttributeValue).
void Read(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, AttributeBase& into) {
  CK_ATTRIBUTE a = {into.GetType(), nullptr, 0};
  CK_RV rv = f->C_GetAttributeValue(h, o, &a, 1);
  std::vector<unsigned char> buffer;
  if (rv == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION && a.ulValueLen > 0) {
    buffer.resize(a.ulValueLen);
    a.pValue = buffer.data();
    ASSERT_EQ(f->C_GetAttributeValue(h, o, &a, 1), CKR_OK);
  } else {
    ASSERT_TRUE(rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE) << rv;
  }
  into.Decode(&a);
}

class AttributeRoundTrip : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    f = module->GetFunctionList();
    ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, 4), CKR_OK);
  }
  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE h = 0;
};

}  // namespace

TEST_F(AttributeRoundTrip, DataObjectWithTextsBytesAndEnumeration) {
  EnumAttribute<ObjectClass::Class> cls(CKA_CLASS, ObjectClass::Data);
  BoolAttribute token(CKA_TOKEN, 1);
  BoolAttribute priv(CKA_PRIVATE, 0);
  WStringAttribute label(CKA_LABEL, L"Štítek – ✓ 1");
  WStringAttribute application(CKA_APPLICATION, L"Aplikace");
  ByteArrayAttribute value(CKA_VALUE, Bytes(std::string("\x00\x01\xfe\xff", 4)));
  Template t({&cls, &token, &priv, &label, &application, &value});
  CK_OBJECT_HANDLE o;
  ASSERT_EQ(f->C_CreateObject(h, t.Data(), t.Size(), &o), CKR_OK);

  EnumAttribute<ObjectClass::Class> cls2;
  cls2.SetType(CKA_CLASS);
  BoolAttribute token2, priv2;
  token2.SetType(CKA_TOKEN);
  priv2.SetType(CKA_PRIVATE);
  WStringAttribute label2, application2;
  label2.SetType(CKA_LABEL);
  application2.SetType(CKA_APPLICATION);
  ByteArrayAttribute value2;
  value2.SetType(CKA_VALUE);
  for (AttributeBase* a : std::initializer_list<AttributeBase*>{&cls2, &token2, &priv2, &label2, &application2, &value2})
    Read(f, h, o, *a);
  EXPECT_EQ(cls2.GetValue(), ObjectClass::Data);
  EXPECT_EQ(token2.GetValue(), 1);
  EXPECT_EQ(priv2.GetValue(), 0);
  EXPECT_EQ(std::wstring(label2.GetValue().c_str()), L"Štítek – ✓ 1");
  EXPECT_EQ(std::wstring(application2.GetValue().c_str()), L"Aplikace");
  EXPECT_TRUE(value2.GetValue() == value.GetValue());

  // The label's bytes on the token are its UTF-8, without a terminating NUL (pkcs11-tool's view).
  std::vector<std::string> args = jvo_testkit::TestCard::Login("Test Card");
  args.insert(args.end(), {"--list-objects", "--type", "data"});
  jvo_testkit::CommandResult r = card.Tool(args, "", kUserPin);
  EXPECT_NE(r.out.find(u8"label:          'Štítek – ✓ 1'\n"), std::string::npos) << r.out;
}

TEST_F(AttributeRoundTrip, KeyPairWithNumbersDatesAndMechanismLists) {
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  ULongAttribute bits(CKA_MODULUS_BITS, 1024);
  BoolAttribute token(CKA_TOKEN, 1);
  DateAttribute start(CKA_START_DATE, MakeDate("20240131"));
  DateAttribute end(CKA_END_DATE, MakeDate("20341231"));
  PKCS11Vector<MechanismType::Type> allowed;
  allowed.Add(MechanismType::Sha256RsaPkcs);
  allowed.Add(MechanismType::RsaPkcs);
  EnumVectorAttribute<MechanismType::Type> mechanisms(CKA_ALLOWED_MECHANISMS, allowed);
  BoolAttribute sensitive(CKA_SENSITIVE, 1);
  Template pub({&bits, &token, &start, &end});
  Template priv({&token, &sensitive, &mechanisms});
  CK_OBJECT_HANDLE pubKey, privKey;
  ASSERT_EQ(f->C_GenerateKeyPair(h, &mechanism, pub.Data(), pub.Size(), priv.Data(), priv.Size(),
                                 &pubKey, &privKey), CKR_OK);

  ULongAttribute bits2;
  bits2.SetType(CKA_MODULUS_BITS);
  DateAttribute start2, end2;
  start2.SetType(CKA_START_DATE);
  end2.SetType(CKA_END_DATE);
  EnumAttribute<KeyType::Type> keyType;
  keyType.SetType(CKA_KEY_TYPE);
  Read(f, h, pubKey, bits2);
  Read(f, h, pubKey, start2);
  Read(f, h, pubKey, end2);
  Read(f, h, pubKey, keyType);
  EXPECT_EQ(bits2.GetValue(), 1024u);
  EXPECT_TRUE(start2.GetValue() == MakeDate("20240131"));
  EXPECT_TRUE(end2.GetValue() == MakeDate("20341231"));
  EXPECT_EQ(keyType.GetValue(), KeyType::Rsa);

  EnumVectorAttribute<MechanismType::Type> mechanisms2;
  mechanisms2.SetType(CKA_ALLOWED_MECHANISMS);
  Read(f, h, privKey, mechanisms2);
  ASSERT_EQ(mechanisms2.GetValue().GetSize(), 2u);
  // (SoftHSM2 keeps them as a set, in its own order.)
  std::set<MechanismType::Type> got = {mechanisms2.GetValue().GetAt(0), mechanisms2.GetValue().GetAt(1)};
  EXPECT_EQ(got, (std::set<MechanismType::Type>{MechanismType::Sha256RsaPkcs, MechanismType::RsaPkcs}));

  // A sensitive component has no value to read: the attribute stays unset.
  ByteArrayAttribute exponent;
  exponent.SetType(CKA_PRIVATE_EXPONENT);
  Read(f, h, privKey, exponent);
  EXPECT_FALSE(exponent.IsSet());
  // The unwrap template of the key is empty: nothing to decode, no error.
  AttributeVectorAttribute unwrap;
  unwrap.SetType(CKA_UNWRAP_TEMPLATE);
  Read(f, h, privKey, unwrap);
  EXPECT_FALSE(unwrap.IsSet());
}

TEST(Attribute, EncodeAndDecodeRules) {
  // Encode and GetValue need a value.
  BoolAttribute unset;
  unset.SetType(CKA_TOKEN);
  PKCS11Exception e = Thrown([&] { unset.Encode(); });
  EXPECT_EQ(e.code, 3);
  EXPECT_STREQ(e.function.c_str(), "BoolAttribute::Encode");
  e = Thrown([&] { unset.GetValue(); });
  EXPECT_EQ(e.code, 3);
  EXPECT_STREQ(e.function.c_str(), "Attribute::GetValue");
  EnumVectorAttribute<MechanismType::Type> noMechanisms;
  EXPECT_STREQ(Thrown([&] { noMechanisms.Encode(); }).function.c_str(), "EnumVectorAttribute::Encode");

  // One byte each way for a boolean.
  unsigned char one = 1;
  CK_ATTRIBUTE a = {CKA_TOKEN, &one, 1};
  unset.Decode(&a);
  EXPECT_EQ(unset.GetValue(), 1);
  CK_ATTRIBUTE encoded = unset.Encode();
  EXPECT_EQ(encoded.ulValueLen, 1u);
  EXPECT_EQ(*static_cast<unsigned char*>(encoded.pValue), 0x01);
  std::free(encoded.pValue);

  // Another type is refused even without a value.
  CK_ATTRIBUTE other = {CKA_PRIVATE, nullptr, 0};
  e = Thrown([&] { unset.Decode(&other); });
  EXPECT_EQ(e.code, 4);
  EXPECT_STREQ(e.function.c_str(), "BoolAttribute::Decode");

  // An unavailable value leaves the attribute as it was, set or not.
  CK_ATTRIBUTE unavailable = {CKA_TOKEN, nullptr, CK_UNAVAILABLE_INFORMATION};
  unset.Decode(&unavailable);
  EXPECT_EQ(unset.GetValue(), 1);
  ByteArrayAttribute bytes;
  bytes.SetType(CKA_VALUE);
  CK_ATTRIBUTE unavailableValue = {CKA_VALUE, nullptr, CK_UNAVAILABLE_INFORMATION};
  bytes.Decode(&unavailableValue);
  EXPECT_FALSE(bytes.IsSet());

  // 20 bytes hold two mechanisms; the rest is ignored.
  CK_ULONG raw[3] = {CKM_SHA256, CKM_RSA_PKCS, 0};
  EnumVectorAttribute<MechanismType::Type> mechanisms;
  mechanisms.SetType(CKA_ALLOWED_MECHANISMS);
  CK_ATTRIBUTE list = {CKA_ALLOWED_MECHANISMS, raw, 20};
  mechanisms.Decode(&list);
  ASSERT_EQ(mechanisms.GetValue().GetSize(), 2u);
  EXPECT_EQ(mechanisms.GetValue().GetAt(1), MechanismType::RsaPkcs);

  // A value shorter than the type's width is refused rather than read past its end.
  ULongAttribute number;
  number.SetType(CKA_MODULUS_BITS);
  CK_ATTRIBUTE shortValue = {CKA_MODULUS_BITS, &one, 1};
  EXPECT_EQ(Thrown([&] { number.Decode(&shortValue); }).code, 4);

  // An empty byte array cannot be encoded.
  ByteArrayAttribute empty(CKA_ID, PKCS11Array<unsigned char>());
  e = Thrown([&] { empty.Encode(); });
  EXPECT_EQ(e.code, 9);
  EXPECT_STREQ(e.function.c_str(), "");

  // Wrap templates are not supported, set or not.
  AttributeVectorAttribute wrap;
  wrap.SetType(CKA_WRAP_TEMPLATE);
  e = Thrown([&] { wrap.Encode(); });
  EXPECT_EQ(e.code, 5);
  EXPECT_STREQ(e.function.c_str(), "AttributeVectorAttribute::Encode");
  CK_ATTRIBUTE templ = {CKA_WRAP_TEMPLATE, raw, 16};
  EXPECT_STREQ(Thrown([&] { wrap.Decode(&templ); }).function.c_str(), "AttributeVectorAttribute::Decode");

  // Assignment carries the set flag: an unset source makes the target unset.
  WStringAttribute label(CKA_LABEL, L"x");
  WStringAttribute blank;
  blank.SetType(CKA_LABEL);
  label = blank;
  EXPECT_FALSE(label.IsSet());

  // A text that is not UTF-8 decodes to an empty text, not a part of it.
  CK_ATTRIBUTE bad = {CKA_LABEL, (void*)"ab\xC3\x28", 4};
  label.Decode(&bad);
  EXPECT_TRUE(label.IsSet());
  EXPECT_EQ(std::wstring(label.GetValue().c_str()), L"");
}

}  // namespace attribute_test
