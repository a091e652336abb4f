/* The signing library's PAdES interface (libjvopenwick): documents, signers and options per
   calling thread, PAdES signatures and time stamps, verification, and the texts of every result.

   Every function returns a result code in a long: 0 for success or a code from 0x80040301 upward
   (zero-extended: 0x80040301 is 2147746561); JVOPDF_GetErrorMessage gives its text. Texts are
   wide (32-bit characters) unless marked narrow. Buffers the library hands out are released with
   JVOPDF_FreeMemoryFile. */
#ifndef JVO_API_JVOPDF_H
#define JVO_API_JVOPDF_H

#include <stdint.h>
#include <wchar.h>

#include "jvo/LogInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define JVOPDF_API __attribute__((visibility("default")))

/* Result codes (the row of a code in the message tables is code - 0x80040301). */
#define JVOPDF_OK 0L
#define JVOPDF_E_INVALIDARG 0x80040301L
#define JVOPDF_E_NOT_INITIALIZED 0x80040302L
#define JVOPDF_E_BAD_CERTIFICATE 0x80040303L
#define JVOPDF_E_NO_SIGNER_CERTIFICATE 0x80040304L
#define JVOPDF_E_NO_FILE 0x80040305L
#define JVOPDF_E_SIGN 0x80040306L
#define JVOPDF_E_ENCODING 0x80040307L
#define JVOPDF_E_ALREADY_SIGNED 0x80040308L
#define JVOPDF_E_NO_TIMESTAMP_OPTIONS 0x80040309L
#define JVOPDF_E_SPACE 0x8004030AL
#define JVOPDF_E_NO_FAILED_TRY 0x8004030BL
#define JVOPDF_E_INIT 0x8004030CL
#define JVOPDF_E_INTERNAL 0x8004030DL
#define JVOPDF_E_VERIFY 0x8004030EL
#define JVOPDF_E_NO_SIGNATURE 0x8004030FL
#define JVOPDF_E_PROFILE 0x80040310L
#define JVOPDF_E_FILE 0x80040311L
#define JVOPDF_E_NO_VISIBLE_OPTIONS 0x80040312L
#define JVOPDF_E_PAGE 0x80040313L
#define JVOPDF_E_ABORTED 0x80040314L
#define JVOPDF_E_PIN_BLOCKED 0x80040315L
#define JVOPDF_E_WRONG_PIN 0x80040316L
#define JVOPDF_E_NO_PRIVATE_KEY 0x80040317L
#define JVOPDF_E_BUFFER 0x80040318L
#define JVOPDF_E_UNKNOWN_CODE 0x80040319L
#define JVOPDF_E_NOT_IMPLEMENTED 0x8004031AL
#define JVOPDF_E_TSA_CONNECTION 0x8004031BL
#define JVOPDF_E_TSA_POLICY 0x8004031CL
#define JVOPDF_E_TIME_DIFFERENCE 0x8004031DL
#define JVOPDF_E_TIMESTAMP 0x8004031EL
#define JVOPDF_E_TSA_AUTH_CERTIFICATE 0x8004031FL
#define JVOPDF_E_ACTIVATION_CONTEXT 0x80040320L
#define JVOPDF_E_ACTIVATE_CONTEXT 0x80040321L
#define JVOPDF_E_LOG_CONFIGURATION 0x80040322L
#define JVOPDF_E_CRYPTO_LOGGING 0x80040323L
#define JVOPDF_E_LOG_INIT 0x80040324L
#define JVOPDF_E_ALREADY_TIMESTAMPED 0x80040325L
#define JVOPDF_E_CRYPTO_SYSTEM 0x80040326L
#define JVOPDF_E_CRYPTO_APPLICATION 0x80040327L
#define JVOPDF_E_CTL 0x80040328L
#define JVOPDF_E_TSA_RESPONSE 0x80040329L
#define JVOPDF_E_INVALID_SIGNATURE 0x8004032AL
#define JVOPDF_E_DEINIT 0x8004032BL
#define JVOPDF_E_ADD_CERTIFICATE 0x8004032CL
#define JVOPDF_E_POSITION 0x8004032DL
#define JVOPDF_E_NO_CERTIFICATE 0x8004032EL
#define JVOPDF_E_PROXY_TSA_AUTH 0x8004032FL
#define JVOPDF_E_PROXY_TSA_DENIED 0x80040330L
#define JVOPDF_E_NO_TIME 0x80040331L
#define JVOPDF_E_NOT_VERIFIED 0x80040332L
#define JVOPDF_E_HASH_NOT_ALLOWED 0x80040333L
#define JVOPDF_E_ENCRYPTED 0x80040334L
#define JVOPDF_E_CERT_NOT_TIME_VALID 0x80040335L
#define JVOPDF_E_CERT_REVOKED 0x80040336L
#define JVOPDF_E_VALIDATION_DATA 0x80040337L
#define JVOPDF_E_ADD_VALIDATION_DATA 0x80040338L
#define JVOPDF_E_UNSUPPORTED_CA 0x80040339L
#define JVOPDF_E_CAUTIONARY_PERIOD 0x8004033AL
/* 0x8004033B to 0x8004034D are no codes. */
#define JVOPDF_E_KEY_UNREADABLE 0x8004034EL
#define JVOPDF_E_ASN1_DECODING 0x8004034FL
#define JVOPDF_E_BASE64_ENCODING 0x80040350L
#define JVOPDF_E_BASE64_DECODING 0x80040351L
#define JVOPDF_E_PKCS12_DECODING 0x80040352L
#define JVOPDF_E_HASH 0x80040353L
#define JVOPDF_E_CHAIN 0x80040354L
#define JVOPDF_E_CHAIN_SIGNATURE 0x80040355L
#define JVOPDF_E_NO_READER 0x80040356L
#define JVOPDF_E_NO_CARD 0x80040357L
#define JVOPDF_E_PASSWORD_CHARACTERS 0x80040358L
#define JVOPDF_E_WRONG_PASSWORD 0x80040359L
#define JVOPDF_E_PKCS12_PARSING 0x8004035AL
#define JVOPDF_E_ENUMERATION 0x8004035BL
#define JVOPDF_E_CERTIFIED 0x8004035CL /* certified with no changes allowed (DocMDP P=1) */
#define JVOPDF_E_CARD_IN_USE 0x8004035DL /* another program holds the card (stopped, or not moving on) */
#define JVOPDF_E_CARD_SERVICE_BUSY 0x8004035EL /* the card module's service (a TPM's) busy, or not running */
#define JVOPDF_E_LAST 0x8004035EL

/* Signature profiles. */
enum { JVOPDF_spPadesBES = 0, JVOPDF_spPadesEPES = 1, JVOPDF_spPadesBasic = 2,
       JVOPDF_spDocTimeStamp = 3, JVOPDF_spPadesLTV = 4, JVOPDF_spUnknown = 5 };
/* Hash algorithms of the options (1 to 3 are not defined). */
enum { JVOPDF_hashNone = 0, JVOPDF_hashSHA1 = 4, JVOPDF_hashSHA224 = 5, JVOPDF_hashSHA256 = 6,
       JVOPDF_hashSHA384 = 7, JVOPDF_hashSHA512 = 8 };
/* Certificate encodings. */
enum { JVOPDF_encodingDER = 0, JVOPDF_encodingPEM = 1 };
/* Connection types and interfaces (only JVOPDF_connJvoHTTP works here). */
enum { JVOPDF_connDefault = 0, JVOPDF_connDirect = 1, JVOPDF_connViaProxy = 2 };
enum { JVOPDF_connWinInet = 0, JVOPDF_connWinHTTP = 1, JVOPDF_connJvoHTTP = 2 };
/* Image sources of the visible signature. */
enum { JVOPDF_idtNone = 0, JVOPDF_idtFile = 1, JVOPDF_idtMemory = 2 };

typedef struct JVOPDF_SignatureOptions {
  int signatureProfile;          /* 0..5 */
  int certificationLevel;        /* 0 only */
  const wchar_t* signLocation;   /* NULL: empty */
  const wchar_t* signerName;     /* NULL: empty */
  const wchar_t* signReason;     /* NULL: empty */
  int signatureHashAlgorithm;    /* JVOPDF_hash...; 0: the certificate's own */
  int certificatesIncludeOption; /* 0 chain without root, 1 signer only, 2 whole chain */
  int addTimeStamp;              /* 1: a signature time stamp */
  int enableVisibleSignature;    /* 1: drawn with the visible options */
} JVOPDF_SignatureOptions;

typedef struct JVOPDF_ConnectionOptions {
  int connectionType;           /* JVOPDF_conn... */
  int connectionAPI;            /* JVOPDF_connJvoHTTP */
  const wchar_t* proxyAddress;  /* required with JVOPDF_connViaProxy */
  const wchar_t* proxyUser;
  const wchar_t* proxyPassword;
} JVOPDF_ConnectionOptions;

typedef struct JVOPDF_TimeStampServerOptions {
  const wchar_t* URL;                  /* required */
  uint32_t reserved1;                  /* stored, not read */
  int authenticationMethod;            /* 0 none, 1 user name and password, 2 and 3 certificate */
  const char* tsaPolicyId;             /* narrow dotted OID; NULL: none */
  int hashAlg;                         /* JVOPDF_hash... */
  const wchar_t* username;             /* required with method 1 */
  const wchar_t* password;             /* required with method 1 */
  uint64_t reserved2;                  /* stored, not read */
  uint64_t reserved3;                  /* stored, not read */
  int certificateEncoding;             /* method 2: JVOPDF_encoding... */
  const unsigned char* certificateData; /* method 2: the client certificate with its key */
  unsigned int certificateLength;      /* 0 only for NUL-terminated PEM */
} JVOPDF_TimeStampServerOptions;

typedef struct JVOPDF_CrlServiceOptions {
  const wchar_t* URL;                  /* required */
  const wchar_t* serviceTextW;
  const char* serviceTextA;
  const unsigned char* schemaXsdData;  /* given together with its length, or neither */
  unsigned int schemaXsdLenght;
} JVOPDF_CrlServiceOptions;

typedef struct JVOPDF_Rectangle {
  float x, y, width, height;           /* lower-left corner and size */
} JVOPDF_Rectangle;

typedef struct JVOPDF_VisibleSignatureOptions {
  unsigned int type;                   /* 0 text, 1 image, 2 image and text */
  int page;                            /* 0-based; negative counts from the end */
  int backgroundImage;                 /* JVOPDF_idt... */
  const wchar_t* backgroundImageFilename;
  const unsigned char* backgroundImageMemory;
  unsigned int backgroundImageMemorySize;
  const wchar_t* description;          /* the text; required for types 0 and 2 */
  JVOPDF_Rectangle signatureRectangle; /* PDF units, or millimetres with the metric system */
  int signatureImage;                  /* JVOPDF_idt...; types 1 and 2 need an image */
  const wchar_t* signatureImageFilename;
  const unsigned char* signatureImageMemory;
  unsigned int signatureImageMemorySize;
} JVOPDF_VisibleSignatureOptions;

/* Life cycle. InitializeLogging returns 1 when every library took the table. */
JVOPDF_API int JVOPDF_InitializeLogging(const JVO_LogInterface* log);
/* The arguments are not read; callers pass NULL and 0. */
JVOPDF_API long JVOPDF_InitLibrary(void* reserved1, void* reserved2, void* reserved3, int reserved4);
JVOPDF_API long JVOPDF_CloseLibrary(void);
JVOPDF_API long JVOPDF_InitPkcs11(const wchar_t* modulePath, const wchar_t* enginePath);
JVOPDF_API long JVOPDF_ClosePkcs11(void);
JVOPDF_API long JVOPDF_InitThread(void);
JVOPDF_API long JVOPDF_CloseThread(void);

/* Documents. */
JVOPDF_API long JVOPDF_OpenFile(const wchar_t* filename);
JVOPDF_API long JVOPDF_OpenFileFromMemory(const unsigned char* data, unsigned int size);
JVOPDF_API long JVOPDF_FreeMemoryFile(unsigned char* data);

/* Signer certificates: certData DER or PEM (length 0: NUL-terminated PEM). */
JVOPDF_API long JVOPDF_SetSignerCertificateMemStore(int encoding, const unsigned char* certData,
                                                    unsigned int certLength,
                                                    const unsigned char* pkcs12Data,
                                                    unsigned int pkcs12Length,
                                                    const wchar_t* pkcs12Password);
JVOPDF_API long JVOPDF_SetSignerCertificatePkcs11Store(int encoding, const unsigned char* certData,
                                                       unsigned int certLength);
JVOPDF_API long JVOPDF_ExtractSignerCertificate(void);
JVOPDF_API long JVOPDF_GetSignerCertificate(int encoding, unsigned char** data, int* size);

/* Signing options. */
JVOPDF_API long JVOPDF_SetSignatureOptions(JVOPDF_SignatureOptions options);
JVOPDF_API long JVOPDF_SetConnectionOptions(JVOPDF_ConnectionOptions options);
JVOPDF_API long JVOPDF_SetTimeStampServerOptions(JVOPDF_TimeStampServerOptions options);
JVOPDF_API long JVOPDF_AddCertificate(int encoding, const unsigned char* certData, int certLength);
JVOPDF_API long JVOPDF_ClearCertificates(void);
JVOPDF_API long JVOPDF_ManualCorrectAllocationSpace(float coefficient);
JVOPDF_API long JVOPDF_AutoCorrectAllocationSpace(void);
JVOPDF_API long JVOPDF_AddCrlServiceOptions(JVOPDF_CrlServiceOptions options);
JVOPDF_API long JVOPDF_ClearCrlServiceOptions(void);
JVOPDF_API long JVOPDF_ResetAllSignatureSettings(void);
JVOPDF_API long JVOPDF_GetLastSigContentsLocation(int* offset, int* size);

/* Visible signature and pages. A rectangle too small to draw in (8 units or less wide or high
   once the margins of 4 are taken, 16 wide for image and text) gives JVOPDF_E_INVALIDARG and the
   log line "Signature rectangle too small. (...)". The text is drawn at the largest quarter-point
   size at which every glyph lies inside its box, a word too wide for the box at a readable size
   broken between its characters; a text that fits the box at no size of 3 points or more makes
   the signature fail with JVOPDF_E_INVALIDARG ("Signature text does not fit the box at a readable
   size ...") before the card is asked for its PIN. */
JVOPDF_API long JVOPDF_SetVisibleSignatureOptions(JVOPDF_VisibleSignatureOptions options);
JVOPDF_API long JVOPDF_SetUseMetricSystem(int useMetricSystem);
JVOPDF_API long JVOPDF_GetPageCount(int* pageCount);
JVOPDF_API long JVOPDF_GetPageDimension(int page, float* pWidth, float* pHeight);
/* The font file of the visible signature's text (TrueType or CFF outlines; face 0 of a
   collection). A file that is not there gives JVOPDF_E_INTERNAL; one that cannot draw text into a
   PDF (Type 1, bitmap or colour bitmap glyphs, CFF2, a licence that forbids embedding, a character
   map that cannot be read or maps no character, tables no subset can be made of) gives
   JVOPDF_E_INVALIDARG with the file and the reason in the log. Either way a visible signature
   with text then fails with JVOPDF_E_INVALIDARG before the card is asked for its PIN. */
JVOPDF_API long JVOPDF_SetFontFilename(const wchar_t* fontFilename);
/* The characters of the text of the last visible signature made on this thread that no installed
   font draws (each once, in the order of the text; drawn as the font's .notdef glyph, a box): an
   empty text when every character was drawn. The signature itself succeeds. Two-call buffer
   protocol of JVOPDF_GetErrorMessage: a missing or short buffer gives JVOPDF_E_BUFFER with the
   length needed (characters + 1) in *bufferlen. */
JVOPDF_API long JVOPDF_GetVisibleSignatureMissingCharacters(wchar_t* buffer, unsigned int* bufferlen);
JVOPDF_API long JVOPDF_ModifyPDFAMetadata(void);

/* PAdES signatures and document time stamps of the open document (the signature options'
   profile), written to a file (replaced only once every byte is written) or into a new array.
   Every output is optional (pointer pairs both NULL or both given); the time-stamp token is
   reported only together with the signing time. On success the document is closed; a value
   that did not fit its reserve gives JVOPDF_E_SPACE with the document opened again. */
JVOPDF_API long JVOPDF_SignToFile(const wchar_t* Filename, long* pSigningTime,
                                  unsigned char** pTimeStamp, unsigned int* pTimeStampSize,
                                  int* pHashAlg, unsigned char** pHashValue,
                                  unsigned int* pHashValueSize);
JVOPDF_API long JVOPDF_SignToMemory(unsigned char** data, unsigned int* size, long* pSigningTime,
                                    unsigned char** pTimeStamp, unsigned int* pTimeStampSize,
                                    int* pHashAlg, unsigned char** pHashValue,
                                    unsigned int* pHashValueSize);

/* A signature time stamp added to the last signature, inside its /Contents. */
JVOPDF_API long JVOPDF_AddTimeStampToFile(const wchar_t* Filename, unsigned char** pTimeStamp,
                                          unsigned int* pTimeStampSize);
JVOPDF_API long JVOPDF_AddTimeStampToMemory(unsigned char** outData, unsigned int* outSize,
                                            unsigned char** pTimeStamp,
                                            unsigned int* pTimeStampSize);
/* Validation data: not supported (JVOPDF_E_NOT_IMPLEMENTED). */
JVOPDF_API long JVOPDF_AddValidationData(void);
JVOPDF_API long JVOPDF_AddValidationDataToFile(const wchar_t* Filename);
JVOPDF_API long JVOPDF_AddValidationDataToMemory(unsigned char** data, unsigned int* size);

/* Verification. Statuses: 0 not determined, 1 the document could not be verified (overall only),
   2 the signature could not be verified, 3 invalid, 4 certificate validity not established,
   5 (overall only) the first signatures valid, a later one not, 6 valid but not covering its
   revision or the whole document, or followed by a change it does not allow (information 68),
   7 valid. Additional-information codes: 0 to 71 (JVOPDF_GetVerificationAdditionalInfoText);
   69 to 71 name the certification signature and its permission. */
typedef struct JVOPDF_DocumentProperties {
  int pageCount;
  int signatureCount;
  int lastValidSignature; /* last of the leading run with status 6 or 7; -1 when none */
} JVOPDF_DocumentProperties;

/* Points into the thread's verification result (valid until the next JVOPDF_Verify or
   JVOPDF_CloseThread on that thread). */
typedef struct JVOPDF_SignatureProperties {
  int profile;
  const wchar_t* location;
  const wchar_t* name;
  const wchar_t* signatureName;
  const wchar_t* reason;
  int hashAlgorithm;              /* JVOPDF_hash... */
  int status;
  const unsigned char* signerCertificate; /* DER; NULL when none */
  int signerCertificateLength;
  const char* serialNumber;       /* decimal */
  const char* authorityKeyId;     /* hex; empty when none */
  const unsigned char* timeStampToken;    /* DER; NULL when none */
  int timeStampTokenLength;
  int64_t signingTime;            /* /M, seconds since 1970 */
  int64_t signatureTime;          /* the signature time stamp's time, else the validation time */
  int64_t validationTime;
  const int* additionalInfo;      /* additional-information codes; NULL when none */
  int additionalInfoCount;
} JVOPDF_SignatureProperties;

/* One signature listed without verification; the arrays belong to the list
   (JVOPDF_FreeSignatureInfo). status: 0 read, 1 profile not recognised, 2 not readable. */
typedef struct JVOPDF_SignatureInfo {
  int status;
  int profile;
  unsigned char* signerSubject;   /* DER of the signer certificate's subject name */
  int signerSubjectLength;
  int hasTimeStamp;
  unsigned char* timeStampToken;  /* DER */
  int timeStampTokenLength;
} JVOPDF_SignatureInfo;

/* The trusted certificates (NUL-terminated PEM text, copied) of this thread's verifications. */
JVOPDF_API long JVOPDF_SetTrustedCerts(const char* cacerts);
/* Verifies every signature of the open document; checkRevocation 1 checks the chains' CRLs. */
JVOPDF_API long JVOPDF_Verify(int* verificationStatus, JVOPDF_DocumentProperties* documentProperties,
                              int checkRevocation);
JVOPDF_API long JVOPDF_GetSignatureProperties(int signatureIndex,
                                              JVOPDF_SignatureProperties* signatureProperties);
JVOPDF_API long JVOPDF_EnumerateSignatures(JVOPDF_SignatureInfo** signatures, unsigned int* sigCount);
JVOPDF_API long JVOPDF_FreeSignatureInfo(JVOPDF_SignatureInfo* signatures, int count);

/* The open document: whether it holds a signature, and whether it is the file originalFilename
   plus one appended revision that only adds an invisible PAdES signature of this library. The
   answer is 1 yes, 0 no; a negative answer is a successful call. */
JVOPDF_API long JVOPDF_IsSigned(int* pbIsSigned);
JVOPDF_API long JVOPDF_AnalyzeIncrementalUpdate(const wchar_t* originalFilename, int* isOnlySignature);

/* Texts: *bufferlen is the capacity in wide characters on entry and the text length + 1 on
   return; a missing or short buffer gives JVOPDF_E_BUFFER with the size needed. msgLang 0 Czech,
   1 Slovak, 2 English. */
JVOPDF_API long JVOPDF_GetErrorMessage(long errorCode, wchar_t* buffer, unsigned int* bufferlen,
                                       unsigned int msgLang);
JVOPDF_API long JVOPDF_GetVerificationAdditionalInfoText(unsigned int vaiCode, wchar_t* buffer,
                                                         unsigned int* bufferlen,
                                                         unsigned int msgLang);

#ifdef __cplusplus
}

/* The names C++ callers of the interface use. */
namespace JVOPadesLib {
enum hashAlg : int { None = 0, SHA1 = 4, SHA224 = 5, SHA256 = 6, SHA384 = 7, SHA512 = 8 };
enum certEncoding : int { DER = 0, PEM = 1 };
using JVOPDF_CrlServiceOptions = ::JVOPDF_CrlServiceOptions;
using JVOPDF_SignatureInfo = ::JVOPDF_SignatureInfo;
// An additional-information code of verification (0 to 71).
using verificationAdditionalInfo = int;
}  // namespace JVOPadesLib
#endif

#endif
