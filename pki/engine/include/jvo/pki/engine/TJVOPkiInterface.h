// The PKI engine's whole operation set: 84 operations in a fixed slot order, each returning a
// result code. The front ends reach the engine only through these virtual operations.
//
// Narrow texts are UTF-8, wide texts UTF-32. A stored result comes back as the 32-bit code
// zero-extended (PKI_E_NOT_INITIALIZED as 2147755799); the not-initialised answer that JVOpki_ProcessJSON,
// JVOpki_RemoveSubjectAttribute and JVOpki_SetAttributeStringType give without storing it is the
// same code sign-extended (-2147211497).
#pragma once

#include <cstddef>
#include <string>

namespace JVOPkiLib {

// Sets the contract between a front end and the engine: each operation returns a result code, and
// what it produces comes back through a reference or pointer argument. The operations are not
// independent, because the setters leave texts, types and key settings in the engine that later
// calls work with. A request, for instance, is put together by several calls before
// JVOpki_CreatePKCS10 signs it. TJVOPkiDll implements the pure operations and also overrides the
// two forms at the end, which are not pure.
class TJVOPkiInterface {
 public:
  TJVOPkiInterface() = default;
  // Virtual, so that deleting an engine through a pointer to this class runs the implementer's
  // destructor. Under the Itanium C++ ABI a virtual destructor fills the first two slots, which
  // fits the numbering of the operations from 2.
  virtual ~TJVOPkiInterface() {}
  // Deleting the copies here also takes the implicit copies away from every derived class, so one
  // engine's key, request and last result cannot be split over two objects by accident.
  TJVOPkiInterface(const TJVOPkiInterface&) = delete;
  TJVOPkiInterface& operator=(const TJVOPkiInterface&) = delete;

  // The number after each declaration is its slot. Inserting, removing or moving a virtual
  // operation shifts all those after it, and a caller built against the earlier order would then
  // reach the wrong one. Keep the order and rebuild both sides together when it must change.
  virtual long Initialize(std::wstring folder) = 0;  // 2
  virtual long UnInitialize() = 0;  // 3
  virtual long IsInitialized() = 0;  // 4
  virtual long JVOpki_Initialize() = 0;  // 5
  virtual long JVOpki_UnInitialize() = 0;  // 6
  virtual long JVOpki_InitializePerThread() = 0;  // 7
  virtual long JVOpki_UnInitializePerThread() = 0;  // 8
  virtual long JVOpki_GetAbout(std::string& about) = 0;  // 9
  virtual long JVOpki_Reset() = 0;  // 10
  virtual long JVOpki_GetPresentCardCSP(std::string& name) = 0;  // 11
  virtual long JVOpki_CSPLoadStore(int flags, int* count) = 0;  // 12
  virtual long JVOpki_GetProviderName(std::string& name) = 0;  // 13
  // In TJVOPkiDll this checks rather than switches: it succeeds only when the name equals that of
  // the card provider already in use. The provider type is handled in the same way.
  virtual long JVOpki_SetProviderName(const char* name) = 0;  // 14
  virtual long JVOpki_SetProviderType(unsigned int type) = 0;  // 15
  virtual long JVOpki_GetProviderType(unsigned int* type) = 0;  // 16
  virtual long JVOpki_GetProviderVersion(std::string& version) = 0;  // 17
  virtual long JVOpki_EnumProviders(int index) = 0;  // 18
  // Meant to be called with a rising index from 0 until the code is PKI_E_NO_MORE_ITEMS; the name
  // is written only on success.
  virtual long JVOpki_EnumContainers(int index, int flags, std::string& name) = 0;  // 19
  // The answer has two places. For a container without a certificate the hash comes back in out;
  // for one with a certificate out stays empty and the PEM text is fetched with
  // JVOpki_GetCertificate. A caller must look at both.
  virtual long JVOpki_GetPubKeyHashContainer(const char* container, const char* hashOid, int kind, int flags, std::string& out) = 0;  // 20
  virtual long JVOpki_ParseCertSubjectToStrW(const wchar_t* pem, int flags, std::wstring& out) = 0;  // 21
  virtual long JVOpki_GetCertValW(const wchar_t* pem, int kind, std::wstring& out) = 0;  // 22
  virtual long JVOpki_GetCertificate(std::string& certificate) = 0;  // 23
  virtual long JVOpki_SetCertificate(const char* certificate) = 0;  // 24
  virtual long JVOpki_EnrollX509(const char* certificates, const char* caCertificates, int flags) = 0;  // 25
  virtual long JVOpki_CmfToPem(const char* cmf, std::string& pem) = 0;  // 26
  virtual long JVOpki_HsmEngine_Init(const char* engine, const char* module, int flags) = 0;  // 27
  virtual long JVOpki_AddAttribute_CSPInfo() = 0;  // 28
  virtual long JVOpki_AddAttribute_SmartCardInfo() = 0;  // 29
  virtual long JVOpki_AddAttribute_SmartCardInfoSC() = 0;  // 30
  virtual long JVOpki_AddAttribute_ObelinCardInfo() = 0;  // 31
  // The string type last given to JVOpki_SetAttributeStringType goes with the attribute, so set
  // the type before adding and not after.
  virtual long JVOpki_AddSubjectAttributeW(const wchar_t* name, const wchar_t* value) = 0;  // 32
  virtual long JVOpki_RemoveSubjectAttribute(const char* name) = 0;  // 33
  virtual long JVOpki_SetAttributeStringType(int type) = 0;  // 34
  virtual long JVOpki_GetAttributeStringType(int* type) = 0;  // 35
  virtual long JVOpki_GetContainerName(std::string& name) = 0;  // 36
  virtual long JVOpki_SetContainerName(const char* name) = 0;  // 37
  virtual long JVOpki_GetProviderContainerName(std::string& name) = 0;  // 38
  virtual long JVOpki_KeyContainerDelete(const char* name) = 0;  // 39
  virtual long JVOpki_KeyGenerate() = 0;  // 40
  virtual long JVOpki_KeySelect() = 0;  // 41
  virtual long JVOpki_GetKeySpec(unsigned int* spec) = 0;  // 42
  virtual long JVOpki_SetKeySpec(unsigned int spec) = 0;  // 43
  virtual long JVOpki_CreatePKCS10(std::string& request) = 0;  // 44
  virtual long JVOpki_RequestImport(const char* request) = 0;  // 45
  // The end of the list is a success with an empty text here, while JVOpki_GetCert and
  // JVOpki_GetCertEx report it as PKI_E_NO_MORE_ITEMS. A loop written for one family does not end
  // properly with the other.
  virtual long JVOpki_EnumCertsW(int index, const wchar_t* issuers, std::wstring& out) = 0;  // 46
  virtual long JVOpki_EnumCertsExW(int index, const wchar_t* issuers, int flags, std::wstring& out) = 0;  // 47
  virtual long JVOpki_SelectCert(const char* issuers, std::string& certificate) = 0;  // 48
  virtual long JVOpki_SelectCertEx(const char* issuers, int flags, std::string& certificate) = 0;  // 49
  virtual long JVOpki_GetErrorW(std::wstring& text) = 0;  // 50
  virtual long JVOpki_SetErrorW(const wchar_t* text) = 0;  // 51
  virtual long JVOpki_GetGenKeyFlags(unsigned int* flags) = 0;  // 52
  // The upper 16 bits carry the key length in bits: for 2048 pass 2048 * 65536 = 134217728.
  virtual long JVOpki_SetGenKeyFlags(unsigned int flags) = 0;  // 53
  virtual long JVOpki_GetCardNumber(std::string& number) = 0;  // 54
  virtual long JVOpki_GetCert(int index, const char* issuers, std::string& certificate) = 0;  // 55
  virtual long JVOpki_GetCertEx(int index, const char* issuers, int flags, std::string& certificate) = 0;  // 56
  virtual long JVOpki_ViewCert(const char* certificate) = 0;  // 57
  virtual long JVOpki_RequestedExtension_CRLDistributionPoint_Add(int type, const char* value) = 0;  // 58
  virtual long JVOpki_RequestedExtension_ExtKeyUsage_AddOid(const char* oid) = 0;  // 59
  virtual long JVOpki_RequestedExtension_KeyUsage_SetBit(int bit) = 0;  // 60
  virtual long JVOpki_RequestedExtension_KeyUsage_Reset() = 0;  // 61
  virtual long JVOpki_RequestedExtension_SubjectAltName_Add(int type, const char* value) = 0;  // 62
  virtual long JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(const wchar_t* oid, const wchar_t* value) = 0;  // 63
  virtual long JVOpki_RequestedExtension_SetCritical(const char* extension, int critical) = 0;  // 64
  virtual long JVOpki_Sign(const wchar_t* certificate, const wchar_t* data, std::wstring& signature) = 0;  // 65
  virtual long JVOpki_SetSignCert(const char* certificate) = 0;  // 66
  virtual long JVOpki_GetSignCert(std::string& certificate) = 0;  // 67
  virtual long JVOpki_SetSignatureAlgorithmOid(const char* oid) = 0;  // 68
  virtual long JVOpki_GetSignatureAlgorithmOid(std::string& oid) = 0;  // 69
  virtual long JVOpki_SetHashAlgorithmOid(const char* oid) = 0;  // 70
  virtual long JVOpki_GetHashAlgorithmOid(std::string& oid) = 0;  // 71
  // The returned code tells only whether the question could be put; the answer itself is in
  // *issued.
  virtual long JVOpki_IsIssued(const char* certificate, const char* issuers, int* issued) = 0;  // 72
  virtual long JVOpki_SetCodePage(unsigned int codePage) = 0;  // 73
  virtual long JVOpki_GetCodePage(unsigned int* codePage) = 0;  // 74
  virtual long JVOpki_SetMessageEncoding(const wchar_t* encoding) = 0;  // 75
  virtual long JVOpki_GetMessageEncoding(std::wstring& encoding) = 0;  // 76
  virtual long JVOpki_SetGUILanguage(const wchar_t* language) = 0;  // 77
  // Not pure, so an implementer may leave it and the next form out and get the default conversion.
  // The length comes from size. Both stand after slot 85 and so leave the numbered slots where
  // they are.
  virtual long JVOpki_GetGUILanguage(std::wstring& language) = 0;  // 78
  virtual long JVOpki_DeleteCertificate(const wchar_t* certificate) = 0;  // 79
  virtual long JVOpki_DeleteExpiredCertificates(unsigned long flags) = 0;  // 80
  virtual long JVOpki_GetSmartCardName(std::wstring& name) = 0;  // 81
  virtual long JVOpki_GetSmartCardReaderName(std::wstring& name) = 0;  // 82
  virtual long JVOpki_SetSmartCardReaderName(const wchar_t* name) = 0;  // 83
  virtual long JVOpki_ProcessJSON(const std::string& request, std::string& reply) = 0;  // 84
  virtual long JVOpki_GetLastError() = 0;  // 85

  // Forms for texts of megabytes, without wide or whole copies; by default they convert and call
  // the operations above. JVOpki_Sign over UTF-8 texts: size bytes of data (valid UTF-8).
  virtual long JVOpki_SignUtf8(const std::string& certificate, const char* data, size_t size, std::string& signature);
  // JVOpki_ProcessJSON over size bytes of request text.
  virtual long JVOpki_ProcessJSONText(const char* request, size_t size, std::string& reply);
};

}  // namespace JVOPkiLib
