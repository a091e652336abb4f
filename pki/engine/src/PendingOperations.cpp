// Operations that this build does not carry yet: the frame, then 0x80004001.
#include "EngineFrame.h"

namespace JVOPkiLib {

// The lambda captures nothing, so neither the argument nor the state of the object can reach the
// result. Parameter names are commented out because the body has no use for them. A body that
// starts to work with an argument needs the name back and a capture such as [&].
long TJVOPkiDll::JVOpki_GetPresentCardCSP(std::string& /*name*/) { return Frame([] { return kNotImplemented; }); }
// The int behind count is not written, so it keeps whatever the caller had in it. Test the result
// before reading it.
long TJVOPkiDll::JVOpki_CSPLoadStore(int /*flags*/, int* /*count*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetProviderName(std::string& /*name*/) { return Frame([] { return kNotImplemented; }); }
// The pointer is not read, so null, an empty string and a real name all end the same way. Nothing
// is stored for JVOpki_GetProviderName to hand back.
long TJVOPkiDll::JVOpki_SetProviderName(const char* /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetProviderType(unsigned int /*type*/) { return Frame([] { return kNotImplemented; }); }
// The pointer is not dereferenced, so the answer does not depend on whether the caller passed
// null.
long TJVOPkiDll::JVOpki_GetProviderType(unsigned int* /*type*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetProviderVersion(std::string& /*version*/) { return Frame([] { return kNotImplemented; }); }
// The index is not looked at: 0 and 1000 give the same result. That result says nothing about the
// end of a list, and a loop that runs until a call fails ends on its first pass.
long TJVOPkiDll::JVOpki_EnumProviders(int /*index*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_EnumContainers(int /*index*/, int /*flags*/, std::string& /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetPubKeyHashContainer(const char* /*container*/, const char* /*hashOid*/, int /*kind*/, int /*flags*/, std::string& /*out*/) { return Frame([] { return kNotImplemented; }); }
// The output string is not cleared either. A caller that reuses one string for several calls still
// finds the text of the earlier call in it.
long TJVOPkiDll::JVOpki_ParseCertSubjectToStrW(const wchar_t* /*pem*/, int /*flags*/, std::wstring& /*out*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetCertValW(const wchar_t* /*pem*/, int /*kind*/, std::wstring& /*out*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetCertificate(std::string& /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetCertificate(const char* /*certificate*/) { return Frame([] { return kNotImplemented; }); }
// Neither certificate argument is parsed, so malformed input is not told apart from well-formed
// input here.
long TJVOPkiDll::JVOpki_EnrollX509(const char* /*certificates*/, const char* /*caCertificates*/, int /*flags*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_CmfToPem(const char* /*cmf*/, std::string& /*pem*/) { return Frame([] { return kNotImplemented; }); }
// No module is loaded and no engine state is kept, so a repeated call behaves just like the first.
long TJVOPkiDll::JVOpki_HsmEngine_Init(const char* /*engine*/, const char* /*module*/, int /*flags*/) { return Frame([] { return kNotImplemented; }); }
// Without parameters and without a captured this, the body has nothing it could change: the
// attributes of the object stay as they were.
long TJVOPkiDll::JVOpki_AddAttribute_CSPInfo() { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_AddAttribute_SmartCardInfo() { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_AddAttribute_SmartCardInfoSC() { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_AddAttribute_ObelinCardInfo() { return Frame([] { return kNotImplemented; }); }
// Name and value are not checked or kept, so adding the same name twice is no different from
// adding it once.
long TJVOPkiDll::JVOpki_AddSubjectAttributeW(const wchar_t* /*name*/, const wchar_t* /*value*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RemoveSubjectAttribute(const char* /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetAttributeStringType(int /*type*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetAttributeStringType(int* /*type*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetContainerName(std::string& /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetContainerName(const char* /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetProviderContainerName(std::string& /*name*/) { return Frame([] { return kNotImplemented; }); }
// Nothing is removed. A caller must not treat the container as gone after this call, whatever name
// it passed.
long TJVOPkiDll::JVOpki_KeyContainerDelete(const char* /*name*/) { return Frame([] { return kNotImplemented; }); }
// No key comes into being and no state marks that one was asked for, so the order of this call and
// JVOpki_CreatePKCS10 makes no difference.
long TJVOPkiDll::JVOpki_KeyGenerate() { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_KeySelect() { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetKeySpec(unsigned int* /*spec*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetKeySpec(unsigned int /*spec*/) { return Frame([] { return kNotImplemented; }); }
// The request string is left as the caller passed it, so an empty string stays empty and must not
// be sent on as a request.
long TJVOPkiDll::JVOpki_CreatePKCS10(std::string& /*request*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestImport(const char* /*request*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_EnumCertsW(int /*index*/, const wchar_t* /*issuers*/, std::wstring& /*out*/) { return Frame([] { return kNotImplemented; }); }
// The flags have no influence, so this gives the same answer as JVOpki_EnumCertsW for the same
// index and issuers.
long TJVOPkiDll::JVOpki_EnumCertsExW(int /*index*/, const wchar_t* /*issuers*/, int /*flags*/, std::wstring& /*out*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SelectCert(const char* /*issuers*/, std::string& /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SelectCertEx(const char* /*issuers*/, int /*flags*/, std::string& /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetGenKeyFlags(unsigned int* /*flags*/) { return Frame([] { return kNotImplemented; }); }
// The flags are dropped, not remembered for a later JVOpki_KeyGenerate or JVOpki_GetGenKeyFlags.
long TJVOPkiDll::JVOpki_SetGenKeyFlags(unsigned int /*flags*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetCardNumber(std::string& /*number*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetCert(int /*index*/, const char* /*issuers*/, std::string& /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetCertEx(int /*index*/, const char* /*issuers*/, int /*flags*/, std::string& /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_ViewCert(const char* /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestedExtension_CRLDistributionPoint_Add(int /*type*/, const char* /*value*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestedExtension_ExtKeyUsage_AddOid(const char* /*oid*/) { return Frame([] { return kNotImplemented; }); }
// The bit number has no range check here: 0, 8 and -1 are answered alike, and no bit is recorded
// that JVOpki_RequestedExtension_KeyUsage_Reset could clear.
long TJVOPkiDll::JVOpki_RequestedExtension_KeyUsage_SetBit(int /*bit*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestedExtension_KeyUsage_Reset() { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestedExtension_SubjectAltName_Add(int /*type*/, const char* /*value*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(const wchar_t* /*oid*/, const wchar_t* /*value*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_RequestedExtension_SetCritical(const char* /*extension*/, int /*critical*/) { return Frame([] { return kNotImplemented; }); }
// The signature string is not touched, so its content proves nothing about the data. Only the
// returned code tells how the call went.
long TJVOPkiDll::JVOpki_Sign(const wchar_t* /*certificate*/, const wchar_t* /*data*/, std::wstring& /*signature*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetSignCert(const char* /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetSignCert(std::string& /*certificate*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetSignatureAlgorithmOid(const char* /*oid*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetSignatureAlgorithmOid(std::string& /*oid*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetHashAlgorithmOid(const char* /*oid*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetHashAlgorithmOid(std::string& /*oid*/) { return Frame([] { return kNotImplemented; }); }
// The verdict is not written. An int that held 1 before the call still holds 1 afterwards, which
// must not be read as a yes, so the result has to be tested first.
long TJVOPkiDll::JVOpki_IsIssued(const char* /*certificate*/, const char* /*issuers*/, int* /*issued*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_DeleteCertificate(const wchar_t* /*certificate*/) { return Frame([] { return kNotImplemented; }); }
// No certificate is looked at or removed, whatever the flags are.
long TJVOPkiDll::JVOpki_DeleteExpiredCertificates(unsigned long /*flags*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetSmartCardName(std::wstring& /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_GetSmartCardReaderName(std::wstring& /*name*/) { return Frame([] { return kNotImplemented; }); }
long TJVOPkiDll::JVOpki_SetSmartCardReaderName(const wchar_t* /*name*/) { return Frame([] { return kNotImplemented; }); }

}  // namespace JVOPkiLib
