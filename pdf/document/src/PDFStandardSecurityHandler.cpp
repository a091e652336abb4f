#include "jvo/pdf/PDFStandardSecurityHandler.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>

#include "jvo/pdf/CryptCipher.h"
#include "jvo/pdf/CryptHash.h"
#include "jvo/pdf/CryptRandom.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFObjHelper.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/StringUtils.h"

namespace JVOPDFCoreLib {

namespace {

typedef std::vector<unsigned char> Bytes;

const char* const kSecurityClass = "PDFStandardSecurityHandler";

[[noreturn]] void SecurityFail(const char* message, e_errCodes code, const char* method,
                       const char* cls = kSecurityClass) {
  throw PDFException(message, code, cls, method, nullptr);
}

// Key material is wiped when it goes.
struct Wiped {
  Bytes bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

void Wipe(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// The bytes of a literal or hexadecimal string, null for anything else.
bool StringBytes(PDFObj* obj, PDFDoc* doc, Bytes& out) {
  if (PDFObjHelper::IsTypeof<PDFHexString>(obj, doc, 0)) {
    out = PDFHexString::ResolveHexString(obj, doc)->GetValue();
    return true;
  }
  if (PDFObjHelper::IsTypeof<PDFLiteralString>(obj, doc, 0)) {
    PDFLiteralString* literal = PDFLiteralString::ResolveLiteralString(obj, doc);
    out = literal->EncodeText(literal->GetValue());
    return true;
  }
  return false;
}

}  // namespace

const unsigned char PDFStandardSecurityHandler::m_paddingString[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// ------------------------------------------------------------ PDFSecurityHandler

PDFSecurityHandler* PDFSecurityHandler::Load(PDFDictionary* dict) {
  auto* standard = dynamic_cast<PDFStandardEncryptionDictionary*>(dict);
  if (!standard)
    SecurityFail("Unsupported security handler", ERR_BAD_ARGUMENT, "Load", "PDFSecurityHandler");
  const int revision = standard->GetR();
  if (revision >= 2 && revision <= 4) return new PDFStandardSecurityHandler(revision, standard);
  if (revision == 5) return new PDFStandardSecurityHandlerRev5(standard);
  SecurityFail("Unsupported revision of standard security handler", ERR_BAD_ARGUMENT, "Load",
       "PDFSecurityHandler");
}

// ---------------------------------------------------- PDFStandardSecurityHandler

PDFStandardSecurityHandler::PDFStandardSecurityHandler(int revision,
                                                       PDFStandardEncryptionDictionary* dict)
    : m_revision(revision), m_encryptionDictionary(dict) {}

PDFStandardSecurityHandler::~PDFStandardSecurityHandler() { Wipe(m_fileKey); }

void PDFStandardSecurityHandler::SetFileKey(const Bytes& key) {
  Wipe(m_fileKey);
  m_fileKey = key;
}

std::vector<unsigned char> PDFStandardSecurityHandler::DecryptObject(PDFObj* obj) {
  return DecryptData(obj, GetObjectData(obj));
}

std::vector<unsigned char> PDFStandardSecurityHandler::EncryptObject(PDFObj* obj) {
  return EncryptData(obj, GetObjectData(obj));
}

std::vector<unsigned char> PDFStandardSecurityHandler::DecryptData(PDFObj* obj,
                                                                   const Bytes& data) {
  return ProcessObject(obj, data, eDecrypt);
}

std::vector<unsigned char> PDFStandardSecurityHandler::EncryptData(PDFObj* obj,
                                                                   const Bytes& data) {
  return ProcessObject(obj, data, eEncrypt);
}

int PDFStandardSecurityHandler::KeyLengthBits() {
  if (m_encryptionDictionary->HasLength()) return m_encryptionDictionary->GetLengthValue();
  return m_encryptionDictionary->GetVValue() >= 4 ? 128 : 40;
}

void PDFStandardSecurityHandler::ComputeEncryptionKey(std::vector<unsigned char> password) {
  Wiped padded;
  const size_t used = std::min<size_t>(password.size(), 32);
  padded.bytes.assign(password.begin(), password.begin() + used);
  padded.bytes.insert(padded.bytes.end(), m_paddingString, m_paddingString + (32 - used));
  Wipe(password);

  // The MD5 digest gives at most 16 bytes; a key outside 40 to 128 bits
  // cannot be cut from it.
  const int bits = m_revision == 2 ? 40 : KeyLengthBits();
  if (bits < 40 || bits > 128 || bits % 8 != 0)
    SecurityFail("Unsupported key length in the encryption dictionary", ERR_UNSUPPORTED_FORMAT,
         "ComputeEncryptionKey");
  const size_t keyLength = static_cast<size_t>(bits / 8);

  CryptHash md5(CryptHash::cptHashMD5);
  md5.Update(padded.bytes);
  md5.Update(m_encryptionDictionary->GetOValue());
  md5.Update(Utils::ToByteArrayLowOrder<uint32_t>(
      static_cast<uint32_t>(m_encryptionDictionary->GetPValue())));
  md5.Update(GetFileIdentifier());
  if (m_revision >= 4 && !m_encryptionDictionary->GetEncryptMetadataValue())
    md5.Update(Bytes(4, 0xFF));
  Wiped digest;
  md5.Finish(digest.bytes);
  if (m_revision >= 3) {
    for (int i = 0; i < 50; ++i) {
      md5.Reset();
      md5.Update(digest.bytes.data(), keyLength);
      md5.Finish(digest.bytes);
    }
  }
  SetFileKey(Bytes(digest.bytes.begin(), digest.bytes.begin() + keyLength));
}

std::vector<unsigned char> PDFStandardSecurityHandler::ComputeUserPasswordValue(
    const Bytes& password) {
  return m_revision < 3 ? ComputeUserPasswordValueRev2(password)
                        : ComputeUserPasswordValueRev3(password);
}

std::vector<unsigned char> PDFStandardSecurityHandler::ComputeUserPasswordValueRev2(
    const Bytes& password) {
  ComputeEncryptionKey(password);
  return RC4(m_fileKey).Encrypt(m_paddingString, sizeof(m_paddingString));
}

std::vector<unsigned char> PDFStandardSecurityHandler::ComputeUserPasswordValueRev3(
    const Bytes& password) {
  ComputeEncryptionKey(password);
  CryptHash md5(CryptHash::cptHashMD5);
  md5.Update(m_paddingString, sizeof(m_paddingString));
  md5.Update(GetFileIdentifier());
  Bytes value;
  md5.Finish(value);
  value = RC4(m_fileKey).Encrypt(value);
  Wiped key;
  for (unsigned char i = 1; i <= 19; ++i) {
    key.bytes = m_fileKey;
    for (unsigned char& b : key.bytes) b ^= i;
    value = RC4(key.bytes).Encrypt(value);
  }
  // Arbitrary padding to 32 bytes; only the first 16 are compared.
  value.insert(value.end(), 16, 0);
  return value;
}

bool PDFStandardSecurityHandler::AuthenticateUserPassword(const Bytes& password) {
  const Bytes computed = ComputeUserPasswordValue(password);
  const Bytes stored = m_encryptionDictionary->GetUValue();
  const size_t compared = m_revision == 2 ? 32 : 16;
  if (stored.size() < compared || computed.size() < compared) return false;
  return CRYPTO_memcmp(computed.data(), stored.data(), compared) == 0;
}

PDFStandardSecurityHandler::EncryptionMethod PDFStandardSecurityHandler::GetEncryptionMethodFromCFM(
    const std::wstring& cfm) {
  if (cfm == L"V2") return eRC4;
  if (cfm == L"AESV2") return eAES;
  SecurityFail("Unsupported encryption/decryption method specified in crypt filter dictionary",
       ERR_MALFORMED_PDF, "GetEncryptionMethodFromCFM");
}

std::vector<unsigned char> PDFStandardSecurityHandler::GetFileIdentifier() {
  auto fail = [](const char* message) {
    PDFException e(message, ERR_MALFORMED_PDF, kSecurityClass, "GetFileIdentifier", nullptr);
    e.LogErr();
    throw e;
  };
  PDFDoc* doc = m_encryptionDictionary->GetDoc();
  if (!doc) fail("Trailer does not contain File Identifier (ID entry)");
  // -1: the updates revision of an opened document, else the newest one read.
  const auto& content = doc->GetXRefTable()->FindLastTrailerContent(-1);
  auto id = content.find(L"ID");
  if (id == content.end() || !PDFObjHelper::IsTypeof<PDFArray>(id->second, doc, 0))
    fail("Trailer does not contain File Identifier (ID entry)");
  PDFArray* array = PDFArray::ResolveArray(id->second, doc);
  if (array->Size() != 2) fail("Incorrect size of the File Identifier array");
  // A literal string is a byte string as good as a hexadecimal one.
  Bytes first;
  if (!StringBytes(array->GetValue()[0], doc, first))
    fail("Incorrect type of entry in the File Identifier array");
  return first;
}

std::vector<unsigned char> PDFStandardSecurityHandler::GetObjectData(PDFObj* obj) {
  if (auto* stream = dynamic_cast<PDFStreamContent*>(obj)) return stream->GetData();
  if (auto* hex = dynamic_cast<PDFHexString*>(obj)) return hex->GetValue();
  // The text gives back the bytes it was read from (one per character, or
  // UTF-16 with its byte order mark).
  if (auto* literal = dynamic_cast<PDFLiteralString*>(obj))
    return literal->EncodeText(literal->GetValue());
  SecurityFail("Invalid object type", ERR_GENERAL, "GetData");
}

std::wstring PDFStandardSecurityHandler::GetCryptFilter(PDFObj* obj) {
  if (dynamic_cast<PDFStreamContent*>(obj)) return m_encryptionDictionary->GetStmFValue();
  if (dynamic_cast<PDFString*>(obj)) return m_encryptionDictionary->GetStrFValue();
  SecurityFail("Invalid object type", ERR_GENERAL, "GetCryptFilter");
}

std::vector<unsigned char> PDFStandardSecurityHandler::ProcessObject(PDFObj* obj,
                                                                     const Bytes& data,
                                                                     Mode mode) {
  const int v = m_encryptionDictionary->GetVValue();
  if (v == 0 || v == 3)
    SecurityFail("An undocumented or unpublished algorithm specified in the encryption dictionary",
         ERR_MALFORMED_PDF, "ProcessObject");
  EncryptionMethod method = eRC4;
  if (m_revision >= 4) {
    // With /EncryptMetadata false the metadata stream stays in the clear
    // (ISO 32000-1 7.6.5).
    if (!m_encryptionDictionary->GetEncryptMetadataValue()) {
      auto* stream = dynamic_cast<PDFStreamContent*>(obj);
      PDFObj* type = stream ? stream->GetDictEntry(L"Type") : nullptr;
      if (type && PDFName::ResolveNameValue(type, stream->GetDoc()) == L"Metadata") return data;
    }
    const std::wstring filterName = GetCryptFilter(obj);
    if (filterName == L"Identity") return data;
    PDFDictionary* cf = m_encryptionDictionary->GetCF();
    PDFDictionary* filter = nullptr;
    if (cf && PDFObjHelper::IsTypeof<PDFDictionary>(cf->GetDictEntry(filterName),
                                                    cf->GetDoc(), 0))
      filter = cf->GetDictEntryResolved<PDFDictionary>(filterName);
    if (!filter) SecurityFail("Crypt Filter dictionary not found", ERR_MALFORMED_PDF, "ProcessObject");
    method = GetEncryptionMethodFromCFM(filter->GetDictEntryValue<PDFName, std::wstring>(L"CFM"));
  }

  PDFObj* indirect = obj;
  while (indirect && indirect->GetIsDirect()) indirect = indirect->GetParent();
  if (!indirect) SecurityFail("Parent object was not found", ERR_GENERAL, "ProcessObject");

  // ISO 32000-1 Algorithm 1.
  CryptHash md5(CryptHash::cptHashMD5);
  md5.Update(m_fileKey);
  const unsigned int num = indirect->GetObjectNumber();
  const unsigned int gen = indirect->GetGenerationNumber();
  const unsigned char suffix[] = {static_cast<unsigned char>(num),
                                  static_cast<unsigned char>(num >> 8),
                                  static_cast<unsigned char>(num >> 16),
                                  static_cast<unsigned char>(gen),
                                  static_cast<unsigned char>(gen >> 8),
                                  's', 'A', 'l', 'T'};
  md5.Update(suffix, method == eAES ? 9 : 5);
  Wiped key;
  md5.Finish(key.bytes);
  const size_t keyLength = v < 2 ? 10 : std::min<size_t>(16, KeyLengthBits() / 8 + 5);
  key.bytes.resize(std::min(keyLength, key.bytes.size()));

  if (method == eRC4) return RC4(key.bytes).Perform(data.data(), data.size(), mode == eDecrypt);
  const unsigned int keyBits = static_cast<unsigned int>(key.bytes.size() * 8);
  if (mode == eDecrypt) {
    // An empty string stays empty: there is no initialisation vector to read
    // (mutool writes empty strings so).
    if (data.empty()) return Bytes();
    if (data.size() < 16) SecurityFail("Encrypted string is too short", ERR_MALFORMED_PDF, "ProcessObject");
    AES aes(keyBits, AES::CBC, key.bytes, Bytes(data.begin(), data.begin() + 16));
    return aes.Decrypt(data.data() + 16, data.size() - 16);
  }
  Bytes out = CryptRandom().GetBytes(16);
  AES aes(keyBits, AES::CBC, key.bytes, out);
  const Bytes body = aes.Encrypt(data);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ------------------------------------------------ PDFStandardSecurityHandlerRev5

PDFStandardSecurityHandlerRev5::PDFStandardSecurityHandlerRev5(
    PDFStandardEncryptionDictionary* dict)
    : PDFStandardSecurityHandler(5, dict) {}

PDFStandardSecurityHandlerRev5::~PDFStandardSecurityHandlerRev5() = default;

void PDFStandardSecurityHandlerRev5::ComputeEncryptionKey(std::vector<unsigned char> password) {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

std::vector<unsigned char> PDFStandardSecurityHandlerRev5::USalt(size_t offset, const char* method) {
  const Bytes u = m_encryptionDictionary->GetUValue();
  if (u.size() < 48)
    SecurityFail("Incorrect size of the U entry or O entry in the encryption dictionary",
         ERR_MALFORMED_PDF, method, "PDFStandardSecurityHandlerRev5");
  return Bytes(u.begin() + offset, u.begin() + offset + 8);
}

std::vector<unsigned char> PDFStandardSecurityHandlerRev5::GetValidationSalt() {
  return USalt(32, "GetValidationSalt");
}

std::vector<unsigned char> PDFStandardSecurityHandlerRev5::GetKeySalt() {
  return USalt(40, "GetKeySalt");
}

// Adobe extension level 3: SHA-256 of the password and the validation salt.
bool PDFStandardSecurityHandlerRev5::AuthenticateUserPassword(const Bytes& password) {
  const Bytes salt = GetValidationSalt();
  const Bytes u = m_encryptionDictionary->GetUValue();
  CryptHash sha(CryptHash::cptHashSHA256);
  sha.Update(password);
  sha.Update(salt);
  Bytes digest;
  sha.Finish(digest);
  return digest.size() == 32 && CRYPTO_memcmp(digest.data(), u.data(), 32) == 0;
}

}  // namespace JVOPDFCoreLib
