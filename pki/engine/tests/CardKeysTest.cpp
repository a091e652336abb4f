// Key pairs, the object map and the certificate list on the card: SoftHSM2 behind the
// card-module stand-in, the PIN-dialog stand-in; the objects checked
// with pkcs11-tool and the signatures with openssl.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/SignerCms.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/engine/JVOPkiCertStore.h"
#include "jvo/pki/engine/JVOPkiKey.h"
#include "jvo/pki/engine/PKCS11Card.h"
#include "jvo/pki/engine/Pkcs11Store.h"
#include "jvo_testkit/TestPki.h"

using namespace JVOPkiLib::PkiCodes;

namespace card_keys_test {

using JVOPkiLib::JVOPkiCertStore;
using JVOPkiLib::JVOPkiKey;
using JVOPkiLib::PKCS11Card;
using JVOPkiLib::Pkcs11ErrorCode;
using JVOPkiLib::Pkcs11Store;
using jvo_testkit::PinAnswer;
using jvo_testkit::TestCard;
using namespace enginetest;

namespace {

// One object of pkcs11-tool --list-objects: its header line and its "name: value" lines.
using ToolObject = std::map<std::string, std::string>;

// Splits the listing into objects. A line that starts without a blank opens a new object, and the
// indented lines after it belong to that object: "  label:  bare" is stored as "label" with the
// value "bare". Indented lines before the first header are dropped.
std::vector<ToolObject> ParseObjects(const std::string& text) {
  std::vector<ToolObject> objects;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      objects.push_back({{"header", line}});
    } else if (!objects.empty()) {
      // Only the first colon separates, so a value may contain colons itself. Lines without one
      // are skipped.
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
      std::string value = line.substr(colon + 1);
      // For a value of blanks only, the search gives npos and erase empties the string.
      value.erase(0, value.find_first_not_of(" \t"));
      objects.back()[name] = value;
    }
  }
  return objects;
}

// Objects without a label are passed over by the count check, since at() would throw for them.
std::vector<ToolObject> WithLabel(const std::vector<ToolObject>& objects, const std::string& label) {
  std::vector<ToolObject> out;
  for (const ToolObject& o : objects)
    if (o.count("label") && o.at("label") == label) out.push_back(o);
  return out;
}

// Is word one of the comma-separated items of list?
bool Has(const std::string& list, const std::string& word) {
  // Compares whole items instead of searching the text, so that "wrap" is not found in a list that
  // holds only "unwrap". The blank after each comma is removed first.
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    item.erase(0, item.find_first_not_of(' '));
    if (item == word) return true;
  }
  return false;
}

// The labels of the certificate objects as the card module this process loaded returns them:
// slot after slot in its slot list, and within a slot in the order its search gives them (SoftHSM2
// gives the same objects in another order in another process).
std::vector<std::string> ModuleCertificateOrder() {
  std::vector<std::string> labels;
  // RTLD_NOLOAD returns a handle only if the library is already in this process. The order is
  // therefore read from the same instance that the tested code uses, and a missing module is
  // reported instead of being loaded afresh.
  void* module = dlopen(TestCard::StandInModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) {
    ADD_FAILURE() << "the card module is not loaded";
    return labels;
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR f = nullptr;
  CK_ULONG count = 0;
  // The first call passes no buffer and only asks for the number of slots; the second one below
  // fills the list. CK_TRUE limits both to slots with a token.
  EXPECT_TRUE(getList && getList(&f) == CKR_OK && f->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK);
  std::vector<CK_SLOT_ID> slots(count);
  if (f && count) {
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
  }
  // The second call writes the actual number back into count, which may be smaller than the
  // buffer.
  slots.resize(count);
  for (CK_SLOT_ID slot : slots) {
    CK_SESSION_HANDLE session = 0;
    // PKCS#11 requires CKF_SERIAL_SESSION for every session. Without CKF_RW_SESSION this one is
    // read-only, which is enough for a search. A slot that refuses a session is left out.
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) continue;
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE search = {CKA_CLASS, &certificate, sizeof certificate};
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(f->C_FindObjectsInit(session, &search, 1), CKR_OK);
    // Fetches handles ten at a time until a round brings none. count is reused for the size of
    // each batch, which is possible because the slot list already has its final length.
    for (CK_OBJECT_HANDLE batch[10]; f->C_FindObjects(session, batch, 10, &count) == CKR_OK && count > 0;)
      found.insert(found.end(), batch, batch + count);
    // A session can have only one search active, and this ends it.
    f->C_FindObjectsFinal(session);
    for (CK_OBJECT_HANDLE object : found) {
      char label[128] = {};
      CK_ATTRIBUTE attribute = {CKA_LABEL, label, sizeof label - 1};
      // PKCS#11 strings carry no closing zero, so the label is built from the returned length. A
      // label longer than 127 bytes does not fit the buffer, and its certificate is left out.
      if (f->C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK)
        labels.emplace_back(label, attribute.ulValueLen);
    }
    f->C_CloseSession(session);
  }
  // Gives back only the reference taken by dlopen above; the module stays loaded for the card that
  // uses it.
  dlclose(module);
  return labels;
}

// Starts every test with one token and a running card. TearDown expects the card to be running, so
// a test that finalizes it must initialize it again.
class CardKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    slotId = env.Card().CreateToken(kLabel, kSoPin, kUserPin);
    ASSERT_EQ(card.InitializePkcs11AndEngine(Wide(env.LibraryFolder())), 0);
  }
  void TearDown() override { EXPECT_EQ(card.FinalizeLibrary(), 0); }

  // Reads the token through pkcs11-tool, so what the card class stored is judged by a program
  // independent of it.
  std::vector<ToolObject> Objects() { return ParseObjects(env.Card().Objects(kLabel, kUserPin)); }

  jvo_testkit::PkiEnvironment env;
  PKCS11Card card;
  unsigned long slotId = 0;
};

TEST_F(CardKeys, GenerateKeyPairs) {
  TestCard& tc = env.Card();
  tc.StartTrace();
  // Spec 2 asks for a signature key and 1 for an exchange key, which must also encrypt and
  // decrypt.
  for (int spec : {2, 1}) {
    SCOPED_TRACE(spec);
    env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
    JVOPkiKey request;
    request.SetKeySpec(static_cast<JVOPkiLib::tCAPIKeySpec>(spec));
    // The label is fixed before the request is copied, so the generated pair can be found by it
    // among the objects of both rounds.
    const std::string label = request.MakeOrSetKeyLabelID();
    JVOPkiKey result = request;
    ASSERT_EQ(card.GenerateRSAKey(request, result), 0);
    EXPECT_EQ(result.GetSlotID(), slotId);
    EXPECT_EQ(result.GetKeyNameLabel(), label);

    std::vector<ToolObject> pair = WithLabel(Objects(), label);
    ASSERT_EQ(pair.size(), 2u);
    // The tool may list the two keys in either order, so the header decides which is the public
    // one.
    const ToolObject& pub = pair[0].at("header").find("Public") == 0 ? pair[0] : pair[1];
    // pub is a reference into pair, so comparing addresses tells which element is left for the
    // private key.
    const ToolObject& priv = &pub == &pair[0] ? pair[1] : pair[0];
    EXPECT_EQ(pub.at("header").rfind("Public Key Object; RSA 2048 bits", 0), 0u);
    EXPECT_EQ(priv.at("header").rfind("Private Key Object; RSA", 0), 0u);
    EXPECT_EQ(pub.at("ID"), result.GetObjID());  // the module's choice, shared by both keys
    EXPECT_EQ(priv.at("ID"), result.GetObjID());
    // Encryption only for an exchange key (SoftHSM2 adds wrap and unwrap by default).
    EXPECT_EQ(Has(pub.at("Usage"), "encrypt"), spec == 1) << pub.at("Usage");
    EXPECT_TRUE(Has(pub.at("Usage"), "verify")) << pub.at("Usage");
    EXPECT_EQ(Has(priv.at("Usage"), "decrypt"), spec == 1) << priv.at("Usage");
    EXPECT_TRUE(Has(priv.at("Usage"), "sign")) << priv.at("Usage");
    EXPECT_NE(priv.at("Access").find("sensitive"), std::string::npos);
    EXPECT_NE(priv.at("Access").find("never extractable"), std::string::npos);
  }
  const size_t count = Objects().size();

  // The same label again: nothing generated, logged out afterwards.
  JVOPkiKey again;
  again.SetKeySpec(JVOPkiLib::KEYSPEC_SIGNATURE);
  // Borrows the label of a key generated above, which makes the request collide with an existing
  // pair.
  again.SetKeyNameLabel(WithLabel(Objects(), Objects()[0].at("label"))[0].at("label"), 1);
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  // The trace still holds the logins and key generations of the loop, which would spoil the counts
  // below.
  tc.ClearTrace();
  JVOPkiKey out;
  EXPECT_EQ(card.GenerateRSAKey(again, out), PKI_E_KEY_EXISTS);
  EXPECT_TRUE(TraceOf(tc, "C_GenerateKeyPair").empty());
  std::vector<std::string> logins = TraceOf(tc, "C_Login");
  // One login and one logout: the existing key is noticed only after the PIN, and the refusal must
  // not leave the card logged in.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(TraceOf(tc, "C_Logout").size(), 1u);
  EXPECT_EQ(Objects().size(), count);

  // A cancelled PIN and a key length of 0 send nothing to the card.
  JVOPkiKey fresh;
  fresh.SetKeyNameLabel("fresh", 1);
  for (int status : {1, 255}) {
    env.Pin().SetAnswers({PinAnswer::Status(status)});
    tc.ClearTrace();
    EXPECT_EQ(card.GenerateRSAKey(fresh, out), Pkcs11ErrorCode(JVOPKCS11Lib::PKCS11_FUNCTION_CANCELED));
    EXPECT_TRUE(TraceOf(tc, "C_GenerateKeyPair").empty());
    // The cancel ends the call before the search for an existing label, not merely before the
    // generation.
    EXPECT_TRUE(TraceOf(tc, "C_FindObjectsInit").empty());
  }
  fresh.SetKeyLen(0);
  tc.ClearTrace();
  EXPECT_EQ(card.GenerateRSAKey(fresh, out), PKI_E_BAD_ARGUMENT);
  // The length is checked before anything else, so not a single module call is traced, not even a
  // login.
  EXPECT_TRUE(tc.Trace().empty());
  EXPECT_EQ(Objects().size(), count);
}

// Takes a key generated on the card through its name into an OpenSSL key object, signs with it and
// lets the openssl program verify the result against the public key on the token.
TEST_F(CardKeys, CardKeyToOpenSsl) {
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  JVOPkiKey request;
  request.SetKeySpec(JVOPkiLib::KEYSPEC_SIGNATURE);
  request.MakeOrSetKeyLabelID();
  JVOPkiKey key = request;
  ASSERT_EQ(card.GenerateRSAKey(request, key), 0);
  ASSERT_GE(slotId, 10u);  // SoftHSM2's slot IDs are large: hex and decimal names differ
  const std::string name = key.GetCSPKeyName();
  ASSERT_EQ(name.rfind("slot_", 0), 0u) << name;

  // PIN answers: cancelled, wrong, blocked, then right.
  EVP_PKEY* raw = nullptr;
  env.Pin().SetAnswers({PinAnswer::Status(255)});
  EXPECT_EQ(card.MakeEVP_PKEY(name.c_str(), &raw), PKI_E_CANCELLED);
  env.Pin().SetAnswers({PinAnswer::Pin("0000")});
  EXPECT_EQ(card.MakeEVP_PKEY(name.c_str(), &raw), PKI_E_WRONG_PIN);
  jvo_testkit::CardBehaviour locked;
  locked.pinLocked = true;
  env.Card().SetBehaviour(kLabel, locked);
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  EXPECT_EQ(card.MakeEVP_PKEY(name.c_str(), &raw), PKI_E_PIN_BLOCKED);
  // One check covers the three failed attempts above: none of them may hand out a key.
  EXPECT_EQ(raw, nullptr);
  env.Card().ClearBehaviour(kLabel);
  EXPECT_EQ(card.MakeEVP_PKEY("slot_1-id_01", &raw), PKI_E_BAD_KEY);  // no such slot

  ASSERT_EQ(card.MakeEVP_PKEY(name.c_str(), &raw), 0);
  // Frees the key on every way out, also when an ASSERT returns early, and before TearDown stops
  // the engine that the key depends on.
  JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> pkey(raw);
  unsigned char digest[32];
  // Signing works on a finished digest, so 32 random bytes serve as well as the hash of a real
  // message.
  ASSERT_EQ(RAND_bytes(digest, sizeof digest), 1);
  JVOClassLib::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  // Names the hash, so that the signature states SHA-256 and OpenSSL expects a 32-byte input.
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
  size_t length = 0;
  // Without a buffer the call only reports the space needed, which is 256 bytes for a 2048-bit RSA
  // key.
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, digest, sizeof digest), 1);
  std::string signature(length, '\0');
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length, digest,
                          sizeof digest), 1);
  // The second call sets length to the bytes really written, which may be fewer than the space
  // asked for.
  signature.resize(length);

  jvo_testkit::TempDir dir;
  // The public key is read from the token by its ID and not taken from pkey, so a good
  // verification also proves that the name led to the right private key.
  env.Card().Tool({"--token-label", kLabel, "--read-object", "--type", "pubkey", "--id", key.GetObjID(),
                   "-o", dir / "pub.der"});
  jvo_testkit::WriteFile(dir / "digest.bin", std::string(reinterpret_cast<char*>(digest), sizeof digest));
  jvo_testkit::WriteFile(dir / "sig.bin", signature);
  // The input is already a digest, and the digest option tells pkeyutl which hash it stands for.
  jvo_testkit::CommandResult verify = jvo_testkit::RunCommand(
      {"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", dir / "pub.der", "-in",
       dir / "digest.bin", "-sigfile", dir / "sig.bin", "-pkeyopt", "digest:sha256"});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("Signature Verified Successfully"), std::string::npos);
}

// Fills two tokens with certificates and keys made by openssl, then checks the certificate list,
// the object map, the key search, a signature, and what remains when objects or tokens disappear.
// The parts build on each other, so their order matters.
TEST_F(CardKeys, CertificateListObjectMapAndKeys) {
  jvo_testkit::TempDir dir;
  jvo_testkit::TestPki::Options oneKey;
  oneKey.oneKey = true;  // key generation is the slow part
  jvo_testkit::TestPki pki(dir.path(), oneKey);
  // A self-signed end-entity certificate (not a CA), which the list leaves out.
  const jvo_testkit::KeyFiles selfKey = pki.Key("shared");
  // With CA:FALSE the certificate can be left out only because it is self-signed, not because it
  // is a CA.
  jvo_testkit::WriteFile(dir / "self.ext", "basicConstraints=CA:FALSE\n");
  jvo_testkit::RunOk({"openssl", "req", "-new", "-key", selfKey.pem, "-subj", "/CN=Self", "-out", dir / "self.csr"});
  jvo_testkit::RunOk({"openssl", "x509", "-req", "-in", dir / "self.csr", "-signkey", selfKey.pem, "-days", "30",
                      "-extfile", dir / "self.ext", "-outform", "DER", "-out", dir / "self.der"});
  jvo_testkit::RunOk({"openssl", "x509", "-inform", "DER", "-in", dir / "self.der", "-out", dir / "self.pem"});
  pki.EndEntity("alice", "/CN=Alice");
  pki.EndEntity("bob", "/CN=Bob");
  pki.EndEntity("carol", "/CN=Carol");
  const jvo_testkit::KeyFiles bare = pki.Key("shared");
  TestCard& tc = env.Card();
  // These three certificates are on the card but must not appear in the list; the object map shows
  // them all the same.
  tc.Import(kLabel, kUserPin, "cert", pki.Root().certDer, "10", "root");
  tc.Import(kLabel, kUserPin, "cert", pki.Intermediate().certDer, "11", "intermediate");
  tc.Import(kLabel, kUserPin, "cert", dir / "self.der", "12", "self");
  // Each user's certificate, private key and public key share one ID, which ties them together in
  // the map and in the key search.
  const std::vector<std::pair<std::string, std::string>> users = {{"alice", "01"}, {"bob", "02"}};
  for (const auto& user : users) {
    tc.Import(kLabel, kUserPin, "cert", pki.Get(user.first).certDer, user.second, user.first);
    tc.Import(kLabel, kUserPin, "privkey", pki.Get(user.first).keyDer, user.second, user.first + " key");
    tc.Import(kLabel, kUserPin, "pubkey", pki.Key(pki.Get(user.first).key).publicDer, user.second, user.first + " key");
  }
  // A key pair without a certificate: it has an entry in the object map but none in the
  // certificate list.
  tc.Import(kLabel, kUserPin, "privkey", bare.der, "03", "bare");
  tc.Import(kLabel, kUserPin, "pubkey", bare.publicDer, "03", "bare");
  tc.CreateToken("Second", kSoPin, kUserPin);
  // The second token holds a certificate without any key, for the searches over all slots and for
  // the missing-key answer.
  tc.Import("Second", kUserPin, "cert", pki.Get("carol").certDer, "0c", "carol");
  // SoftHSM2 finds a new token only when Cryptoki starts again.
  ASSERT_EQ(card.FinalizeLibrary(), 0);
  ASSERT_EQ(card.InitializePkcs11AndEngine(Wide(env.LibraryFolder())), 0);

  // The list: the user certificates (no CA, nothing self-signed), slot by slot in the module's
  // slot list, each token's in the order the module returns them to this process.
  JVOPkiCertStore list;
  ASSERT_EQ(list.LoadStore(), 0);
  std::vector<std::string> moduleOrder;
  for (const std::string& label : ModuleCertificateOrder())
    if (label == "alice" || label == "bob" || label == "carol") moduleOrder.push_back(label);
  std::vector<std::string> loaded;
  for (unsigned long i = 0; i < list.GetCountCertificates(); ++i) {
    std::string pem;
    ASSERT_EQ(list.GetCertificate(i, pem), 0);
    for (const char* user : {"alice", "bob", "carol"})
      if (pem == jvo_testkit::ReadFile(pki.Get(user).certPem)) loaded.push_back(user);
  }
  // Every listed certificate must have matched one of the three names; otherwise an unexpected one
  // would go unnoticed in the comparison below.
  ASSERT_EQ(loaded.size(), list.GetCountCertificates());
  EXPECT_EQ(loaded, moduleOrder);
  EXPECT_EQ(list.GetCountCertificates(), 3u);
  std::string untouched = "x";
  // With three certificates, position 3 is the first one past the end.
  EXPECT_EQ(list.GetCertificate(3, untouched), PKI_E_CERTIFICATE_NOT_FOUND);
  EXPECT_EQ(untouched, "x");
  unsigned long position = 99;
  // The root lies on the card, yet the search covers only the filtered list.
  EXPECT_EQ(list.FindCertificatePem(jvo_testkit::ReadFile(pki.Root().certPem), position), PKI_E_CERTIFICATE_NOT_FOUND);
  // Text that cannot be decoded gives the decoder's error, which stays distinct from a certificate
  // that is merely not listed.
  EXPECT_EQ(list.FindCertificatePem("no certificate", position), 0x87810000L | JVOCrypt2Lib::CRYPT_BASE64_DECODING_ERROR);
  EXPECT_EQ(position, 99u);
  ASSERT_EQ(list.FindCertificatePem(jvo_testkit::ReadFile(pki.Get("bob").certPem), position), 0);
  std::vector<unsigned char> der;
  // Uses the position just found, which shows that FindCertificatePem and GetCertificateDer count
  // in the same way.
  ASSERT_EQ(list.GetCertificateDer(position, der), 0);
  EXPECT_EQ(std::string(der.begin(), der.end()), jvo_testkit::ReadFile(pki.Get("bob").certDer));

  // The object map of our token: one entry per CKA_ID, in identifier order.
  card.SetSmartCardReaderName(Wide(ListedSlots(tc)[0].id == slotId ? ListedSlots(tc)[0].description
                                                                    : ListedSlots(tc)[1].description).c_str());
  Pkcs11Store map;
  // Asking for no kind of object is a success that leaves the map empty.
  EXPECT_EQ(card.LoadPkcs11Store(0, map), 0);
  EXPECT_EQ(map.Size(), 0u);
  ASSERT_EQ(card.LoadPkcs11Store(JVOPKCS11Lib::Slot::Certificates | JVOPKCS11Lib::Slot::PublicKeys, map), 0);
  std::vector<std::string> names;
  JVOPkiLib::struct_Pkcs11StoreItem item;
  // Get returns 0 past the last entry, which ends the loop.
  for (unsigned long i = 0; map.Get(i, item); ++i) names.push_back(item.GetSlotObjectID());
  JVOPkiKey slotName;
  slotName.SetSlotID(slotId);
  slotName.SetObjID("x");
  // Formats a name with a one-character ID and cuts that character off, so the test does not have
  // to know how the slot is written.
  const std::string prefix = slotName.GetSlotKeyID().substr(0, slotName.GetSlotKeyID().size() - 1);
  // Eight objects were asked for: five certificates and three public keys. The two users'
  // certificates and public keys fall together under 01 and 02, which leaves six entries.
  EXPECT_EQ(names, (std::vector<std::string>{prefix + "01", prefix + "02", prefix + "03", prefix + "10",
                                             prefix + "11", prefix + "12"}));
  // Takes the reader choice back; while it stood, the searches below could not reach the second
  // token.
  card.SetSmartCardReaderName(L"");

  // The key of each user certificate, found over all slots.
  for (const auto& user : users) {
    JVOCrypt2Lib::X509Certificate cert(jvo_testkit::ReadFile(pki.Get(user.first).certPem).c_str());
    JVOPkiKey key;
    key.SetKeySpec(JVOPkiLib::KEYSPEC_SIGNATURE);
    ASSERT_EQ(card.GetCertificateKeyInfo(cert, key), 0) << user.first;
    // The label tells this key from the others on the token, and the ID below must be the one the
    // certificate was imported with.
    EXPECT_EQ(key.GetKeyNameLabel(), user.first + " key");
    EXPECT_EQ(key.GetSlotID(), slotId);
    EXPECT_EQ(key.GetObjID(), user.second);
    EXPECT_EQ(key.GetKeySpec(), JVOPkiLib::KEYSPEC_SIGNATURE);
  }
  JVOCrypt2Lib::X509Certificate carol(jvo_testkit::ReadFile(pki.Get("carol").certPem).c_str());
  JVOPKCS11Lib::PKCS11Array<unsigned char> id;
  ASSERT_EQ(card.FindCertificateObjectID(carol, id), 0);  // only in the second token
  EXPECT_EQ(JVOPkiKey::ObjectIDToStringHex(id), "0c");
  JVOPkiKey none;
  EXPECT_EQ(card.GetCertificateKeyInfo(carol, none), PKI_E_NO_KEY);  // no key beside it

  // The card's private key attached to a listed certificate signs a CMS that openssl accepts.
  env.Pin().SetAnswers({PinAnswer::Pin(kUserPin)});
  // Built from the PEM file and not taken from the list, so AssignPrivateKey has to find the
  // matching certificate on the card itself.
  JVOCrypt2Lib::X509Certificate signer(jvo_testkit::ReadFile(pki.Get("alice").certPem).c_str());
  ASSERT_EQ(list.AssignPrivateKey(signer), 0);
  {
    const std::string content = "signed on the card";
    JVOCrypt2Lib::CryptArray<unsigned char> data;
    data.Append(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    JVOCrypt2Lib::SignerCms cmsSigner(signer);
    // Only the signer's own certificate goes into the message, so openssl must take the issuers
    // from the chain file.
    cmsSigner.SetIncludeOption(JVOCrypt2Lib::SignerCms::cptIncludeSigner);
    JVOCrypt2Lib::SignedCms cms(data);
    cms.Sign(cmsSigner, 0);
    JVOCrypt2Lib::CryptArray<unsigned char> encoded = cms.Encode();
    jvo_testkit::WriteFile(dir / "sig.der", std::string(reinterpret_cast<const char*>(encoded.GetData()),
                                                        encoded.GetSize()));
  }
  // The purpose "any" lifts the check for S/MIME use that openssl cms otherwise makes on the
  // signer's certificate.
  jvo_testkit::CommandResult verify = jvo_testkit::RunCommand(
      {"openssl", "cms", "-verify", "-inform", "DER", "-in", dir / "sig.der", "-CAfile",
       pki.ChainPem("alice"), "-purpose", "any"});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  // The content is embedded in the message, so openssl prints it after verifying.
  EXPECT_EQ(verify.out, "signed on the card");
  list.LogoutAll();
  // A listed certificate whose object left the card since the load.
  tc.Tool({"--token-label", kLabel, "--login", "--pin", "env:JVO_TESTCARD_PIN", "--delete-object",
           "--type", "cert", "--id", "02"}, "", kUserPin);
  JVOCrypt2Lib::X509Certificate bob(jvo_testkit::ReadFile(pki.Get("bob").certPem).c_str());
  // Bob's private key is still on the token, but without the certificate object the way to it is
  // lost.
  EXPECT_EQ(list.AssignPrivateKey(bob), PKI_E_SIGNER_KEY);
  // The list keeps what it loaded: the deleted certificate stays in it until the next LoadStore.
  ASSERT_EQ(list.FindCertificatePem(jvo_testkit::ReadFile(pki.Get("bob").certPem), position), 0);

  // No token in any slot.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  tc.SetBehaviour(kLabel, removed);
  tc.SetBehaviour("Second", removed);
  EXPECT_EQ(list.LoadStore(), 0x8781007FL);
  // A failed load empties the list, so the three certificates from before do not outlive their
  // tokens.
  EXPECT_EQ(list.GetCountCertificates(), 0u);
}

}  // namespace

}  // namespace card_keys_test
