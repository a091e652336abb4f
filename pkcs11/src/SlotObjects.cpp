// The object, key and signing operations of a Slot.
#include "jvo/pkcs11/Slot.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "CryptokiCall.h"

namespace JVOPKCS11Lib {

namespace {

// A Cryptoki template owned for the length of one call.
class AttributeTemplate {
 public:
  explicit AttributeTemplate(const PKCS11Vector<AttributeBase const*>& attributes)
      : m_array(Slot::CreateAttributeTemplate(attributes)),
        m_count(static_cast<unsigned int>(attributes.GetSize())) {}
  ~AttributeTemplate() { Slot::FreeAttributeTemplate(m_array, m_count); }
  AttributeTemplate(const AttributeTemplate&) = delete;
  AttributeTemplate& operator=(const AttributeTemplate&) = delete;

  CK_ATTRIBUTE* Get() const { return m_array; }
  CK_ULONG Count() const { return m_count; }

 private:
  CK_ATTRIBUTE* m_array;
  unsigned int m_count;
};

// One object search: C_FindObjectsInit when it starts, C_FindObjectsFinal when it ends, also
// when it ends by an error, so that the session can search again.
class ObjectSearch {
 public:
  ObjectSearch(CK_FUNCTION_LIST* functions, Session& session, const PKCS11Vector<AttributeBase const*>& searchTemplate)
      : m_functions(functions), m_session(session), m_active(false) {
    CK_RV rv;
    {
      AttributeTemplate t(searchTemplate);
      rv = session.Retried(
          [&](CK_SESSION_HANDLE h) { return functions->C_FindObjectsInit(h, t.Get(), t.Count()); });
    }
    session.Check(rv, "C_FindObjectsInit");
    m_active = true;
  }
  ~ObjectSearch() {
    // Only on the error path: the error on its way is the one to report.
    if (m_active && m_session.IsOpen()) m_functions->C_FindObjectsFinal(m_session.GetHandle());
  }
  ObjectSearch(const ObjectSearch&) = delete;
  ObjectSearch& operator=(const ObjectSearch&) = delete;

  // The next handles, at most max of them; 0 when the search is exhausted.
  CK_ULONG Next(CK_OBJECT_HANDLE* buffer, CK_ULONG max) {
    CK_ULONG found = 0;
    m_session.Check(m_functions->C_FindObjects(m_session.GetHandle(), buffer, max, &found), "C_FindObjects");
    return found < max ? found : max;
  }
  void Final() {
    m_active = false;
    m_session.Check(m_functions->C_FindObjectsFinal(m_session.GetHandle()), "C_FindObjectsFinal");
  }

 private:
  CK_FUNCTION_LIST* m_functions;
  Session& m_session;
  bool m_active;
};

struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};

// Whether the card refused a signature for a login it lost: the module answers the card's refusal
// (69 82, 69 85) with CKR_USER_NOT_LOGGED_IN, or, over OpenSC's module, CKR_FUNCTION_FAILED or
// CKR_GENERAL_ERROR from C_Sign while it still shows the session logged in.
bool LoginLost(const PKCS11Exception& e) {
  const std::string function = e.function.c_str();
  const int notLoggedIn = PKCS11Exception::ConvertCryptokiErrorCode(CKR_USER_NOT_LOGGED_IN);
  if (function == "C_SignInit") return e.code == notLoggedIn;
  if (function != "C_Sign") return false;
  return e.code == notLoggedIn || e.code == PKCS11Exception::ConvertCryptokiErrorCode(CKR_FUNCTION_FAILED) ||
         e.code == PKCS11Exception::ConvertCryptokiErrorCode(CKR_GENERAL_ERROR);
}

}  // namespace

// --- Templates -------------------------------------------------------------------------------

CK_ATTRIBUTE* Slot::CreateAttributeTemplate(const PKCS11Vector<AttributeBase const*>& attributes) {
  const unsigned long count = attributes.GetSize();
  if (count == 0) return nullptr;
  CK_ATTRIBUTE* array = static_cast<CK_ATTRIBUTE*>(std::calloc(count, sizeof(CK_ATTRIBUTE)));
  if (!array) PKCS11Exception::Throw(PKCS11_OUT_OF_MEMORY, "");
  try {
    for (unsigned long i = 0; i < count; ++i) {
      const AttributeBase* a = attributes.GetAt(i);
      if (!a) PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::CreateAttributeTemplate");
      array[i] = a->Encode();
    }
  } catch (...) {
    FreeAttributeTemplate(array, static_cast<unsigned int>(count));  // entries not filled are null
    throw;
  }
  return array;
}

void Slot::FreeAttributeTemplate(CK_ATTRIBUTE* attributes, unsigned int count) {
  if (!attributes) return;
  for (unsigned int i = 0; i < count; ++i) std::free(attributes[i].pValue);
  std::free(attributes);
}

// --- Search and loading ----------------------------------------------------------------------

void Slot::FindObjectsCore(const PKCS11Vector<AttributeBase const*>& searchTemplate,
                           std::vector<CK_OBJECT_HANDLE>& handles) {
  ObjectSearch search(m_functions, m_session, searchTemplate);
  CK_OBJECT_HANDLE batch[10];
  // A short batch does not end the search: only an empty one does.
  for (CK_ULONG found; (found = search.Next(batch, 10)) != 0;)
    handles.insert(handles.end(), batch, batch + found);
  search.Final();
}

CK_OBJECT_HANDLE Slot::FindFirstObject(const PKCS11Vector<AttributeBase const*>& searchTemplate) {
  m_session.CheckState();
  ObjectSearch search(m_functions, m_session, searchTemplate);
  CK_OBJECT_HANDLE first = CK_INVALID_HANDLE;
  if (search.Next(&first, 1) == 0) first = CK_INVALID_HANDLE;
  search.Final();
  return first;
}

std::vector<CK_OBJECT_HANDLE> Slot::FindObjectHandles(const PKCS11Vector<AttributeBase const*>& searchTemplate) {
  m_session.CheckState();
  std::vector<CK_OBJECT_HANDLE> handles;
  FindObjectsCore(searchTemplate, handles);
  return handles;
}

std::map<CK_ATTRIBUTE_TYPE, std::vector<unsigned char>> Slot::ReadAttributes(
    CK_OBJECT_HANDLE handle, std::initializer_list<CK_ATTRIBUTE_TYPE> types) {
  constexpr CK_ULONG kLikely = 1024;
  std::vector<CK_ATTRIBUTE_TYPE> wanted(types);
  std::vector<std::vector<unsigned char>> buffers(wanted.size(), std::vector<unsigned char>(kLikely));
  std::vector<CK_ATTRIBUTE> attributes(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) attributes[i] = {wanted[i], buffers[i].data(), kLikely};
  const CK_SESSION_HANDLE session = m_session.GetHandle();
  // PKCS #11 2.40, C_GetAttributeValue: every entry is processed; one that cannot be given (not
  // there, secret, or longer than its buffer) gets CK_UNAVAILABLE_INFORMATION as its length.
  const CK_RV rv = m_functions->C_GetAttributeValue(session, handle, attributes.data(), attributes.size());
  m_session.Check(rv, "C_GetAttributeValue",
                  {CKR_ATTRIBUTE_TYPE_INVALID, CKR_ATTRIBUTE_SENSITIVE, CKR_BUFFER_TOO_SMALL});
  std::map<CK_ATTRIBUTE_TYPE, std::vector<unsigned char>> values;
  for (size_t i = 0; i < wanted.size(); ++i) {
    CK_ATTRIBUTE& a = attributes[i];
    if (a.ulValueLen != CK_UNAVAILABLE_INFORMATION && a.ulValueLen <= kLikely) {
      values[wanted[i]].assign(buffers[i].begin(), buffers[i].begin() + static_cast<long>(a.ulValueLen));
      continue;
    }
    if (rv != CKR_BUFFER_TOO_SMALL) continue;
    // Too long for its buffer, perhaps: its length, then its value.
    CK_ATTRIBUTE alone = {wanted[i], nullptr, 0};
    if (m_functions->C_GetAttributeValue(session, handle, &alone, 1) != CKR_OK ||
        alone.ulValueLen == CK_UNAVAILABLE_INFORMATION)
      continue;
    std::vector<unsigned char> value(alone.ulValueLen);
    alone.pValue = value.data();
    m_session.Check(m_functions->C_GetAttributeValue(session, handle, &alone, 1), "C_GetAttributeValue");
    value.resize(alone.ulValueLen);
    values[wanted[i]] = std::move(value);
  }
  return values;
}

PKCS11Vector<Object*> Slot::LoadObjects(const std::vector<CK_OBJECT_HANDLE>& handles,
                                        const std::vector<ObjectClass::Class>* classes) {
  PKCS11Vector<Object*> objects;
  try {
    for (size_t i = 0; i < handles.size(); ++i) {
      const CK_OBJECT_HANDLE h = handles[i];
      std::unique_ptr<Object> object(classes ? ObjectLoader::LoadFound(h, (*classes)[i], m_session.GetHandle(), m_functions)
                                             : ObjectLoader::Load(h, m_session.GetHandle(), m_functions));
      objects.Add(object.get());
      object.release();
    }
  } catch (...) {
    FreeObjectList(objects);
    throw;
  }
  return objects;
}

PKCS11Vector<Object*> Slot::FindObjects(ObjectType mask) {
  m_session.CheckState();
  std::vector<CK_OBJECT_HANDLE> handles;
  if (mask & AllObjects) {
    FindObjectsCore(PKCS11Vector<AttributeBase const*>(), handles);
    return LoadObjects(handles);
  }
  static const struct {
    unsigned int bit;
    ObjectClass::Class objectClass;
  } kClasses[] = {{DataObjects, ObjectClass::Data},
                  {Certificates, ObjectClass::Certificate},
                  {PublicKeys, ObjectClass::PublicKey},
                  {PrivateKeys, ObjectClass::PrivateKey},
                  {SecretKeys, ObjectClass::SecretKey}};
  std::vector<ObjectClass::Class> classes;  // the class each handle was searched by
  for (const auto& c : kClasses) {
    if (!(mask & c.bit)) continue;
    EnumAttribute<ObjectClass::Class> objectClass(CKA_CLASS, c.objectClass);
    PKCS11Vector<AttributeBase const*> searchTemplate;
    searchTemplate.Add(&objectClass);
    FindObjectsCore(searchTemplate, handles);
    classes.resize(handles.size(), c.objectClass);
  }
  return LoadObjects(handles, &classes);
}

PKCS11Vector<Object*> Slot::FindObjects(const PKCS11Vector<AttributeBase const*>& searchTemplate) {
  m_session.CheckState();
  std::vector<CK_OBJECT_HANDLE> handles;
  FindObjectsCore(searchTemplate, handles);
  return LoadObjects(handles);
}

Object* Slot::LoadObject(CK_OBJECT_HANDLE handle) {
  return ObjectLoader::Load(handle, m_session.GetHandle(), m_functions);
}

void Slot::FreeObject(const Object* object) { delete object; }

void Slot::FreeObjectList(const PKCS11Vector<Object*>& objects) {
  for (unsigned long i = 0; i < objects.GetSize(); ++i) delete objects.GetAt(i);
}

// --- Creating and destroying -----------------------------------------------------------------

void Slot::CreateObject(const Object* templateObject, Object** created) {
  if (!templateObject) PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::CreateObject");
  m_session.CheckState();
  if (created) *created = nullptr;
  PKCS11Vector<AttributeBase const*> attributes;
  templateObject->GetAttributes(attributes);
  CK_OBJECT_HANDLE handle = 0;
  CK_RV rv;
  {
    AttributeTemplate t(attributes);
    rv = WithLogin([&] {
      return m_session.Retried(
          [&](CK_SESSION_HANDLE h) { return m_functions->C_CreateObject(h, t.Get(), t.Count(), &handle); });
    });
  }
  m_session.Check(rv, "C_CreateObject");
  if (created) *created = ObjectLoader::Load(handle, m_session.GetHandle(), m_functions);
}

void Slot::SetAttributes(CK_OBJECT_HANDLE object, const PKCS11Vector<AttributeBase const*>& attributes) {
  CK_OBJECT_HANDLE handle = Current(object);
  m_session.CheckState();
  CK_RV rv;
  {
    AttributeTemplate t(attributes);
    rv = WithLogin(
        [&] {
          return m_session.Retried(
              [&](CK_SESSION_HANDLE h) { return m_functions->C_SetAttributeValue(h, handle, t.Get(), t.Count()); });
        },
        &handle);
  }
  m_session.Check(rv, "C_SetAttributeValue");
}

void Slot::DestroyObject(CK_OBJECT_HANDLE object) {
  CK_OBJECT_HANDLE handle = Current(object);
  m_session.Check(WithLogin([&] { return m_functions->C_DestroyObject(m_session.GetHandle(), handle); }, &handle),
                  "C_DestroyObject");
}

void Slot::DestroyObject(const Object* object) {
  if (!object) PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::DestroyObject");
  DestroyObject(object->handle);
}

void Slot::DestroyObjectsQuietly(std::initializer_list<const Object*> objects) {
  for (const Object* object : objects) {
    if (!object) continue;
    try {
      DestroyObject(object->handle);
    } catch (const PKCS11Exception&) {
    }
  }
}

// --- Keys ------------------------------------------------------------------------------------

void Slot::GenerateKeyPair(MechanismType::Type mechanism, const PublicKey* publicTemplate,
                           const PrivateKey* privateTemplate, PublicKey** publicKey,
                           PrivateKey** privateKey) {
  if (!publicTemplate || !privateTemplate)
    PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::GenerateKeyPair");
  if (mechanism != MechanismType::RsaPkcsKeyPairGen)
    PKCS11Exception::Throw(PKCS11_ALGORITHM_NOT_SUPPORTED, "Slot::GenerateKeyPair");
  m_session.CheckState();
  if (publicKey) *publicKey = nullptr;
  if (privateKey) *privateKey = nullptr;

  PKCS11Vector<AttributeBase const*> publicAttributes, privateAttributes;
  publicTemplate->GetAttributes(publicAttributes);
  privateTemplate->GetAttributes(privateAttributes);
  CK_MECHANISM m = {mechanism, nullptr, 0};
  CK_OBJECT_HANDLE publicHandle = 0, privateHandle = 0;
  CK_RV rv;
  {
    AttributeTemplate pub(publicAttributes);
    AttributeTemplate priv(privateAttributes);
    rv = WithLogin([&] {
      return m_session.Retried([&](CK_SESSION_HANDLE h) {
        return m_functions->C_GenerateKeyPair(h, &m, pub.Get(), pub.Count(), priv.Get(), priv.Count(),
                                              &publicHandle, &privateHandle);
      });
    });
  }
  // A module may answer a template it does not take with CKR_GENERAL_ERROR (tpm2-pkcs11): a refusal
  // the caller may meet with another template, not a module to start again.
  m_session.CheckRefusal(rv, "C_GenerateKeyPair");

  const CK_SESSION_HANDLE session = m_session.GetHandle();
  std::unique_ptr<PublicKey> loadedPublic;
  if (publicKey)
    loadedPublic.reset(static_cast<PublicKey*>(ObjectLoader::LoadPublicKey(publicHandle, session, m_functions)));
  if (privateKey)
    *privateKey = static_cast<PrivateKey*>(ObjectLoader::LoadPrivateKey(privateHandle, session, m_functions));
  // Handed over only when both loads went through: a failure leaves the caller nothing to free.
  if (publicKey) *publicKey = loadedPublic.release();
}

PKCS11Vector<MechanismInfo> Slot::GetMechanisms() {
  CK_ULONG count = 0;
  Check(m_functions->C_GetMechanismList(m_slotID, nullptr, &count), "C_GetMechanismList");
  PKCS11Vector<MechanismInfo> mechanisms;
  if (count == 0) return mechanisms;
  std::vector<CK_MECHANISM_TYPE> types(count);
  Check(m_functions->C_GetMechanismList(m_slotID, types.data(), &count), "C_GetMechanismList");
  if (count < types.size()) types.resize(count);
  for (CK_MECHANISM_TYPE type : types) {
    CK_MECHANISM_INFO info;
    Check(m_functions->C_GetMechanismInfo(m_slotID, type, &info), "C_GetMechanismInfo");
    mechanisms.Add(MechanismInfo(type, info));
  }
  return mechanisms;
}

bool Slot::CanSign(MechanismType::Type mechanism) {
  CK_MECHANISM_INFO info;
  const CK_RV rv = m_functions->C_GetMechanismInfo(m_slotID, mechanism, &info);
  if (rv == CKR_MECHANISM_INVALID) return false;
  return rv != CKR_OK || (info.flags & CKF_SIGN) != 0;
}

// --- Objects found again after a renewed login ----------------------------------------------

Slot::PrivateObjects Slot::NamePrivateObjects() {
  PrivateObjects named;
  try {
    const CK_BBOOL yes = CK_TRUE;
    ByteArrayAttribute privateAttribute(CKA_PRIVATE, PKCS11Array<unsigned char>(&yes, sizeof yes));
    PKCS11Vector<AttributeBase const*> search;
    search.Add(&privateAttribute);
    for (CK_OBJECT_HANDLE handle : FindObjectHandles(search)) named.emplace_back(handle, IdentityOf(handle));
  } catch (const PKCS11Exception&) {
    named.clear();  // the renewal's own calls say what is wrong
  }
  return named;
}

Slot::ObjectIdentity Slot::IdentityOf(CK_OBJECT_HANDLE object) {
  try {
    return ReadAttributes(object, {CKA_CLASS, CKA_ID, CKA_LABEL, CKA_KEY_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT,
                                   CKA_EC_PARAMS, CKA_EC_POINT, CKA_CERTIFICATE_TYPE, CKA_SERIAL_NUMBER});
  } catch (const PKCS11Exception&) {
    return {};  // nothing to find it by: its handle stays
  }
}

CK_OBJECT_HANDLE Slot::FoundAgain(const ObjectIdentity& identity) {
  if (identity.find(CKA_CLASS) == identity.end()) return CK_INVALID_HANDLE;
  // As many as IdentityOf reads.
  ByteArrayAttribute attributes[10];
  PKCS11Vector<AttributeBase const*> search;
  size_t used = 0;
  for (const auto& value : identity) {
    // An empty value (a key without a label) holds no value to search by.
    if (value.second.empty()) continue;
    if (used == sizeof attributes / sizeof attributes[0]) break;
    attributes[used] =
        ByteArrayAttribute(value.first, PKCS11Array<unsigned char>(value.second.data(), value.second.size()));
    search.Add(&attributes[used++]);
  }
  try {
    const std::vector<CK_OBJECT_HANDLE> found = FindObjectHandles(search);
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
  } catch (const PKCS11Exception&) {
    return CK_INVALID_HANDLE;
  }
}

// --- Digest and signature --------------------------------------------------------------------

PKCS11Array<unsigned char> Slot::Digest(MechanismType::Type mechanism,
                                        const PKCS11Array<unsigned char>& data) {
  if (data.GetSize() == 0) PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::Digest");
  switch (mechanism) {
    case MechanismType::Md2:
    case MechanismType::Md5:
    case MechanismType::Sha1:
    case MechanismType::Sha256:
    case MechanismType::Sha384:
    case MechanismType::Sha512:
      break;
    default:
      PKCS11Exception::Throw(PKCS11_ALGORITHM_NOT_SUPPORTED, "Slot::Digest");
  }
  m_session.CheckState();
  CK_MECHANISM m = {mechanism, nullptr, 0};
  m_session.Check(m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_DigestInit(h, &m); }),
                  "C_DigestInit");
  unsigned char digest[64];  // SHA-512, the longest
  CK_ULONG length = sizeof(digest);
  m_session.Check(m_functions->C_Digest(m_session.GetHandle(), const_cast<unsigned char*>(data.GetData()),
                                        data.GetSize(), digest, &length),
                  "C_Digest");
  return PKCS11Array<unsigned char>(digest, length < sizeof(digest) ? length : sizeof(digest));
}

PKCS11Array<unsigned char> Slot::Sign(MechanismType::Type mechanism, const PrivateKey* key,
                                      const PKCS11Array<unsigned char>& data,
                                      const MechanismParameter* parameter, const TokenIdentity* chosen,
                                      CK_ULONG signatureLength) {
  if (data.GetSize() == 0 || !key) PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::Sign");
  bool needsParameter = false;
  switch (mechanism) {
    case MechanismType::RsaPkcs:
    case MechanismType::RsaX509:
    case MechanismType::Md5RsaPkcs:
    case MechanismType::Sha1RsaPkcs:
    case MechanismType::Sha256RsaPkcs:
    case MechanismType::Sha384RsaPkcs:
    case MechanismType::Sha512RsaPkcs:
    case MechanismType::Ecdsa:
    case MechanismType::EcdsaSha1:
      break;
    case MechanismType::RsaPkcsPss:
    case MechanismType::Sha1RsaPkcsPss:
    case MechanismType::Sha256RsaPkcsPss:
    case MechanismType::Sha384RsaPkcsPss:
    case MechanismType::Sha512RsaPkcsPss:
      needsParameter = true;
      break;
    default:
      PKCS11Exception::Throw(PKCS11_ALGORITHM_NOT_SUPPORTED, "Slot::Sign");
  }
  if (needsParameter && !parameter) PKCS11Exception::Throw(PKCS11_INVALID_ARGUMENT, "Slot::Sign");

  m_session.CheckState();
  // Read before the signing starts, so that a key that does not tell leaves no operation pending.
  const bool contextLogin = key->alwaysAuthenticate.GetValue() == 1;
  // A signature the card refused because it lost our login (another program's wrong PIN clears
  // its verification) is made once more after the login was renewed with the PIN kept for it. Not
  // for a key that asks for the PIN before each signature: its holder would be asked again.
  for (bool renewed = false;; renewed = true) {
    PrivateObjects named;
    const unsigned long restarts = PKCS11Module::Restarts();
    std::exception_ptr refused;
    try {
      return SignOnce(mechanism, Current(key->handle), data, parameter, needsParameter, contextLogin, chosen,
                      signatureLength, renewed || contextLogin ? nullptr : &named);
    } catch (const PKCS11Exception& e) {
      if (renewed || contextLogin || !LoginLost(e) || !HasKeptPin()) throw;
      refused = std::current_exception();
    }
    // The refusal also had the module started again (a general error looks like a device gone):
    // the handles of before name nothing now, or another object. The key is found again by what
    // names it, and without it nothing is signed.
    const bool restarted = PKCS11Module::Restarts() != restarts;
    if (restarted) {
      const ObjectIdentity identity = IdentityOfKey(*key);
      if (identity.find(CKA_ID) == identity.end()) std::rethrow_exception(refused);
      named.assign(1, {Current(key->handle), identity});
    }
    RenewLogin(&named, restarted);
    if (Current(key->handle) == CK_INVALID_HANDLE) std::rethrow_exception(refused);
  }
}

Slot::ObjectIdentity Slot::IdentityOfKey(const PrivateKey& key) {
  PKCS11Vector<AttributeBase const*> attributes;
  key.GetAttributes(attributes);
  ObjectIdentity identity;
  for (unsigned long i = 0; i < attributes.GetSize(); ++i) {
    const AttributeBase* attribute = attributes.GetAt(i);
    switch (attribute->GetType()) {
      case CKA_CLASS:
      case CKA_ID:
      case CKA_KEY_TYPE:
      case CKA_LABEL:
      case CKA_MODULUS:
      case CKA_PUBLIC_EXPONENT:
        break;
      default:
        continue;
    }
    const CK_ATTRIBUTE encoded = attribute->Encode();
    const unsigned char* bytes = static_cast<const unsigned char*>(encoded.pValue);
    if (bytes && encoded.ulValueLen) identity[encoded.type].assign(bytes, bytes + encoded.ulValueLen);
    std::free(encoded.pValue);
  }
  return identity;
}

PKCS11Array<unsigned char> Slot::SignOnce(MechanismType::Type mechanism, CK_OBJECT_HANDLE key,
                                          const PKCS11Array<unsigned char>& data,
                                          const MechanismParameter* parameter, bool needsParameter,
                                          bool contextLogin, const TokenIdentity* chosen, CK_ULONG signatureLength,
                                          PrivateObjects* namedIfLost) {
  CK_RV rv;
  {
    void* block = nullptr;
    CK_ULONG blockLength = 0;
    if (needsParameter) parameter->GetParameter(&block, &blockLength);
    std::unique_ptr<void, FreeBlock> owner(block);
    CK_MECHANISM m = {mechanism, block, blockLength};
    // The key's handle names the key on its own card only: another card in the slot (a module may
    // number each card's objects alike) gets no C_SignInit, also on a fresh session.
    const auto keysCard = [&] {
      if (chosen) RequireToken(*chosen, "Slot::Sign");
    };
    keysCard();
    rv = m_session.Retried([&](CK_SESSION_HANDLE h) { return m_functions->C_SignInit(h, &m, key); }, keysCard);
  }
  m_session.Check(rv, "C_SignInit");
  const CK_SESSION_HANDLE session = m_session.GetHandle();

  try {
    if (contextLogin) Login(UserType::ContextSpecific, {}, chosen);
    CK_BYTE_PTR input = const_cast<unsigned char*>(data.GetData());
    CK_ULONG length = signatureLength;
    PKCS11Array<unsigned char> signature;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    if (length != 0) {
      // A slow card answers each call in its time: one C_Sign where the length is known. Too
      // small a buffer leaves the operation active (PKCS #11 2.40, 5.2) and tells the length.
      signature = PKCS11Array<unsigned char>(length);
      rv = m_session.Check(m_functions->C_Sign(session, input, data.GetSize(), signature.GetData(), &length),
                           "C_Sign", {CKR_BUFFER_TOO_SMALL});
    } else {
      m_session.Check(m_functions->C_Sign(session, input, data.GetSize(), nullptr, &length), "C_Sign");
    }
    if (rv == CKR_BUFFER_TOO_SMALL) {
      signature = PKCS11Array<unsigned char>(length);
      m_session.Check(m_functions->C_Sign(session, input, data.GetSize(), signature.GetData(), &length), "C_Sign");
    }
    return PKCS11Array<unsigned char>(signature.GetData(), length < signature.GetSize() ? length : signature.GetSize());
  } catch (const PKCS11Exception& e) {
    if (namedIfLost && LoginLost(e) && HasKeptPin()) *namedIfLost = NamePrivateObjects();
    AbandonSign();
    throw;
  } catch (...) {
    // The holder declined (or the card refused) the login for this signature: it must not be
    // made, so the operation is ended without the data.
    AbandonSign();
    throw;
  }
}

void Slot::AbandonSign() {
  const CK_SESSION_HANDLE session = m_session.GetHandle();
  // PKCS #11 2.40, C_Sign: a call that fails, other than with CKR_BUFFER_TOO_SMALL, ends the
  // operation. Without input and without a place for the length there is nothing to sign and
  // nothing to return a signature in: a module must refuse this call.
  m_functions->C_Sign(session, nullptr, 0, nullptr, nullptr);
  // Some modules check the arguments before they look at the operation and keep it alive. A
  // length query over no data tells: a module that still holds the operation either ends it now
  // (the context-specific login is still missing) or answers with the length, and then the
  // operation goes with the session. After a failed C_Sign the operation is over already and
  // both calls just fail.
  // A module that answers with the length still holds it; one that failed the call ended it then
  // (and answers CKR_OPERATION_NOT_INITIALIZED to the next), or cannot tell.
  unsigned char nothing = 0;
  for (int probe = 0; probe < 2; ++probe) {
    CK_ULONG length = 0;
    const CK_RV rv = m_functions->C_Sign(session, &nothing, 0, nullptr, &length);
    if (rv == CKR_OPERATION_NOT_INITIALIZED) return;
    if (rv == CKR_OK) break;
  }
  // Still held, or the module says nothing of it: the operation goes with the session, so that
  // the next search or signature on the slot is not refused as one more active operation.
  try {
    m_session.Close();
  } catch (...) {
    // Nothing more can be done; the caller's error is the one to report.
    m_session.Forget();
  }
}

// --- Vendor card properties ------------------------------------------------------------------

Gemalto::CardProperties Slot::GetGemaltoCardProperties() const {
  if (!m_vendor.C_GetCardProperty)
    PKCS11Exception::Throw(PKCS11_NOT_SUPPORTED, "Slot::GetGemaltoCardProperties");
  return Gemalto::CardProperties(m_slotID, m_vendor.C_GetCardProperty, m_vendor.C_SetCardProperty);
}

}  // namespace JVOPKCS11Lib
