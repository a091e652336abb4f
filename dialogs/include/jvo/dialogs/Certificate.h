// One certificate offered for selection or signing, and the one codec that turns a list of them
// into the dialogs' certificate list (Base64 of an XML property list: an array of dictionaries
// of seven typed entries) and back. The libraries encode, the applications decode. The Base64
// routines of the dialogs' protocol live here too.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "jvo/dialogs/Protocol.h"

namespace JVODialogs {

class PlistValue;

class Certificate {
 public:
  Certificate() = default;
  // From the fields of a caller's record. Throws std::invalid_argument when a text pointer is
  // null (every text must be given; data may be null only when its length is 0).
  Certificate(const unsigned char* data, uint32_t dataLen, const char* subjectStr,
              const char* notAfterStr, const char* renewDeadlineStr, int32_t validDaysRemaining,
              bool forceRenew, bool warnRenew);

  // The libraries' records (JVOGUI_Certificate, JGD_Certificate) have the same fields.
  template <class Record>
  static Certificate FromRecord(const Record& r) {
    return Certificate(reinterpret_cast<const unsigned char*>(r.data), r.dataLen, r.subjectStr,
                       r.notAfterStr, r.renewDeadlineStr, r.validDaysRemaining, r.forceRenew,
                       r.warnRenew);
  }

  const std::string& data() const { return m_data; }  // DER bytes
  const std::string& subjectStr() const { return m_subjectStr; }
  const std::string& notAfterStr() const { return m_notAfterStr; }
  const std::string& renewDeadlineStr() const { return m_renewDeadlineStr; }
  int32_t validDaysRemaning() const { return m_validDaysRemaining; }
  bool forceRenew() const { return m_forceRenew; }
  bool warnRenew() const { return m_warnRenew; }

  // The seven entries: "data" (Base64), the three texts, "validDaysRemaining" (integer),
  // "forceRenew" and "warnRenew" (booleans).
  PlistValue encodeCertificateToDictionary() const;
  // Fills the object from a dictionary; a missing entry gives empty data or text, 0 or false.
  // Throws PlistError for a value that is no dictionary or an entry of another type.
  void decodeCertificateFromDictionary(const PlistValue& dictionary);

  // The list as Base64 of an XML property list, in order. 0, or the generation's
  // internal-failure status (and the cause in *error) when the list cannot be written (a text
  // that is not UTF-8).
  static int encodeCertificateArrayToPropertyList(const std::vector<Certificate>& certificates,
                                                  std::string& out,
                                                  Generation generation = Generation::Newer,
                                                  std::string* error = nullptr);
  // Appends the certificates of an encoded list. The generation's internal-failure status when
  // the text is no property list, not an array or an empty one; throws PlistError for an
  // element that is no dictionary or holds an entry of the wrong type (the caller catches it).
  static int decodeCertificateArrayFromPropertyList(const std::string& text,
                                                    std::vector<Certificate>& out,
                                                    Generation generation = Generation::Newer);

  // Base64 of the protocol: standard alphabet with "=" padding, one line; empty data gives the
  // empty text.
  static std::string dataToBase64String(const std::string& data);
  // Skips every character outside the alphabet, stops at the first "="; a last group of two or
  // three characters gives one or two bytes, a lone character one byte.
  static std::string b64StringToData(const std::string& text);

 private:
  std::string m_data;
  std::string m_subjectStr;
  std::string m_notAfterStr;
  std::string m_renewDeadlineStr;
  int32_t m_validDaysRemaining = 0;
  bool m_forceRenew = false;
  bool m_warnRenew = false;
};

}  // namespace JVODialogs
