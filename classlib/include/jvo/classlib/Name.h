// The distinguished name of the class libraries, written once: an owned
// OpenSSL X509_NAME and the eight attribute texts the system reads, taken
// apart once when the name is set. Copies duplicate the OpenSSL name.
//
// Each library names its own through a traits type:
//
//   struct Traits {
//     using WString = ...;                 // the library's StlStringW
//     using Utils = ...;                   // the library's Utils (TextUtils)
//     static constexpr int kBadArgument;   // null name
//     static constexpr int kMemory;        // the name cannot be copied
//     static constexpr int kItems;         // the attributes cannot be listed
//     [[noreturn]] static void Throw(int code, const wchar_t* detail);
//   };
//   class X509Name : public JVOClassLib::BasicName<CryptNameTraits> { ... };
//
// Failures throw without logging.
#pragma once

#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "jvo/X509Name.h"

namespace JVOClassLib {

template <class Traits>
class BasicName {
  using WString = typename Traits::WString;

 public:
  BasicName() : m_pName(nullptr) {}
  // Null raises kBadArgument "pName=NULL"; else a duplicate of name is held and parsed.
  explicit BasicName(const X509_NAME* name) : m_pName(nullptr) {
    if (!name) Traits::Throw(Traits::kBadArgument, L"pName=NULL");
    m_pName = Duplicate(name);
    try {
      ParseX509Name(m_pName);
    } catch (...) {
      X509_NAME_free(m_pName);  // no destructor runs for an unfinished object
      throw;
    }
  }
  BasicName(const BasicName& other) : m_pName(Duplicate(other.m_pName)) { CopyTexts(other); }
  BasicName& operator=(const BasicName& other) {
    if (this == &other) return *this;
    X509_NAME* copy = Duplicate(other.m_pName);
    X509_NAME_free(m_pName);
    m_pName = copy;
    CopyTexts(other);
    return *this;
  }
  virtual ~BasicName() { X509_NAME_free(m_pName); }

  void Reset() {
    X509_NAME_free(m_pName);
    m_pName = nullptr;
    for (const Field& f : kFields) (this->*f.member).clear();
  }

  // Fills the texts from name without emptying them first; a later attribute
  // of a type replaces an earlier one. name is not taken over. Null:
  // kBadArgument; attributes that cannot be listed: kItems "pNameValues=NULL".
  void ParseX509Name(X509_NAME* name) {
    if (!name) Traits::Throw(Traits::kBadArgument, L"pName=NULL");
    // Characters the character set cannot hold become a space.
    std::unique_ptr<JVO_X509NameItem*, FreeItems> items(JVO_X509Name_GetItems(name, "UTF-8", 32));
    if (!items) Traits::Throw(Traits::kItems, L"pNameValues=NULL");
    for (JVO_X509NameItem** item = items.get(); *item; ++item) {
      const char* oid = (*item)->oid;
      const char* value = (*item)->value ? (*item)->value : "";
      if (!oid) continue;
      for (const Field& f : kFields) {
        if (std::strcmp(oid, f.oid) != 0) continue;
        if (f.member == &BasicName::m_wszSerialNumber) {
          // The authority's own identifiers stand behind this prefix; other
          // serial numbers are not kept.
          static const char kPrefix[] = "JVO - ";
          if (std::strncmp(value, kPrefix, sizeof(kPrefix) - 1) != 0) break;
          value += sizeof(kPrefix) - 1;
        }
        this->*f.member = Traits::Utils::MultiByte2WideChar(value, "UTF-8").c_str();
        break;
      }
    }
  }

  const X509_NAME* GetX509Name() const { return m_pName; }
  const WString& GetCountryName() const { return m_wszCountryName; }
  const WString& GetStateOrProvinceName() const { return m_wszStateOrProvinceName; }
  const WString& GetLocalityName() const { return m_wszLocalityName; }
  const WString& GetOrganizationName() const { return m_wszOrganizationName; }
  const WString& GetOrganizationalUnitName() const { return m_wszOrganizationalUnitName; }
  const WString& GetCommonName() const { return m_wszCommonName; }
  // serialNumber without the authority's "JVO - " prefix; empty for any other value.
  const WString& GetSerialNumber() const { return m_wszSerialNumber; }
  const WString& GetEmailAddress() const { return m_wszEmailAddress; }

 protected:
  X509_NAME* m_pName;

 private:
  struct FreeItems {
    void operator()(JVO_X509NameItem** items) const { JVO_X509Name_FreeItems(items); }
  };
  static X509_NAME* Duplicate(const X509_NAME* name) {
    if (!name) return nullptr;
    X509_NAME* copy = X509_NAME_dup(name);
    if (!copy) Traits::Throw(Traits::kMemory, nullptr);
    return copy;
  }
  WString m_wszCountryName;
  WString m_wszStateOrProvinceName;
  WString m_wszLocalityName;
  WString m_wszOrganizationName;
  WString m_wszOrganizationalUnitName;
  WString m_wszCommonName;
  WString m_wszSerialNumber;
  WString m_wszEmailAddress;

  struct Field {
    const char* oid;
    WString BasicName::*member;
  };
  static constexpr Field kFields[8] = {
      {"2.5.4.6", &BasicName::m_wszCountryName},
      {"2.5.4.8", &BasicName::m_wszStateOrProvinceName},
      {"2.5.4.7", &BasicName::m_wszLocalityName},
      {"2.5.4.10", &BasicName::m_wszOrganizationName},
      {"2.5.4.11", &BasicName::m_wszOrganizationalUnitName},
      {"2.5.4.3", &BasicName::m_wszCommonName},
      {"2.5.4.5", &BasicName::m_wszSerialNumber},
      {"1.2.840.113549.1.9.1", &BasicName::m_wszEmailAddress}};

  void CopyTexts(const BasicName& other) {
    for (const Field& f : kFields) this->*f.member = other.*f.member;
  }
};

}  // namespace JVOClassLib
