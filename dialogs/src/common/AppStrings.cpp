/*
 * Holds the texts of the dialogs in Czech, Slovak and English and fills in their placeholders. The
 * constructor copies the static rows into one map per language, all with the same keys, and the
 * generation decides whether the PKCS#12 rows are included. getString() then picks the map by the
 * current language, so the same key gives another text once the language changes. Texts with
 * placeholders come back raw and have to be passed through FormatText() with their values.
 */
#include "jvo/dialogs/AppStrings.h"

namespace JVODialogs {

namespace {

// One text in its three languages; the key is shared, so a row cannot lack a language without
// showing up as a missing initializer.
struct Row {
  const char* key;
  const char* cz;
  const char* sk;
  const char* en;
};

// Placeholders are filled by position, so each translation must keep the same number and order of
// them as its siblings. The day words have three keys because Czech changes the noun with the
// number: 1 den, 2 dny, 5 dnů. A repeated key would be overwritten by its later row.
const Row kRows[] = {
    {"signedMessage", "Podepisovaná zpráva:", "Správa:", "Message to be sign:"},
    {"yes", "Ano", "Ano", "Yes"},
    {"no", "Ne", "Nie", "No"},
    {"cancel", "Storno", "Storno", "Cancel"},
    {"actionConfirm", "Přejete si tuto akci provést?", "Želáte si tuto akciu vykonať?",
     "Do you wish to complete this action?"},
    {"signWithCertAdd", "Podepíšete certifikátem, který připojíte k podepsané zprávě:",
     "Podpíšete certifikátom, ktorý pripojíte k podpísanej správe:",
     "You sign by the certificate included in the signed message:"},
    {"yourCertExpires", "Platnost vašeho certifikátu vyprší %@ (%@ %d %@).",
     "Platnosť vášho certifikátu skončí %@ (%@ %d %@).",
     "Your certificate will expire on %@ (%@ %d %@)."},
    {"day", "den", "den", "day"},
    {"days2", "dny", "dny", "days"},
    {"days5", "dnů", "dnů", "days"},
    {"remains", "zbývá", "ostáva", "in only"},
    {"remains2", "zbývají", "ostáva", "in only"},
    {"messageHash", "%@ miniatura (HASH) zprávy:", "%@ miniatúra (HASH) správy:",
     "The %@ hash result:"},
    {"showFormated", "Zobrazit formátovaný náhled podepisované zprávy",
     "Zobraziť formátovaný náhlaď podpisovanej správy", "Preview the formatted message"},
    {"showPlain", "Zobrazit podepisovanou zprávu", "Zobraziť podpisované dáta",
     "View the plain message"},
    {"formatedMessage", "Formátovaný náhled zprávy:", "Formátovaný náhľad správy:",
     "Preview the formatted message:"},
    {"renewNow",
     "Obnovte si hned svůj certifikát, jeho platnost vyprší %@ (již za %d %@). Je nám líto, ve "
     "službě budete moci zase podepisovat až po obnově certifikátu (záložka Nastavení > "
     "Bezpečnostní > obnova certifikátu).",
     "Obnovte si ihneď svoj certifikát, jeho platnosť skončí %@ (už za %d %@). Je nám ľúto, v "
     "službe budete môct zasa podpisovať až po obnove certifikátu (záložka Nastavenie > "
     "Bezpečnostné > obnova certifikátu).",
     "Renew your certificate immediately; it will expire on %@ (in only %d %@). We are sorry "
     "but you will be able to use this service for signing only after renewing your certificate "
     "(Set-up > Security > renewal of certificate)."},
    {"renewIn",
     "Platnost Vašeho certifikátu vyprší %@ (%@ %d %@). Abyste mohli dále ve službě podepisovat, "
     "obnovte si certifikát nejpozději do %@ (záložka Nastavení > Bezpečnostní > obnova "
     "certifikátu).",
     "Platnosť Vášho certifikátu skončí %@ (%@ %d %@). Aby ste mohli i naďalej v službe "
     "podpisovať, obnovte si certifikát najneskôr do %@ (záložka Nastavenie > Bezpečnostné > "
     "obnova certifikátu).",
     "Your certificate will expire on %@ (%@ %d %@). In order for you to continue signing using "
     "this service renew your certificate by %@ (Set-up > Security > renewal of certificate)."},
    {"title", "Scrivo - potvrzení", "Scrivo - potvrdenie", "Scrivo - confirmation"},
    {"titleSelectCert", "Scrivo - vyberte certifikát", "Scrivo - vyberte certifikát",
     "Scrivo - select the certificate"},
    {"selectCert", "Vyberte certifikát", "Vyberte certifikát", "Select the certificate"},
    {"certDetail", "Detail certifikátu", "Detail certifikátu", "Certificate detail"},
    {"cnTitle", "Držitel certifikátu", "Držiteľ certifikátu", "Certificate owner"},
    {"notAfterTitle", "Platný do", "Platný do", "Valid to"},
    {"scrivo", "Scrivo", "Scrivo", "Scrivo  "},
    // The product version line of the confirmation window; its one place is the version.
    {"scrivoVersion", "Scrivo verze %@", "Scrivo verzia %@", "Scrivo version %@"},
    {"reinsertCardLong",
     "Vyjměte a znovu vložte čipovou kartu do čtečky. Poté můžete v operaci pokračovat.",
     "Vyberte a znovu vložte čipovú kartu do čítačky. Následne môžete pokračovať.",
     "Remove and re-insert the smart card into the card reader. You can continue with the "
     "operation afterwards."},
    {"removeCard", "Vyjměte čipovou kartu / token", "Vyberte čipovú kartu - token",
     "Remove the smart card-token"},
    {"insertCard", "Vložte čipovou kartu / token", "Vložte čipovú kartu / token",
     "Insert the smart card / token"},
};

// Only the newer application has the PKCS#12 window.
const Row kPkcs12Rows[] = {
    {"browsePKCS12", "Vyberte PKCS#12 soubor", "Vyberte PKCS # 12 súbor",
     "Browse for a PKCS#12 KeyStore file"},
    {"PKCS12file", "PKCS#12 soubor:", "PKCS#12 súbor:", "PKCS#12 file:"},
    {"PKCS12password", "Heslo (ASCII znaky):", "Heslo (ASCII znaky):",
     "Password (ASCI characters):"},
    {"browse", "Vybrat ...", "Vybrať ...", "Browse ..."},
};

}  // namespace

AppStrings::AppStrings(Generation generation) {
  // Writes the key into all three maps together; hasString() relies on this.
  auto add = [this](const Row& row) {
    m_czStrings[row.key] = row.cz;
    m_skStrings[row.key] = row.sk;
    m_enStrings[row.key] = row.en;
  };
  for (const Row& row : kRows) add(row);
  // In the older generation these keys do not exist at all: hasString() is false and getString()
  // returns an empty string.
  if (generation == Generation::Newer)
    for (const Row& row : kPkcs12Rows) add(row);
}

// An unknown key gives an empty string and no error; callers that must tell the difference ask
// hasString() first.
std::string AppStrings::getString(const std::string& key) const {
  // 0 is Czech, 1 is Slovak, and every other value falls back to English, so an unexpected
  // language number still shows readable text.
  const auto& table = m_language == 0 ? m_czStrings : m_language == 1 ? m_skStrings : m_enStrings;
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// Looking in the English map is enough, since the constructor fills the three maps with the same
// keys.
bool AppStrings::hasString(const std::string& key) const { return m_enStrings.count(key) != 0; }

// Replaces %@ and %d from left to right with the given strings: "(%@ %d %@)" with "in only", "5",
// "days" gives "(in only 5 days)". The text is walked once and arguments are appended unread, so a
// percent sign inside an argument stays as it is.
std::string FormatText(const std::string& format, const std::vector<std::string>& arguments) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has no partner and is copied as an ordinary character.
    if (format[i] == '%' && i + 1 < format.size()) {
      char d = format[i + 1];
      // Both marks are treated alike: numbers must already be text, and no conversion happens
      // here.
      if (d == '@' || d == 'd') {
        // With too few arguments the placeholder vanishes: "%@ (%d)" with just "a" gives "a ()".
        // Surplus arguments are ignored.
        if (next < arguments.size()) out += arguments[next];
        ++next;
        // Skips the mark's second character; the loop's own step skips the percent sign.
        ++i;
        continue;
      }
      // A doubled percent sign stands for one. Both are consumed, so "%%d" yields a literal "%d"
      // and uses no argument.
      if (d == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    // Other marks, such as "%x", pass through unchanged, one character at a time.
    out += format[i];
  }
  return out;
}

}  // namespace JVODialogs
