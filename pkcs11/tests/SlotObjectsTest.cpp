// Object search, creation and destruction, key-pair generation, digests and signatures on the
// test card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "Pkcs11TestSupport.h"
#include "jvo/pkcs11/Object.h"
#include "jvo/pkcs11/Slot.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace slot_objects_test {

using namespace JVOPKCS11Lib;
using namespace pkcs11test;
using jvo_testkit::CommandResult;
using jvo_testkit::RunCommand;
using jvo_testkit::TempDir;

namespace {

class SlotObjectsTest : public UserCardTest {
 protected:
  // The trace lines of the calls whose names start with prefix.
  std::vector<std::string> TraceOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : card.Trace())
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }
  // A token certificate; the module does not look inside subject and value.
  static X509Certificate CertificateTemplate(const std::string& label, const std::string& id) {
    X509Certificate t;
    t.token.SetValue(1);
    t.label.SetValue(StlStringW(Wide(label).c_str()));
    t.subject.SetValue(Array(std::string("\x30\x00", 2)));
    t.value.SetValue(Array("certificate " + label));
    if (!id.empty()) t.id.SetValue(Array(id));
    return t;
  }
  CK_OBJECT_HANDLE AddCertificate(const std::string& label, const std::string& id) {
    X509Certificate t = CertificateTemplate(label, id);
    Object* created = nullptr;
    slot->CreateObject(&t, &created);
    std::unique_ptr<Object> owner(created);
    return created ? created->handle : 0;
  }
  // An RSA key pair on the token; the outputs are the caller's.
  void Generate(int bits, bool alwaysAuthenticate, std::unique_ptr<PublicKey>* pub,
                std::unique_ptr<PrivateKey>* priv) {
    RSAPublicKey publicTemplate;
    publicTemplate.token.SetValue(1);
    publicTemplate.verify.SetValue(1);
    publicTemplate.modulusBits.SetValue(bits);
    publicTemplate.publicExponent.SetValue(Array(std::string("\x01\x00\x01", 3)));
    publicTemplate.label.SetValue(StlStringW(L"generated"));
    RSAPrivateKey privateTemplate;
    privateTemplate.token.SetValue(1);
    privateTemplate.isPrivate.SetValue(1);
    privateTemplate.sensitive.SetValue(1);
    privateTemplate.sign.SetValue(1);
    privateTemplate.label.SetValue(StlStringW(L"generated"));
    if (alwaysAuthenticate) privateTemplate.alwaysAuthenticate.SetValue(1);
    PublicKey* publicKey = nullptr;
    PrivateKey* privateKey = nullptr;
    slot->GenerateKeyPair(MechanismType::RsaPkcsKeyPairGen, &publicTemplate, &privateTemplate, &publicKey,
                          &privateKey);
    pub->reset(publicKey);
    priv->reset(privateKey);
  }
  // Handles of the module's own search for one class, in its order.
  std::vector<CK_OBJECT_HANDLE> RawSearch(CK_OBJECT_CLASS objectClass) {
    CK_FUNCTION_LIST* f = module->GetFunctionList();
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_ATTRIBUTE t = {CKA_CLASS, &objectClass, sizeof(objectClass)};
    EXPECT_EQ(f->C_FindObjectsInit(session, &t, 1), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> handles(1000);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(session, handles.data(), handles.size(), &n), CKR_OK);
    f->C_FindObjectsFinal(session);
    f->C_CloseSession(session);
    handles.resize(n);
    return handles;
  }
};

// A PSS parameter block as Sign expects it from its callers.
struct PssParameter : MechanismParameter {
  mutable int asked = 0;
  void GetParameter(void** block, CK_ULONG* length) const override {
    ++asked;
    auto* p = static_cast<CK_RSA_PKCS_PSS_PARAMS*>(std::malloc(sizeof(CK_RSA_PKCS_PSS_PARAMS)));
    p->hashAlg = CKM_SHA256;
    p->mgf = CKG_MGF1_SHA256;
    p->sLen = 32;
    *block = p;
    *length = sizeof(*p);
  }
};

std::vector<CK_OBJECT_HANDLE> Handles(const ObjectList& list) {
  std::vector<CK_OBJECT_HANDLE> out;
  for (unsigned long i = 0; i < list.size(); ++i) out.push_back(list[i]->handle);
  return out;
}

// --- Search ----------------------------------------------------------------------------------

TEST_F(SlotObjectsTest, SearchFetchesTenHandlesAtATimeInTokenOrder) {
  for (int i = 0; i < 23; ++i) ASSERT_NE(AddCertificate("c" + std::to_string(i), std::string(1, char(i))), 0u);
  card.StartTrace();
  ObjectList found(slot->FindObjects(Slot::Certificates));
  ASSERT_EQ(found.size(), 23u);
  EXPECT_EQ(TraceOf("C_FindObjects"),
            (std::vector<std::string>{"C_FindObjectsInit count=1", "C_FindObjects max=10 found=10",
                                      "C_FindObjects max=10 found=10", "C_FindObjects max=10 found=3",
                                      "C_FindObjects max=10 found=0", "C_FindObjectsFinal"}));
  EXPECT_EQ(Handles(found), RawSearch(CKO_CERTIFICATE));
  for (unsigned long i = 0; i < found.size(); ++i) ASSERT_NE(dynamic_cast<X509Certificate*>(found[i]), nullptr);
}

TEST_F(SlotObjectsTest, MaskSearchesClassesInFixedOrderAndTemplatesNarrow) {
  AddCertificate("cert", "\x01");
  Tool({"--keypairgen", "--key-type", "rsa:1024", "--label", "pair", "--id", "02"});
  DataObject data;
  data.token.SetValue(1);
  data.value.SetValue(Array("x"));
  slot->CreateObject(&data);

  card.StartTrace();
  ObjectList keyAndCertificate(slot->FindObjects(Slot::PrivateKeys | Slot::Certificates));
  ASSERT_EQ(keyAndCertificate.size(), 2u);
  EXPECT_EQ(keyAndCertificate[0]->objectClass.GetValue(), ObjectClass::Certificate);
  EXPECT_EQ(keyAndCertificate[1]->objectClass.GetValue(), ObjectClass::PrivateKey);
  EXPECT_EQ(TraceOf("C_FindObjectsInit"),
            (std::vector<std::string>{"C_FindObjectsInit count=1", "C_FindObjectsInit count=1"}));

  // "All objects" wins over the other bits: one search with an empty template.
  card.ClearTrace();
  ObjectList all(slot->FindObjects(Slot::AllObjects | Slot::Certificates));
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(TraceOf("C_FindObjectsInit"), (std::vector<std::string>{"C_FindObjectsInit count=0"}));

  card.ClearTrace();
  ObjectList none(slot->FindObjects(Slot::ObjectType(0)));
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(TraceOf("C_FindObjects").empty());

  ByteArrayAttribute id(CKA_ID, Array("\x02"));
  PKCS11Vector<AttributeBase const*> byId;
  byId.Add(&id);
  ObjectList pair(slot->FindObjects(byId));
  ASSERT_EQ(pair.size(), 2u);
  EnumAttribute<ObjectClass::Class> privateClass(CKA_CLASS, ObjectClass::PrivateKey);
  byId.Add(&privateClass);
  ObjectList key(slot->FindObjects(byId));
  ASSERT_EQ(key.size(), 1u);
  auto* rsa = dynamic_cast<RSAPrivateKey*>(key[0]);
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->modulus.GetValue().GetSize(), 128u);
}

TEST_F(SlotObjectsTest, SecretKeyFailsTheSearchAndReleasesWhatWasLoaded) {
  for (int i = 0; i < 4; ++i) AddCertificate("c" + std::to_string(i), std::string(1, char(i)));
  Tool({"--keygen", "--key-type", "AES:16", "--label", "secret"});
  // The certificates load first; the leak checker sees that they are released.
  for (Slot::ObjectType mask : {Slot::Certificates | Slot::SecretKeys, Slot::AllObjects}) {
    PKCS11Exception e = Thrown([&] { ObjectList found(slot->FindObjects(mask)); });
    EXPECT_EQ(e.code, 5);
    EXPECT_STREQ(e.function.c_str(), "ObjectLoader::LoadSecretKey");
  }
  ObjectList certificates(slot->FindObjects(Slot::Certificates));
  EXPECT_EQ(certificates.size(), 4u);
}

TEST_F(SlotObjectsTest, FailedFetchStillEndsTheSearch) {
  AddCertificate("cert", "\x01");
  card.StartTrace();
  jvo_testkit::CardBehaviour failing;
  failing.findFails = true;
  card.SetBehaviour("Test Card", failing);
  PKCS11Exception e = Thrown([&] { ObjectList found(slot->FindObjects(Slot::Certificates)); });
  EXPECT_EQ(e.code, 511);  // CKR_DEVICE_ERROR
  EXPECT_STREQ(e.function.c_str(), "C_FindObjects");
  EXPECT_EQ(TraceOf("C_FindObjects"),
            (std::vector<std::string>{"C_FindObjectsInit count=1", "C_FindObjects max=10 rv=48",
                                      "C_FindObjectsFinal"}));
  // The session can search again (no CKR_OPERATION_ACTIVE).
  card.ClearBehaviour("Test Card");
  ObjectList found(slot->FindObjects(Slot::Certificates));
  EXPECT_EQ(found.size(), 1u);
}

// --- Creating and destroying -----------------------------------------------------------------

TEST_F(SlotObjectsTest, CreateReadsTheObjectBackAndDestroyRemovesIt) {
  TempDir dir;
  DataObject data;
  data.token.SetValue(1);
  data.label.SetValue(StlStringW(L"notes"));
  data.application.SetValue(StlStringW(L"jvo"));
  data.value.SetValue(Array("payload"));
  Object* created = reinterpret_cast<Object*>(1);
  slot->CreateObject(&data, &created);
  std::unique_ptr<Object> owner(created);
  auto* loaded = dynamic_cast<DataObject*>(created);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->handle, 0u);
  EXPECT_EQ(Bytes(loaded->value.GetValue()), "payload");
  EXPECT_STREQ(loaded->application.GetValue().c_str(), L"jvo");
  EXPECT_EQ(loaded->modifiable.GetValue(), 1);  // the module's default, read back
  Tool({"--read-object", "--type", "data", "--label", "notes", "--output-file", dir / "out"});
  EXPECT_EQ(jvo_testkit::ReadFile(dir / "out"), "payload");

  slot->DestroyObject(created);
  EXPECT_EQ(Tool({"--list-objects", "--type", "data"}).find("notes"), std::string::npos);
  PKCS11Exception e = Thrown([&] { slot->DestroyObject(created->handle); });
  EXPECT_EQ(e.code, 526);  // CKR_OBJECT_HANDLE_INVALID
  EXPECT_STREQ(e.function.c_str(), "C_DestroyObject");

  // The quiet removal passes over a null entry and one already gone, and removes the rest.
  data.label.SetValue(StlStringW(L"more"));
  Object* more = nullptr;
  slot->CreateObject(&data, &more);
  std::unique_ptr<Object> moreOwner(more);
  ASSERT_NE(more, nullptr);
  ASSERT_NE(Tool({"--list-objects", "--type", "data"}).find("more"), std::string::npos);
  slot->DestroyObjectsQuietly({nullptr, created, more});
  EXPECT_EQ(Tool({"--list-objects", "--type", "data"}).find("more"), std::string::npos);
}

TEST_F(SlotObjectsTest, CreatedCertificateCarriesTheIdTheModuleLinkedToItsKey) {
  TempDir dir;
  jvo_testkit::TestPki pki(dir.path(), jvo_testkit::TestPki::Options{true});
  const jvo_testkit::PkiCert& leaf = pki.EndEntity("leaf");
  card.Import("Test Card", kUserPin, "privkey", leaf.keyDer, "c0de", "key");
  X509Certificate t = CertificateTemplate("leaf", "");
  t.value.SetValue(Array(jvo_testkit::ReadFile(leaf.certDer)));
  Object* created = nullptr;
  slot->CreateObject(&t, &created);
  std::unique_ptr<Object> owner(created);
  auto* certificate = dynamic_cast<X509Certificate*>(created);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(Bytes(certificate->id.GetValue()), "\xc0\xde");
}

TEST_F(SlotObjectsTest, FullOrRemovedCardRefusesChanges) {
  CK_OBJECT_HANDLE existing = AddCertificate("existing", "\x01");
  jvo_testkit::CardBehaviour behaviour;
  behaviour.full = true;
  card.SetBehaviour("Test Card", behaviour);
  X509Certificate t = CertificateTemplate("more", "\x02");
  Object* created = reinterpret_cast<Object*>(1);
  PKCS11Exception e = Thrown([&] { slot->CreateObject(&t, &created); });
  EXPECT_EQ(e.code, 512);  // CKR_DEVICE_MEMORY
  EXPECT_STREQ(e.function.c_str(), "C_CreateObject");
  EXPECT_EQ(created, nullptr);
  std::unique_ptr<PublicKey> pub;
  std::unique_ptr<PrivateKey> priv;
  e = Thrown([&] { Generate(1024, false, &pub, &priv); });
  EXPECT_EQ(e.code, 512);
  EXPECT_STREQ(e.function.c_str(), "C_GenerateKeyPair");

  behaviour = jvo_testkit::CardBehaviour();
  behaviour.removed = true;
  card.SetBehaviour("Test Card", behaviour);
  e = Thrown([&] { slot->DestroyObject(existing); });
  EXPECT_EQ(e.code, 513);  // CKR_DEVICE_REMOVED
  EXPECT_STREQ(e.function.c_str(), "C_DestroyObject");
}

// --- Keys and signatures ---------------------------------------------------------------------

TEST_F(SlotObjectsTest, GeneratedKeySignsAndOpensslVerifiesWithTheTokensPublicKey) {
  std::unique_ptr<PublicKey> pub;
  std::unique_ptr<PrivateKey> priv;
  Generate(2048, false, &pub, &priv);
  auto* rsaPublic = dynamic_cast<RSAPublicKey*>(pub.get());
  auto* rsaPrivate = dynamic_cast<RSAPrivateKey*>(priv.get());
  ASSERT_NE(rsaPublic, nullptr);
  ASSERT_NE(rsaPrivate, nullptr);
  EXPECT_EQ(rsaPublic->modulusBits.GetValue(), 2048u);
  EXPECT_EQ(rsaPrivate->modulus.GetValue(), rsaPublic->modulus.GetValue());
  EXPECT_EQ(rsaPrivate->local.GetValue(), 1);
  EXPECT_FALSE(rsaPrivate->privateExponent.IsSet());

  // The module chose one CKA_ID for both halves: the SHA-1 of the modulus.
  TempDir dir;
  jvo_testkit::WriteFile(dir / "modulus", Bytes(rsaPublic->modulus.GetValue()));
  CommandResult sha1 = jvo_testkit::RunOk({"openssl", "dgst", "-sha1", "-binary", dir / "modulus"});
  EXPECT_EQ(Bytes(rsaPublic->id.GetValue()), sha1.out);
  EXPECT_EQ(Bytes(rsaPrivate->id.GetValue()), sha1.out);

  const std::string document = "A document to sign.\n";
  PKCS11Array<unsigned char> signature =
      slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), Array(document), nullptr);
  ASSERT_EQ(signature.GetSize(), 256u);
  jvo_testkit::WriteFile(dir / "document", document);
  jvo_testkit::WriteFile(dir / "signature", Bytes(signature));
  const std::string hexId = jvo_testkit::ToHex(Bytes(rsaPublic->id.GetValue()));
  Tool({"--read-object", "--type", "pubkey", "--id", hexId, "--output-file", dir / "public.der"});
  CommandResult verify = RunCommand({"openssl", "dgst", "-sha256", "-verify", dir / "public.der", "-keyform",
                                     "DER", "-signature", dir / "signature", dir / "document"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_EQ(verify.out, "Verified OK\n");

  // A parameter given to a mechanism without one is not used.
  PssParameter unused;
  EXPECT_EQ(slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), Array(document), &unused), signature);
  EXPECT_EQ(unused.asked, 0);

  // RSA-PSS takes its parameter block from the caller.
  PssParameter pss;
  jvo_testkit::WriteFile(dir / "pss", Bytes(slot->Sign(MechanismType::Sha256RsaPkcsPss, priv.get(),
                                                       Array(document), &pss)));
  EXPECT_EQ(pss.asked, 1);
  verify = RunCommand({"openssl", "dgst", "-sha256", "-verify", dir / "public.der", "-keyform", "DER",
                       "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32", "-signature",
                       dir / "pss", dir / "document"});
  EXPECT_EQ(verify.out, "Verified OK\n") << verify.err;
}

TEST_F(SlotObjectsTest, ArgumentsAndMechanismsAreCheckedBeforeTheCard) {
  RSAPublicKey pub;
  RSAPrivateKey priv;
  priv.alwaysAuthenticate.SetValue(0);
  const PKCS11Array<unsigned char> data = Array("data"), empty;
  struct Case {
    const char* name;
    std::function<void()> call;
    int code;
    const char* function;
  };
  const Case cases[] = {
      {"key pair, other mechanism", [&] { slot->GenerateKeyPair(MechanismType::RsaPkcs, &pub, &priv); }, 2,
       "Slot::GenerateKeyPair"},
      {"key pair, no public template",
       [&] { slot->GenerateKeyPair(MechanismType::RsaPkcsKeyPairGen, nullptr, &priv); }, 6, "Slot::GenerateKeyPair"},
      {"key pair, no private template",
       [&] { slot->GenerateKeyPair(MechanismType::RsaPkcsKeyPairGen, &pub, nullptr); }, 6, "Slot::GenerateKeyPair"},
      {"digest, SHA-224", [&] { slot->Digest(MechanismType::Sha224, data); }, 2, "Slot::Digest"},
      {"digest, no data", [&] { slot->Digest(MechanismType::Sha256, empty); }, 6, "Slot::Digest"},
      {"sign, no data", [&] { slot->Sign(MechanismType::Sha256RsaPkcs, &priv, empty, nullptr); }, 6, "Slot::Sign"},
      {"sign, no key", [&] { slot->Sign(MechanismType::Sha256RsaPkcs, nullptr, data, nullptr); }, 6, "Slot::Sign"},
      {"sign, PSS without parameter", [&] { slot->Sign(MechanismType::Sha256RsaPkcsPss, &priv, data, nullptr); },
       6, "Slot::Sign"},
      {"sign, digest mechanism", [&] { slot->Sign(MechanismType::Sha256, &priv, data, nullptr); }, 2, "Slot::Sign"},
      {"create, no template", [&] { slot->CreateObject(nullptr); }, 6, "Slot::CreateObject"},
      {"destroy, no object", [&] { slot->DestroyObject(static_cast<const Object*>(nullptr)); }, 6,
       "Slot::DestroyObject"},
  };
  card.StartTrace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PKCS11Exception e = Thrown(c.call);
    EXPECT_EQ(e.code, c.code);
    EXPECT_STREQ(e.function.c_str(), c.function);
  }
  EXPECT_TRUE(card.Trace().empty());

  // A key that does not tell whether it needs the PIN for each use cannot sign; no signing
  // operation is started for it.
  RSAPrivateKey unknown;
  PKCS11Exception e = Thrown([&] { slot->Sign(MechanismType::Sha256RsaPkcs, &unknown, data, nullptr); });
  EXPECT_EQ(e.code, 3);
  EXPECT_STREQ(e.function.c_str(), "Attribute::GetValue");
  EXPECT_TRUE(TraceOf("C_Sign").empty());
}

TEST_F(SlotObjectsTest, AlwaysAuthenticateKeyAsksForThePinAfterSignInit) {
  std::unique_ptr<PublicKey> pub;
  std::unique_ptr<PrivateKey> priv;
  Generate(1024, true, &pub, &priv);
  ASSERT_EQ(priv->alwaysAuthenticate.GetValue(), 1);
  card.StartTrace();
  Dialog::calls.clear();
  const PKCS11Array<unsigned char> data = Array("data");
  PKCS11Array<unsigned char> first = slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), data, nullptr);
  EXPECT_EQ(first.GetSize(), 128u);
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"1/1"}));
  std::vector<std::string> calls;
  for (const std::string& line : card.Trace())
    if (line.rfind("C_Sign", 0) == 0 || line.rfind("C_Login", 0) == 0) calls.push_back(line);
  EXPECT_EQ(calls, (std::vector<std::string>{"C_SignInit", "C_Login user=2 pin", "C_Sign in=4 out=length",
                                             "C_Sign in=4 out=buffer"}));

  // Declined, or refused by the card: the operation ends without the data ever reaching C_Sign,
  // so no signature the holder declined is computed.
  for (const char* pin : {"", "9999"}) {
    SCOPED_TRACE(pin);
    card.ClearTrace();
    Dialog::cancel = *pin == '\0';
    Dialog::pin = *pin ? pin : kUserPin;
    PKCS11Exception e = Thrown([&] { slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), data, nullptr); });
    if (*pin) {
      EXPECT_EQ(e.code, PKCS11Exception::ConvertCryptokiErrorCode(CKR_PIN_INCORRECT));
    } else {
      EXPECT_EQ(e.code, 572);
      EXPECT_STREQ(e.function.c_str(), "Slot::Login");
    }
    const std::vector<std::string> signing = TraceOf("C_Sign");
    EXPECT_EQ(std::count(signing.begin(), signing.end(), "C_SignInit"), 1);
    for (const std::string& line : signing) EXPECT_EQ(line.find("in=4"), std::string::npos) << line;
    // The declined signature left nothing pending: the next one goes through.
    Dialog::cancel = false;
    Dialog::pin = kUserPin;
    EXPECT_EQ(slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), data, nullptr), first);
  }
}

// What a card key needs of its private key, each in one card round trip: the first object a
// template finds (one handle asked for, none: CK_INVALID_HANDLE), and the attributes it has in
// one C_GetAttributeValue (a secret or foreign one left out); the signature of a known length in
// one C_Sign, and, when the length was short, the module's length and a second.
TEST_F(SlotObjectsTest, KeySearchAttributesAndSignatureInAFewRoundTrips) {
  std::unique_ptr<PublicKey> pub;
  std::unique_ptr<PrivateKey> priv;
  Generate(1024, false, &pub, &priv);
  card.StartTrace();
  EnumAttribute<ObjectClass::Class> privateClass(CKA_CLASS, ObjectClass::PrivateKey);
  PKCS11Vector<AttributeBase const*> search;
  search.Add(&privateClass);
  EXPECT_EQ(slot->FindFirstObject(search), priv->handle);
  EXPECT_EQ(TraceOf("C_FindObjects"),
            (std::vector<std::string>{"C_FindObjectsInit count=1", "C_FindObjects max=1 found=1", "C_FindObjectsFinal"}));
  ByteArrayAttribute noSuchId(CKA_ID, Array("nothing"));
  search.Add(&noSuchId);
  EXPECT_EQ(slot->FindFirstObject(search), static_cast<CK_OBJECT_HANDLE>(CK_INVALID_HANDLE));

  card.ClearTrace();
  const auto values = slot->ReadAttributes(
      priv->handle, {CKA_KEY_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_EC_PARAMS});
  EXPECT_EQ(TraceOf("C_GetAttributeValue").size(), 1u);
  const auto* rsa = dynamic_cast<const RSAPublicKey*>(pub.get());
  ASSERT_NE(rsa, nullptr);
  ASSERT_EQ(values.count(CKA_MODULUS), 1u);
  EXPECT_EQ(std::string(values.at(CKA_MODULUS).begin(), values.at(CKA_MODULUS).end()), Bytes(rsa->modulus.GetValue()));
  EXPECT_EQ(values.at(CKA_PUBLIC_EXPONENT), (std::vector<unsigned char>{1, 0, 1}));
  EXPECT_EQ(values.at(CKA_KEY_TYPE).size(), sizeof(CK_KEY_TYPE));
  EXPECT_EQ(values.count(CKA_PRIVATE_EXPONENT), 0u);  // sensitive
  EXPECT_EQ(values.count(CKA_EC_PARAMS), 0u);         // no attribute of an RSA key

  const PKCS11Array<unsigned char> data = Array("data");
  const PKCS11Array<unsigned char> queried = slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), data, nullptr);
  for (CK_ULONG length : {128ul, 16ul}) {
    SCOPED_TRACE(length);
    card.ClearTrace();
    EXPECT_EQ(slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), data, nullptr, nullptr, length), queried);
    EXPECT_EQ(TraceOf("C_Sign"), length == 128 ? (std::vector<std::string>{"C_SignInit", "C_Sign in=4 out=buffer"})
                                               : (std::vector<std::string>{"C_SignInit", "C_Sign in=4 out=buffer",
                                                                           "C_Sign in=4 out=buffer"}));
  }
}

// The slot's session went with an answer of the card (the slot drops it), while another session
// of the process keeps the token's login: a logout still reaches the token, on a fresh session of
// the slot, and the login is gone for every session.
TEST_F(SlotObjectsTest, ALogoutReachesTheTokenAfterTheSlotsSessionWent) {
  CK_FUNCTION_LIST* f = module->GetFunctionList();
  CK_SESSION_HANDLE other = 0;
  ASSERT_EQ(f->C_OpenSession(slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
  const auto otherState = [&] {
    CK_SESSION_INFO info;
    EXPECT_EQ(f->C_GetSessionInfo(other, &info), CKR_OK);
    return info.state;
  };
  EXPECT_EQ(otherState(), static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
  jvo_testkit::CardBehaviour failing;
  failing.fails["C_FindObjectsInit"] = CKR_TOKEN_NOT_PRESENT;
  card.SetBehaviour("Test Card", failing);
  Thrown([&] { ObjectList found{slot->FindObjects(Slot::Certificates)}; });
  card.ClearBehaviour("Test Card");
  slot->Logout();
  EXPECT_EQ(otherState(), static_cast<CK_STATE>(CKS_RO_PUBLIC_SESSION));
  EXPECT_EQ(f->C_CloseSession(other), CKR_OK);
}

// A signature the card failed (an error of C_Sign the module keeps its operation over) leaves
// the slot usable: its next search and signature go through.
TEST_F(SlotObjectsTest, AFailedSignatureLeavesTheSlotUsable) {
  std::unique_ptr<PublicKey> pub;
  std::unique_ptr<PrivateKey> priv;
  Generate(1024, false, &pub, &priv);
  const PKCS11Array<unsigned char> data = Array("data");
  jvo_testkit::CardBehaviour failing;
  failing.fails["C_Sign"] = CKR_DEVICE_ERROR;
  card.SetBehaviour("Test Card", failing);
  EXPECT_EQ(Thrown([&] { slot->Sign(MechanismType::Sha256RsaPkcs, priv.get(), data, nullptr); }).code,
            PKCS11Exception::ConvertCryptokiErrorCode(CKR_DEVICE_ERROR));
  card.ClearBehaviour("Test Card");
  // The session went with the operation, and the login with its last session: the key is found
  // again (its handle may be another) after a login.
  slot->Login(UserType::User, {CKR_USER_ALREADY_LOGGED_IN});
  ObjectList keys{slot->FindObjects(Slot::PrivateKeys)};
  ASSERT_EQ(keys.size(), 1u);
  const auto* key = dynamic_cast<const PrivateKey*>(keys[0]);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(slot->Sign(MechanismType::Sha256RsaPkcs, key, data, nullptr).GetSize(), 128u);
}

// A PIN kept for the renewal of a login the card lost is not tried again once the token's PIN may
// have changed: after a PIN change made through this process, and once the card refused it (the
// PIN changed by another program). The card loses the login before the signature: the signature
// answers the card's refusal, no login is made with the PIN of before, and the PIN's retry
// counter is untouched.
TEST_F(SlotObjectsTest, AKeptPinIsNotTriedAgainOnceThePinMayHaveChanged) {
  std::unique_ptr<PublicKey> pub;
  std::unique_ptr<PrivateKey> priv;
  Generate(1024, false, &pub, &priv);
  card.StartTrace();
  const PKCS11Array<unsigned char> data = Array("data");
  // The key as this login finds it (SoftHSM2's handles of private objects go at a logout).
  std::unique_ptr<ObjectList> keys;
  const auto login = [&](const char* pin) {
    slot->Logout();
    Dialog::pin = pin;
    slot->Login(UserType::User, {}, nullptr, true);
    keys.reset(new ObjectList(slot->FindObjects(Slot::PrivateKeys)));
    ASSERT_EQ(keys->size(), 1u);
  };
  const auto sign = [&] {
    return Thrown([&] {
      slot->Sign(MechanismType::Sha256RsaPkcs, dynamic_cast<const PrivateKey*>((*keys)[0]), data, nullptr);
    }).code;
  };
  const auto logins = [&] { return TraceOf("C_Login").size(); };
  const long notLoggedIn = PKCS11Exception::ConvertCryptokiErrorCode(CKR_USER_NOT_LOGGED_IN);
  const long wrongPin = PKCS11Exception::ConvertCryptokiErrorCode(CKR_PIN_INCORRECT);

  // A PIN change of this process between the login and the signature.
  login(kUserPin);
  Dialog::pin = kUserPin;
  Dialog::newPin = "5678";
  slot->ChangePIN(UserType::User);
  jvo_testkit::CardBehaviour losing;
  losing.loginLostAt = "C_Sign";
  card.SetBehaviour("Test Card", losing);
  card.ClearTrace();
  EXPECT_EQ(sign(), notLoggedIn);
  EXPECT_EQ(logins(), 0u);
  EXPECT_FALSE(card.UserPinCountLow("Test Card"));
  card.ClearBehaviour("Test Card");

  // Another program changes the PIN after the login (the card's PIN is one for both): the kept
  // PIN is tried once and refused, and not again.
  card.ShareUserPin(true);
  login("5678");
  std::vector<std::string> change = jvo_testkit::TestCard::Login("Test Card");
  change.insert(change.end(), {"--change-pin", "--new-pin", "2468"});
  ASSERT_EQ(card.Tool(change, jvo_testkit::TestCard::StandInModule(), "5678").exitCode, 0);
  card.ClearTrace();
  EXPECT_EQ(sign(), wrongPin);
  EXPECT_EQ(logins(), 1u);
  // Signed again: refused (the key's handle went with that logout), without a login.
  EXPECT_NE(sign(), -1);
  EXPECT_EQ(logins(), 1u);
  card.ShareUserPin(false);
}

TEST_F(SlotObjectsTest, DigestsMatchOpenssl) {
  TempDir dir;
  const std::string data = "The quick brown fox jumps over the lazy dog";
  jvo_testkit::WriteFile(dir / "data", data);
  const struct {
    MechanismType::Type mechanism;
    const char* name;
    unsigned long size;
  } cases[] = {{MechanismType::Md5, "-md5", 16},
               {MechanismType::Sha1, "-sha1", 20},
               {MechanismType::Sha256, "-sha256", 32},
               {MechanismType::Sha384, "-sha384", 48},
               {MechanismType::Sha512, "-sha512", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PKCS11Array<unsigned char> digest = slot->Digest(c.mechanism, Array(data));
    EXPECT_EQ(digest.GetSize(), c.size);
    EXPECT_EQ(Bytes(digest), jvo_testkit::RunOk({"openssl", "dgst", c.name, "-binary", dir / "data"}).out);
  }
}

TEST_F(SlotObjectsTest, MechanismsComeWithTheirInformation) {
  PKCS11Vector<MechanismInfo> mechanisms = slot->GetMechanisms();
  std::istringstream listed(Tool({"--list-mechanisms"}));
  unsigned long count = 0;
  for (std::string line; std::getline(listed, line);)
    if (line.compare(0, 2, "  ") == 0) ++count;
  EXPECT_EQ(mechanisms.GetSize(), count);
  bool sign = false, generate = false;
  for (unsigned long i = 0; i < mechanisms.GetSize(); ++i) {
    const MechanismInfo& m = mechanisms.GetAt(i);
    if (m.GetType() == CKM_SHA256_RSA_PKCS) sign = (m.GetFlags() & CKF_SIGN) != 0;
    if (m.GetType() == CKM_RSA_PKCS_KEY_PAIR_GEN)
      generate = (m.GetFlags() & CKF_GENERATE_KEY_PAIR) != 0 && m.GetMinKeySize() <= 1024 &&
                 m.GetMaxKeySize() >= 4096;
  }
  EXPECT_TRUE(sign);
  EXPECT_TRUE(generate);
}

}  // namespace

}  // namespace slot_objects_test
