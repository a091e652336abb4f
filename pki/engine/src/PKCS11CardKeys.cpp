// The card logic's key pairs and object searches.
#include <openssl/err.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pkcs11/KeyIdentifier.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
#include "jvo/pki/MyError.h"
#include "jvo/pki/Util.h"
#include "jvo/pki/engine/EngineCodes.h"
#include "jvo/pki/engine/JVOPkiKey.h"
#include "jvo/pki/engine/PKCS11Card.h"
#include "jvo/pki/engine/Pkcs11Store.h"

namespace JVOPkiLib {

using JVOPKCS11Lib::Object;
using JVOPKCS11Lib::PKCS11Array;
using JVOPKCS11Lib::PKCS11Exception;
using JVOPKCS11Lib::PKCS11Vector;
using JVOPKCS11Lib::Slot;

namespace {

// The objects one search loaded from the card, released on every path; an object handed out
// with Release is the caller's.
class LoadedObjects {
 public:
  LoadedObjects(Slot* slot, Slot::ObjectType kinds) { Take(slot->FindObjects(kinds)); }
  LoadedObjects(Slot* slot, const PKCS11Vector<JVOPKCS11Lib::AttributeBase const*>& search) {
    Take(slot->FindObjects(search));
  }
  ~LoadedObjects() {
    for (Object* object : objects) Slot::FreeObject(object);
  }
  LoadedObjects(const LoadedObjects&) = delete;
  LoadedObjects& operator=(const LoadedObjects&) = delete;

  size_t Size() const { return objects.size(); }
  Object* At(size_t i) const { return objects[i]; }
  Object* Release(size_t i) {
    Object* object = objects[i];
    objects[i] = nullptr;
    return object;
  }

 private:
  void Take(const PKCS11Vector<Object*>& found) {
    try {
      objects.reserve(found.GetSize());
    } catch (...) {
      Slot::FreeObjectList(found);
      throw;
    }
    for (unsigned long i = 0; i < found.GetSize(); ++i) objects.push_back(found.GetAt(i));
  }

  std::vector<Object*> objects;
};

// A key object of RSA type; reading a key type that is not set raises (token library code 3).
bool IsRsa(const JVOPKCS11Lib::KeyObject* key) {
  return key && key->keyType.GetValue() == JVOPKCS11Lib::KeyType::Rsa;
}

bool SameBytes(const PKCS11Array<unsigned char>& a, const unsigned char* data, size_t size) {
  if (a.GetSize() != size) return false;
  for (size_t i = 0; i < size; ++i)
    if (a[i] != data[i]) return false;
  return true;
}

// Does the key object carry the identity (identifier in this slot, else the label)?
bool Matches(const JVOPkiKey& key, Slot* slot, JVOPKCS11Lib::KeyObject* object) {
  if (key.IsObjID()) {
    if (!key.IsSLotID() || key.GetSlotID() != slot->GetSlotID() || !object->id.IsSet()) return false;
    std::vector<unsigned char> bytes;
    if (TUtil::HexStr2Bin(key.GetObjID(), bytes) <= 0 || bytes.empty()) return false;
    return SameBytes(object->id.GetValue(), bytes.data(), bytes.size());
  }
  return !key.GetKeyNameLabel().empty() && key.GetKeyNameLabel() == PKCS11Card::GetObjectLabel(object);
}

// The key search in one slot for public (T = RSAPublicKey) or private keys.
template <class T>
long SearchSlot(Slot* slot, Slot::ObjectType kind, const JVOPkiKey& key, T** out, JVOPkiKey* outKey) {
  LoadedObjects objects(slot, kind);
  for (size_t i = 0; i < objects.Size(); ++i) {
    T* object = dynamic_cast<T*>(objects.At(i));
    if (!IsRsa(object) || !Matches(key, slot, object)) continue;
    if (outKey) outKey->SetKeyID(slot, object);
    if (out) *out = static_cast<T*>(objects.Release(i));
    return 0;
  }
  return PKI_E_NO_KEY;
}

}  // namespace

long PKCS11Card::SlotsWithToken(PKCS11Vector<Slot*>& slots) {
  JVOPKCS11Lib::PKCS11Module* module = nullptr;
  long result = moduleLoader.GetModule(&module);
  if (result != 0) return result;
  const PKCS11Vector<Slot*> present = module->GetSlots(1);
  slots.RemoveAll();
  for (unsigned long i = 0; i < present.GetSize(); ++i)
    if (present.GetAt(i)->HasInitializedToken()) slots.Add(present.GetAt(i));
  return slots.IsEmpty() ? PKI_E_NO_SMARTCARD : PKI_OK;
}

Slot* PKCS11Card::SlotById(uint64_t id) {
  PKCS11Vector<Slot*> slots;
  if (SlotsWithToken(slots) != 0) return nullptr;
  for (unsigned long i = 0; i < slots.GetSize(); ++i)
    if (slots.GetAt(i) && slots.GetAt(i)->GetSlotID() == id) return slots.GetAt(i);
  return nullptr;
}

namespace {

// The CKA_ID a pair carries while it is made on a module that names none, until it gets its own:
// no finished key keeps it, so a key that has it (or its other half) is one that the product left
// half-made (the card pulled while the identifiers were written, a card that refused them).
const unsigned char kUnfinishedId[] = {'J', 'V', 'O', ' ', 'u', 'n', 'f', 'i', 'n', 'i',
                                       's', 'h', 'e', 'd', ' ', 'p', 'a', 'i', 'r'};

PKCS11Array<unsigned char> UnfinishedId() { return PKCS11Array<unsigned char>(kUnfinishedId, sizeof kUnfinishedId); }

bool IsUnfinished(const JVOPKCS11Lib::ByteArrayAttribute& id) {
  return id.IsSet() && SameBytes(id.GetValue(), kUnfinishedId, sizeof kUnfinishedId);
}

// How a new pair is asked for: as the card's module makes it (not modifiable, no CKA_ID: the module
// names it), or, on a module that names no pair, modifiable and carrying kUnfinishedId until its
// identifiers are written.
enum class PairKind { NamedByModule, NamedHere };

// What the templates say: all the engine asks of a key pair, or only what a key pair of the
// holder's request needs said, as pkcs11-tool asks (for a module that refuses the whole: no
// usages set false, nothing made not modifiable; the kind of key, its label, length and
// identifier stay).
enum class TemplateSize { Whole, Smaller };

// The two templates of a new RSA pair.
void KeyTemplates(const JVOPkiKey& request, PairKind kind, TemplateSize size,
                  JVOPKCS11Lib::RSAPublicKey& publicTemplate, JVOPKCS11Lib::RSAPrivateKey& privateTemplate) {
  const bool signature = request.IsSignature();
  const bool fixed = kind == PairKind::NamedByModule && size == TemplateSize::Whole;
  const bool whole = size == TemplateSize::Whole;
  const std::string& label = request.GetKeyNameLabel();
  const std::wstring wideLabel = TUtil::MultiByte2WideChar(label.c_str());
  static const unsigned char kExponent[] = {0x01, 0x00, 0x01};

  publicTemplate.token.SetValue(1);
  if (fixed) publicTemplate.modifiable.SetValue(0);
  if (!label.empty()) publicTemplate.label.SetValue(JVOPKCS11Lib::StlStringW(wideLabel.c_str()));
  if (kind == PairKind::NamedHere) publicTemplate.id.SetValue(UnfinishedId());
  if (whole || !signature) publicTemplate.encrypt.SetValue(signature ? 0 : 1);
  publicTemplate.verify.SetValue(1);
  publicTemplate.modulusBits.SetValue(request.GetKeyLen());
  publicTemplate.publicExponent.SetValue(PKCS11Array<unsigned char>(kExponent, sizeof(kExponent)));

  privateTemplate.token.SetValue(1);
  privateTemplate.isPrivate.SetValue(1);
  if (fixed) privateTemplate.modifiable.SetValue(0);
  if (!label.empty()) privateTemplate.label.SetValue(JVOPKCS11Lib::StlStringW(wideLabel.c_str()));
  if (kind == PairKind::NamedHere) privateTemplate.id.SetValue(UnfinishedId());
  privateTemplate.sensitive.SetValue(1);
  if (whole || !signature) privateTemplate.decrypt.SetValue(signature ? 0 : 1);
  privateTemplate.sign.SetValue(1);
}

// Whether a module's refusal of a key pair's template may be met with the smaller one: it names
// an attribute value it does not take, attributes that do not go together, or (tpm2-pkcs11, for
// usages the TPM sets otherwise) a general error.
bool TemplateRefused(const PKCS11Exception& e) {
  if (std::string(e.function.c_str()) != "C_GenerateKeyPair") return false;
  for (CK_RV refused : {CKR_ATTRIBUTE_VALUE_INVALID, CKR_TEMPLATE_INCONSISTENT, CKR_GENERAL_ERROR})
    if (e.code == PKCS11Exception::ConvertCryptokiErrorCode(refused)) return true;
  return false;
}

// The module's answer as a log line names it: "CKR_GENERAL_ERROR (0x5)".
std::wstring ModuleAnswer(const PKCS11Exception& e) {
  const char* name = PKCS11Exception::CryptokiName(e.code);
  std::wstring text = name ? std::wstring(name, name + std::strlen(name)) : std::wstring(L"?");
  for (CK_RV rv = 0; rv <= 0x200; ++rv) {
    if (PKCS11Exception::ConvertCryptokiErrorCode(rv) != e.code) continue;
    wchar_t hex[24];
    std::swprintf(hex, sizeof hex / sizeof hex[0], L" (0x%lx)", static_cast<unsigned long>(rv));
    return text + hex;
  }
  return text + L" (token library code " + std::to_wstring(e.code) + L")";
}

// Removes from the slot every key the product left half-made: a key that carries kUnfinishedId,
// and the public key of a private key that does (the same modulus under the identifier made from
// it: the public key is named first). Keys of the holder never carry that identifier, a pair
// generated on the card shares its modulus with no other key, and only a private key's identifier
// (which takes a login to write) leads to another key. Private keys are seen only after a login.
// Raises the card's refusal.
void RemoveUnfinishedKeys(Slot& slot) {
  const JVOPKCS11Lib::ByteArrayAttribute unfinished(CKA_ID, UnfinishedId());
  PKCS11Vector<JVOPKCS11Lib::AttributeBase const*> byTag;
  byTag.Add(&unfinished);
  LoadedObjects tagged(&slot, byTag);
  for (size_t i = 0; i < tagged.Size(); ++i) {
    auto* key = dynamic_cast<JVOPKCS11Lib::RSAPrivateKey*>(tagged.At(i));
    if (key && key->modulus.IsSet() && !key->modulus.GetValue().IsEmpty()) {
      const JVOPKCS11Lib::EnumAttribute<JVOPKCS11Lib::ObjectClass::Class> publicKeys(
          CKA_CLASS, JVOPKCS11Lib::ObjectClass::PublicKey);
      const JVOPKCS11Lib::ByteArrayAttribute id(CKA_ID, JVOPKCS11Lib::KeyIdFromModulus(key->modulus.GetValue()));
      const JVOPKCS11Lib::ByteArrayAttribute sameModulus(CKA_MODULUS, key->modulus.GetValue());
      PKCS11Vector<JVOPKCS11Lib::AttributeBase const*> otherHalf;
      otherHalf.Add(&publicKeys);
      otherHalf.Add(&id);
      otherHalf.Add(&sameModulus);
      LoadedObjects halves(&slot, otherHalf);
      for (size_t h = 0; h < halves.Size(); ++h)
        if (dynamic_cast<JVOPKCS11Lib::PublicKey*>(halves.At(h))) slot.DestroyObject(halves.At(h));
    }
    slot.DestroyObject(tagged.At(i));
  }
}

// The objects of one generation: released, and removed from the card unless kept. A removal the
// card refuses leaves a pair that carries kUnfinishedId for the next generation to remove.
struct GeneratedPair {
  Slot* slot;
  PairKind kind = PairKind::NamedByModule;
  JVOPKCS11Lib::PublicKey* publicKey = nullptr;
  JVOPKCS11Lib::PrivateKey* privateKey = nullptr;
  bool keep = false;
  // The module's answers to the whole and the smaller templates, when it refused both.
  bool refusedTwice = false;
  PKCS11Exception first, second;

  explicit GeneratedPair(Slot* s) : slot(s) {}
  ~GeneratedPair() {
    if (!keep) {
      try {
        Remove();
      } catch (...) {
      }
      // Handles a failed read-back never handed out, or a half the card did not remove.
      if (kind == PairKind::NamedHere) {
        try {
          RemoveUnfinishedKeys(*slot);
        } catch (...) {
        }
      }
    }
    Release();
  }
  GeneratedPair(const GeneratedPair&) = delete;
  GeneratedPair& operator=(const GeneratedPair&) = delete;

  void Generate(const JVOPkiKey& request, PairKind how, TemplateSize size = TemplateSize::Whole) {
    Release();
    kind = how;
    JVOPKCS11Lib::RSAPublicKey publicTemplate;
    JVOPKCS11Lib::RSAPrivateKey privateTemplate;
    KeyTemplates(request, kind, size, publicTemplate, privateTemplate);
    slot->GenerateKeyPair(JVOPKCS11Lib::MechanismType::RsaPkcsKeyPairGen, &publicTemplate, &privateTemplate,
                          &publicKey, &privateKey);
    if (!publicKey || !privateKey || !dynamic_cast<JVOPKCS11Lib::RSAPublicKey*>(publicKey))
      PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_INVALID_ARGUMENT, "GenerateRSAKey");
  }

  // Generate with the whole templates; a module that refuses them (TemplateRefused) is asked once
  // more with the smaller ones, and that is noted in the collector. A refusal of both raises
  // KeyPairRefused, noted with the mechanism and the module's answers.
  void GenerateOnAnyModule(const JVOPkiKey& request, PairKind how) {
    try {
      Generate(request, how);
      return;
    } catch (const PKCS11Exception& e) {
      if (!TemplateRefused(e)) throw;
      first = e;
    }
    try {
      Generate(request, how, TemplateSize::Smaller);
    } catch (const PKCS11Exception& e) {
      if (!TemplateRefused(e)) throw;
      refusedTwice = true;
      second = e;
      throw;
    }
    const std::wstring line = L"Karta odmitla pozadovany par klicu (CKM_RSA_PKCS_KEY_PAIR_GEN: " + ModuleAnswer(first) +
                              L"); vytvoren s mensi sablonou (bez zakazanych pouziti a bez CKA_MODIFIABLE false)";
    g_MyError.AddLineLevel(kWarningLevel, 0, line.c_str(), "src/PKCS11CardKeys.cpp", __LINE__);
  }

  // Both halves off the card, or the first refusal raised (once both were tried).
  void Remove() {
    bool failed = false;
    PKCS11Exception refusal;
    for (JVOPKCS11Lib::KeyObject* key : {static_cast<JVOPKCS11Lib::KeyObject*>(privateKey),
                                         static_cast<JVOPKCS11Lib::KeyObject*>(publicKey)}) {
      if (!key) continue;
      try {
        slot->DestroyObject(key);
      } catch (const PKCS11Exception& e) {
        if (!failed) refusal = e;
        failed = true;
      }
    }
    Release();
    if (failed) throw refusal;
  }

  // Gives both halves one identifier where the module gave them none (or kUnfinishedId): the one a
  // half already has, else the SHA-1 of the modulus.
  void NameHere() {
    auto* rsa = static_cast<JVOPKCS11Lib::RSAPublicKey*>(publicKey);
    PKCS11Array<unsigned char> id;
    for (JVOPKCS11Lib::KeyObject* key : {static_cast<JVOPKCS11Lib::KeyObject*>(privateKey),
                                         static_cast<JVOPKCS11Lib::KeyObject*>(publicKey)})
      if (id.IsEmpty() && JVOPKCS11Lib::HasKeyId(key->id) && !IsUnfinished(key->id)) id = key->id.GetValue();
    if (id.IsEmpty()) id = JVOPKCS11Lib::KeyIdFromModulus(rsa->modulus.GetValue());
    // The public key first: a private key still unfinished then tells which public key is its.
    for (JVOPKCS11Lib::KeyObject* key : {static_cast<JVOPKCS11Lib::KeyObject*>(publicKey),
                                         static_cast<JVOPKCS11Lib::KeyObject*>(privateKey)}) {
      if (JVOPKCS11Lib::HasKeyId(key->id) && !IsUnfinished(key->id)) continue;
      const JVOPKCS11Lib::ByteArrayAttribute value(CKA_ID, id);
      PKCS11Vector<JVOPKCS11Lib::AttributeBase const*> attributes;
      attributes.Add(&value);
      slot->SetAttributes(key->handle, attributes);
      key->id.SetValue(id);
    }
  }

  bool Named() const {
    return JVOPKCS11Lib::HasKeyId(privateKey->id) && !IsUnfinished(privateKey->id) &&
           JVOPKCS11Lib::HasKeyId(publicKey->id) && !IsUnfinished(publicKey->id);
  }

  void Release() {
    for (JVOPKCS11Lib::KeyObject* key : {static_cast<JVOPKCS11Lib::KeyObject*>(publicKey),
                                         static_cast<JVOPKCS11Lib::KeyObject*>(privateKey)}) {
      if (!key) continue;
      try {
        Slot::FreeObject(key);
      } catch (...) {
      }
    }
    publicKey = nullptr;
    privateKey = nullptr;
  }
};

// Whether the card says the object cannot be changed (CKA_MODIFIABLE false, as read back).
bool Unchangeable(const JVOPKCS11Lib::StorageObject* object) {
  return object->modifiable.IsSet() && !object->modifiable.GetValue();
}

}  // namespace

namespace {

// A key pair the module refused with both templates: the card gone, or the refusal noted in the
// collector with the mechanism and the module's answers, and a code of its own.
long KeyPairRefused(Slot& slot, const PKCS11Exception& whole, const PKCS11Exception& smaller) {
  if (!slot.HasInitializedToken()) return PKI_E_NO_SMARTCARD;
  const std::wstring line = L"Karta odmitla vytvorit par klicu (CKM_RSA_PKCS_KEY_PAIR_GEN): " + ModuleAnswer(whole) +
                            L", s mensi sablonou " + ModuleAnswer(smaller);
  g_MyError.AddLineLevel(kRefusalLevel, 0, line.c_str(), "src/PKCS11CardKeys.cpp", __LINE__);
  return PKI_E_KEY_PAIR_REFUSED;
}

}  // namespace

bool PKCS11Card::ModuleNamesKeyPairs() {
  if (moduleNamesNoPairs) return false;
  JVOPKCS11Lib::PKCS11Module* module = Module();
  return module && module->GetProprietaryFunctions().C_GetCardProperty != nullptr;
}

long PKCS11Card::GenerateRSAKey(const JVOPkiKey& request, JVOPkiKey& result) {
  if (request.GetKeyLen() == 0) return PKI_E_BAD_ARGUMENT;
  Slot* slot = nullptr;
  long code = SelectSlot(&slot, 1);
  if (code != 0) return code;
  // A failed or cancelled login ends here: nothing else reaches the card.
  code = Login(slot, JVOPKCS11Lib::UserType::User);
  if (code != 0) return code;

  // What an earlier generation left half-made goes first (its label is free again); a card that
  // refuses keeps it, which does not stop this generation.
  const long leftover = WrapLibraryErrors([&] { RemoveUnfinishedKeys(*slot); });
  if (leftover != 0) {
    wchar_t line[160];
    std::swprintf(line, sizeof line / sizeof line[0],
                  L"Par klicu, ktery drivejsi generovani nedokoncilo, se z karty nepodarilo odstranit (0x%08lX)",
                  static_cast<unsigned long>(TErrorInfo::Convert(leftover)));
    g_MyError.AddLineLevel(kWarningLevel, 0, line, "src/PKCS11CardKeys.cpp", __LINE__);
  }

  code = FindRSAPublicKey(request, nullptr, nullptr);
  if (code == 0) {
    code = PKI_E_KEY_EXISTS;
  } else if (code == PKI_E_NO_KEY) {
    code = WrapLibraryErrors([&]() -> long {
      // The card's module (it has the vendor's functions) names a new pair itself; a standard
      // module names none, so its pair is made so that it takes the common identifier, the SHA-1
      // of the modulus, once made (one generation on either).
      GeneratedPair pair(slot);
      try {
        pair.GenerateOnAnyModule(request, ModuleNamesKeyPairs() ? PairKind::NamedByModule : PairKind::NamedHere);
        if (!pair.Named()) {
          if (pair.kind == PairKind::NamedByModule &&
              (Unchangeable(pair.privateKey) || Unchangeable(pair.publicKey))) {
            // A pair made not modifiable and left without an identifier cannot be named: it goes
            // (a refusal ends the generation with its code), and this module's pairs are made as a
            // standard module's from now on.
            moduleNamesNoPairs = true;
            pair.Remove();
            pair.GenerateOnAnyModule(request, PairKind::NamedHere);
          }
          pair.NameHere();
        }
      } catch (const PKCS11Exception&) {
        if (!pair.refusedTwice) throw;
        return KeyPairRefused(*slot, pair.first, pair.second);
      }
      result.SetKeyID(slot, pair.privateKey);
      pair.keep = true;
      return PKI_OK;
    });
  }
  Logout(slot);
  return code;
}

long PKCS11Card::FindRSAPublicKey(const JVOPkiKey& key, JVOPKCS11Lib::RSAPublicKey** out, JVOPkiKey* outKey) {
  if (out) *out = nullptr;
  if (!key.IsKeySet()) return PKI_E_NO_KEY;
  return WrapLibraryErrors([&]() -> long {
    if (Slot* slot = GetSelectedSlot()) return FindRSAPublicKey(slot, key, out, outKey);
    PKCS11Vector<Slot*> slots;
    long result = SlotsWithToken(slots);
    if (result != 0) return result;
    result = PKI_E_NO_KEY;
    for (unsigned long i = 0; i < slots.GetSize() && result == PKI_E_NO_KEY; ++i)
      result = FindRSAPublicKey(slots.GetAt(i), key, out, outKey);
    return result;
  });
}

long PKCS11Card::FindRSAPrivateKey(const JVOPkiKey& key, JVOPKCS11Lib::RSAPrivateKey** out, JVOPkiKey* outKey) {
  if (out) *out = nullptr;
  if (!key.IsKeySet()) return PKI_E_NO_KEY;
  return WrapLibraryErrors([&]() -> long {
    if (Slot* slot = GetSelectedSlot()) return FindRSAPrivateKey(slot, key, out, outKey);
    PKCS11Vector<Slot*> slots;
    long result = SlotsWithToken(slots);
    if (result != 0) return result;
    result = PKI_E_NO_KEY;
    for (unsigned long i = 0; i < slots.GetSize() && result == PKI_E_NO_KEY; ++i)
      result = FindRSAPrivateKey(slots.GetAt(i), key, out, outKey);
    return result;
  });
}

long PKCS11Card::FindRSAPublicKey(Slot* slot, const JVOPkiKey& key, JVOPKCS11Lib::RSAPublicKey** out,
                                  JVOPkiKey* outKey) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  return WrapLibraryErrors(
      [&]() -> long { return SearchSlot<JVOPKCS11Lib::RSAPublicKey>(slot, Slot::PublicKeys, key, out, outKey); });
}

long PKCS11Card::FindRSAPrivateKey(Slot* slot, const JVOPkiKey& key, JVOPKCS11Lib::RSAPrivateKey** out,
                                   JVOPkiKey* outKey) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  long result = Login(slot, JVOPKCS11Lib::UserType::User);
  if (result != 0) return result;
  return WrapLibraryErrors(
      [&]() -> long { return SearchSlot<JVOPKCS11Lib::RSAPrivateKey>(slot, Slot::PrivateKeys, key, out, outKey); });
}

long PKCS11Card::LoadPkcs11Store(int kinds, Pkcs11Store& store) {
  if (kinds == 0) return 0;
  const auto mask = static_cast<Slot::ObjectType>(kinds);
  return WrapLibraryErrors([&]() -> long {
    if (Slot* slot = GetSelectedSlot()) return EnumerateObjects(slot, mask, store);
    PKCS11Vector<Slot*> slots;
    long result = SlotsWithToken(slots);
    for (unsigned long i = 0; i < slots.GetSize() && result == 0; ++i)
      result = EnumerateObjects(slots.GetAt(i), mask, store);
    return result;
  });
}

long PKCS11Card::EnumerateObjects(Slot* slot, Slot::ObjectType kinds, Pkcs11Store& store) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  return WrapLibraryErrors([&]() -> long {
    LoadedObjects objects(slot, kinds);
    const unsigned long id = static_cast<unsigned long>(slot->GetSlotID());
    for (size_t i = 0; i < objects.Size(); ++i) {
      Object* object = objects.At(i);
      if (auto* cert = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(object)) {
        if (cert->certificateType.IsSet() &&
            cert->certificateType.GetValue() == JVOPKCS11Lib::CertificateType::X509)
          store.Set(*cert, id);
      } else if (auto* publicKey = dynamic_cast<JVOPKCS11Lib::RSAPublicKey*>(object)) {
        if (IsRsa(publicKey)) store.Set(*publicKey, id);
      } else if (auto* privateKey = dynamic_cast<JVOPKCS11Lib::RSAPrivateKey*>(object)) {
        if (IsRsa(privateKey)) store.Set(*privateKey, id);
      }
    }
    return 0;
  });
}

long PKCS11Card::FindObjectID(Slot* slot, Slot::ObjectType kinds, const JVOCrypt2Lib::CryptArray<unsigned char>& der,
                              PKCS11Array<unsigned char>& id) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  return WrapLibraryErrors([&]() -> long {
    LoadedObjects objects(slot, kinds);
    for (size_t i = 0; i < objects.Size(); ++i) {
      auto* cert = dynamic_cast<JVOPKCS11Lib::X509Certificate*>(objects.At(i));
      if (!cert || !cert->value.IsSet() || !SameBytes(cert->value.GetValue(), der.GetData(), der.GetSize()))
        continue;
      id = cert->id.GetValue();
      return 0;
    }
    return PKI_E_NOT_FOUND;
  });
}

long PKCS11Card::FindCertificateObjectID(const JVOCrypt2Lib::X509Certificate& certificate,
                                         PKCS11Array<unsigned char>& id) {
  return WrapLibraryErrors([&]() -> long {
    const JVOCrypt2Lib::CryptArray<unsigned char> der = certificate.Export();
    PKCS11Vector<Slot*> slots;
    long result = SlotsWithToken(slots);
    if (result != 0) return result;
    for (unsigned long i = 0; i < slots.GetSize(); ++i) {
      result = FindObjectID(slots.GetAt(i), Slot::Certificates, der, id);
      if (result != PKI_E_NOT_FOUND) return result;
    }
    return PKI_E_NOT_FOUND;
  });
}

long PKCS11Card::GetCertificateKeyInfo(const JVOCrypt2Lib::X509Certificate& certificate, JVOPkiKey& key) {
  PKCS11Array<unsigned char> id;
  if (FindCertificateObjectID(certificate, id) != 0) return PKI_E_NO_KEY;
  return WrapLibraryErrors([&]() -> long {
    PKCS11Vector<Slot*> slots;
    long result = SlotsWithToken(slots);
    if (result != 0) return result;
    result = PKI_E_NO_KEY;
    for (unsigned long i = 0; i < slots.GetSize() && result == PKI_E_NO_KEY; ++i)
      result = GetCertificateKeyInfo(slots.GetAt(i), id, key);
    return result;
  });
}

long PKCS11Card::GetCertificateKeyInfo(Slot* slot, const PKCS11Array<unsigned char>& id, JVOPkiKey& key) {
  if (!slot) return PKI_E_BAD_ARGUMENT;
  return WrapLibraryErrors([&]() -> long {
    LoadedObjects objects(slot, Slot::PublicKeys);
    for (size_t i = 0; i < objects.Size(); ++i) {
      auto* object = dynamic_cast<JVOPKCS11Lib::KeyObject*>(objects.At(i));
      if (!IsRsa(object)) continue;
      const std::string label = GetObjectLabel(object);
      const PKCS11Array<unsigned char>& objectId = object->id.GetValue();
      if (objectId.IsEmpty() || !SameBytes(objectId, id.GetData(), id.GetSize())) continue;
      key.SetKeyNameLabel(label, 0);
      key.SetKeyID(slot, object);
      return 0;
    }
    return PKI_E_NO_KEY;
  });
}

bool PKCS11Card::IsHolderAnswer(long converted) {
  return converted == PKI_E_CANCELLED || converted == PKI_E_WRONG_PIN || converted == PKI_E_PIN_BLOCKED;
}

long PKCS11Card::MakeEVP_PKEY(const char* keyName, EVP_PKEY** out) {
  if (!keyName || !out) return PKI_E_BAD_ARGUMENT;
  JVOPkiKey key;
  key.SetCSPKeyName(keyName);
  if (key.IsSLotID() && key.IsObjID()) {
    std::vector<unsigned char> id;
    if (TUtil::HexStr2Bin(key.GetObjID(), id) <= 0) return PKI_E_BAD_KEY;
    Slot* slot = nullptr;
    WrapLibraryErrors([&] { slot = SlotById(key.GetSlotID()); });  // a slot the module cannot list is none
    if (!slot) return PKI_E_BAD_KEY;
    return MakeEVP_PKEY(slot, id, out);
  }
  return LoadEngineKey(keyName, out);
}

long PKCS11Card::MakeEVP_PKEY(Slot* slot, const std::vector<unsigned char>& id, EVP_PKEY** out,
                              const JVOPKCS11Lib::TokenIdentity* chosen) {
  if (!slot || !out) return PKI_E_BAD_ARGUMENT;
  // The token has one login state for every session of the process: logged in here, the key
  // shows to the crypto library's session on the slot.
  const long login = Login(slot, JVOPKCS11Lib::UserType::User, chosen);
  if (login != 0) {
    const long converted = TErrorInfo::Convert(login);
    if (IsHolderAnswer(converted) || converted == PKI_E_CARD_UNSUPPORTED) return converted;
    return PKI_E_BAD_KEY;
  }
  // The crypto library's key names hold the slot in decimal; callers hold the container name in
  // hex.
  const long loaded = LoadEngineKey(
      JVOCrypt2Lib::Pkcs11Engine::KeyName(static_cast<unsigned long>(slot->GetSlotID()), id.data(), id.size()).c_str(), out,
      1);
  // Another card in the slot since the login: that is what failed.
  if (loaded != 0 && chosen) {
    JVOPKCS11Lib::TokenIdentity now;
    if (slot->HasInitializedToken(&now) && now != *chosen) return PKI_E_CARD_UNSUPPORTED;
  }
  return loaded;
}

long PKCS11Card::LoadEngineKey(const char* engineName, EVP_PKEY** out, int afterLogin) {
  try {
    *out = JVOCrypt2Lib::Pkcs11Engine::LoadPrivateKey(engineName, afterLogin);
  } catch (const JVOCrypt2Lib::CryptException& e) {
    ERR_clear_error();
    switch (e.GetErrorNumber()) {
      case JVOCrypt2Lib::CRYPT_USER_ABORTED: return PKI_E_CANCELLED;
      case JVOCrypt2Lib::CRYPT_WRONG_PIN: return PKI_E_WRONG_PIN;
      case JVOCrypt2Lib::CRYPT_PIN_BLOCKED: return PKI_E_PIN_BLOCKED;
      default: return PKI_E_BAD_KEY;
    }
  }
  return *out ? PKI_OK : PKI_E_BAD_KEY;
}

}  // namespace JVOPkiLib
