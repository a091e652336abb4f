/*
 * Turns numeric results into Czech, Slovak or English text and maps the causes reported by the
 * crypto and time-stamp libraries onto the JVOPDF_ result codes. The two exported functions take
 * the same path: the arguments are checked, the text is looked up in a constant table, and
 * copyText hands it out under a size-query protocol. Result codes are found by searching for the
 * code, additional-information codes by their position in the table, so the order of rows matters
 * only in the second. The tables are never written, so lookups from several threads need no lock.
 */
#include "Messages.h"

#include <cwchar>
#include <string>

#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/crypt/CryptException.h"
#include "jvo/tsp/TspException.h"

namespace VelmarkPrivat {

namespace {

// One result code with its text in each language. The pointers refer to string literals, which
// live as long as the program, so a text found here can be handed on without copying and must not
// be freed.
struct Texts {
  long code;
  // The columns are Czech, Slovak, English, the order the msgLang argument selects by, so language
  // 2 is English. If kLanguages grows, a row without the new text gets a null pointer there, and
  // the lookup then reports the code as unknown for that language.
  const wchar_t* text[kLanguages];
};

// Success is kept apart from the error rows: resultText answers code 0 from here before it
// searches kErrMsgs. The columns have the same order as in the rows.
const wchar_t* const kOkMsg[kLanguages] = {L"Operace proběhla v pořádku",
                                           L"Operácia prebehla v poriadku", L"No error occured"};

// One row per code of the family.
const Texts kErrMsgs[] = {
    {JVOPDF_E_INVALIDARG, {L"Neplatná hodnota parametru", L"Neplatná hodnota parametru", L"Invalid parameter value"}},
    {JVOPDF_E_NOT_INITIALIZED,
     {L"Knihovna nebyla inicializována", L"Knižnica nebola inicializovaná", L"Library wasn't initialized"}},
    {JVOPDF_E_BAD_CERTIFICATE, {L"Chybný certifikát", L"Chybný certifikát", L"Bad certificate"}},
    {JVOPDF_E_NO_SIGNER_CERTIFICATE,
     {L"Chybí certifikát podepisující osoby", L"Chýba certifikát podpisovateľa", L"Signer certificate missing"}},
    {JVOPDF_E_NO_FILE, {L"Není otevřen žádný soubor", L"Nie je otvorený žiadny súbor", L"No file opened"}},
    {JVOPDF_E_SIGN, {L"Chyba při podepisování", L"Chyba pri podpisovaní", L"Sign error"}},
    {JVOPDF_E_ENCODING, {L"Chyba při kódování podpisu", L"Chyba pri kódovaní podpisu", L"Signature encoding error"}},
    {JVOPDF_E_ALREADY_SIGNED, {L"Soubor je již podepsán", L"Súbor je už podpísaný", L"File is already signed"}},
    {JVOPDF_E_NO_TIMESTAMP_OPTIONS,
     {L"Chybí nastavení časového razítka", L"Chýbajú nastavenia časovej pečiatky", L"Time stamp options missing"}},
    {JVOPDF_E_SPACE,
     {L"Pro podpis nebylo vyhrazeno dost místa", L"Pre podpis nebolo vyhradené dosť miesta",
      L"Not enough space for signature allocated"}},
    {JVOPDF_E_NO_FAILED_TRY,
     {L"Chybí neúspěšný pokus o podpis", L"Chýba neúspešný pokus o podpis", L"Unsuccessfull signature try missing"}},
    {JVOPDF_E_INIT, {L"Inicializace selhala", L"Inicializácia zlyhala", L"Initialization failed"}},
    {JVOPDF_E_INTERNAL, {L"Vnitřní chyba", L"Vnútorná chyba", L"Internal error"}},
    {JVOPDF_E_VERIFY, {L"Chyba při ověřování podpisu", L"Chyba pri overovaní podpisu", L"Signature verify error"}},
    {JVOPDF_E_NO_SIGNATURE, {L"Nebyl nalezen žádný podpis", L"Nenašiel sa žiadny podpis", L"No signature found"}},
    {JVOPDF_E_PROFILE,
     {L"Typ podpisu není podporován", L"Typ podpisu nie je podporovaný", L"Signature type not supported"}},
    {JVOPDF_E_FILE, {L"Chyba v souboru", L"Chyba v súbore", L"Error in file"}},
    {JVOPDF_E_NO_VISIBLE_OPTIONS,
     {L"Chybí nastavení viditelného podpisu", L"Chýbajú nastavenia viditeľného podpisu",
      L"Visible signature options missing"}},
    {JVOPDF_E_PAGE, {L"Chybné číslo stránky", L"Chybné číslo strany", L"Wrong page number"}},
    {JVOPDF_E_ABORTED, {L"Přerušeno uživatelem", L"Prerušené používateľom", L"User aborted"}},
    {JVOPDF_E_PIN_BLOCKED, {L"PIN je zablokován", L"PIN je zablokovaný", L"PIN blocked"}},
    {JVOPDF_E_WRONG_PIN, {L"Chybný PIN", L"Chybný PIN", L"Wrong PIN"}},
    {JVOPDF_E_NO_PRIVATE_KEY,
     {L"Soukromý klíč certifikátu podepisující osoby nebyl nalezen",
      L"Súkromný kľúč certifikátu podpisovateľa sa nenašiel", L"Signer's certificate private key not found"}},
    {JVOPDF_E_BUFFER,
     {L"Buffer nemá dostatečnou velikost", L"Buffer nemá dostatočnú veľkosť", L"Insufficient buffer size"}},
    {JVOPDF_E_UNKNOWN_CODE, {L"Neznámý návratový kód", L"Neznámy návratový kód", L"Unknown result code"}},
    {JVOPDF_E_NOT_IMPLEMENTED, {L"Zatím není implementováno", L"Zatiaľ nie je implementované", L"Not implemented yet"}},
    {JVOPDF_E_TSA_CONNECTION,
     {L"Připojení k serveru časových razítek selhalo", L"Pripojenie k serveru časových pečiatok zlyhalo",
      L"Time stamp server connection failed"}},
    {JVOPDF_E_TSA_POLICY,
     {L"Politika časového razítka není správná", L"Politika časovej pečiatky nie je správna",
      L"Time stamp policy not correct"}},
    {JVOPDF_E_TIME_DIFFERENCE,
     {L"Překročen povolený časový rozdíl", L"Prekročený povolený časový rozdiel", L"Time difference over"}},
    {JVOPDF_E_TIMESTAMP,
     {L"Jiná chyba při získávání časového razítka", L"Iná chyba pri získavaní časovej pečiatky",
      L"Additional timestamping error"}},
    {JVOPDF_E_TSA_AUTH_CERTIFICATE,
     {L"Chybí autentizační certifikát pro server časových razítek",
      L"Chýba autentifikačný certifikát pre server časových pečiatok", L"TSS authentication certificate missing"}},
    {JVOPDF_E_ACTIVATION_CONTEXT,
     {L"Vytvoření aktivačního kontextu selhalo", L"Vytvorenie aktivačného kontextu zlyhalo",
      L"Create activation context failed"}},
    {JVOPDF_E_ACTIVATE_CONTEXT,
     {L"Aktivace aktivačního kontextu selhala", L"Aktivácia aktivačného kontextu zlyhala",
      L"Activation of activation context failed"}},
    {JVOPDF_E_LOG_CONFIGURATION,
     {L"Konfigurace logování selhala", L"Konfigurácia logovania zlyhala", L"Log engine configuration failed"}},
    {JVOPDF_E_CRYPTO_LOGGING,
     {L"Inicializace logování kryptografické knihovny selhala",
      L"Inicializácia logovania kryptografickej knižnice zlyhala", L"Crypto library logging initialization failed"}},
    {JVOPDF_E_LOG_INIT,
     {L"Inicializace logování selhala", L"Inicializácia logovania zlyhala", L"Log engine initialization failed"}},
    {JVOPDF_E_ALREADY_TIMESTAMPED,
     {L"Podpis již obsahuje časové razítko", L"Podpis už obsahuje časovú pečiatku",
      L"Signature already contains timestamp"}},
    {JVOPDF_E_CRYPTO_SYSTEM,
     {L"Systémová chyba kryptografické knihovny", L"Systémová chyba kryptografickej knižnice",
      L"Cryptolibrary system error"}},
    {JVOPDF_E_CRYPTO_APPLICATION,
     {L"Aplikační chyba kryptografické knihovny", L"Aplikačná chyba kryptografickej knižnice",
      L"Cryptolibrary application error"}},
    {JVOPDF_E_CTL, {L"Chyba CTL", L"Chyba CTL", L"CTL error"}},
    {JVOPDF_E_TSA_RESPONSE,
     {L"Chybná odpověď serveru časových razítek", L"Chybná odpoveď servera časových pečiatok",
      L"Bad TSA server response"}},
    {JVOPDF_E_INVALID_SIGNATURE, {L"Neplatný podpis", L"Neplatný podpis", L"Invalid signature"}},
    {JVOPDF_E_DEINIT, {L"Deinicializace selhala", L"Deinicializácia zlyhala", L"Deinitialiaztion failed"}},
    {JVOPDF_E_ADD_CERTIFICATE,
     {L"Přidání certifikátu do podpisu selhalo", L"Pridanie certifikátu do podpisu zlyhalo",
      L"Adding certificate to signature failed"}},
    {JVOPDF_E_POSITION,
     {L"Umístění viditelného podpisu je mimo stránku", L"Umiestnenie viditeľného podpisu je mimo strany",
      L"Visible signature position out of bounds"}},
    {JVOPDF_E_NO_CERTIFICATE,
     {L"Žádný certifikát není k dispozici", L"Nie je k dispozícii žiadny certifikát", L"There is no certificate"}},
    {JVOPDF_E_PROXY_TSA_AUTH,
     {L"Autentizace u ProxyTSA selhala", L"Autentifikácia na ProxyTSA zlyhala", L"ProxyTSA authentication failed"}},
    {JVOPDF_E_PROXY_TSA_DENIED,
     {L"Přístup k ProxyTSA byl odepřen", L"Prístup k ProxyTSA bol zamietnutý", L"ProxyTSA access denied"}},
    {JVOPDF_E_NO_TIME,
     {L"Nepodařilo se zjistit aktuální čas.", L"Nepodarilo sa zistiť aktuálny čas.",
      L"Failed to get the current time."}},
    {JVOPDF_E_NOT_VERIFIED,
     {L"Ověření podpisu selhalo.", L"Overenie podpisu zlyhalo.", L"Signature authentication failed."}},
    {JVOPDF_E_HASH_NOT_ALLOWED,
     {L"Nepovolený hashovací algoritmus podpisu.", L"Nepovolený hašovací algoritmus podpisu.",
      L"Not allowed signature hash algorithm."}},
    {JVOPDF_E_ENCRYPTED, {L"Dokument je zašifrován.", L"Dokument je zašifrovaný.", L"Document is encrypted."}},
    {JVOPDF_E_CERT_NOT_TIME_VALID,
     {L"Certifikát nebo některý z certifikátů certifikační cesty není časově platný",
      L"Certifikát alebo niektorý z certifikátov certifikačnej cesty nie je časovo platný",
      L"Certificate or one of the certificates in the certification path is not time-valid"}},
    {JVOPDF_E_CERT_REVOKED,
     {L"Certifikát nebo některý z certifikátů certifikační cesty byl zneplatněn",
      L"Certifikát alebo niektorý z certifikátov certifikačnej cesty bol zrušený",
      L"Certificate or one of the certificates in the certification path has been revoked"}},
    {JVOPDF_E_VALIDATION_DATA,
     {L"Získání všech potřebných validačních dat selhalo", L"Získanie všetkých potrebných validačných údajov zlyhalo",
      L"Retrieving of all needed validation data failed"}},
    {JVOPDF_E_ADD_VALIDATION_DATA,
     {L"Přidání validačních dat selhalo", L"Pridanie validačných údajov zlyhalo", L"Adding validation data failed"}},
    {JVOPDF_E_UNSUPPORTED_CA,
     {L"Nepodporovaná certifikační autorita", L"Nepodporovaná certifikačná autorita",
      L"Unsupported certification authority"}},
    {JVOPDF_E_CAUTIONARY_PERIOD,
     {L"Uplatňuje se ochranná lhůta pro zjištění stavu zneplatnění certifikátu",
      L"Uplatňuje sa ochranná lehota na zistenie stavu zrušenia certifikátu",
      L"Applying a cautionary period for obtaining the revocation status of a certificate"}},
    {JVOPDF_E_KEY_UNREADABLE,
     {L"Nelze načíst soukromý klíč", L"Nie je možné načítať súkromný kľúč", L"Unable to read private key"}},
    {JVOPDF_E_ASN1_DECODING, {L"Chyba dekódování ASN.1", L"Chyba dekódovania ASN.1", L"ASN.1 decoding error"}},
    {JVOPDF_E_BASE64_ENCODING, {L"Chyba kódování Base64", L"Chyba kódovania Base64", L"Base64 encoding error"}},
    {JVOPDF_E_BASE64_DECODING, {L"Chyba dekódování Base64", L"Chyba dekódovania Base64", L"Base64 decoding error"}},
    {JVOPDF_E_PKCS12_DECODING, {L"Chyba dekódování PKCS#12", L"Chyba dekódovania PKCS#12", L"PKCS#12 decoding error"}},
    {JVOPDF_E_HASH, {L"Chyba při výpočtu hashe", L"Chyba pri výpočte hašu", L"Hash generation error"}},
    {JVOPDF_E_CHAIN,
     {L"Chyba při ověřování řetězce certifikátů", L"Chyba pri overovaní reťazca certifikátov",
      L"Certificate chain verification error"}},
    {JVOPDF_E_CHAIN_SIGNATURE,
     {L"Certifikát nebo některý z certifikátů v řetězci nemá platný podpis",
      L"Certifikát alebo niektorý z certifikátov v reťazci nemá platný podpis",
      L"Certificate or one of the certificates in the certificate chain does not have a valid " L"signature"}},
    {JVOPDF_E_NO_READER,
     {L"Nelze nalézt čtečku čipových karet", L"Nie je možné nájsť čítačku čipových kariet",
      L"Cannot find a smart card reader"}},
    {JVOPDF_E_NO_CARD,
     {L"Čipová karta není vložena nebo neodpovídá: byla vyjmuta, její čtečka nebo služba modulu karty není dostupná, nebo karta selhala",
      L"Čipová karta nie je vložená alebo neodpovedá: bola vybratá, jej čítačka alebo služba modulu karty nie je dostupná, alebo karta zlyhala",
      L"The smart card is not inserted or does not answer: it was taken out, its reader or the card module's service is gone, or the card failed"}},
    {JVOPDF_E_PASSWORD_CHARACTERS,
     {L"Heslo obsahuje neplatné znaky", L"Heslo obsahuje neplatné znaky", L"Password contains invalid characters"}},
    {JVOPDF_E_WRONG_PASSWORD, {L"Nesprávné heslo", L"Nesprávne heslo", L"Incorrect password"}},
    {JVOPDF_E_PKCS12_PARSING,
     {L"Chyba při zpracování PKCS12", L"Chyba pri spracovaní PKCS12", L"PKCS12 parsing error"}},
    {JVOPDF_E_ENUMERATION,
     {L"Chyba při enumeraci podpisů", L"Chyba pri enumeraci podpisov", L"Error while enumerating signatures"}},
    {JVOPDF_E_CERTIFIED,
     {L"Dokument je certifikován a nepovoluje žádné změny", L"Dokument je certifikovaný a nepovoľuje žiadne zmeny",
      L"Document is certified and allows no changes"}},
    {JVOPDF_E_CARD_IN_USE,
     {L"Čipovou kartu právě používá jiný program", L"Čipovú kartu práve používa iný program",
      L"Another program is using the smart card"}},
    {JVOPDF_E_CARD_SERVICE_BUSY,
     {L"Služba čipové karty (např. TPM) je zaneprázdněná jinými programy, nebo neběží",
      L"Služba čipovej karty (napr. TPM) je zaneprázdnená inými programami alebo nebeží",
      L"The smart card's service (such as the TPM's) is busy with other programs, or it does not run"}},
};

// Rows 0 to 71, indexed by the code. "\u00A0": the no-break space of the English texts.
const wchar_t* const kVaiStrings[][kLanguages] = {
    {L"Neznámá dodatečná informace", L"Neznáma dodatočná informácia", L"Unknown additional information"},
    {L"Chybí určení profilu podpisu", L"Chýba určenie profilu podpisu",
     L"Signature profile specification missing"},
    {L"Neznámý profil podpisu", L"Neznámy profil podpisu", L"Unknown signature profile"},
    {L"Profil podpisu není podporován", L"Profil podpisu nie je podporovaný", L"Signature profile not supported"},
    {L"PAdES-LTV zatím není plně podporován", L"PAdES-LTV zatiaľ nie je plne podporovaný",
     L"PAdES-LTV\u00A0not yet fully supported"},
    {L"Chyba při převodu času", L"Chyba pri prevode času", L"Time conversion error"},
    {L"Došlo k neočekávané výjimce", L"Došlo k neočakávanej výnimke", L"Unexpected exception occured"},
    {L"Dekódování podpisu selhalo", L"Dekódovanie podpisu zlyhalo", L"Signature decoding failed"},
    {L"Neplatná struktura podpisu", L"Neplatná štruktúra podpisu", L"Invalid signature structure"},
    {L"PAdES-EPES zatím není podporován", L"PAdES-EPES zatiaľ nie je podporovaný",
     L"PAdES-EPES\u00A0not yet supported"},
    {L"PAdES-LTV zatím není podporován", L"PAdES-LTV zatiaľ nie je podporovaný",
     L"PAdES-LTV\u00A0not yet supported"},
    {L"PAdES-Basic zatím není podporován", L"PAdES-Basic zatiaľ nie je podporovaný",
     L"PAdES-Basic\u00A0not yet supported"},
    {L"Podpis nepokrývá celou revizi dokumentu", L"Podpis nepokrýva celú revíziu dokumentu",
     L"Signature does not cover the entire document revision"},
    {L"Podpis nepokrývá celý dokument", L"Podpis nepokrýva celý dokument",
     L"Signature does not cover the whole document"},
    {L"Kódování časového razítka selhalo", L"Kódovanie časovej pečiatky zlyhalo", L"TimeStamp encoding failed"},
    {L"Dekódování časového razítka selhalo", L"Dekódovanie časovej pečiatky zlyhalo",
     L"TimeStamp decoding failed"},
    {L"Chyba při ověřování certifikační cesty", L"Chyba pri overovaní certifikačnej cesty",
     L"Error in certification path verification"},
    {L"Certifikát nebo některý z certifikátů certifikační cesty není časově platný",
     L"Certifikát alebo niektorý z certifikátov certifikačnej cesty nie je časovo platný",
     L"Certificate or one of the certificates in the certification path is not time-valid"},
    {L"Certifikáty certifikační cesty nejsou správně časově vnořeny",
     L"Certifikáty certifikačnej cesty nie sú správne časovo vnorené",
     L"Certificates from the certification path are not correctly time-nested"},
    {L"Certifikát nebo některý z certifikátů certifikační cesty byl zneplatněn",
     L"Certifikát alebo niektorý z certifikátov certifikačnej cesty bol zrušený",
     L"Certificate or one of the certificates in the certification path has been revoked"},
    {L"Certifikát nebo některý z certifikátů certifikační cesty nemá platný podpis",
     L"Certifikát alebo niektorý z certifikátov certifikačnej cesty nemá platný podpis",
     L"Certificate or one of the certificates in the certification path does not have a valid signature"},
    {L"Certifikát nebo řetězec certifikátů není platný pro zamýšlené použití",
     L"Certifikát alebo reťazec certifikátov nie je platný na zamýšľané použitie",
     L"Certificate or certificate chain is not valid for its proposed usage"},
    {L"Certifikát nebo řetězec certifikátů vychází z nedůvěryhodného kořenového certifikátu",
     L"Certifikát alebo reťazec certifikátov vychádza z nedôveryhodného koreňového certifikátu",
     L"Certificate or certificate chain is based on an untrusted root"},
    {L"Stav zneplatnění certifikátu nebo některého z certifikátů v řetězci není znám",
     L"Stav zrušenia certifikátu alebo niektorého z certifikátov v reťazci nie je známy",
     L"The revocation status of the certificate or one of the certificates in the certificate chain is "
     L"unknown"},
    {L"Jeden z certifikátů v řetězci vydala certifikační autorita, kterou certifikoval původní certifikát",
     L"Jeden z certifikátov v reťazci vydala certifikačná autorita, ktorú certifikoval pôvodný certifikát",
     L"One of the certificates in the chain was issued by a certification authority that the original "
     L"certificate had certified"},
    {L"Certifikační cesta není úplná", L"Certifikačná cesta nie je úplná", L"Certification path incomplete"},
    {L"Neplatný podpis", L"Neplatný podpis", L"Invalid signature"},
    {L"Neplatná hodnota hashe", L"Neplatná hodnota hašu", L"Invalid hash value"},
    {L"Algoritmus není podporován", L"Algoritmus nie je podporovaný", L"Algorithm not supported"},
    {L"CTL použitý k vytvoření certifikační cesty není časově platný",
     L"CTL použitý na vytvorenie certifikačnej cesty nie je časovo platný",
     L"CTL\u00A0used to create the certification path is not time-valid"},
    {L"CTL použitý k vytvoření tohoto řetězce nemá platný podpis",
     L"CTL použitý na vytvorenie tohto reťazca nemá platný podpis",
     L"CTL used to create this chain did not have a valid signature"},
    {L"CTL použitý k vytvoření tohoto řetězce není platný pro toto použití",
     L"CTL použitý na vytvorenie tohto reťazca nie je platný na toto použitie",
     L"CTL used to create this chain is not valid for this usage"},
    {L"Nelze nalézt původního podepisujícího", L"Nie je možné nájsť pôvodného podpisovateľa",
     L"Cannot find the original signer"},
    {L"Atribut podepisujícího nebyl nalezen", L"Atribút podpisovateľa sa nenašiel",
     L"The attribute of signer not found"},
    {L"Atribut podpisu signing certificate nebyl nalezen", L"Atribút podpisu signing certificate sa nenašiel",
     L"The signature attribute signing certificate not found"},
    {L"Atribut podpisu signing certificate se vyskytuje vícekrát",
     L"Atribút podpisu signing certificate sa vyskytuje viackrát",
     L"The signature attribute signing certificate occurs more than once"},
    {L"Atribut podpisu signing time se vyskytuje vícekrát", L"Atribút podpisu signing time sa vyskytuje viackrát",
     L"The signature attribute signing time occurs more than once"},
    {L"Atribut signature timestamp token nebyl nalezen", L"Atribút signature timestamp token sa nenašiel",
     L"The attribute signature timestamp token not found"},
    {L"Podepisující časového razítka nebyl nalezen", L"Podpisovateľ časovej pečiatky sa nenašiel",
     L"Timestamp signer not found"},
    {L"Neplatný podpis časového razítka", L"Neplatný podpis časovej pečiatky", L"Invalid timestamp signature"},
    {L"Algoritmus časového razítka není podporován", L"Algoritmus časovej pečiatky nie je podporovaný",
     L"Timestamp algorithm not supported"},
    {L"Nelze získat hodnotu hashe", L"Nie je možné získať hodnotu hašu", L"Cannot retrieve hash value"},
    {L"Chyba při ověřování řetězce certifikátů časového razítka",
     L"Chyba pri overovaní reťazca certifikátov časovej pečiatky",
     L"Timestamp certificate chain verification error"},
    {L"Certifikát časového razítka nebo některý z certifikátů certifikační cesty není časově platný",
     L"Certifikát časovej pečiatky alebo niektorý z certifikátov certifikačnej cesty nie je časovo platný",
     L"Timestamp certificate or one of the certificates in the certification path is not time-valid"},
    {L"Certifikáty certifikační cesty časového razítka nejsou správně časově vnořeny",
     L"Certifikáty certifikačnej cesty časovej pečiatky nie sú správne časovo vnorené",
     L"Certificates from the timestamp's certification path are not correctly time-nested"},
    {L"Certifikát časového razítka nebo některý z certifikátů certifikační cesty byl zneplatněn",
     L"Certifikát časovej pečiatky alebo niektorý z certifikátov certifikačnej cesty bol zrušený",
     L"Timestamp certificate or one of the certificates in the certification path has been revoked"},
    {L"Certifikát časového razítka nebo některý z certifikátů certifikační cesty nemá platný podpis",
     L"Certifikát časovej pečiatky alebo niektorý z certifikátov certifikačnej cesty nemá platný podpis",
     L"Timestamp certificate of one of the certificates from the certification path does not have a valid "
     L"signature"},
    {L"Certifikát časového razítka nebo řetězec certifikátů není platný pro zamýšlené použití",
     L"Certifikát časovej pečiatky alebo reťazec certifikátov nie je platný na zamýšľané použitie",
     L"Timestamp certificate or certificate chain is not valid for its proposed usage"},
    {L"Certifikát časového razítka nebo řetězec certifikátů vychází z nedůvěryhodného kořenového certifikátu",
     L"Certifikát časovej pečiatky alebo reťazec certifikátov vychádza z nedôveryhodného koreňového "
     L"certifikátu",
     L"Timestamp certificate or certificate chain is based on an untrusted root"},
    {L"Stav zneplatnění certifikátu časového razítka nebo některého z certifikátů v řetězci není znám",
     L"Stav zrušenia certifikátu časovej pečiatky alebo niektorého z certifikátov v reťazci nie je známy",
     L"The revocation status of the timestamp certificate or one of the certificates in the certificate "
     L"chain is unknown"},
    {L"Jeden z certifikátů časového razítka v řetězci vydala certifikační autorita, kterou certifikoval "
     L"původní certifikát",
     L"Jeden z certifikátov časovej pečiatky v reťazci vydala certifikačná autorita, ktorú certifikoval "
     L"pôvodný certifikát",
     L"One of the timestamp certificates in the chain was issued by a certification authority that the "
     L"original certificate had certified"},
    {L"Certifikační cesta časového razítka není úplná", L"Certifikačná cesta časovej pečiatky nie je úplná",
     L"Incomplete certification path of the timestamp"},
    {L"Žádný certifikát", L"Žiadny certifikát", L"No certificate"},
    {L"Neplatný hash časového razítka", L"Neplatný haš časovej pečiatky", L"Invalid timestamp hash"},
    {L"Nonce časového razítka není správná", L"Nonce časovej pečiatky nie je správna",
     L"Timestamp nonce is not correct"},
    {L"Politika časového razítka není správná", L"Politika časovej pečiatky nie je správna",
     L"Timestamp policy is not correct"},
    {L"Chybí certifikát autority časových razítek", L"Chýba certifikát autority časových pečiatok",
     L"No TSA certificate present"},
    {L"Podpis časového razítka je neplatný", L"Podpis časovej pečiatky je neplatný",
     L"Timestamp signature is invalid"},
    {L"CRL nebo některý ze seznamů CRL v řetězci certifikátů není časově platný",
     L"CRL alebo niektorý zo zoznamov CRL v reťazci certifikátov nie je časovo platný",
     L"CRL or one of the CRLs in the certificate chain is not time valid"},
    {L"CRL časového razítka nebo některý ze seznamů CRL v řetězci certifikátů není časově platný",
     L"CRL časovej pečiatky alebo niektorý zo zoznamov CRL v reťazci certifikátov nie je časovo platný",
     L"Timestamp CRL or one of the CRLs in the certificate chain is not time valid"},
    {L"Atribut podpisu content type nebyl nalezen", L"Atribút podpisu content type sa nenašiel",
     L"The signature attribute content type not found"},
    {L"Atribut podpisu content type se vyskytuje vícekrát", L"Atribút podpisu content type sa vyskytuje viackrát",
     L"The signature attribute content type occurs more than once"},
    {L"Příslušný atribut podpisu neodpovídá typu obsahu", L"Príslušný atribút podpisu nezodpovedá typu obsahu",
     L"Corresponding signature attribute does not match the content type"},
    {L"Příslušný atribut podpisu časového razítka neodpovídá typu obsahu",
     L"Príslušný atribút podpisu časovej pečiatky nezodpovedá typu obsahu",
     L"Corresponding timestamp signature attribute does not match the content type"},
    {L"Příslušný atribut podpisu neodpovídá podpisovému certifikátu",
     L"Príslušný atribút podpisu nezodpovedá podpisovému certifikátu",
     L"Corresponding signature attribute does not match the signing certificate"},
    {L"Příslušný atribut podpisu časového razítka neodpovídá podpisovému certifikátu",
     L"Príslušný atribút podpisu časovej pečiatky nezodpovedá podpisovému certifikátu",
     L"Corresponding timestamp signature attribute does not match the signing certificate"},
    // Its English text repeats row 65; the other two say the hash algorithm is not safe.
    {L"Použitý hash algoritmus nelze považovat za bezpečný.",
     L"Použitý hash algoritmus nemožno považovať za bezpečný",
     L"Corresponding timestamp signature attribute does not match the signing certificate"},
    // Left out by the bounds of one verification (signatures, bytes and certificates read).
    {L"Podpis nebyl ověřen: byl dosažen limit ověřování na počet nebo velikost podpisů",
     L"Podpis nebol overený: dosiahol sa limit overovania na počet alebo veľkosť podpisov",
     L"Signature not verified: the verifier's limit on the number or size of signatures was reached"},
    // A later revision holds more than a signed document may receive (or its certification allows).
    {L"Dokument byl po podepsání změněn", L"Dokument bol po podpísaní zmenený", L"Document changed after signing"},
    // The certification signature (DocMDP) and its permission P.
    {L"Certifikační podpis: změny nejsou povoleny", L"Certifikačný podpis: zmeny nie sú povolené",
     L"Certification signature: no changes allowed"},
    {L"Certifikační podpis: povoleno vyplňování formulářů a podepisování",
     L"Certifikačný podpis: povolené vypĺňanie formulárov a podpisovanie",
     L"Certification signature: form filling and signing allowed"},
    {L"Certifikační podpis: povoleno vyplňování formulářů, komentáře a podepisování",
     L"Certifikačný podpis: povolené vypĺňanie formulárov, komentáre a podpisovanie",
     L"Certification signature: form filling, annotations and signing allowed"},
};

// The code is the row's position, so a row put in or taken out in the middle would give every
// later code the wrong text. The check notices a changed number of rows, but not two rows that
// were swapped. New rows belong at the end, with the number raised. With three 8-byte pointers a
// row takes 24 bytes, and 1728 / 24 = 72.
static_assert(sizeof(kVaiStrings) / sizeof(kVaiStrings[0]) == 72, "72 additional-information rows");

// A plain search from the first row on, so kErrMsgs needs no order. If a code stood there twice,
// the earlier row would win and the later one would never be shown. The pointer returned refers
// into the constant table and stays valid.
const Texts* findRow(long code) {
  // The row is taken by reference because its address is returned; a copy would be gone when the
  // loop ends.
  for (const Texts& row : kErrMsgs)
    if (row.code == code) return &row;
  // Null tells resultText that the code has no row. Code 0 also ends here if it is asked for
  // directly, since the success text lives in kOkMsg.
  return nullptr;
}

// Steps 1 to 3 of both text functions; 0 when the arguments pass.
long checkTextArguments(const char* name, const wchar_t* buffer, const unsigned int* bufferlen,
                        unsigned int msgLang) {
  // This has to be the first check, because the third one reads *bufferlen, and so does copyText
  // later without testing the pointer again.
  if (!bufferlen) {
    log(LogError, L"Bad parameter. bufferlen == NULL!");
    return logReturn(name, JVOPDF_E_INVALIDARG);
  }
  // The language is unsigned, so one comparison covers both ends: 0 to kLanguages - 1 pass, and a
  // caller's -1 arrives as a huge number and is refused here. Both lookups use it as an array
  // index.
  if (msgLang >= kLanguages) {
    log(LogError, L"Bad parameter. msgLang contains incorrect value: " + Quoted(msgLang));
    return logReturn(name, JVOPDF_E_INVALIDARG);
  }
  // A null buffer is accepted only together with length 0, which is how a caller asks for the
  // size. Null with a length of, say, 50 contradicts itself and is refused as a bad argument,
  // where copyText alone would have answered it like a size query.
  if (!buffer && *bufferlen != 0) {
    log(LogError, L"Bad parameter. buffer = NULL but bufferlen contains non-zero value " + Quoted(*bufferlen));
    return logReturn(name, JVOPDF_E_INVALIDARG);
  }
  // Zero, so the callers can write the check as a condition and return whatever is not zero. A
  // failure has already been logged under the name of the exported function, and neither the
  // buffer nor the length has been touched, both being const here.
  return JVOPDF_OK;
}

}  // namespace

// Hands a text out in two calls. For "Sign error", 10 characters long, a null buffer with length 0
// gets JVOPDF_E_BUFFER and the length 11; a second call with room for 11 gets the text and
// JVOPDF_OK. The text and bufferlen must not be null, which both exported functions make sure of
// before they call. The length is written on either path, so the caller's value is always replaced
// by the size needed.
long copyText(const char* name, const wchar_t* text, wchar_t* buffer, unsigned int* bufferlen) {
  // Counted in wchar_t, not in bytes, and with the terminating null: "PIN blocked" has 11
  // characters and needs 12. A caller who allocates bytes has to multiply by sizeof(wchar_t).
  const size_t needed = std::wcslen(text) + 1;
  // A buffer of exactly the needed length is enough. A shorter one is left untouched: the text is
  // never cut, so a caller who ignores the result finds the old content and not half a message.
  if (!buffer || *bufferlen < needed) {
    *bufferlen = static_cast<unsigned int>(needed);
    // This is also the normal answer to a size query, so a caller who passed a null buffer on
    // purpose should take it as the size and not as a failure.
    return logReturn(name, JVOPDF_E_BUFFER);
  }
  // needed includes the terminator, so the copy brings it along and no separate null has to be
  // written.
  std::wmemcpy(buffer, text, needed);
  *bufferlen = static_cast<unsigned int>(needed);
  // On success too, the length given back counts the terminator; the length of the string itself
  // is one less.
  return logReturn(name, JVOPDF_OK);
}

// Null stands for two things, a language out of range or a code without a row.
// JVOPDF_GetErrorMessage has refused a bad language before it calls, so there null can only mean
// that no text exists for the code. The text belongs to the tables and must not be freed.
const wchar_t* resultText(long code, unsigned language) {
  // Tested before anything else, since the language indexes both kOkMsg and the text of a row.
  if (language >= kLanguages) return nullptr;
  if (code == 0) return kOkMsg[language];
  const Texts* row = findRow(code);
  return row ? row->text[language] : nullptr;
}

// Unlike resultText it never returns null, so its result can be put into a message without a test.
// A code without a row gets the fallback, which has the same words as the English text of
// JVOPDF_E_UNKNOWN_CODE.
const wchar_t* englishResultText(long code) {
  // 2 is the English column in each table; changing the order of the languages means changing this
  // number as well.
  const wchar_t* text = resultText(code, 2);
  return text ? text : L"Unknown result code";
}

// Looks the row up by position, without a search. Row 0 is given out here like the others; it is
// the exported function that turns code 0 away.
const wchar_t* additionalInfoText(unsigned code, unsigned language) {
  // The bound comes from the table itself, so it follows when rows are added: with 72 rows, code
  // 71 is the last with a text and 72 gives null. The code is unsigned, so there is no lower end
  // to test.
  if (language >= kLanguages || code >= sizeof(kVaiStrings) / sizeof(kVaiStrings[0])) return nullptr;
  return kVaiStrings[code][language];
}

// Maps a cause of the crypto library to the result an exported function returns. No case gives
// JVOPDF_OK, so it is meant for a failure that has happened: a cause that stands for success would
// come out as an error as well. Each result used here has its row in kErrMsgs, and a new one needs
// a row there too, or JVOPDF_GetErrorMessage will call it unknown.
long translateCryptoError(int cause) {
  using namespace JVOCrypt2Lib;
  switch (cause) {
    // Two different causes share this result, so the mapping can't be reversed: whoever needs the
    // exact cause has to log it before translating.
    case CRYPT_OUT_OF_MEMORY: case CRYPT_ALGORITHM_NOT_SUPPORTED: return JVOPDF_E_CRYPTO_SYSTEM;
    case CRYPT_SIGNER_CERTIFICATE_NOT_SET: return JVOPDF_E_NO_SIGNER_CERTIFICATE;
    // A key that can't be used and a key that can't be read (next case) stay apart: the first is
    // reported as a private key not found, the second as one that could not be loaded.
    case CRYPT_SIGNER_KEY_UNUSABLE: return JVOPDF_E_NO_PRIVATE_KEY;
    case CRYPT_PRIVATE_KEY_UNREADABLE: return JVOPDF_E_KEY_UNREADABLE;
    case CRYPT_ASN1_ENCODING_ERROR: return JVOPDF_E_ENCODING;
    case CRYPT_ASN1_DECODING_ERROR: return JVOPDF_E_ASN1_DECODING;
    case CRYPT_BASE64_ENCODING_ERROR: return JVOPDF_E_BASE64_ENCODING;
    case CRYPT_BASE64_DECODING_ERROR: return JVOPDF_E_BASE64_DECODING;
    case CRYPT_PKCS12_DECODING_ERROR: return JVOPDF_E_PKCS12_DECODING;
    case CRYPT_HASH_GENERATION_ERROR: return JVOPDF_E_HASH;
    // The general chain failure. An expired certificate and a bad signature on a certificate have
    // results of their own in the next two cases, so this one says only that the chain did not
    // verify.
    case CRYPT_CHAIN_VERIFICATION_ERROR: return JVOPDF_E_CHAIN;
    case CRYPT_CERTIFICATE_NOT_TIME_VALID: return JVOPDF_E_CERT_NOT_TIME_VALID;
    case CRYPT_CERTIFICATE_SIGNATURE_INVALID: return JVOPDF_E_CHAIN_SIGNATURE;
    // This concerns the signature itself, whereas the case before it concerns the signature on a
    // certificate in the chain; the two texts differ accordingly.
    case CRYPT_INVALID_SIGNATURE: return JVOPDF_E_INVALID_SIGNATURE;
    case CRYPT_NO_CARD_READER: return JVOPDF_E_NO_READER;
    case CRYPT_CARD_NOT_INSERTED: return JVOPDF_E_NO_CARD;
    // A user's abort gets the same result here as in translateTspError, so a caller can test for
    // one code, whichever library was interrupted.
    case CRYPT_USER_ABORTED: return JVOPDF_E_ABORTED;
    case CRYPT_PIN_BLOCKED: return JVOPDF_E_PIN_BLOCKED;
    case CRYPT_WRONG_PIN: return JVOPDF_E_WRONG_PIN;
    case CRYPT_PASSWORD_INVALID_CHARACTERS: return JVOPDF_E_PASSWORD_CHARACTERS;
    case CRYPT_WRONG_PASSWORD: return JVOPDF_E_WRONG_PASSWORD;
    case CRYPT_PKCS12_PARSING_ERROR: return JVOPDF_E_PKCS12_PARSING;
    case CRYPT_CARD_IN_USE: return JVOPDF_E_CARD_IN_USE;
    case CRYPT_CARD_SERVICE_BUSY: return JVOPDF_E_CARD_SERVICE_BUSY;
    // The parameter is an int, so the compiler can't warn about a cause without a case. A code
    // added to the crypto library lands here, as a general application error, until it gets a line
    // above.
    default: return JVOPDF_E_CRYPTO_APPLICATION;
  }
}

// The counterpart of translateCryptoError for the time-stamp library, with the same rules: call it
// only for a failure, and give each new result a row in kErrMsgs. The two must not be mixed up,
// since each switch knows only the codes of its own library and would read a number from the other
// by its own meaning or send it to the default.
long translateTspError(int cause) {
  using namespace JVOTsp2Lib;
  switch (cause) {
    case TSP_OUT_OF_MEMORY: case TSP_ALGORITHM_NOT_SUPPORTED: return JVOPDF_E_CRYPTO_SYSTEM;
    // A timeout and a failed connection give the same result, so the caller learns that the server
    // was not reached properly, but not whether it was slow or absent.
    case TSP_SERVER_COMMUNICATION_ERROR: case TSP_COMMUNICATION_TIMEOUT: return JVOPDF_E_TSA_CONNECTION;
    case TSP_SERVER_CERTIFICATE_NOT_SET: return JVOPDF_E_TSA_AUTH_CERTIFICATE;
    // A wrong policy and a time difference that is too large are kept out of the group for bad
    // responses below, so the caller can tell these two from a broken answer.
    case TSP_POLICY_INCORRECT: return JVOPDF_E_TSA_POLICY;
    case TSP_TIME_DIFFERENCE_TOO_LARGE: return JVOPDF_E_TIME_DIFFERENCE;
    // The same result as for the crypto library's ASN.1 encoding error, so the code alone does not
    // show which of the two libraries failed to encode.
    case TSP_ASN1_ENCODING_ERROR: return JVOPDF_E_ENCODING;
    // TSP_SIGNATURE_VERIFICATION_ERROR: a token whose signature or authority does not hold (checked
    // before it is used).
    case TSP_RESPONSE_SIZE_MISMATCH:
    case TSP_UNEXPECTED_RESPONSE:
    case TSP_INVALID_RESPONSE_STATUS:
    case TSP_NO_TSA_CERTIFICATE:
    case TSP_INVALID_SIGNATURE:
    case TSP_SIGNATURE_VERIFICATION_ERROR:
      // The six causes above fall through to this one result: whether the answer had the wrong
      // size, an unexpected form, a bad status, no authority certificate or a signature that did
      // not hold, the caller sees a bad server response.
      return JVOPDF_E_TSA_RESPONSE;
    case TSP_USER_ABORTED: return JVOPDF_E_ABORTED;
    // As in the crypto mapping, a cause without a case becomes a general application error. That
    // text speaks of the cryptographic library, so a new time-stamp code reads misleadingly until
    // it has its own case.
    default: return JVOPDF_E_CRYPTO_APPLICATION;
  }
}

}  // namespace VelmarkPrivat

using namespace VelmarkPrivat;

extern "C" {

// Gives the text of a result code, or its size when the buffer is null and the length 0. Code 0 is
// valid and yields the success text. The result describes this call and not errorCode: JVOPDF_OK
// means that the text was copied, whatever error it describes.
long JVOPDF_GetErrorMessage(long errorCode, wchar_t* buffer, unsigned int* bufferlen,
                            unsigned int msgLang) {
  static const char kName[] = "JVOPDF_GetErrorMessage";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    // Only a failed check is not zero, and it has been logged already, so it is returned as it is.
    // The return type of the lambda is deduced, so each return in it has to have the same type,
    // long.
    if (long rc = checkTextArguments(kName, buffer, bufferlen, msgLang)) return rc;
    // All 64 bits count: a sign-extended code is no member of the family.
    const wchar_t* text = resultText(errorCode, msgLang);
    if (!text) {
      log(LogError, L"HRESULT 0x" + HexCode(errorCode) + L" is unknown.");
      // The buffer and *bufferlen keep the caller's values on this path. No substitute text is
      // copied; a caller who wants one can ask for the text of JVOPDF_E_UNKNOWN_CODE, which has a
      // row.
      return logReturn(kName, JVOPDF_E_UNKNOWN_CODE);
    }
    return copyText(kName, text, buffer, bufferlen);
  });
}

// Works like JVOPDF_GetErrorMessage, with the same checks, size query and results, but reads the
// table of additional information. Codes 1 to 71 have a text. They are small row numbers and not
// JVOPDF_ results, so the two functions can't stand in for each other.
long JVOPDF_GetVerificationAdditionalInfoText(unsigned int vaiCode, wchar_t* buffer,
                                              unsigned int* bufferlen, unsigned int msgLang) {
  static const char kName[] = "JVOPDF_GetVerificationAdditionalInfoText";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    if (long rc = checkTextArguments(kName, buffer, bufferlen, msgLang)) return rc;
    // Row 0 exists, but 0 is not a code a caller asks about.
    const wchar_t* text = vaiCode >= 1 ? additionalInfoText(vaiCode, msgLang) : nullptr;
    // Null covers both code 0, for which no lookup was made, and a code past the last row. The
    // language can't be the reason, as it was checked above.
    if (!text) {
      // Written in decimal, because the code is a row number; the result codes of the other
      // function are logged in hexadecimal.
      log(LogError, L"vaiCode " + std::to_wstring(vaiCode) + L" is unknown.");
      return logReturn(kName, JVOPDF_E_UNKNOWN_CODE);
    }
    // The text comes straight from the constant table, so only the caller's buffer is written.
    // With too little room the result is JVOPDF_E_BUFFER, and the caller repeats the call with the
    // length it got back.
    return copyText(kName, text, buffer, bufferlen);
  });
}

}  // extern "C"
