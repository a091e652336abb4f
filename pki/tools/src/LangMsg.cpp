// The PKI library's texts: {identifier, {Czech, Slovak, English}}. The English texts stand as the
// library has always shown them, their slips included: callers may compare them.
#include "jvo/pki/Resource.h"

namespace JVOPkiLib {

// The records are not sorted by identifier (11001 stands among the 0x8785xxxx ones), so a lookup
// cannot use binary search. The last record, -1 with null texts, marks the end: new records go
// above it, and its texts must not be read. Failure codes are stored shifted by 10000: 0x80042717
// + 0x2710 gives 0x80044E27, added as unsigned and then cast to the signed identifier. The three
// texts of a record must keep the same %s placeholders in the same order, since the arguments do
// not depend on the language. TErrorInfo decodes the texts as UTF-8, so this source must stay in
// that encoding.
const TLangMsg g_lang_msg[] = {
    {0, {"&Zrušit", "&Zrušiť", "&Cancel"}},
    {1, {"&Ne", "&Nie", "&No"}},
    {2, {"&Ano", "Á&no", "&Yes"}},
    {3, {"Zpráva:", "Správa:", "Message:"}},
    {4, {"Výsledek hashe %s:", "Výsledok hashu %s:", "The %s hash result:"}},
    {5, {"Podepsat certifikátem:", "Podpísať certifikátom:", "Sign by the certificate:"}},
    {6, {"Potvrzení", "Potvrdenie", "Confirmation"}},
    {7, {"Chcete provést tuto akci?", "Chcete vykonať túto akciu?",
         "Do you wish to perform this action?"}},
    {8, {"Chcete smazat kontejner klíčů s názvem „%s“?\nZničeny budou také všechny páry klíčů "
         "v kontejneru.",
         "Chcete vymazať kontajner kľúčov s názvom „%s“?\nZničené budú aj všetky páry kľúčov "
         "v kontajneri.",
         "Do you want to delete the key container with the name \"%s\"?\nAll key pairs in the "
         "key container are also destroyed."}},
    {9, {"Smazat sadu klíčů", "Vymazať sadu kľúčov", "Delete key set"}},
    {10, {"Mazání aplikace kontejneru", "Mazanie aplikácie kontajnera",
          "Deleting a container application"}},
    {11, {"Na čipové kartě byla nalezena již existující aplikace. Chcete aplikaci z karty "
          "smazat?\nNázev kontejneru na kartě je „%s“.",
          "Na čipovej karte bola nájdená už existujúca aplikácia. Chcete aplikáciu z karty "
          "vymazať?\nNázov kontajnera na karte je „%s“.",
          "On the smartcard was found already existing application. Do you want to delete the "
          "application from the card?\nThe name of the container on the card is \"%s\"?"}},
    {12, {"Na kartě není místo pro nahrání aplikace. Místo na kartě můžete uvolnit smazáním "
          "starší aplikace. Chcete aplikaci z karty smazat?\nNázev kontejneru na kartě je „%s“.",
          "Na karte nie je miesto na nahratie aplikácie. Miesto na karte môžete uvoľniť "
          "vymazaním staršej aplikácie. Chcete aplikáciu z karty vymazať?\nNázov kontajnera na "
          "karte je „%s“.",
          "On the tab is not the place to upload the application. To free up space on the tab, "
          "you can delete the older application. Do you want to delete the application from "
          "the card?\nThe name of the container on the card is \"%s\""}},
    {13, {"Export páru kryptografických klíčů", "Export páru kryptografických kľúčov",
          "Exports a cryptographic key pair"}},
    {14, {"Chcete exportovat soukromý klíč z kontejneru klíčů „%s“?",
          "Chcete exportovať súkromný kľúč z kontajnera kľúčov „%s“?",
          "Do you want to export the private key from the key container \"%s\""}},
    {15, {"Vyberte kartu", "Vyberte kartu", "Select card"}},
    {16, {"Seznam karet", "Zoznam kariet", "Card list"}},
    {17, {"Čtečka karet", "Čítačka kariet", "Card reader"}},
    {18, {"Název karty", "Názov karty", "Card name"}},
    {19, {"Poskytovatel", "Poskytovateľ", "Provider"}},
    {20, {"Byly staženy nové certifikáty, které budou uloženy na kartu. Při uložení certifikátu "
          "na kartu budete vyzváni k zadání PIN.",
          "Boli stiahnuté nové certifikáty, ktoré budú uložené na kartu. Pri uložení "
          "certifikátu na kartu budete vyzvaní na zadanie PIN.",
          "New certificates have been downloaded, which will be stored on the card. While "
          "importing the certificate on the card you will be prompted to enter a PIN."}},
    // What failed at the library's start (appended to the text of its code).
    {101, {"Modul karty „%s“ nelze načíst (%s).", "Modul karty „%s“ nie je možné načítať (%s).",
           "The card module \"%s\" cannot be loaded (%s)."}},
    {102, {"soubor nastavení „%s“ neexistuje, použit výchozí modul",
           "súbor nastavení „%s“ neexistuje, použitý predvolený modul",
           "the settings file \"%s\" does not exist, the default module was used"}},
    {103, {"soubor nastavení „%s“ neuvádí existující modul, použit výchozí",
           "súbor nastavení „%s“ neuvádza existujúci modul, použitý predvolený",
           "the settings file \"%s\" names no existing module, the default was used"}},
    {104, {"Knihovnu PIN dialogu „%s“ nelze načíst (%s).", "Knižnicu PIN dialógu „%s“ nie je možné načítať (%s).",
           "The PIN-dialog library \"%s\" cannot be loaded (%s)."}},
    {105, {"Kryptografickou knihovnu nelze spustit.", "Kryptografickú knižnicu nie je možné spustiť.",
           "The crypto library cannot start."}},
    {106, {"PKCS#11 engine knihovny OpenSSL „%s“ nelze načíst.",
           "PKCS#11 engine knižnice OpenSSL „%s“ nie je možné načítať.",
           "OpenSSL's PKCS#11 engine \"%s\" cannot be loaded."}},
    {107, {"Rámec podpisových dialogů „%s“ nelze načíst (%s).",
           "Rámec podpisových dialógov „%s“ nie je možné načítať (%s).",
           "The signing-dialogs framework \"%s\" cannot be loaded (%s)."}},
    {108, {"Aplikaci podpisových dialogů „%s“ nelze připravit ke spuštění.",
           "Aplikáciu podpisových dialógov „%s“ nie je možné pripraviť na spustenie.",
           "The signing-dialogs application \"%s\" cannot be made runnable."}},
    {109, {"Složka knihovny „%s“ není absolutní cesta.", "Priečinok knižnice „%s“ nie je absolútna cesta.",
           "The library's folder \"%s\" is not an absolute path."}},
    {110, {"soubor neexistuje", "súbor neexistuje", "the file does not exist"}},
    {111, {"soubor nelze načíst jako knihovnu", "súbor nie je možné načítať ako knižnicu",
           "the file cannot be loaded as a library"}},
    {112, {"chybí funkce %s", "chýba funkcia %s", "the function %s is missing"}},
    {113, {"funkce %s selhala", "funkcia %s zlyhala", "the function %s failed"}},
    {114, {"Modul karty „%s“ nelze spustit (%s).", "Modul karty „%s“ nie je možné spustiť (%s).",
           "The card module \"%s\" cannot start (%s)."}},
    {10000, {"Akce proběhla bez chyb.", "Akcia prebehla bez chýb.", "Completed successfully."}},
    {11003, {"Předaný řetězec má nulovou délku.", "Odovzdaný reťazec má nulovú dĺžku.",
             "The passed string is of the null size."}},
    {int32_t(0x87852713), {"Předaný řetězec má nulovou délku.",
                           "Odovzdaný reťazec má nulovú dĺžku.",
                           "The passed string is of the null size."}},
    {int32_t(0x87852714), {"Nelze vytvořit dialog s upozorněním.",
                           "Nie je možné vytvoriť dialóg s upozornením.",
                           "Cannot create the warning dialog."}},
    {int32_t(0x87852715), {"Vnitřní chyba.", "Vnútorná chyba.", "Internal error."}},
    {int32_t(0x87852716), {"Obecná chyba.", "Všeobecná chyba.", "General error."}},
    {11001, {"Knihovna není inicializována.", "Knižnica nie je inicializovaná.",
             "Library not initialized."}},
    {int32_t(0x87852718), {"Není k dispozici žádný certifikát.",
                           "Nie je k dispozícii žiadny certifikát.",
                           "There is no certificate."}},
    {int32_t(0x87852719), {"Chyba při analýze certifikátu.", "Chyba pri analýze certifikátu.",
                           "Error while parsing certificate."}},
    {int32_t(0x8785271A), {"Chyba při převodu binárních dat na hexadecimální řetězec.",
                           "Chyba pri prevode binárnych dát na hexadecimálny reťazec.",
                           "Conversion binary data to the hexadecimal string error."}},
    {int32_t(0x8785271B), {"Nelze vytvořit XML.", "Nie je možné vytvoriť XML.",
                           "Cannot create XML."}},
    {int32_t(0x8785271C), {"Nelze získat hash zprávy.", "Nie je možné získať hash správy.",
                           "Cannot get the message hash."}},
    {int32_t(0x8785271D), {"Přihlášení selhalo.", "Prihlásenie zlyhalo.", "Login failed."}},
    {int32_t(0x8785271E), {"Uživatel není přihlášen.", "Používateľ nie je prihlásený.",
                           "User is not logged in."}},
    {int32_t(0x8785271F), {"Certifikát veřejného klíče nebyl nalezen.",
                           "Certifikát verejného kľúča sa nenašiel.",
                           "Public key certificate not found."}},
    {int32_t(0x87852720), {"Import certifikátu selhal.", "Import certifikátu zlyhal.",
                           "Certificate import failed."}},
    {11031, {"Chyba při kódování Base64.", "Chyba pri kódovaní Base64.",
             "Base64 encoding error."}},
    {int32_t(0x87852722), {"Chyba při dekódování Base64.", "Chyba pri dekódovaní Base64.",
                           "Base64 decoding error."}},
    {int32_t(0x87852723), {"Chyba při kódování ASN.1.", "Chyba pri kódovaní ASN.1.",
                           "ASN.1 encoding error."}},
    {int32_t(0x87852724), {"Chyba při dekódování ASN.1.", "Chyba pri dekódovaní ASN.1.",
                           "ASN.1 decoding error."}},
    {int32_t(0x87852725), {"Hodnota HASH není správná.", "Hodnota HASH nie je správna.",
                           "The HASH value is not correct."}},
    {int32_t(0x87852726), {"Požadovaný certifikát nebyl nalezen.",
                           "Požadovaný certifikát sa nenašiel.",
                           "Requested certificate not found."}},
    {int32_t(0x87852727), {"Výchozí podpisový certifikát odesílatele není nastaven.",
                           "Predvolený podpisový certifikát odosielateľa nie je nastavený.",
                           "Default sender signature certificate is not set."}},
    {11053, {"Nelze použít soukromý klíč podpisového certifikátu podepisujícího.",
             "Nie je možné použiť súkromný kľúč podpisového certifikátu podpisovateľa.",
             "Cannot use the signer signature certificate private key."}},
    {int32_t(0x87852729), {"Nelze přidat spolupodepisujícího.",
                           "Nie je možné pridať spolupodpisovateľa.",
                           "Cannot add the cosigner"}},
    {int32_t(0x8785272A), {"Chybný formát dat PKCS#7.", "Chybný formát dat PKCS#7.",
                           "The object identifier is badly formatted."}},
    {int32_t(0x8785272B), {"Nelze otevřít zprávu PKCS#7.", "Nie je možné otvoriť správu PKCS#7.",
                           "Cannot open the PKCS#7 message."}},
    {int32_t(0x8785272C), {"Zadaný podepisující zprávy nebyl nalezen.",
                           "Zadaný podpisovateľ správy sa nenašiel.",
                           "The specified signer for the message was not found."}},
    {int32_t(0x8785272D), {"Nelze přidat nepodepsaný atribut podepisujícího.",
                           "Nie je možné pridať nepodpísaný atribút podpisovateľa.",
                           "Cannot add the signer unauthenticated attribute."}},
    {int32_t(0x8785272E), {"Nelze odstranit podepisujícího.",
                           "Nie je možné odstrániť podpisovateľa.", "Cannot delete the signer."}},
    {int32_t(0x8785272F), {"Nelze použít soukromý klíč podpisového certifikátu podepisujícího.",
                           "Nie je možné použiť súkromný kľúč podpisového certifikátu "
                           "podpisovateľa.",
                           "Cannot use the signer signature certificate private key."}},
    {int32_t(0x87852730), {"Chyba při ověřování podpisu.", "Chyba pri overovaní podpisu.",
                           "Signature verification error."}},
    {int32_t(0x87852731), {"Chyba při ověřování řetězce certifikátů.",
                           "Chyba pri overovaní reťazca certifikátov.",
                           "Certificate chain verification error."}},
    {int32_t(0x87852732), {"Tento certifikát nebo některý z certifikátů v řetězci certifikátů "
                           "není časově platný.",
                           "Tento certifikát alebo niektorý z certifikátov v reťazci "
                           "certifikátov nie je časovo platný.",
                           "This certificate or one of the certificates in the certificate "
                           "chain is not time valid."}},
    {int32_t(0x87852733), {"Certifikáty v řetězci nejsou správně časově vnořeny.",
                           "Certifikáty v reťazci nie sú správne časovo vnorené.",
                           "Certificates in the chain are not properly time nested."}},
    {int32_t(0x87852734), {"Důvěra v tento certifikát nebo některý z certifikátů v řetězci "
                           "certifikátů byla odvolána.",
                           "Dôvera v tento certifikát alebo niektorý z certifikátov v reťazci "
                           "certifikátov bola odvolaná.",
                           "Trust for this certificate or one of the certificates in the "
                           "certificate chain has been revoked."}},
    {int32_t(0x87852735), {"Tento certifikát nebo některý z certifikátů v řetězci certifikátů "
                           "nemá platný podpis.",
                           "Tento certifikát alebo niektorý z certifikátov v reťazci "
                           "certifikátov nemá platný podpis.",
                           "This certificate or one of the certificates in the certificate "
                           "chain does not have a valid signature."}},
    {int32_t(0x87852736), {"Tento certifikát nebo řetězec certifikátů není platný pro "
                           "zamýšlené použití.",
                           "Tento certifikát alebo reťazec certifikátov nie je platný na "
                           "zamýšľané použitie.",
                           "This certificate or certificate chain is not valid for its "
                           "proposed usage."}},
    {int32_t(0x87852737), {"Tento certifikát nebo řetězec certifikátů vychází z "
                           "nedůvěryhodného kořenového certifikátu.",
                           "Tento certifikát alebo reťazec certifikátov vychádza z "
                           "nedôveryhodného koreňového certifikátu.",
                           "This certificate or certificate chain is based on an untrusted "
                           "root."}},
    {int32_t(0x87852738), {"Stav odvolání certifikátu nebo některého z certifikátů v řetězci "
                           "certifikátů není znám.",
                           "Stav odvolania certifikátu alebo niektorého z certifikátov v "
                           "reťazci certifikátov nie je známy.",
                           "The revocation status of the certificate or one of the "
                           "certificates in the certificate chain is unknown."}},
    {int32_t(0x87852739), {"Jeden z certifikátů v řetězci vydala certifikační autorita, kterou "
                           "certifikoval původní certifikát.",
                           "Jeden z certifikátov v reťazci vydala certifikačná autorita, ktorú "
                           "certifikoval pôvodný certifikát.",
                           "One of the certificates in the chain was issued by a certification "
                           "authority that the original certificate had certified."}},
    {int32_t(0x8785273A), {"Řetězec certifikátů není úplný.", "Reťazec certifikátov nie je úplný.",
                           "The certificate chain is not compete."}},
    {int32_t(0x8785273B), {"Seznam důvěryhodných certifikátů (CTL) použitý k vytvoření tohoto "
                           "řetězce nebyl časově platný.",
                           "Zoznam dôveryhodných certifikátov (CTL) použitý na vytvorenie tohto "
                           "reťazca nebol časovo platný.",
                           "A CTL used to create this chain was not time valid."}},
    {int32_t(0x8785273C), {"Seznam důvěryhodných certifikátů (CTL) použitý k vytvoření tohoto "
                           "řetězce neměl platný podpis.",
                           "Zoznam dôveryhodných certifikátov (CTL) použitý na vytvorenie tohto "
                           "reťazca nemal platný podpis.",
                           "A CTL used to create this chain did not have a valid signature."}},
    {int32_t(0x8785273D), {"Seznam důvěryhodných certifikátů (CTL) použitý k vytvoření tohoto "
                           "řetězce není platný pro toto použití.",
                           "Zoznam dôveryhodných certifikátov (CTL) použitý na vytvorenie tohto "
                           "reťazca nie je platný na toto použitie.",
                           "A CTL used to create this chain is not valid for this usage."}},
    {int32_t(0x8785273E), {"Funkce ověření podpisu vrátila neplatný podpis.",
                           "Funkcia overenia podpisu vrátila neplatný podpis.",
                           "Bad signature from verify signature function."}},
    {int32_t(0x8785273F), {"Nelze nalézt původního podepisujícího.",
                           "Nie je možné nájsť pôvodného podpisovateľa.",
                           "Cannot find the original signer."}},
    {int32_t(0x87852740), {"Algoritmus není podporován.", "Algoritmus nie je podporovaný.",
                           "Algorithm not supported."}},
    // Failure codes of other families (the identifier is the code + 10000, 32-bit).
    {int32_t(0x80042717u + 10000u), {"Knihovna není spuštěna.", "Knižnica nie je spustená.",
                                      "The library has not started."}},
    {int32_t(0x80042716u + 10000u), {"Text nelze předat: obsahuje znak U+0000 nebo nepárový náhradní znak.",
                                      "Text nie je možné odovzdať: obsahuje znak U+0000 alebo nepárový náhradný znak.",
                                      "The text cannot be handed over: it holds U+0000 or an unpaired surrogate."}},
    {int32_t(0x80070057u + 10000u), {"Povinný argument chybí nebo je prázdný.", "Povinný argument chýba alebo je prázdny.",
                                      "A required argument is missing or empty."}},
    {int32_t(0x800704C7u + 10000u), {"Akce byla zrušena.", "Akcia bola zrušená.", "The action was cancelled."}},
    {int32_t(0x8009000Du + 10000u), {"Klíč na kartě nelze použít.", "Kľúč na karte nie je možné použiť.",
                                      "The key on the card cannot be used."}},
    {int32_t(0x8009000Eu + 10000u), {"Nedostatek paměti.", "Nedostatok pamäte.", "Not enough memory."}},
    {int32_t(0x8009000Fu + 10000u), {"Klíč s tímto označením na kartě již je.", "Kľúč s týmto označením na karte už je.",
                                      "A key of that name is on the card already."}},
    {int32_t(0x80090011u + 10000u), {"Objekt na kartě nebyl nalezen.", "Objekt na karte sa nenašiel.",
                                      "The object was not found on the card."}},
    {int32_t(0x80090019u + 10000u), {"Klíč nebyl na kartě nalezen.", "Kľúč sa na karte nenašiel.",
                                      "The key was not found on the card."}},
    {int32_t(0x80100009u + 10000u), {"Čtečka karet nebyla nalezena.", "Čítačka kariet sa nenašla.",
                                      "The card reader was not found."}},
    {int32_t(0x8010000Cu + 10000u), {"Ve čtečce není karta.", "V čítačke nie je karta.", "No card is in the reader."}},
    {int32_t(0x8010000Du + 10000u), {"Kartu nelze rozpoznat.", "Kartu nie je možné rozpoznať.",
                                      "The card is not recognised."}},
    {int32_t(0x8010006Bu + 10000u), {"Zadaný PIN není správný.", "Zadaný PIN nie je správny.", "The PIN is wrong."}},
    {int32_t(0x8010006Cu + 10000u), {"PIN je zablokován.", "PIN je zablokovaný.", "The PIN is blocked."}},
    {-1, {nullptr, nullptr, nullptr}},
};

}  // namespace JVOPkiLib
