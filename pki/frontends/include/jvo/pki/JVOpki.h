/* The PKI library's C interface (libjvopkijni). Narrow texts are NUL-terminated UTF-8, wide texts
   (names ending in W) NUL-terminated wchar_t (UTF-32). Every function returns a result code in
   the low 32 bits of a long, 0 for success.

   A text result is written into the caller's buffer: on entry *size is the buffer's capacity in
   its units (bytes of UTF-8, or wchar_t), NUL included; on return *size is the capacity the text
   needs. A null buffer asks for the size; a buffer that is too small receives nothing and the
   call answers 0x800704B3. Asking again with the same arguments is answered from the result
   the first call produced: the operation does not run twice. */
#ifndef JVO_PKI_JVOPKI_H
#define JVO_PKI_JVOPKI_H

#include <wchar.h>

#if defined(__GNUC__)
/* Default visibility keeps these names exported even when the library is built with hidden
   visibility. Other compilers get an empty macro, so there the export has to be arranged in
   another way. */
#define JVOPKI_API __attribute__((visibility("default")))
#else
#define JVOPKI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Life cycle, errors, JSON requests */
JVOPKI_API long JVOpki_Initialize(void);
/* The long is 64 bits wide on LP64 platforms, so compare only its low 32 bits. The code 0x800704B3
   can stand as 2147943603 when zero-extended or as -2147023693 when sign-extended, and a plain
   comparison would treat these as different. */
JVOPKI_API long JVOpki_UnInitialize(void);
JVOPKI_API long JVOpki_InitializePerThread(void);
JVOPKI_API long JVOpki_UnInitializePerThread(void);
/* A typical call pair: with a null buffer and a three-letter ASCII text, *size comes back as 4
   (three bytes and the NUL). The caller allocates four bytes, leaves *size at 4 and calls again to
   receive the text. */
JVOPKI_API long JVOpki_GetAbout(char* buffer, int* size);
JVOPKI_API long JVOpki_Reset(void);
JVOPKI_API long JVOpki_GetError(char* buffer, int* size);
/* The size counts wchar_t here and bytes in the narrow form, so a size learned from one must not
   be used for the other: the text "é" needs 3 in UTF-8 and 2 in wchar_t, NUL included. */
JVOPKI_API long JVOpki_GetErrorW(wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_SetError(const char* text);
JVOPKI_API long JVOpki_SetErrorW(const wchar_t* text);
/* The level comes back through the pointer, since the return value is taken by the result code.
   The same holds for the other numeric getters below. */
JVOPKI_API long JVOpki_GetErrorLevel(int* level);
JVOPKI_API long JVOpki_SetErrorLevel(int level);
/* The request is a C string, so it ends at its first zero byte. The Java front end hands the
   engine a counted string instead, which lets a zero character reach the JSON layer. */
JVOPKI_API long JVOpki_ProcessJSON(const char* request, char* buffer, int* size);

/* Text getters */
JVOPKI_API long JVOpki_GetPresentCardCSP(char* buffer, int* size);
JVOPKI_API long JVOpki_GetProviderContainerName(char* buffer, int* size);
JVOPKI_API long JVOpki_GetProviderVersion(char* buffer, int* size);
JVOPKI_API long JVOpki_GetContainerName(char* buffer, int* size);
/* Asking for the size already creates the request. The second call, made with the same arguments,
   collects that same text instead of building another one. */
JVOPKI_API long JVOpki_CreatePKCS10(char* buffer, int* size);
JVOPKI_API long JVOpki_GetCertificate(char* buffer, int* size);
JVOPKI_API long JVOpki_GetHashAlgorithmOid(char* buffer, int* size);
JVOPKI_API long JVOpki_GetSignatureAlgorithmOid(char* buffer, int* size);
JVOPKI_API long JVOpki_GetSignCert(char* buffer, int* size);
JVOPKI_API long JVOpki_GetProviderName(char* buffer, int* size);
JVOPKI_API long JVOpki_GetCardNumber(char* buffer, int* size);
/* This getter and the three after it are wide although their names have no W, so *size counts
   wchar_t units and not bytes. */
JVOPKI_API long JVOpki_GetMessageEncoding(wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_GetGUILanguage(wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_GetSmartCardName(wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_GetSmartCardReaderName(wchar_t* buffer, int* size);

/* Operations without arguments */
JVOPKI_API long JVOpki_KeySelect(void);
JVOPKI_API long JVOpki_KeyGenerate(void);
JVOPKI_API long JVOpki_AddAttribute_SmartCardInfo(void);
JVOPKI_API long JVOpki_AddAttribute_SmartCardInfoSC(void);
JVOPKI_API long JVOpki_AddAttribute_ObelinCardInfo(void);
JVOPKI_API long JVOpki_AddAttribute_CSPInfo(void);
JVOPKI_API long JVOpki_RequestedExtension_KeyUsage_Reset(void);

/* Numbers in and out */
JVOPKI_API long JVOpki_SetProviderType(unsigned int type);
/* There is no out parameter: an index goes in and the result code is all that comes back from the
   call itself. */
JVOPKI_API long JVOpki_EnumProviders(int index);
JVOPKI_API long JVOpki_SetKeySpec(unsigned int spec);
JVOPKI_API long JVOpki_SetGenKeyFlags(unsigned int flags);
JVOPKI_API long JVOpki_SetAttributeStringType(int type);
JVOPKI_API long JVOpki_RequestedExtension_KeyUsage_SetBit(int bit);
JVOPKI_API long JVOpki_SetCodePage(unsigned int codePage);
/* An unsigned long holds 64 bits on LP64 platforms; the Java front end fills just the low 32 of
   them. */
JVOPKI_API long JVOpki_DeleteExpiredCertificates(unsigned long flags);
JVOPKI_API long JVOpki_GetProviderType(unsigned int* type);
JVOPKI_API long JVOpki_GetKeySpec(unsigned int* spec);
JVOPKI_API long JVOpki_GetGenKeyFlags(unsigned int* flags);
JVOPKI_API long JVOpki_GetCodePage(unsigned int* codePage);
JVOPKI_API long JVOpki_GetAttributeStringType(int* type);
/* The Java front end passes 0 or 1 as flags and reads the count only after a result of 0. */
JVOPKI_API long JVOpki_CSPLoadStore(int flags, int* count);

/* Texts in */
JVOPKI_API long JVOpki_SetProviderName(const char* name);
JVOPKI_API long JVOpki_SetHashAlgorithmOid(const char* oid);
JVOPKI_API long JVOpki_SetSignatureAlgorithmOid(const char* oid);
JVOPKI_API long JVOpki_SetSignCert(const char* certificate);
JVOPKI_API long JVOpki_KeyContainerDelete(const char* name);
JVOPKI_API long JVOpki_RequestImport(const char* request);
JVOPKI_API long JVOpki_RemoveSubjectAttribute(const char* name);
JVOPKI_API long JVOpki_RequestedExtension_ExtKeyUsage_AddOid(const char* oid);
JVOPKI_API long JVOpki_ViewCert(const char* certificate);
JVOPKI_API long JVOpki_SetContainerName(const char* name);
JVOPKI_API long JVOpki_SetCertificate(const char* certificate);
/* This function and the three below take wchar_t text although their names have no W. */
JVOPKI_API long JVOpki_DeleteCertificate(const wchar_t* certificate);
JVOPKI_API long JVOpki_SetGUILanguage(const wchar_t* language);
JVOPKI_API long JVOpki_SetMessageEncoding(const wchar_t* encoding);
JVOPKI_API long JVOpki_SetSmartCardReaderName(const wchar_t* reader);

/* Containers, certificates, requests, signing */
JVOPKI_API long JVOpki_EnumContainers(int index, int flags, char* buffer, int* size);
/* Both numbers are plain ints here, while the Java front end offers them as booleans and so sends
   0 or 1. */
JVOPKI_API long JVOpki_GetPubKeyHashContainer(const char* container, const char* hashOid, int kind, int flags,
                                   char* buffer, int* size);
JVOPKI_API long JVOpki_ParseCertSubjectToStr(const char* pem, int flags, char* buffer, int* size);
JVOPKI_API long JVOpki_ParseCertSubjectToStrW(const wchar_t* pem, int flags, wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_GetCertVal(const char* pem, int kind, char* buffer, int* size);
JVOPKI_API long JVOpki_GetCertValW(const wchar_t* pem, int kind, wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_GetCert(int index, const char* issuers, char* buffer, int* size);
JVOPKI_API long JVOpki_GetCertEx(int index, const char* issuers, int flags, char* buffer, int* size);
JVOPKI_API long JVOpki_SelectCert(const char* issuers, char* buffer, int* size);
JVOPKI_API long JVOpki_SelectCertEx(const char* issuers, int flags, char* buffer, int* size);
/* The index and the issuers are part of what identifies a repeated call. Keep both unchanged
   between the size query and the fetch; another index is another request. */
JVOPKI_API long JVOpki_EnumCerts(int index, const char* issuers, char* buffer, int* size);
JVOPKI_API long JVOpki_EnumCertsW(int index, const wchar_t* issuers, wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_EnumCertsEx(int index, const char* issuers, int flags, char* buffer, int* size);
JVOPKI_API long JVOpki_EnumCertsExW(int index, const wchar_t* issuers, int flags, wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_EnrollX509(const char* certificates, const char* caCertificates, int flags);
JVOPKI_API long JVOpki_CmfToPem(const char* cmf, char* buffer, int* size);
JVOPKI_API long JVOpki_HsmEngine_Init(const char* engine, const char* module, int flags);
/* The call with a null buffer already signs, and the fetch that follows with the same certificate
   and data returns that signature. Anything the operation costs is therefore spent on the size
   query. */
JVOPKI_API long JVOpki_Sign(const char* certificate, const char* data, char* buffer, int* size);
JVOPKI_API long JVOpki_SignW(const wchar_t* certificate, const wchar_t* data, wchar_t* buffer, int* size);
JVOPKI_API long JVOpki_AddSubjectAttribute(const char* name, const char* value);
JVOPKI_API long JVOpki_AddSubjectAttributeW(const wchar_t* name, const wchar_t* value);
JVOPKI_API long JVOpki_RequestedExtension_CRLDistributionPoint_Add(int type, const char* value);
JVOPKI_API long JVOpki_RequestedExtension_SubjectAltName_Add(int type, const char* value);
JVOPKI_API long JVOpki_RequestedExtension_SubjectAltName_OtherName_Add(const char* oid, const char* value);
JVOPKI_API long JVOpki_RequestedExtension_SubjectAltName_OtherName_AddW(const wchar_t* oid, const wchar_t* value);
JVOPKI_API long JVOpki_RequestedExtension_SetCritical(const char* oid, int critical);
/* Two answers come back: the return value tells whether the check could be made, and *issued holds
   its outcome. Read *issued only after a result of 0. */
JVOPKI_API long JVOpki_IsIssued(const char* certificate, const char* issuers, int* issued);

/* Not supported: 0x80070032 */
JVOPKI_API long JVOpki_DeleteObsoleteContent(void);
JVOPKI_API long JVOpki_X509SubjectToPersonalReqJVO(const char* subject, char* buffer, int* size);
JVOPKI_API long JVOpki_X509SubjectToReqJVO(const char* subject);
/* The exported name has no JVOpki_ prefix, unlike its neighbours, and programs that look it up by
   name depend on that spelling. */
JVOPKI_API long X509MergeSubjectToPersonalReqJVO(const char* subject, const char* personal, int flags, char* buffer,
                                      int* size);

#ifdef __cplusplus
}
#endif

#endif
