/*
 * Turns a numeric error code and a language into a readable message. The texts sit in one constant
 * table with a row for each code and three columns in the order Czech, Slovak, English. The single
 * shared object indexes the table by code when it is built, and a lookup then goes from code to
 * row, from language to column, and returns that text as a string of its own. A code without a row
 * gets a general message, so the lookup gives an answer for every number. Adding an error means
 * adding a row with all three texts and raising the array size with it.
 */
#include "jvo/pkcs11/Resource.h"

namespace JVOPKCS11Lib {

// {code, {Czech, Slovak, English}}
const ErrorMessageRow g_err_msgs[87] = {
    {0, {L"Žádná chyba.", L"Žiadna chyba.", L"No error."}},
    {1, {L"Systémové volání selhalo.", L"Systémové volanie zlyhalo.", L"System call has failed."}},
    {2,
     {L"Algoritmus není podporovaný.", L"Algoritmus nie je podporovaný.",
      L"The algorithm is not supported."}},
    {3,
     {L"Hodnota atributu není nastavena.", L"Hodnota atribútu nie je nastavená.",
      L"The attribute value is not set."}},
    {4,
     {L"Atribut má nesprávný typ.", L"Atribút má nesprávny typ.",
      L"The attribute has an incorrect type."}},
    {5,
     {L"Funkcionalita není implementována.", L"Funkcionalita nie je implementovaná.",
      L"Operation is not implemented."}},
    {6,
     {L"Funkce byla volána s neplatným argumentem.", L"Funkcia bola volaná s neplatným argumentom.",
      L"An invalid argument was supplied to a function."}},
    {7,
     {L"Nejsou nastaveny callback funkce.", L"Nie sú nastavené callback funkcie.",
      L"Callback functions are not set."}},
    {8,
     {L"Operace není podporována.", L"Operácia nie je podporovaná.",
      L"Operation is not supported."}},
    {9, {L"Index je mimo rozsah pole.", L"Index je mimo rozsah poľa.", L"Out of bounds."}},
    {10, {L"Nedostatek paměti.", L"Nedostatok pamäte.", L"Out of memory."}},
    {11,
     {L"Kartu právě používá jiný program.", L"Kartu práve používa iný program.",
      L"Another program is using the card."}},
    {12,
     {L"Služba modulu karty je zaneprázdněná jinými programy, nebo neběží.",
      L"Služba modulu karty je zaneprázdnená inými programami alebo nebeží.",
      L"The card module's service is busy with other programs, or it does not run."}},
    {500,
     {L"Počítač, na kterém běží knihovna Cryptoki, nemá dostatek paměti k provedení požadované "
      L"funkce.",
      L"Počítač, na ktorom beží knižnica Cryptoki, nemá dostatok pamäte na vykonanie požadovanej "
      L"funkcie.",
      L"The computer that the Cryptoki library is running on has insufficient memory to perform "
      L"the requested function."}},
    {501,
     {L"Zadané ID slotu není platné.", L"Zadané ID slotu nie je platné.",
      L"The specified slot ID is not valid."}},
    {502,
     {L"Došlo k neopravitelné chybě.", L"Došlo k neopraviteľnej chybe.",
      L"Some unrecoverable error has occurred."}},
    {503,
     {L"Požadovanou funkci nebylo možné provést.", L"Požadovanú funkciu nebolo možné vykonať.",
      L"The requested function could not be performed."}},
    {504,
     {L"Argumenty předané funkci knihovny Cryptoki byly v nějakém ohledu nevhodné.",
      L"Argumenty odovzdané funkcii knižnice Cryptoki boli v niektorom ohľade nevhodné.",
      L"The arguments supplied to the Cryptoki function were in some way not appropriate."}},
    {505,
     {L"Byl proveden pokus nastavit hodnotu atributu, který aplikace nesmí nastavit ani změnit.",
      L"Bol vykonaný pokus nastaviť hodnotu atribútu, ktorý aplikácia nesmie nastaviť ani "
      L"zmeniť.",
      L"An attempt was made to set a value for an attribute which may not be set or modified by "
      L"the application."}},
    {506,
     {L"Byl proveden pokus získat hodnotu citlivého nebo neexportovatelného atributu.",
      L"Bol vykonaný pokus získať hodnotu citlivého alebo neexportovateľného atribútu.",
      L"An attempt was made to obtain the value of an sensitive or unextractable attribute."}},
    {507,
     {L"V šabloně byl zadán neplatný typ atributu.", L"V šablóne bol zadaný neplatný typ atribútu.",
      L"An invalid attribute type was specified in a template."}},
    {508,
     {L"V šabloně byla pro některý atribut zadána neplatná hodnota.",
      L"V šablóne bola pre niektorý atribút zadaná neplatná hodnota.",
      L"An invalid value was specified for a particular attribute in a template."}},
    {509,
     {L"Vstupní otevřená data kryptografické operace jsou neplatná.",
      L"Vstupné otvorené dáta kryptografickej operácie sú neplatné.",
      L"The plaintext input data to a cryptographic operation is invalid."}},
    {510,
     {L"Vstupní otevřená data kryptografické operace mají nesprávnou délku.",
      L"Vstupné otvorené dáta kryptografickej operácie majú nesprávnu dĺžku.",
      L"The plaintext input data to a cryptographic operation has a bad length."}},
    {511,
     {L"Došlo k problému s tokenem nebo slotem.", L"Vyskytol sa problém s tokenom alebo slotom.",
      L"Some problem has occurred with the token and/or slot."}},
    {512,
     {L"Token nemá dostatek paměti k provedení požadované funkce.",
      L"Token nemá dostatok pamäte na vykonanie požadovanej funkcie.",
      L"The token does not have sufficient memory to perform the requested function."}},
    {513,
     {L"Token byl během provádění funkce vyjmut ze slotu.",
      L"Token bol počas vykonávania funkcie vybratý zo slotu.",
      L"The token was removed from its slot during the execution of the function."}},
    {514,
     {L"Šifrovaný vstup dešifrovací operace byl vyhodnocen jako neplatný šifrový text.",
      L"Šifrovaný vstup dešifrovacej operácie bol vyhodnotený ako neplatný šifrový text.",
      L"The encrypted input to a decryption operation has been determined to be invalid "
      L"ciphertext."}},
    {515,
     {L"Šifrový text na vstupu dešifrovací operace byl vyhodnocen jako neplatný již na základě "
      L"své délky.",
      L"Šifrový text na vstupe dešifrovacej operácie bol vyhodnotený ako neplatný už na základe "
      L"svojej dĺžky.",
      L"The ciphertext input to a decryption operation has been determined to be invalid "
      L"ciphertext solely on the basis of its length."}},
    {516,
     {L"Knihovna Cryptoki požadovanou funkci nepodporuje.",
      L"Knižnica Cryptoki požadovanú funkciu nepodporuje.",
      L"The requested function is not supported by the Cryptoki library."}},
    {517,
     {L"Zadaný handle klíče není platný.", L"Zadaný handle kľúča nie je platný.",
      L"The specified key handle is not valid."}},
    {518,
     {L"Knihovna Cryptoki (nebo token) nemůže provést požadovanou operaci, protože velikost klíče "
      L"je mimo povolený rozsah.",
      L"Knižnica Cryptoki (alebo token) nemôže vykonať požadovanú operáciu, pretože veľkosť kľúča "
      L"je mimo povoleného rozsahu.",
      L"The Cryptoki library (or the token) is unable to perform the requested operation because "
      L"the key's size is out of range."}},
    {519,
     {L"Zadaný klíč nemá správný typ pro použití se zadaným mechanismem.",
      L"Zadaný kľúč nemá správny typ na použitie so zadaným mechanizmom.",
      L"The specified key is not the correct type of key to use with the specified mechanism."}},
    {520,
     {L"Z hodnoty zadaného klíče nelze z nějakého důvodu vypočítat haš.",
      L"Z hodnoty zadaného kľúča nie je možné z nejakého dôvodu vypočítať haš.",
      L"The value of the specified key cannot be digested for some reason."}},
    {521,
     {L"Byl proveden pokus použít klíč ke kryptografickému účelu, který atributy klíče "
      L"nepovolují.",
      L"Bol vykonaný pokus použiť kľúč na kryptografický účel, ktorý atribúty kľúča nepovoľujú.",
      L"An attempt has been made to use a key for a cryptographic purpose that the key's "
      L"attributes are not set to allow it to do."}},
    {522,
     {L"Knihovna Cryptoki (nebo token) nemůže klíč zabalit požadovaným způsobem.",
      L"Knižnica Cryptoki (alebo token) nemôže kľúč zabaliť požadovaným spôsobom.",
      L"The Cryptoki library (or the token) is unable to wrap the key as requested."}},
    {523,
     {L"Zadaný soukromý nebo tajný klíč nelze zabalit.",
      L"Zadaný súkromný alebo tajný kľúč nie je možné zabaliť.",
      L"The specified private or secret key can't be wrapped."}},
    {524,
     {L"Pro kryptografickou operaci byl zadán neplatný mechanismus.",
      L"Pre kryptografickú operáciu bol zadaný neplatný mechanizmus.",
      L"An invalid mechanism was specified to the cryptographic operation."}},
    {525,
     {L"Mechanismu zadanému pro kryptografickou operaci byly předány neplatné parametry.",
      L"Mechanizmu zadanému pre kryptografickú operáciu boli odovzdané neplatné parametre.",
      L"Invalid parameters were supplied to the mechanism specified to the cryptographic "
      L"operation."}},
    {526,
     {L"Zadaný handle objektu není platný.", L"Zadaný handle objektu nie je platný.",
      L"The specified object handle is not valid."}},
    {527,
     {L"Již probíhá jiná operace, která knihovně Cryptoki brání zahájit zadanou operaci.",
      L"Už prebieha iná operácia, ktorá knižnici Cryptoki bráni spustiť zadanú operáciu.",
      L"There is already an active operation which prevents Cryptoki from activating the "
      L"specified operation."}},
    {528,
     {L"V zadané relaci neprobíhá žádná operace odpovídajícího typu.",
      L"V zadanej relácii neprebieha žiadna operácia zodpovedajúceho typu.",
      L"There is no active operation of an appropriate type in the specified session."}},
    {529,
     {L"Zadaný PIN je nesprávný.", L"Zadaný PIN je nesprávny.",
      L"The specified PIN is incorrect."}},
    {530,
     {L"Zadaný PIN obsahuje neplatné znaky.", L"Zadaný PIN obsahuje neplatné znaky.",
      L"The specified PIN has invalid characters in it."}},
    {531,
     {L"Zadaný PIN je příliš krátký nebo příliš dlouhý.",
      L"Zadaný PIN je príliš krátky alebo príliš dlhý.",
      L"The specified PIN is too long or too short."}},
    {532,
     {L"Platnost zadaného PINu vypršela.", L"Platnosť zadaného PINu vypršala.",
      L"The specified PIN has expired."}},
    {533,
     {L"PIN je zablokovaný, protože bylo dosaženo maximálního počtu neúspěšných pokusů o "
      L"autentizaci.",
      L"PIN je zablokovaný, pretože bol dosiahnutý maximálny počet neúspešných pokusov o "
      L"autentifikáciu.",
      L"The specified PIN is locked, because some particular number of failed authentication "
      L"attempts has been reached."}},
    {534,
     {L"Relace byla během provádění funkce uzavřena.",
      L"Relácia bola počas vykonávania funkcie uzavretá.",
      L"The session was closed during the execution of the function."}},
    {535,
     {L"Relaci se nepodařilo otevřít, protože token už má otevřeno příliš mnoho relací.",
      L"Reláciu sa nepodarilo otvoriť, pretože token už má otvorených príliš veľa relácií.",
      L"The attempt to open a session failed because the token has too many sessions already "
      L"open."}},
    {536,
     {L"Zadaný handle relace nebyl v okamžiku volání funkce platný.",
      L"Zadaný handle relácie nebol v okamihu volania funkcie platný.",
      L"The specified session handle was invalid at the time that the function was invoked."}},
    {537,
     {L"Zadaná relace nemohla požadovanou akci provést, protože je určena jen pro čtení.",
      L"Zadaná relácia nemohla požadovanú akciu vykonať, pretože je určená len na čítanie.",
      L"The specified session was unable to accomplish the desired action because it is a "
      L"read-only session."}},
    {538,
     {L"Token nelze inicializovat, protože s ním již je otevřena relace.",
      L"Token nie je možné inicializovať, pretože s ním je už otvorená relácia.",
      L"The token cannot be initialized, because a session with the token is already open."}},
    {539,
     {L"Již existuje relace jen pro čtení, a proto se bezpečnostní správce (SO) nemůže přihlásit.",
      L"Už existuje relácia len na čítanie, a preto sa bezpečnostný správca (SO) nemôže "
      L"prihlásiť.",
      L"A read-only session already exists, and so the SO cannot be logged in."}},
    {540,
     {L"Již existuje relace bezpečnostního správce (SO) pro čtení i zápis, a proto nelze otevřít "
      L"relaci jen pro čtení.",
      L"Už existuje relácia bezpečnostného správcu (SO) na čítanie aj zápis, a preto nie je možné "
      L"otvoriť reláciu len na čítanie.",
      L"A read/write SO session already exists, and so a read-only session cannot be opened."}},
    {541,
     {L"Předaný podpis nebo MAC je neplatný.", L"Odovzdaný podpis alebo MAC je neplatný.",
      L"The provided signature/MAC is invalid."}},
    {542,
     {L"Předaný podpis nebo MAC je neplatný již na základě své délky.",
      L"Odovzdaný podpis alebo MAC je neplatný už na základe svojej dĺžky.",
      L"The provided signature/MAC can be seen to be invalid solely on the basis of its "
      L"length."}},
    {543,
     {L"Šablona zadaná pro vytvoření objektu je neúplná a chybí v ní některé nezbytné atributy.",
      L"Šablóna zadaná na vytvorenie objektu je neúplná a chýbajú v nej niektoré nevyhnutné "
      L"atribúty.",
      L"The template specified for creating an object is incomplete, and lacks some necessary "
      L"attributes."}},
    {544,
     {L"Šablona zadaná pro vytvoření objektu obsahuje vzájemně si odporující atributy.",
      L"Šablóna zadaná na vytvorenie objektu obsahuje navzájom si odporujúce atribúty.",
      L"The template specified for creating an object has conflicting attributes."}},
    {545,
     {L"V okamžiku volání funkce nebyl token ve slotu přítomen.",
      L"V okamihu volania funkcie nebol token v slote prítomný.",
      L"The token was not present in its slot at the time that the function was invoked."}},
    {546,
     {L"Knihovna Cryptoki nebo slot nerozpoznaly token ve slotu.",
      L"Knižnica Cryptoki alebo slot nerozpoznali token v slote.",
      L"The Cryptoki library and/or slot does not recognize the token in the slot."}},
    {547,
     {L"Požadovanou akci nelze provést, protože token je chráněn proti zápisu.",
      L"Požadovanú akciu nie je možné vykonať, pretože token je chránený proti zápisu.",
      L"The requested action could not be performed because the token is write-protected."}},
    {548,
     {L"Handle klíče zadaného pro rozbalení jiného klíče není platný.",
      L"Handle kľúča zadaného na rozbalenie iného kľúča nie je platný.",
      L"The key handle specified to be used to unwrap another key is not valid."}},
    {549,
     {L"Knihovna Cryptoki (nebo token) nemůže provést požadované rozbalení klíče, protože "
      L"velikost klíče je mimo povolený rozsah.",
      L"Knižnica Cryptoki (alebo token) nemôže vykonať požadované rozbalenie kľúča, pretože "
      L"veľkosť kľúča je mimo povoleného rozsahu.",
      L"The Cryptoki library (or the token) is unable to perform the requested unwrapping "
      L"operation because the key's size is out of range."}},
    {550,
     {L"Typ klíče zadaného pro rozbalení jiného klíče neodpovídá mechanismu zadanému pro "
      L"rozbalení.",
      L"Typ kľúča zadaného na rozbalenie iného kľúča nezodpovedá mechanizmu zadanému na "
      L"rozbalenie.",
      L"The type of the key specified to unwrap another key is not consistent with the mechanism "
      L"specified for unwrapping."}},
    {551,
     {L"Zadaného uživatele nelze do relace přihlásit, protože už v ní přihlášen je.",
      L"Zadaného užívateľa nie je možné prihlásiť do relácie, pretože už v nej prihlásený je.",
      L"The specified user cannot be logged into the session, because it is already logged into "
      L"the session."}},
    {552,
     {L"Požadovanou akci nelze provést, protože příslušný uživatel není přihlášen.",
      L"Požadovanú akciu nie je možné vykonať, pretože príslušný užívateľ nie je prihlásený.",
      L"The desired action cannot be performed because the appropriate user is not logged in."}},
    {553,
     {L"PIN běžného uživatele dosud nebyl inicializován.",
      L"PIN bežného užívateľa ešte nebol inicializovaný.",
      L"The normal user's PIN has not yet been initialized."}},
    {554,
     {L"Jako typ uživatele byla zadána neplatná hodnota.",
      L"Ako typ užívateľa bola zadaná neplatná hodnota.",
      L"An invalid value was specified as a user type."}},
    {555,
     {L"Zadaného uživatele nelze do relace přihlásit, protože v ní je již přihlášen jiný "
      L"uživatel.",
      L"Zadaného užívateľa nie je možné prihlásiť do relácie, pretože v nej je už prihlásený iný "
      L"užívateľ.",
      L"The specified user cannot be logged into the session, because another user is already "
      L"logged into the session."}},
    {556,
     {L"Byl proveden pokus přihlásit k tokenu současně více různých uživatelů, než token nebo "
      L"knihovna dovolují.",
      L"Bol vykonaný pokus prihlásiť k tokenu súčasne viac rôznych užívateľov, než token alebo "
      L"knižnica dovoľujú.",
      L"An attempt was made to have more distinct users simultaneously logged into the token than "
      L"the token and/or library permits."}},
    {557,
     {L"Předaný zabalený klíč není platný.", L"Odovzdaný zabalený kľúč nie je platný.",
      L"The provided wrapped key is not valid."}},
    {558,
     {L"Předaný zabalený klíč je neplatný již na základě své délky.",
      L"Odovzdaný zabalený kľúč je neplatný už na základe svojej dĺžky.",
      L"The provided wrapped key can be seen to be invalid solely on the basis of its length."}},
    {559,
     {L"Handle klíče zadaného pro zabalení jiného klíče není platný.",
      L"Handle kľúča zadaného na zabalenie iného kľúča nie je platný.",
      L"The key handle specified to be used to wrap another key is not valid."}},
    {560,
     {L"Knihovna Cryptoki (nebo token) nemůže provést požadované zabalení klíče, protože "
      L"velikost klíče je mimo povolený rozsah.",
      L"Knižnica Cryptoki (alebo token) nemôže vykonať požadované zabalenie kľúča, pretože "
      L"veľkosť kľúča je mimo povoleného rozsahu.",
      L"The Cryptoki library (or the token) is unable to perform the requested wrapping "
      L"operation because the key's size is out of range."}},
    {561,
     {L"Typ klíče zadaného pro zabalení jiného klíče neodpovídá mechanismu zadanému pro "
      L"zabalení.",
      L"Typ kľúča zadaného na zabalenie iného kľúča nezodpovedá mechanizmu zadanému na "
      L"zabalenie.",
      L"The type of the key specified to wrap another key is not consistent with the mechanism "
      L"specified for wrapping."}},
    {562,
     {L"Generátor náhodných čísel tokenu nepřijímá počáteční hodnotu (seed) od aplikace.",
      L"Generátor náhodných čísel tokenu neprijíma počiatočnú hodnotu (seed) od aplikácie.",
      L"The token's random number generator does not accept seeding from an application."}},
    {563,
     {L"Zadaný token nemá generátor náhodných čísel.",
      L"Zadaný token nemá generátor náhodných čísel.",
      L"The specified token doesn't have a random number generator."}},
    {564,
     {L"Funkci byly předány neplatné nebo nepodporované doménové parametry.",
      L"Funkcii boli odovzdané neplatné alebo nepodporované doménové parametre.",
      L"Invalid or unsupported domain parameters were supplied to the function."}},
    {565,
     {L"Výstup funkce je příliš velký a nevejde se do předané vyrovnávací paměti.",
      L"Výstup funkcie je príliš veľký a nezmestí sa do odovzdanej vyrovnávacej pamäte.",
      L"The output of the function is too large to fit in the supplied buffer."}},
    {566,
     {L"Předaný uložený stav kryptografických operací je neplatný, a proto jej nelze obnovit v "
      L"zadané relaci.",
      L"Odovzdaný uložený stav kryptografických operácií je neplatný, a preto ho nie je možné "
      L"obnoviť v zadanej relácii.",
      L"The supplied saved cryptographic operations state is invalid, and so it cannot be "
      L"restored to the specified session."}},
    {567,
     {L"Požadovanou informaci nelze získat, protože ji token považuje za citlivou.",
      L"Požadovanú informáciu nie je možné získať, pretože ju token považuje za citlivú.",
      L"The information requested could not be obtained because the token considers it "
      L"sensitive."}},
    {568,
     {L"Stav kryptografických operací zadané relace nelze z nějakého důvodu uložit.",
      L"Stav kryptografických operácií zadanej relácie nie je možné z nejakého dôvodu uložiť.",
      L"The cryptographic operations state of the specified session cannot be saved for some "
      L"reason."}},
    {569,
     {L"Funkci nelze provést, protože knihovna Cryptoki dosud nebyla inicializována.",
      L"Funkciu nie je možné vykonať, pretože knižnica Cryptoki ešte nebola inicializovaná.",
      L"The function cannot be executed because the Cryptoki library has not yet been "
      L"initialized."}},
    {570,
     {L"Knihovna Cryptoki již byla inicializována.", L"Knižnica Cryptoki už bola inicializovaná.",
      L"The Cryptoki library has already been initialized."}},
    {571,
     {L"Žádost o podpis byla odmítnuta uživatelem.",
      L"Žiadosť o podpis bola odmietnutá užívateľom.",
      L"The signature request is rejected by the user."}},
    {572,
     {L"Funkce byla během provádění stornována.", L"Funkcia bola počas vykonávania stornovaná.",
      L"The function was canceled in mid-execution."}},
    {580,
     {L"Cryptoki knihovna vrátila neznámý chybový kód.",
      L"Cryptoki knižnica vrátila neznámy chybový kód.",
      L"The Cryptoki library has returned an unknown error code."}},
};

// The row used when a code is not in the table, kept apart from it so that it is reached only by a
// failed lookup. It needs the same three columns in the same order, since the language picks its
// text exactly as in an ordinary row. The -1 is never indexed: asking for -1 ends here because the
// table has no such code, just as asking for 13, 499 or 573 does. It differs from row 580, which
// is an ordinary row and says that the Cryptoki library itself returned a code that is not known.
const ErrorMessageRow g_unknown_err_msg = {
    -1, {L"Neznámá chyba.", L"Neznáma chyba.", L"Unknown error."}};

// Builds the index from code to row. The loop variable must stay a reference: the map stores the
// address of the element in g_err_msgs, which lasts as long as the program's static data, while
// the address of a by-value copy would dangle after each pass. No text is copied here. emplace
// leaves an existing entry alone, so if two rows had the same code the first would win silently
// and the later text would never be shown; codes therefore have to stay unique. The order of the
// rows does not matter, and gaps such as the one between 12 and 500 cost nothing.
Resource::Resource() {
  for (const ErrorMessageRow& row : g_err_msgs) m_rows.emplace(row.code, &row);
}

// Gives out the one shared object, built on the first call and not at program start, so the index
// is filled once and no caller pays for it before a message is needed. The language guarantees
// that threads making the first call together wait for a single construction. Callers get a const
// reference, and lookups only read the index, so they can run side by side without a lock. The
// object is a function-local static and is destroyed at normal process exit, so a reference to it
// must not be used after that.
const Resource& Resource::GetInstance() {
  static const Resource instance;
  return instance;
}

// Finds the text for a code in the wanted language and returns it as a new string, so the caller
// does not depend on the table. The codes are this library's own numbers and not raw CKR_ values:
// an incorrect PIN is 529 here, while CKR_PIN_INCORRECT is 0xA0. A raw value must be translated
// first, or it gives the wrong text: CKR_GENERAL_ERROR is 5, which is the row for an operation not
// implemented, whereas the unrecoverable error is row 502. As an example, 529 with Slovak finds
// its row, takes the second column and returns "Zadaný PIN je nesprávny."
StlStringW Resource::GetErrorDescription(int code, Language::LangID lang) const {
  // The language value itself serves as the column number, so the values of Czech, Slovak and
  // English have to match the column order of the rows: 0, 1 and 2. Reordering either side alone
  // would show messages in the wrong language without any error. Any value other than Czech or
  // Slovak, even one outside the enumeration that was cast from an integer, becomes English, which
  // keeps the index within the three columns. A fourth language needs a new column in every row,
  // the fallback row included, and a new case in this condition.
  const int index = (lang == Language::Czech || lang == Language::Slovak) ? lang : Language::English;
  // find is used because it adds nothing for a missing code: the method is const and the object is
  // shared, so a lookup must leave the index as it is. A missing code shows up as end(), which has
  // to be tested before the entry is read.
  const auto it = m_rows.find(code);
  // The stored pointer is followed only when the code was found. Both branches name existing
  // constant rows, so the reference binds to one of them directly and no row is copied. From here
  // on a known and an unknown code are treated alike: 10 in English gives "Out of memory.", and 13
  // in English gives "Unknown error." A caller that must tell the two cases apart cannot do so
  // from the returned text in a reliable way and has to look at the code itself.
  const ErrorMessageRow& row = it != m_rows.end() ? *it->second : g_unknown_err_msg;
  return StlStringW(row.text[index]);
}

}  // namespace JVOPKCS11Lib
