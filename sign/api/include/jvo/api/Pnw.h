/* The signing library's handle interface (libjvopenwick): certificates, time-stamp tokens,
   certificate stores, CMS, CAdES and PAdES values as opaque handles, results in library buffers.

   Every function returns a result code in a long: 0, or an unsigned 32-bit code (PNW_E_... below;
   0x8781xxxx crypto-library, 0x8783xxxx time-stamp-library, 0x8784xxxx PKCS#11 causes, and the
   JVOPDF_ codes of PAdES operations); PnwGetErrorMessage gives its text. A text, wide-text or byte
   result is a new buffer the caller releases with PnwFreeBuffer; an empty result is stored as NULL
   (and length 0). Each handle is released by its own free or close function. Out-parameters are
   written only on success. */
#ifndef JVO_API_PNW_H
#define JVO_API_PNW_H

#include <time.h>
#include <wchar.h>

#include "jvo/api/JVOPDF.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PNW_API __attribute__((visibility("default")))

#define PNW_E_HANDLE 0x80090026L       /* null, freed or foreign handle, or one of another class */
#define PNW_E_PARAMETER 0x80090027L    /* a required pointer is null or a value is out of range */
#define PNW_E_MEMORY 0x8009000EL       /* out of memory, or a failure without a code of its own */
#define PNW_E_NOT_FOUND 0x80090011L    /* no certificate matched; no text for a code */
#define PNW_E_CRYPT_BASE 0x87810000L
#define PNW_E_TSP_BASE 0x87830000L
#define PNW_E_PKCS11_BASE 0x87840000L
#define PNW_E_DIALOGS 0x87840001L      /* the dialogs framework is missing or failed */
#define PNW_E_PIN_DIALOG 0x87840007L   /* the PIN-dialog library is missing */

typedef struct CERTSTORE__ CERTSTORE__;
typedef struct CERT__ CERT__;
typedef struct TIMESTAMP__ TIMESTAMP__;
typedef struct CMS__ CMS__;
typedef struct CADES__ CADES__;
typedef struct PADES__ PADES__;

/* Library. The home folder holds the library's companion files (the dialogs framework
   libPenwickGUIOSXInterface.so and its program PenwickGUIOSXApp). */
PNW_API long PnwInitializeLibrary(const wchar_t* homeFolder);
PNW_API long PnwFinalizeLibrary(void);
PNW_API long PnwGetVersionLibrary(wchar_t** version);
PNW_API long PnwFreeBuffer(void* buffer);
/* language 0 Czech, 1 Slovak, 2 English. */
PNW_API long PnwGetErrorMessage(unsigned long code, int language, wchar_t** message);
PNW_API long PnwBase64Encode(const unsigned char* data, unsigned long length, char** base64);
PNW_API long PnwBase64Decode(const char* base64, unsigned char** data, unsigned long* length);
/* algorithm 1 SHA-1, 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512; data and digest in Base64. */
PNW_API long PnwComputeHash(const char* base64Data, int algorithm, char** base64Digest);

/* PKCS#11: the card module from the settings file, the engine and the dialogs framework from the
   home folder, the PIN-dialog library from its installed place. */
PNW_API long PnwInitializePkcs11(void);
PNW_API long PnwFinalizePkcs11(void);

/* Certificates. Name types: 1 country, 2 state, 3 locality, 4 organisation, 5 organisational
   unit, 6 common name, 7 e-mail address, 8 serial number (subject only). */
PNW_API long PnwLoadCertificatePem(const char* pem, CERT__** certificate);
PNW_API long PnwLoadCertificateDer(const unsigned char* der, unsigned long length, CERT__** certificate);
PNW_API long PnwFreeCertificate(CERT__* certificate);
PNW_API long PnwGetCertificateVersion(CERT__* certificate, long* version);
PNW_API long PnwGetCertificateNotBefore(CERT__* certificate, time_t* notBefore);
PNW_API long PnwGetCertificateNotAfter(CERT__* certificate, time_t* notAfter);
PNW_API long PnwGetCertificateTimeToExpiration(CERT__* certificate, double* seconds);
PNW_API long PnwGetCertificateSerialNumDec(CERT__* certificate, char** serial);
PNW_API long PnwGetCertificateSerialNumHex(CERT__* certificate, char** serial);
PNW_API long PnwGetCertificateSignatureAlgName(CERT__* certificate, char** name);
PNW_API long PnwGetCertificateHashAlgName(CERT__* certificate, char** name);
PNW_API long PnwGetCertificateSubject(CERT__* certificate, unsigned char** der, unsigned long* length);
PNW_API long PnwGetCertificateSubjectName(CERT__* certificate, unsigned int type, wchar_t** name);
PNW_API long PnwGetCertificateSubjectStrX500(CERT__* certificate, wchar_t** name);
PNW_API long PnwGetCertificateIssuer(CERT__* certificate, unsigned char** der, unsigned long* length);
PNW_API long PnwGetCertificateIssuerName(CERT__* certificate, unsigned int type, wchar_t** name);
PNW_API long PnwGetCertificateIssuerStrX500(CERT__* certificate, wchar_t** name);
/* 0x80 digitalSignature ... 0x01 encipherOnly, 0x8000 decipherOnly; 0 without the extension. */
PNW_API long PnwGetCertificateKeyUsage(CERT__* certificate, unsigned long* keyUsage);
PNW_API long PnwIsQualifiedCertificate(CERT__* certificate, int* qualified);
PNW_API long PnwIsJvoTwinsCertificate(CERT__* certificate, int* twins);
PNW_API long PnwVerifyCertificateTimeValidity(CERT__* certificate);
PNW_API long PnwCompareCertificate(CERT__* first, CERT__* second, int* equal);
PNW_API long PnwCompareCertificateSubject(CERT__* first, CERT__* second, int* equal);
PNW_API long PnwCompareCertificateIssuer(CERT__* first, CERT__* second, int* equal);
PNW_API long PnwCompareCertificateIssuerAndSerial(CERT__* first, CERT__* second, int* equal);

/* RFC 3161 time-stamp tokens. */
PNW_API long PnwLoadTimeStampDer(const unsigned char* der, unsigned long length, TIMESTAMP__** timeStamp);
PNW_API long PnwFreeTimeStamp(TIMESTAMP__* timeStamp);
PNW_API long PnwGetTimeStampVersion(TIMESTAMP__* timeStamp, long* version);
PNW_API long PnwGetTimeStampTime(TIMESTAMP__* timeStamp, time_t* time);
PNW_API long PnwGetTimeStampGeneralizedTime(TIMESTAMP__* timeStamp, char** time);
PNW_API long PnwGetTimeStampSerialNumHex(TIMESTAMP__* timeStamp, char** serial);
PNW_API long PnwGetTimeStampNonceHex(TIMESTAMP__* timeStamp, char** nonce);
PNW_API long PnwGetTimeStampPolicyOid(TIMESTAMP__* timeStamp, char** oid);
PNW_API long PnwGetTimeStampCertificateDer(TIMESTAMP__* timeStamp, unsigned char** der, unsigned long* length);
PNW_API long PnwGetTimeStampCertificatePem(TIMESTAMP__* timeStamp, char** pem);
PNW_API long PnwGetTimeStampCertificate(TIMESTAMP__* timeStamp, CERT__** certificate);

/* Certificate stores: their end-entity certificates (CA and self-signed ones are left out).
   Find types: 1 the same certificate, 2 its renewal (same subject, issuer and kind, expiring
   later, the last to expire), 3 as 2 without the bound, 4 its twin of the other qualification. */
PNW_API long PnwOpenMemCertStore(const char* base64Pkcs12, const wchar_t* password, CERTSTORE__** store);
PNW_API long PnwOpenMemCertStorePem(const char* pem, CERTSTORE__** store);
PNW_API long PnwOpenPkcs11CertStore(CERTSTORE__** store);
PNW_API long PnwCloseCertStore(CERTSTORE__* store);
PNW_API long PnwSetCertStoreRoot(CERTSTORE__* store);
PNW_API long PnwSetCertStoreCa(CERTSTORE__* store);
PNW_API long PnwGetCountCertificates(CERTSTORE__* store, unsigned long* count);
PNW_API long PnwGetCertificateDer(CERTSTORE__* store, unsigned long index, unsigned char** der,
                                  unsigned long* length);
PNW_API long PnwGetCertificatePem(CERTSTORE__* store, unsigned long index, char** pem);
PNW_API long PnwGetCertificate(CERTSTORE__* store, unsigned long index, CERT__** certificate);
PNW_API long PnwFindCertificatePem(CERTSTORE__* store, const char* pem, int type, unsigned long start,
                                   unsigned long* index);
PNW_API long PnwFindCertificateDer(CERTSTORE__* store, const unsigned char* der, unsigned long length, int type,
                                   unsigned long start, unsigned long* index);

/* Time-stamp options of CAdES-T signatures and PAdES time stamps (kept until the next call). */
typedef struct PnwTimeStampOptions {
  int connectionType;            /* 1 direct, 2 through the proxy below */
  const wchar_t* proxyAddress;
  const wchar_t* proxyUser;
  const wchar_t* proxyPassword;
  const wchar_t* URL;            /* the time-stamp authority */
  int hashAlgorithm;             /* 1 SHA-1 ... 5 SHA-512; other: the stamped signature's digest */
  const char* tsaPolicyId;       /* dotted OID or NULL */
  int authenticationMethod;      /* 1 none, 2 user name and password, 3 client certificate */
  const wchar_t* username;
  const wchar_t* password;
  CERT__** certificate;          /* method 3: the handle is read through this pointer */
} PnwTimeStampOptions;

PNW_API long PnwSetTimeStampOptions(const PnwTimeStampOptions* options);

/* CMS and CAdES signatures over Base64 content, results in Base64 without line breaks. profile:
   1 CAdES-BES, 2 CAdES-T (a signature time stamp through the time-stamp options). The signer
   certificate is given as PEM and its key taken from the store (the card asks for the PIN). */
PNW_API long PnwSignCms(CERTSTORE__* store, const char* certificatePem, const char* contentBase64, char** signature);
PNW_API long PnwSignCmsDetached(CERTSTORE__* store, const char* certificatePem, const char* contentBase64,
                                char** signature);
PNW_API long PnwSignCades(int profile, CERTSTORE__* store, const char* certificatePem, const char* contentBase64,
                          char** signature);
PNW_API long PnwSignCadesDetached(int profile, CERTSTORE__* store, const char* certificatePem,
                                  const char* contentBase64, char** signature);
PNW_API long PnwCoSignCms(CERTSTORE__* store, const char* certificatePem, const char* signatureBase64,
                          char** signature);
PNW_API long PnwCoSignCmsDetached(CERTSTORE__* store, const char* certificatePem, const char* signatureBase64,
                                  const char* contentBase64, char** signature);
PNW_API long PnwCoSignCades(int profile, CERTSTORE__* store, const char* certificatePem,
                            const char* signatureBase64, char** signature);
PNW_API long PnwCoSignCadesDetached(int profile, CERTSTORE__* store, const char* certificatePem,
                                    const char* signatureBase64, const char* contentBase64, char** signature);
PNW_API long PnwUpgradeCades(int profile, const char* signatureBase64, char** signature);
PNW_API long PnwUpgradeCadesDetached(int profile, const char* signatureBase64, const char* contentBase64,
                                     char** signature);

/* Reading CMS and CAdES signatures: signers, their certificates and signature time stamps. */
PNW_API long PnwOpenCms(const char* signatureBase64, CMS__** cms);
PNW_API long PnwCloseCms(CMS__* cms);
PNW_API long PnwGetCmsCountSignatures(CMS__* cms, unsigned long* count);
PNW_API long PnwGetCmsSignatureCertificateDer(CMS__* cms, unsigned long index, unsigned char** der,
                                              unsigned long* length);
PNW_API long PnwGetCmsSignatureCertificatePem(CMS__* cms, unsigned long index, char** pem);
PNW_API long PnwGetCmsSignatureCertificate(CMS__* cms, unsigned long index, CERT__** certificate);
PNW_API long PnwOpenCades(const char* signatureBase64, CADES__** cades);
PNW_API long PnwCloseCades(CADES__* cades);
PNW_API long PnwGetCadesCountSignatures(CADES__* cades, unsigned long* count);
/* 2 when the signer has a signature time stamp, else 1. */
PNW_API long PnwGetCadesSignatureProfile(CADES__* cades, unsigned long index, int* profile);
PNW_API long PnwGetCadesSignatureCertificateDer(CADES__* cades, unsigned long index, unsigned char** der,
                                                unsigned long* length);
PNW_API long PnwGetCadesSignatureCertificatePem(CADES__* cades, unsigned long index, char** pem);
PNW_API long PnwGetCadesSignatureCertificate(CADES__* cades, unsigned long index, CERT__** certificate);
PNW_API long PnwGetCadesSignatureCountTimeStamps(CADES__* cades, unsigned long index, unsigned long* count);
PNW_API long PnwGetCadesSignatureTimeStampDer(CADES__* cades, unsigned long index, unsigned long stampIndex,
                                              unsigned char** der, unsigned long* length);
PNW_API long PnwGetCadesSignatureTimeStamp(CADES__* cades, unsigned long index, unsigned long stampIndex,
                                           TIMESTAMP__** timeStamp);

/* PAdES through the JVOPDF_ interface on the calling thread (the one that called
   PnwInitializeLibrary); JVOPDF_ codes pass through. */
typedef struct PnwPadesOptions {
  JVOPDF_SignatureOptions signatureOptions;
  int page;                             /* of the visible signature */
  JVOPDF_Rectangle signatureRectangle;
  const wchar_t* description;           /* the visible signature's text, or NULL */
  const char* signatureImageBase64;     /* JPEG, GIF or PNG file, or NULL */
  const char* backgroundImageBase64;    /* or NULL */
} PnwPadesOptions;

/* The font of visible signatures' text: JVOPDF_SetFontFilename. */
PNW_API long PnwSetPadesFont(const wchar_t* fontFile);
/* The characters of the last visible signature of this thread that no installed font draws
   (JVOPDF_GetVisibleSignatureMissingCharacters): a new buffer, NULL when every character was drawn. */
PNW_API long PnwGetPadesMissingCharacters(wchar_t** characters);
PNW_API long PnwSignPades(const PnwPadesOptions* options, CERTSTORE__* store, const char* certificatePem,
                          const char* pdfBase64, char** signedPdfBase64);
/* A signature time stamp added to the last signature. */
PNW_API long PnwTimeStampPades(const char* pdfBase64, char** stampedPdfBase64);
/* The signatures of a PDF, listed on this thread (the thread's open document is replaced). */
PNW_API long PnwOpenPades(const char* pdfBase64, PADES__** pades);
PNW_API long PnwClosePades(PADES__* pades);
PNW_API long PnwGetPadesCountSignatures(PADES__* pades, unsigned long* count);
/* JVOPDF_sp...; JVOPDF_spUnknown past the end of the list. */
PNW_API long PnwGetPadesSignatureProfile(PADES__* pades, unsigned long index, int* profile);
/* DER of the signer certificate's subject name. */
PNW_API long PnwGetPadesSignatureCertificateSubject(PADES__* pades, unsigned long index, unsigned char** der,
                                                    unsigned long* length);
/* The signature time stamp, or a document time stamp's whole token. */
PNW_API long PnwGetPadesSignatureTimeStampDer(PADES__* pades, unsigned long index, unsigned char** der,
                                              unsigned long* length);
PNW_API long PnwGetPadesSignatureTimeStamp(PADES__* pades, unsigned long index, TIMESTAMP__** timeStamp);

#ifdef __cplusplus
}
#endif

#endif
