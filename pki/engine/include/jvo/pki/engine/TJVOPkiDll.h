// The PKI engine: the one implementation of TJVOPkiInterface. It owns the card provider, the
// current key, the request builder, the dialogs bridge, the text settings and the last result.
//
// Every operation but the life-cycle ones runs in one frame: not initialised gives PKI_E_NOT_INITIALIZED;
// the arguments are checked; the work's code (library families converted) is stored as the last
// result and returned. No exception leaves an operation.
#pragma once

#include <functional>
#include <string>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/PKCS10.h"
#include "jvo/pki/engine/JVOPkiKey.h"
#include "jvo/pki/engine/PenwickGui.h"
#include "jvo/pki/engine/Pkcs11CSP.h"
#include "jvo/pki/engine/TJVOPkiInterface.h"

namespace JVOPkiLib {

class TJVOPkiDll : public TJVOPkiInterface {
 public:
  TJVOPkiDll() = default;
  ~TJVOPkiDll() override {}

  long Initialize(std::wstring folder) override;
  long UnInitialize() override;
  long IsInitialized() override;
  long JVOpki_Initialize() override;
  long JVOpki_UnInitialize() override;
  long JVOpki_InitializePerThread() override;
  long JVOpki_UnInitializePerThread() override;
  long JVOpki_GetAbout(std::string& about) override;
  long JVOpki_Reset() override;
  long JVOpki_GetPresentCardCSP(std::string& name) override;
  long JVOpki_CSPLoadStore(int flags, int* count) override;
  long JVOpki_GetProviderName(std::string& name) override;
  long JVOpki_SetProviderName(const char* name) override;
  long JVOpki_SetProviderType(unsigned int type) override;
  long JVOpki_GetProviderType(unsigned int* type) override;
  long JVOpki_GetProviderVersion(std::string& version) override;
  long JVOpki_EnumProviders(int index) override;
  long JVOpki_EnumContainers(int index, int flags, std::string& name) override;
  long JVOpki_GetPubKeyHashContainer(const char* container, const char* hashOid, int kind, int flags, std::string& out) override;
  long JVOpki_ParseCertSubjectToStrW(const wchar_t* pem, int flags, std::wstring& out) override;
  long JVOpki_GetCertValW(const wchar_t* pem, int kind, std::wstring& out) override;
  long JVOpki_GetCertificate(std::string& certificate) override;
  long JVOpki_SetCertificate(const char* certificate) override;
  long JVOpki_EnrollX509(const char* certificates, const char* caCertificates, int flags) override;
  long JVOpki_CmfToPem(const char* cmf, std::string& pem) override;
  long JVOpki_HsmEngine_Init(const char* engine, const char* module, int flags) override;
  long JVOpki_AddAttribute_CSPInfo() override;
  long JVOpki_AddAttribute_SmartCardInfo() override;
  long JVOpki_AddAttribute_SmartCardInfoSC() override;
  long JVOpki_AddAttribute_ObelinCardInfo() override;
  long JVOpki_AddSubjectAttributeW(const wchar_t* name, const wchar_t* value) override;
  long JVOpki_RemoveSubjectAttribute(const char* name) override;
  long JVOpki_SetAttributeStringType(int type) override;
  long JVOpki_GetAttributeStringType(int* type) override;
  long JVOpki_GetContainerName(std::string& name) override;
  long JVOpki_SetContainerName(const char* name) override;
  long JVOpki_GetProviderContainerName(std::string& name) override;
  long JVOpki_KeyContainerDelete(const char* name) override;
  long JVOpki_KeyGenerate() override;
  long JVOpki_KeySelect() override;
  long JVOpki_GetKeySpec(unsigned int* spec) override;
  long JVOpki_SetKeySpec(unsigned int spec) override;
  long JVOpki_CreatePKCS10(std::string& request) override;
  long JVOpki_RequestImport(const char* request) override;
  long JVOpki_EnumCertsW(int index, const wchar_t* issuers, std::wstring& out) override;
  long JVOpki_EnumCertsExW(int index, const wchar_t* issuers, int flags, std::wstring& out) override;
  long JVOpki_SelectCert(const char* issuers, std::string& certificate) override;
  long JVOpki_SelectCertEx(const char* issuers, int flags, std::string& certificate) override;
  long JVOpki_GetErrorW(std::wstring& text) override;
  long JVOpki_SetErrorW(const wchar_t* text) override;
  long JVOpki_GetGenKeyFlags(unsigned int* flags) override;
  long JVOpki_SetGenKeyFlags(unsigned int flags) override;
  long JVOpki_GetCardNumber(std::string& number) override;
  long JVOpki_GetCert(int index, const char* issuers, std::string& certificate) override;
  long JVOpki_GetCertEx(int index, const char* issuers, int flags, std::string& certificate) override;
  long JVOpki_ViewCert(const char* certificate) override;
  long JVOpki_RequestedExtension_CRLDistributionPoint_Add(int type, const char* value) override;
  long JVOpki_RequestedExtension_ExtKeyUsage_AddOid(const char* oid) override;
  long JVOpki_RequestedExtension_KeyUsage_SetBit(int bit) override;
  long JVOpki_RequestedExtension_KeyUsage_Reset() override;
  long JVOpki_RequestedExtension_SubjectAltName_Add(int type, const char* value) override;
  long JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(const wchar_t* oid, const wchar_t* value) override;
  long JVOpki_RequestedExtension_SetCritical(const char* extension, int critical) override;
  long JVOpki_Sign(const wchar_t* certificate, const wchar_t* data, std::wstring& signature) override;
  long JVOpki_SetSignCert(const char* certificate) override;
  long JVOpki_GetSignCert(std::string& certificate) override;
  long JVOpki_SetSignatureAlgorithmOid(const char* oid) override;
  long JVOpki_GetSignatureAlgorithmOid(std::string& oid) override;
  long JVOpki_SetHashAlgorithmOid(const char* oid) override;
  long JVOpki_GetHashAlgorithmOid(std::string& oid) override;
  long JVOpki_IsIssued(const char* certificate, const char* issuers, int* issued) override;
  long JVOpki_SetCodePage(unsigned int codePage) override;
  long JVOpki_GetCodePage(unsigned int* codePage) override;
  long JVOpki_SetMessageEncoding(const wchar_t* encoding) override;
  long JVOpki_GetMessageEncoding(std::wstring& encoding) override;
  long JVOpki_SetGUILanguage(const wchar_t* language) override;
  long JVOpki_GetGUILanguage(std::wstring& language) override;
  long JVOpki_DeleteCertificate(const wchar_t* certificate) override;
  long JVOpki_DeleteExpiredCertificates(unsigned long flags) override;
  long JVOpki_GetSmartCardName(std::wstring& name) override;
  long JVOpki_GetSmartCardReaderName(std::wstring& name) override;
  long JVOpki_SetSmartCardReaderName(const wchar_t* name) override;
  long JVOpki_ProcessJSON(const std::string& request, std::string& reply) override;
  long JVOpki_GetLastError() override;
  long JVOpki_SignUtf8(const std::string& certificate, const char* data, size_t size, std::string& signature) override;
  long JVOpki_ProcessJSONText(const char* request, size_t size, std::string& reply) override;

  // Stores code (its low 32 bits, converted) as the last result and returns the stored code.
  long SetLastError(long code);
  // The last result with its description.
  const TErrorInfo& LastError() const { return lastError; }
  // The settings' defaults.
  void Reset();
  void ResetJNI() { started = 0; }

 private:
  // The common frame around work (a callable returning the raw code).
  template <class Work>
  long Frame(Work&& work);
  // Confirmation and signature of size bytes of UTF-8 data (read by messageEncoding) with the
  // card key of the PEM certificate; signature: the Base64 text ending in a line feed. dataDone,
  // when given: data is NUL-terminated and the caller's own copy, used as it is and given back
  // (dataDone called) as soon as it is no longer needed.
  long SignMessage(const std::string& pem, const char* data, size_t size, std::string& signature,
                   const std::function<void()>& dataDone = std::function<void()>());

  int started = 0;
  TErrorInfo lastError;
  int enrollPrepared = 0;
  JVOPenwickGui dialogBridge;
  PKCS10 request;
  int attributeStringType = 12;
  int extensionCritical = 0;
  JVOPkiKey currentKey;
  Pkcs11CSP cardProvider;
  std::string hashAlgorithmOid;
  std::string signatureAlgorithmOid;
  std::string signCert;
  std::string certificate;
  std::string messageEncoding;
};

}  // namespace JVOPkiLib
