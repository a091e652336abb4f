/*
 * Exercises the Cryptoki object classes from both ends: the attributes they hold and list in
 * memory, and the objects a slot builds from what a token reports. The in-memory tests fill
 * members, gather pointers to the set ones with GetAttributes, and pass that list to
 * Slot::CreateAttributeTemplate. The ObjectLoaderTest cases first put objects on a test card,
 * through card.Import, Tool, CreateRaw or the slot itself, and then read them with FindObjects or
 * LoadObject. Failures are caught by Thrown and told apart by the exception's code and by the name
 * of the function that raised it.
 */
#include "jvo/pkcs11/Object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "Pkcs11TestSupport.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace object_test {

using namespace JVOPKCS11Lib;
using namespace pkcs11test;

namespace {

// GetAttributes appends pointers to the members that are set, so comparing this result checks both
// which members are set and the order in which the classes list them.
std::vector<CK_ATTRIBUTE_TYPE> Types(const Object& object) {
  PKCS11Vector<AttributeBase const*> attributes;
  object.GetAttributes(attributes);
  std::vector<CK_ATTRIBUTE_TYPE> types;
  for (unsigned long i = 0; i < attributes.GetSize(); ++i) types.push_back(attributes.GetAt(i)->GetType());
  return types;
}

// The factories return a base pointer, so one loop can check unrelated constructors. A new preset
// in a constructor has to be added to its row here, in listing order.
TEST(ObjectTest, FreshObjectsHoldOnlyTheirPresets) {
  struct Case {
    const char* name;
    std::function<Object*()> make;
    std::vector<CK_ATTRIBUTE_TYPE> preset;
    long objectClass;  // -1: no class
  };
  const Case cases[] = {
      {"Object", [] { return new Object; }, {}, -1},
      {"StorageObject", [] { return new StorageObject; }, {}, -1},
      {"DataObject", [] { return new DataObject; }, {CKA_CLASS}, CKO_DATA},
      {"Certificate", [] { return new Certificate; }, {CKA_CLASS}, CKO_CERTIFICATE},
      {"X509Certificate", [] { return new X509Certificate; }, {CKA_CLASS, CKA_CERTIFICATE_TYPE}, CKO_CERTIFICATE},
      {"KeyObject", [] { return new KeyObject; }, {}, -1},
      {"PublicKey", [] { return new PublicKey; }, {CKA_CLASS}, CKO_PUBLIC_KEY},
      {"RSAPublicKey", [] { return new RSAPublicKey; }, {CKA_CLASS, CKA_KEY_TYPE}, CKO_PUBLIC_KEY},
      {"PrivateKey", [] { return new PrivateKey; }, {CKA_CLASS}, CKO_PRIVATE_KEY},
      {"RSAPrivateKey", [] { return new RSAPrivateKey; }, {CKA_CLASS, CKA_KEY_TYPE}, CKO_PRIVATE_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object is destroyed through Object*, which relies on Object having a virtual destructor.
    std::unique_ptr<Object> object(c.make());
    EXPECT_EQ(object->handle, 0u);
    EXPECT_EQ(Types(*object), c.preset);
    // Rows with -1 list no CKA_CLASS preset, so there is no class value to compare.
    if (c.objectClass >= 0) {
      EXPECT_EQ(object->objectClass.GetValue(), c.objectClass);
    }
  }
  X509Certificate certificate;
  EXPECT_EQ(certificate.certificateType.GetValue(), CertificateType::X509);
  RSAPrivateKey key;
  EXPECT_EQ(key.keyType.GetValue(), KeyType::Rsa);
  // The handle constructor sets the handle and nothing else: the class stays unset until something
  // loads or assigns it.
  Object withHandle(7);
  EXPECT_EQ(withHandle.handle, 7u);
  EXPECT_FALSE(withHandle.objectClass.IsSet());
}

TEST(ObjectTest, TemplatesListSetMembersBaseClassFirst) {
  RSAPublicKey key;
  // The members are set in a different order from the one expected below: token comes third here
  // but is listed before the key type, and modulusBits comes first but is listed after verify. The
  // order follows the class hierarchy, not the calls.
  key.modulusBits.SetValue(2048);
  key.publicExponent.SetValue(Array("\x01\x00\x01"));
  key.token.SetValue(1);
  key.verify.SetValue(1);
  EXPECT_EQ(Types(key), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_KEY_TYPE, CKA_VERIFY,
                                                        CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT}));

  X509Certificate certificate;
  certificate.value.SetValue(Array("\x30\x03\x02\x01\x05"));
  certificate.subject.SetValue(Array("\x30\x00"));
  certificate.id.SetValue(Array("\x01\xab"));
  certificate.label.SetValue(StlStringW(L"Podpis \u017elu\u0165ou\u010dk\u00fd"));
  certificate.token.SetValue(1);
  // The vector holds pointers to members of key and certificate, so both objects must outlive it
  // and the template building below.
  PKCS11Vector<AttributeBase const*> attributes;
  attributes.Add(&key.verify);  // not cleared: the certificate's attributes follow
  certificate.GetAttributes(attributes);
  // One entry is from the key. Seven are from the certificate: its two presets, class and
  // certificate type, and the five members set above.
  ASSERT_EQ(attributes.GetSize(), 8u);
  EXPECT_EQ(attributes.GetAt(0), &key.verify);

  // The Cryptoki template a creation would send, entry by entry.
  CK_ATTRIBUTE* t = Slot::CreateAttributeTemplate(attributes);
  // Fatal, because the checks below index into the returned array.
  ASSERT_NE(t, nullptr);
  const CK_ATTRIBUTE_TYPE expected[] = {CKA_VERIFY, CKA_CLASS,   CKA_TOKEN, CKA_LABEL,
                                        CKA_CERTIFICATE_TYPE, CKA_SUBJECT, CKA_ID, CKA_VALUE};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i].type, expected[i]) << i;
  // The class travels as a CK_ULONG whatever the C++ enum's own size, as Cryptoki expects for
  // CKA_CLASS.
  EXPECT_EQ(t[1].ulValueLen, sizeof(CK_ULONG));
  EXPECT_EQ(*static_cast<CK_ULONG*>(t[1].pValue), CKO_CERTIFICATE);
  // The wide label is sent as UTF-8: U+017E becomes c5 be, U+0165 c5 a5, U+010D c4 8d and U+00FD
  // c3 bd. The string is built from ulValueLen, so the check also fails if a terminating zero were
  // counted in the length.
  EXPECT_EQ(std::string(static_cast<char*>(t[3].pValue), t[3].ulValueLen),
            "Podpis \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd");
  EXPECT_EQ(std::string(static_cast<char*>(t[7].pValue), t[7].ulValueLen), "\x30\x03\x02\x01\x05");
  // The template is a plain C array that does not know its length, so the caller gives the entry
  // count back when releasing it.
  Slot::FreeAttributeTemplate(t, 8);
}

TEST(ObjectTest, TemplateBuildingFailsWithoutLeaks) {
  // An empty list is not an error: the result is a null template, and no exception is thrown.
  EXPECT_EQ(Slot::CreateAttributeTemplate(PKCS11Vector<AttributeBase const*>()), nullptr);
  // Freeing a null template must do nothing even when the count is not zero, so the count may not
  // be used before the pointer is checked.
  Slot::FreeAttributeTemplate(nullptr, 3);

  // The entries encoded before the failing one are released (the leak checker watches).
  X509Certificate certificate;
  // A type alone does not make an attribute set. GetAttributes would leave such a member out, so
  // it is added by hand to reach the failure in Encode.
  BoolAttribute unset;
  unset.SetType(CKA_SIGN);
  PKCS11Vector<AttributeBase const*> attributes;
  certificate.GetAttributes(attributes);
  // Added last on purpose: the certificate's class and type presets are encoded before it, which
  // leaves two entries to release when this one throws.
  attributes.Add(&unset);
  PKCS11Exception e = Thrown([&] { Slot::CreateAttributeTemplate(attributes); });
  EXPECT_EQ(e.code, 3);
  EXPECT_STREQ(e.function.c_str(), "BoolAttribute::Encode");

  // GetUpperBound is the last index, so the null pointer replaces the unset attribute and again
  // fails after two good entries.
  attributes.SetAt(nullptr, attributes.GetUpperBound());
  e = Thrown([&] { Slot::CreateAttributeTemplate(attributes); });
  EXPECT_EQ(e.code, 6);

  // A wrap template cannot be sent.
  PublicKey key;
  // Setting even an empty vector marks the member as set, so GetAttributes lists it and the
  // failure comes from encoding, not from the contents.
  key.wrapTemplate.SetValue(PKCS11Vector<AttributeBase const*>());
  // GetAttributes appends, so without this the certificate's entries and the null pointer would
  // still be in the list.
  attributes.RemoveAll();
  key.GetAttributes(attributes);
  e = Thrown([&] { Slot::CreateAttributeTemplate(attributes); });
  EXPECT_EQ(e.code, 5);
  EXPECT_STREQ(e.function.c_str(), "AttributeVectorAttribute::Encode");
}

TEST(ObjectTest, AssignmentCopiesHandleValuesAndSetFlags) {
  RSAPrivateKey source;
  source.handle = 42;
  source.id.SetValue(Array("\x0a\x0b"));
  source.sign.SetValue(1);
  RSAPrivateKey target;
  // Set in the target but not in the source, to show that assignment also carries over the unset
  // state instead of merging the two objects.
  target.label.SetValue(StlStringW(L"old"));
  target = source;
  EXPECT_EQ(target.handle, 42u);
  EXPECT_EQ(Bytes(target.id.GetValue()), "\x0a\x0b");
  EXPECT_EQ(target.sign.GetValue(), 1);
  EXPECT_FALSE(target.label.IsSet());
  // The attribute type survives the assignment although the value is gone. A label set later would
  // still be encoded as CKA_LABEL.
  EXPECT_EQ(target.label.GetType(), static_cast<CK_ATTRIBUTE_TYPE>(CKA_LABEL));
  EXPECT_EQ(Types(target), Types(source));
}

// --- Loading from the card -------------------------------------------------------------------

class ObjectLoaderTest : public UserCardTest {
 protected:
  // A session of our own beside the slot's, for objects the token library cannot create.
  CK_OBJECT_HANDLE CreateRaw(std::vector<CK_ATTRIBUTE> attributes) {
    // Talks to the module directly. Callers pass CKA_TOKEN as true: a session object would be
    // destroyed by the C_CloseSession below, and the returned handle would be useless. The
    // attributes hold bare pointers, so the caller's buffers must live until this returns.
    CK_FUNCTION_LIST* f = module->GetFunctionList();
    CK_SESSION_HANDLE session = 0;
    // Token objects can be created only in a read/write session, hence CKF_RW_SESSION.
    // CKF_SERIAL_SESSION is mandatory in Cryptoki.
    EXPECT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_OBJECT_HANDLE handle = 0;
    // Not fatal, since the ASSERT macros cannot be used in a function that returns a value. After
    // a failure the session is still closed and the caller gets handle 0.
    EXPECT_EQ(f->C_CreateObject(session, attributes.data(), attributes.size(), &handle), CKR_OK);
    f->C_CloseSession(session);
    return handle;
  }
};

TEST_F(ObjectLoaderTest, CertificateAndKeyFoundByClassWithAllTheirAttributes) {
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir.path(), jvo_testkit::TestPki::Options{true});
  const jvo_testkit::PkiCert& leaf = pki.EndEntity("leaf");
  card.Import("Test Card", kUserPin, "cert", leaf.certDer, "01ab", "leaf");
  card.Import("Test Card", kUserPin, "privkey", leaf.keyDer, "01ab", "leaf key");

  // The kinds are combined as bit flags. The checks below count on certificates coming before
  // private keys in the result.
  ObjectList found(slot->FindObjects(Slot::Certificates | Slot::PrivateKeys));
  ASSERT_EQ(found.size(), 2u);
  auto* certificate = dynamic_cast<X509Certificate*>(found[0]);
  ASSERT_NE(certificate, nullptr);
  EXPECT_NE(certificate->handle, 0u);
  EXPECT_EQ(certificate->objectClass.GetValue(), ObjectClass::Certificate);
  EXPECT_EQ(Bytes(certificate->value.GetValue()), jvo_testkit::ReadFile(leaf.certDer));
  EXPECT_EQ(Bytes(certificate->id.GetValue()), "\x01\xab");
  EXPECT_STREQ(certificate->label.GetValue().c_str(), L"leaf");
  EXPECT_EQ(certificate->token.GetValue(), 1);

  auto* key = dynamic_cast<RSAPrivateKey*>(found[1]);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Bytes(key->id.GetValue()), "\x01\xab");
  EXPECT_EQ(key->sign.GetValue(), 1);
  EXPECT_EQ(key->sensitive.GetValue(), 1);
  EXPECT_TRUE(key->alwaysAuthenticate.IsSet());
  // The expected modulus comes from the key file through openssl, independently of the token.
  // openssl prints "Modulus=", upper-case hex digits and a newline, so the hex text is raised to
  // upper case before comparing.
  jvo_testkit::CommandResult modulus =
      jvo_testkit::RunOk({"openssl", "rsa", "-in", leaf.keyPem, "-noout", "-modulus"});
  std::string hex = jvo_testkit::ToHex(Bytes(key->modulus.GetValue()));
  for (char& c : hex) c = static_cast<char>(toupper(c));
  EXPECT_EQ("Modulus=" + hex + "\n", modulus.out);
  // The length is given because the bytes contain a zero: built from the literal alone, the string
  // would end after the first byte.
  EXPECT_EQ(Bytes(key->publicExponent.GetValue()), std::string("\x01\x00\x01", 3));
  // Sensitive components stay unset.
  for (const ByteArrayAttribute* secret : {&key->privateExponent, &key->prime1, &key->prime2,
                                           &key->exponent1, &key->exponent2, &key->coefficient})
    EXPECT_FALSE(secret->IsSet());
  EXPECT_FALSE(key->unwrapTemplate.IsSet());

  // Loading again by handle gives an equal object.
  std::unique_ptr<Object> again(slot->LoadObject(certificate->handle));
  auto* reloaded = dynamic_cast<X509Certificate*>(again.get());
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->value.GetValue(), certificate->value.GetValue());
}

// Each card call is a round trip: a certificate or key that a search by its class found is read
// in one call, not one per member (nor two per class).
TEST_F(ObjectLoaderTest, CertificateAndPublicKeyReadInFewCalls) {
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki pki(dir.path(), jvo_testkit::TestPki::Options{true});
  const jvo_testkit::PkiCert& leaf = pki.EndEntity("leaf");
  // The public key is derived from the same private key as the certificate, in DER form for the
  // import, so the modulus can be checked against the PEM file later.
  jvo_testkit::RunOk({"openssl", "pkey", "-in", leaf.keyPem, "-pubout", "-outform", "DER", "-out", dir / "pub.der"});
  Tool({"--write-object", leaf.certDer, "--type", "cert", "--id", "07", "--label", "leaf"});
  Tool({"--write-object", dir / "pub.der", "--type", "pubkey", "--id", "07", "--label", "leaf key"});

  // Tracing starts after the imports and covers just the search, so the count below is the cost of
  // FindObjects alone.
  card.StartTrace();
  ObjectList found(slot->FindObjects(Slot::Certificates | Slot::PublicKeys));
  size_t reads = 0;
  // rfind with position 0 tests whether the line begins with the name, and the resulting bool adds
  // 0 or 1 to the count.
  for (const std::string& line : card.Trace()) reads += line.rfind("C_GetAttributeValue", 0) == 0;
  // Two objects are found, so the limit allows one read for each.
  EXPECT_LE(reads, 2u);  // one per member: 57; two per class: 19

  ASSERT_EQ(found.size(), 2u);
  auto* certificate = dynamic_cast<X509Certificate*>(found[0]);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(Bytes(certificate->value.GetValue()), jvo_testkit::ReadFile(leaf.certDer));
  EXPECT_EQ(Bytes(certificate->id.GetValue()), "\x07");
  EXPECT_STREQ(certificate->label.GetValue().c_str(), L"leaf");
  EXPECT_TRUE(certificate->subject.IsSet());
  EXPECT_EQ(certificate->certificateType.GetValue(), CertificateType::X509);
  auto* key = dynamic_cast<RSAPublicKey*>(found[1]);
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->label.GetValue().c_str(), L"leaf key");
  EXPECT_EQ(Bytes(key->id.GetValue()), "\x07");
  EXPECT_EQ(key->verify.GetValue(), 1);
  EXPECT_EQ(Bytes(key->publicExponent.GetValue()), std::string("\x01\x00\x01", 3));
  jvo_testkit::CommandResult modulus =
      jvo_testkit::RunOk({"openssl", "rsa", "-in", leaf.keyPem, "-noout", "-modulus"});
  std::string hex = jvo_testkit::ToHex(Bytes(key->modulus.GetValue()));
  for (char& c : hex) c = static_cast<char>(toupper(c));
  EXPECT_EQ("Modulus=" + hex + "\n", modulus.out);

  // A value larger than a first guess at its size is read whole all the same.
  const std::string longLabel(3000, 'L');
  Tool({"--write-object", dir / "pub.der", "--type", "pubkey", "--id", "08", "--label", longLabel});
  ObjectList again(slot->FindObjects(Slot::PublicKeys));
  ASSERT_EQ(again.size(), 2u);
  // The order of two keys of the same class is not assumed: the new one is whichever does not have
  // the handle of the key found earlier.
  const auto* labelled = dynamic_cast<RSAPublicKey*>(again[0]->handle == key->handle ? again[1] : again[0]);
  ASSERT_NE(labelled, nullptr);
  EXPECT_EQ(Bytes(labelled->id.GetValue()), "\x08");
  // The label is plain ASCII, so widening it char by char gives the expected text.
  EXPECT_EQ(std::wstring(labelled->label.GetValue().c_str()), std::wstring(longLabel.begin(), longLabel.end()));
  EXPECT_EQ(Bytes(labelled->modulus.GetValue()), Bytes(key->modulus.GetValue()));
}

TEST_F(ObjectLoaderTest, LoaderBuildsTheClassTheTokenReports) {
  jvo_testkit::TempDir dir;
  jvo_testkit::WriteFile(dir / "data.bin", "payload");
  Tool({"--write-object", dir / "data.bin", "--type", "data", "--label", "notes", "--application-id", "1.2.3"});
  Tool({"--keypairgen", "--key-type", "EC:prime256v1", "--label", "ec", "--id", "0e"});
  Tool({"--keygen", "--key-type", "AES:16", "--label", "secret"});

  CK_OBJECT_CLASS domainClass = CKO_DOMAIN_PARAMETERS;
  CK_KEY_TYPE dh = CKK_DH;
  CK_BBOOL yes = CK_TRUE;
  // These parameters are there just so the token accepts the object; the test does not read them
  // back.
  unsigned char prime[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x61};
  unsigned char base[] = {0x02};
  CK_OBJECT_HANDLE domain = CreateRaw({{CKA_CLASS, &domainClass, sizeof(domainClass)},
                                       {CKA_KEY_TYPE, &dh, sizeof(dh)},
                                       {CKA_TOKEN, &yes, sizeof(yes)},
                                       {CKA_PRIME, prime, sizeof(prime)},
                                       {CKA_BASE, base, sizeof(base)}});

  // A certificate of another type than X.509 (SoftHSM2's OpenPGP keys).
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE openPgp = CKC_VENDOR_DEFINED | 0x00504750;
  unsigned char name[] = {'p', 'g', 'p'};
  CK_OBJECT_HANDLE pgp = CreateRaw({{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                                    {CKA_CERTIFICATE_TYPE, &openPgp, sizeof(openPgp)},
                                    {CKA_TOKEN, &yes, sizeof(yes)},
                                    {CKA_SUBJECT, name, sizeof(name)},
                                    {CKA_VALUE, name, sizeof(name)}});
  std::unique_ptr<Object> plain(slot->LoadObject(pgp));
  // typeid requires exactly this class. A dynamic_cast would also accept a derived one and so miss
  // a loader that picked too specific a class.
  EXPECT_EQ(typeid(*plain), typeid(Certificate));
  EXPECT_EQ(static_cast<Certificate*>(plain.get())->certificateType.GetValue(), openPgp);
  // The same object is now reached through a search by class, which must read the certificate type
  // before settling on a C++ class, just as loading by handle does.
  ObjectList certificates(slot->FindObjects(Slot::Certificates));  // found by its class
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(typeid(*certificates[0]), typeid(Certificate));
  EXPECT_EQ(static_cast<Certificate*>(certificates[0])->certificateType.GetValue(), openPgp);

  ObjectList data(slot->FindObjects(Slot::DataObjects));
  ASSERT_EQ(data.size(), 1u);
  auto* dataObject = dynamic_cast<DataObject*>(data[0]);
  ASSERT_NE(dataObject, nullptr);
  EXPECT_EQ(Bytes(dataObject->value.GetValue()), "payload");
  // The object identifier is held as its DER content without tag and length: the first two arcs
  // share a byte, 1 * 40 + 2 = 42 = 0x2a, and the 3 follows.
  EXPECT_EQ(Bytes(dataObject->objectId.GetValue()), "\x2a\x03");  // 1.2.3 as pkcs11-tool writes it
  EXPECT_STREQ(dataObject->label.GetValue().c_str(), L"notes");

  // A key type other than RSA: the plain key classes, without RSA members.
  ObjectList keys(slot->FindObjects(Slot::PublicKeys | Slot::PrivateKeys));
  // These are the two halves of the EC pair. The AES key has the secret key class and the domain
  // parameters have their own, so neither matches these flags.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(typeid(*keys[0]), typeid(PublicKey));
  EXPECT_EQ(typeid(*keys[1]), typeid(PrivateKey));
  EXPECT_EQ(static_cast<PublicKey*>(keys[0])->keyType.GetValue(), KeyType::Ec);
  EXPECT_EQ(Bytes(static_cast<PublicKey*>(keys[0])->id.GetValue()), "\x0e");
  EXPECT_EQ(static_cast<PublicKey*>(keys[0])->keyGenMechanism.GetValue(), MechanismType::EcKeyPairGen);

  // Any other class keeps its class and handle only.
  std::unique_ptr<Object> other(slot->LoadObject(domain));
  EXPECT_EQ(typeid(*other), typeid(Object));
  EXPECT_EQ(other->handle, domain);
  EXPECT_EQ(other->objectClass.GetValue(), static_cast<ObjectClass::Class>(CKO_DOMAIN_PARAMETERS));

  // Secret keys cannot be loaded.
  std::vector<CK_OBJECT_HANDLE> secret;
  // The AES key is looked up as a bare handle, without building an object, because building it is
  // the step expected to fail.
  EnumAttribute<ObjectClass::Class> secretClass(CKA_CLASS, ObjectClass::SecretKey);
  PKCS11Vector<AttributeBase const*> search;
  search.Add(&secretClass);
  slot->FindObjectsCore(search, secret);
  ASSERT_EQ(secret.size(), 1u);
  // The delete matters only if the load wrongly succeeds: the object is then freed, and the test
  // fails on the missing exception, not on a leak.
  PKCS11Exception e = Thrown([&] { delete slot->LoadObject(secret[0]); });
  EXPECT_EQ(e.code, 5);
  EXPECT_STREQ(e.function.c_str(), "ObjectLoader::LoadSecretKey");
}

TEST_F(ObjectLoaderTest, KeyWithAWrapTemplateCannotBeLoaded) {
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, secretClass = CKO_SECRET_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  // 128 bytes make a 1024-bit modulus. It is a filler that is stored and compared, not used for
  // any RSA operation.
  std::vector<unsigned char> modulus(128, 0xc5);
  unsigned char exponent[] = {0x01, 0x00, 0x01};
  CK_ATTRIBUTE wrapped[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)}};
  std::vector<CK_ATTRIBUTE> key = {{CKA_CLASS, &publicClass, sizeof(publicClass)},
                                   {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                                   {CKA_TOKEN, &yes, sizeof(yes)},
                                   {CKA_MODULUS, modulus.data(), modulus.size()},
                                   {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
  // The same key is loaded without the template first, so the failure further down can be put down
  // to the template alone.
  std::unique_ptr<Object> plain(slot->LoadObject(CreateRaw(key)));
  auto* loaded = dynamic_cast<RSAPublicKey*>(plain.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->wrapTemplate.IsSet());  // an empty template is no value
  EXPECT_EQ(Bytes(loaded->modulus.GetValue()), std::string(128, '\xc5'));

  // The value of this attribute is itself an array of CK_ATTRIBUTE, and its length is given in
  // bytes, not in entries.
  key.push_back({CKA_WRAP_TEMPLATE, wrapped, sizeof(wrapped)});
  CK_OBJECT_HANDLE withTemplate = CreateRaw(key);
  PKCS11Exception e = Thrown([&] { delete slot->LoadObject(withTemplate); });
  EXPECT_EQ(e.code, 5);
  EXPECT_STREQ(e.function.c_str(), "AttributeVectorAttribute::Decode");
  // The first key is still on the token and loads well by itself, yet one object that cannot be
  // decoded makes the whole search throw rather than return the rest.
  e = Thrown([&] { ObjectList found(slot->FindObjects(Slot::PublicKeys)); });  // found by its class
  EXPECT_EQ(e.code, 5);
  EXPECT_STREQ(e.function.c_str(), "AttributeVectorAttribute::Decode");
}

TEST_F(ObjectLoaderTest, RemovedCardEndsTheLoad) {
  X509Certificate certificate;
  // Makes it a session object, so nothing is left on the card's token. Subject and value are empty
  // DER sequences, tag 30 and length 0.
  certificate.token.SetValue(0);
  certificate.subject.SetValue(Array("\x30\x00"));
  certificate.value.SetValue(Array("\x30\x00"));
  Object* created = nullptr;
  slot->CreateObject(&certificate, &created);
  // Takes ownership before the fatal check, so the object created by the slot is released on every
  // way out of the test.
  std::unique_ptr<Object> owner(created);
  ASSERT_NE(created, nullptr);

  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  // The card is removed only after the object exists, so its handle was valid and the failure
  // belongs to the read.
  card.SetBehaviour("Test Card", removed);
  PKCS11Exception e = Thrown([&] { delete slot->LoadObject(created->handle); });
  // 513 is the library's code for CKR_DEVICE_REMOVED, and the function name is that of the
  // Cryptoki call that reported it.
  EXPECT_EQ(e.code, 513);
  EXPECT_STREQ(e.function.c_str(), "C_GetAttributeValue");
}

}  // namespace

}  // namespace object_test
