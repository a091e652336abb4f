/*
 * Carries certificate records between processes as text: each record becomes a property list
 * dictionary, the records form an array, and its XML is wrapped in base64. Decoding goes the same
 * way back, from base64 to XML to array to records. The two base64 helpers also serve other
 * callers, among them the PKCS#12 reply, which is why the decoder overwrites its working copies.
 * Binary data is kept in std::string with its explicit length.
 */
#include "jvo/dialogs/Certificate.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "jvo/Codec.h"
#include "jvo/dialogs/PropertyList.h"

namespace JVODialogs {

namespace {

// The base64 routines hand back C-allocated buffers, which must go to free() and not to delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

bool IsAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Valid just for characters that IsAlphabet() accepts; anything else would come out as 63. For
// example 'a' gives 26 and '0' gives 52.
unsigned Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// Building a std::string from a null pointer is undefined, so the constructor passes its strings
// through here and gets an exception naming the field instead.
const char* Text(const char* text, const char* field) {
  if (!text) throw std::invalid_argument(std::string("certificate record without ") + field);
  return text;
}

// An absent key reads as an empty string, so a record with missing texts still decodes.
std::string StringEntry(const PlistValue& dict, const char* key) {
  const PlistValue* v = dict.find(key);
  return v ? v->text() : std::string();
}

}  // namespace

// Copies all it is given, so the caller's buffers may go afterwards. A null data pointer is
// accepted when dataLen is 0.
Certificate::Certificate(const unsigned char* data, uint32_t dataLen, const char* subjectStr,
                         const char* notAfterStr, const char* renewDeadlineStr,
                         int32_t validDaysRemaining, bool forceRenew, bool warnRenew)
    : m_subjectStr(Text(subjectStr, "subjectStr")),
      m_notAfterStr(Text(notAfterStr, "notAfterStr")),
      m_renewDeadlineStr(Text(renewDeadlineStr, "renewDeadlineStr")),
      m_validDaysRemaining(validDaysRemaining),
      m_forceRenew(forceRenew),
      m_warnRenew(warnRenew) {
  if (dataLen > 0) {
    if (!data) throw std::invalid_argument("certificate record without data");
    // The length is passed explicitly because certificate bytes may contain zeros.
    m_data.assign(reinterpret_cast<const char*>(data), dataLen);
  }
}

// The keys here must match those in decodeCertificateFromDictionary(), which treats an absent key
// as a default and would not report a misspelt one.
PlistValue Certificate::encodeCertificateToDictionary() const {
  return PlistValue::Dictionary({
      {"data", PlistValue::String(dataToBase64String(m_data))},
      {"subjectStr", PlistValue::String(m_subjectStr)},
      {"notAfterStr", PlistValue::String(m_notAfterStr)},
      {"renewDeadlineStr", PlistValue::String(m_renewDeadlineStr)},
      {"validDaysRemaining", PlistValue::Integer(m_validDaysRemaining)},
      {"forceRenew", PlistValue::Boolean(m_forceRenew)},
      {"warnRenew", PlistValue::Boolean(m_warnRenew)},
  });
}

// Overwrites every field, so nothing from an earlier use of the object survives: absent texts
// become empty, the day count 0 and the flags false.
void Certificate::decodeCertificateFromDictionary(const PlistValue& dict) {
  dict.entries();  // throws for an element that is no dictionary
  m_data = b64StringToData(StringEntry(dict, "data"));
  m_subjectStr = StringEntry(dict, "subjectStr");
  m_notAfterStr = StringEntry(dict, "notAfterStr");
  m_renewDeadlineStr = StringEntry(dict, "renewDeadlineStr");
  m_validDaysRemaining = 0;
  if (const PlistValue* v = dict.find("validDaysRemaining")) {
    int64_t days = v->integer();
    // The list holds 64-bit integers; without this check a value such as 2147483648 would be
    // narrowed to a wrong day count.
    if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max())
      throw PlistError("validDaysRemaining out of range");
    m_validDaysRemaining = static_cast<int32_t>(days);
  }
  const PlistValue* force = dict.find("forceRenew");
  m_forceRenew = force && force->boolean();
  const PlistValue* warn = dict.find("warnRenew");
  m_warnRenew = warn && warn->boolean();
}

// Assigns out on success alone; when writing fails it stays untouched, and error, which may be
// null, receives the reason.
int Certificate::encodeCertificateArrayToPropertyList(const std::vector<Certificate>& certificates,
                                                      std::string& out, Generation generation,
                                                      std::string* error) {
  std::vector<PlistValue> items;
  items.reserve(certificates.size());
  for (const Certificate& c : certificates) items.push_back(c.encodeCertificateToDictionary());
  std::string document;
  try {
    document = WriteXmlPropertyList(PlistValue::Array(std::move(items)));
  } catch (const PlistError& e) {
    if (error) *error = e.what();
    return StatusesOf(generation).internalFailure;
  }
  out = dataToBase64String(document);
  return 0;
}

// Appends to out without clearing it first. An empty array counts as a failure, although the
// encoder will write one.
int Certificate::decodeCertificateArrayFromPropertyList(const std::string& text,
                                                        std::vector<Certificate>& out,
                                                        Generation generation) {
  const int failure = StatusesOf(generation).internalFailure;
  PlistValue root;
  try {
    // The base64 step reports no errors of its own, so damaged text can be noticed only by the
    // property list reader.
    root = ReadXmlPropertyList(b64StringToData(text));
  } catch (const PlistError&) {
    return failure;
  }
  if (root.type() != PlistValue::Type::Array || root.items().empty()) return failure;
  for (const PlistValue& item : root.items()) {
    Certificate c;
    c.decodeCertificateFromDictionary(item);
    out.push_back(std::move(c));
  }
  return 0;
}

// An empty result means either empty input or a failed encoding; the two are not told apart.
std::string Certificate::dataToBase64String(const std::string& data) {
  if (data.empty()) return {};
  std::unique_ptr<char, FreeDeleter> text(
      JVO_base64_encode(reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<long>(data.size()), 0, nullptr));
  return text ? std::string(text.get()) : std::string();
}

// A lenient decoder: it stops at the first '=', skips characters outside the alphabet such as line
// breaks, and needs no padding. "TW Fu" is read as "TWFu" and gives "Man".
std::string Certificate::b64StringToData(const std::string& text) {
  std::string taken;
  taken.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '=') break;
    if (IsAlphabet(c)) taken += static_cast<char>(c);
  }
  // Seven characters split into a whole part of 4 and a rest of 3.
  size_t whole = taken.size() - taken.size() % 4;
  std::string bytes;
  // For those seven characters this is 1 * 3 + 2 = 5 bytes, exactly what the group and the rest
  // yield.
  bytes.reserve(taken.size() / 4 * 3 + 2);  // never grown, so no stale copy is left
  // The text may be a password (a PKCS#12 reply): the copies made here are wiped.
  if (whole > 0) {
    std::string groups = taken.substr(0, whole);
    size_t length = 0;
    std::unique_ptr<unsigned char, FreeDeleter> decoded(JVO_base64_decode(groups.c_str(), &length));
    if (decoded) {
      bytes.assign(reinterpret_cast<const char*>(decoded.get()), length);
      OPENSSL_cleanse(decoded.get(), length);
    }
    OPENSSL_cleanse(&groups[0], groups.size());
  }
  // The last, unfinished group: two or three characters carry one or two bytes; a lone one
  // still writes the byte its six bits begin.
  const size_t rest = taken.size() - whole;
  if (rest > 0) {
    unsigned s[3] = {0, 0, 0};
    for (size_t i = 0; i < rest; ++i) s[i] = Sextet(static_cast<unsigned char>(taken[whole + i]));
    // The first byte is six bits of one character and the top two of the next: "TQ" is 19 and 16,
    // so 76 | 1 = 77, 'M'.
    bytes += static_cast<char>(((s[0] << 2) | (s[1] >> 4)) & 0xFF);
    // The second byte needs a third character: "TWE" is 19, 22, 4, and (352 | 1) & 0xFF = 97, so
    // the result is "Ma".
    if (rest == 3) bytes += static_cast<char>(((s[1] << 4) | (s[2] >> 2)) & 0xFF);
  }
  if (!taken.empty()) OPENSSL_cleanse(&taken[0], taken.size());
  return bytes;
}

}  // namespace JVODialogs
