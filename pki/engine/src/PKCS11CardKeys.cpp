// The card logic's key pairs and object searches.
#include <openssl/err.h>

#include <vector>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pkcs11/KeyIdentifier.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/LibraryErrors.h"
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
  LoadedObjects(Slot* slot, Slot::ObjectType kinds) {
    PKCS11Vector<Object*> found = slot->FindObjects(kinds);
    try {
      objects.reserve(found.GetSize());
    } catch (...) {
      Slot::FreeObjectList(found);
      throw;
    }
    for (unsigned long i = 0; i < found.GetSize(); ++i) objects.push_back(found.GetAt(i));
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

// The two templates of a new RSA pair; fixed: the pair is made not modifiable.
void KeyTemplates(const JVOPkiKey& request, bool fixed, JVOPKCS11Lib::RSAPublicKey& publicTemplate,
                  JVOPKCS11Lib::RSAPrivateKey& privateTemplate) {
  const bool signature = request.IsSignature();
  const std::string& label = request.GetKeyNameLabel();
  const std::wstring wideLabel = TUtil::MultiByte2WideChar(label.c_str());
  static const unsigned char kExponent[] = {0x01, 0x00, 0x01};

  publicTemplate.token.SetValue(1);
  if (fixed) publicTemplate.modifiable.SetValue(0);
  if (!label.empty()) publicTemplate.label.SetValue(JVOPKCS11Lib::StlStringW(wideLabel.c_str()));
  publicTemplate.encrypt.SetValue(signature ? 0 : 1);
  publicTemplate.verify.SetValue(1);
  publicTemplate.modulusBits.SetValue(request.GetKeyLen());
  publicTemplate.publicExponent.SetValue(PKCS11Array<unsigned char>(kExponent, sizeof(kExponent)));

  privateTemplate.token.SetValue(1);
  privateTemplate.isPrivate.SetValue(1);
  if (fixed) privateTemplate.modifiable.SetValue(0);
  if (!label.empty()) privateTemplate.label.SetValue(JVOPKCS11Lib::StlStringW(wideLabel.c_str()));
  privateTemplate.sensitive.SetValue(1);
  privateTemplate.decrypt.SetValue(signature ? 0 : 1);
  privateTemplate.sign.SetValue(1);
}

// The objects of one generation: released, and removed from the card unless kept.
struct GeneratedPair {
  Slot* slot;
  JVOPKCS11Lib::PublicKey* publicKey = nullptr;
  JVOPKCS11Lib::PrivateKey* privateKey = nullptr;
  bool keep = false;

  explicit GeneratedPair(Slot* s) : slot(s) {}
  ~GeneratedPair() { Release(); }
  GeneratedPair(const GeneratedPair&) = delete;
  GeneratedPair& operator=(const GeneratedPair&) = delete;

  void Release() {
    if (!keep) slot->DestroyObjectsQuietly({publicKey, privateKey});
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

long PKCS11Card::GenerateRSAKey(const JVOPkiKey& request, JVOPkiKey& result) {
  if (request.GetKeyLen() == 0) return PKI_E_BAD_ARGUMENT;
  Slot* slot = nullptr;
  long code = SelectSlot(&slot, 1);
  if (code != 0) return code;
  // A failed or cancelled login ends here: nothing else reaches the card.
  code = Login(slot, JVOPKCS11Lib::UserType::User);
  if (code != 0) return code;

  code = FindRSAPublicKey(request, nullptr, nullptr);
  if (code == 0) {
    code = PKI_E_KEY_EXISTS;
  } else if (code == PKI_E_NO_KEY) {
    code = WrapLibraryErrors([&] {
      // A module that chooses no identifier gets the common one (SHA-1 of the modulus), set on
      // the new pair; a pair made not modifiable cannot take it, so such a module gets its pairs
      // made as it makes them by default (learnt from the first one, which goes again).
      for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fixed = moduleChoosesKeyIds;
        JVOPKCS11Lib::RSAPublicKey publicTemplate;
        JVOPKCS11Lib::RSAPrivateKey privateTemplate;
        KeyTemplates(request, fixed, publicTemplate, privateTemplate);
        GeneratedPair pair(slot);
        slot->GenerateKeyPair(JVOPKCS11Lib::MechanismType::RsaPkcsKeyPairGen, &publicTemplate, &privateTemplate,
                              &pair.publicKey, &pair.privateKey);
        if (!pair.publicKey || !pair.privateKey)
          PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_INVALID_ARGUMENT, "GenerateRSAKey");
        if (!JVOPKCS11Lib::HasKeyId(pair.privateKey->id)) {
          auto* rsa = dynamic_cast<JVOPKCS11Lib::RSAPublicKey*>(pair.publicKey);
          if (!rsa) PKCS11Exception::Throw(JVOPKCS11Lib::PKCS11_INVALID_ARGUMENT, "GenerateRSAKey");
          if (fixed && (Unchangeable(pair.privateKey) || Unchangeable(pair.publicKey))) {
            moduleChoosesKeyIds = false;
            continue;  // the pair goes; made again, modifiable
          }
          JVOPKCS11Lib::AssignMissingKeyIds(*slot, rsa->modulus.GetValue(), {pair.privateKey, pair.publicKey});
        }
        result.SetKeyID(slot, pair.privateKey);
        pair.keep = true;
        break;
      }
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
