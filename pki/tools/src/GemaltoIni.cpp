// The card vendor's per-user module configuration file.
#include <string>
#include <vector>

#include "jvo/pki/PkiTools.h"
#include "jvo/pki/Util.h"

namespace JVOPkiLib {

namespace {

// Module log off, disk cache on, generated keys bound to the user PIN, the PIN labels and the
// answer-to-reset patterns of the authority's cards.
const char g_gemalto_ini[] =
    "; ===============================================\n"
    "; === Gemalto IDGo PKCS#11 configuration file ===\n"
    "; ===============================================\n"
    "; === Log Section\n"
    "[Log]\n"
    "; Enable the log\n"
    "; Value: 0 to disable the log or 1 to enable the log\n"
    "Enable = 0\n"
    "; Override the default path of the logs\n"
    ";Path=c:\\logs\n"
    "; Trace non-sensitive APDU in the log\n"
    "; Value: 0 to disable or 1 to enable\n"
    ";Apdu=0\n"
    "; === Cache Section\n"
    "[Cache]\n"
    "; Enable the disk cache\n"
    "; Value: 0 to disable the cache or 1 to enable the cache\n"
    "Enable = 1\n"
    "; === Enrollment Section\n"
    "[Enrollment]\n"
    "; Force generated keys to be associated to PIN User\n"
    "; Value: 0 to disable or 1 to enable\n"
    "ForcePinUser=1\n"
    "; === Miscellaneous Section\n"
    "[Misc]\n"
    "; Hide virtual slots for cards with static profile\n"
    "; Value: 0 to hide slots or 1 to not hide slots\n"
    ";HideStaticSlots = 0\n"
    "[LABEL]\n"
    "PIN_USER=PIN\n"
    "PIN_ADMIN=SO PIN\n"
    "PIN_3=Digital Signature PIN\n"
    "PIN_4=PIN 4\n"
    "PIN_5=PIN 5\n"
    "PIN_6=PIN 6\n"
    "PIN_7=PIN 7\n"
    "[ATR]\n"
    "Count = 3\n"
    "ATR1 = 3B7F96000080318065B0842327E5120FFE829000\n"
    "ATR2 = 3BFF0000008131004380318065B000000000120FFE82900000 / "
    "FFFF00FFFFFFFF00FFFFFFFFFFFF00000000FFFFFFFFFFFF00\n"
    "ATR3 = 3B8D80018091E0319865B0850373D44140A1\n";

// Relative to the home folder, so it has no leading slash. The trailing slash is needed because
// the file name is appended directly to it.
const char kFolders[] = ".config/Gemalto/PKCS11/";
const char kFileName[] = "Gemalto.PKCS11.ini";

}  // namespace

// Returns 1 if the file is already there or has been written in full by this call, and 0 if the
// home folder is unknown or a folder or the file cannot be created.
int JVOPkiTools::CreateNewGemaltoPKCS11INIFile() {
  const std::string home = TUtil::GetUserHomeDir();
  if (home.empty()) return 0;
  std::string base = home;
  if (base.back() != '/') base += '/';
  const std::string path = base + kFolders + kFileName;
  // An existing file counts as success whatever it holds: its content is neither read nor
  // replaced, so settings changed by the user survive.
  if (TUtilFile::FileExist(path.c_str())) return 1;

  std::vector<std::string> pieces;
  TUtil::SplitString(kFolders, "/", pieces, 1);
  // Grows by one level per round: with a home of /home/u it becomes /home/u/.config, then
  // /home/u/.config/Gemalto, then /home/u/.config/Gemalto/PKCS11.
  std::string folder = home;
  for (const std::string& piece : pieces) {
    // The slash at the end of kFolders can yield an empty piece, and front() below must not be
    // called on an empty string.
    if (piece.empty()) continue;
    if (folder.back() != '/' && piece.front() != '/') folder += '/';
    folder += piece;
    // Parents come before children, as each level needs the one above it. A level that exists is
    // kept, and a failure leaves the levels made so far in place.
    if (!TUtilFile::FileExist(folder.c_str()) && !TUtilFile::CreateDirectory(folder.c_str()))
      return 0;
  }
  // sizeof counts the terminating NUL of the literal; the - 1 keeps that byte out of the file.
  return TUtilFile::Write2File(path, g_gemalto_ini, sizeof(g_gemalto_ini) - 1, 0) ? 1 : 0;
}

}  // namespace JVOPkiLib
