// What a dialogs library and its dialogs application agree on: the two generations of the pair,
// their exit statuses, the window names and the commands of the card re-insertion prompt.
#pragma once

namespace JVODialogs {

// The older pair (the signing-dialogs framework and its application) and the newer pair (the
// dialogs library and its application). The newer one sends its log back with every reply and
// adds the file panels and the PKCS#12 choice.
enum class Generation { Older, Newer };

// Exit statuses of a dialogs application.
struct Statuses {
  int ok;
  int badArguments;
  int notCertificate;     // a certificate's data is no DER certificate
  int emptyCertificate;   // the current certificate has no data
  int internalFailure;    // a window or an alert could not be shown
  int cancelled;          // the user cancelled a choice
};

inline const Statuses& StatusesOf(Generation generation) {
  static const Statuses older = {0, 1, 2, 3, 5, 7};
  static const Statuses newer = {0, 1, 4, 5, 7, 8};
  return generation == Generation::Older ? older : newer;
}

namespace Window {
constexpr const char* ReinsertCard = "ReinsertCard";
constexpr const char* CertificateSelect = "CertificateSelect";
constexpr const char* SignatureConfirm = "SignatureConfirm";
constexpr const char* DisplayCert = "DisplayCert";
constexpr const char* MessageBox = "MessageBox";
constexpr const char* YesNoDialog = "YesNoDialog";
constexpr const char* FileOpen = "FileOpen";
constexpr const char* FileSave = "FileSave";
constexpr const char* SelectPKCS12 = "SelectPKCS12";
}  // namespace Window

// Standard-input commands to a running re-insertion prompt, each written in one piece.
constexpr const char* kReinsertInsert = "ReinsertCard insert";
constexpr const char* kReinsertRemove = "ReinsertCard remove";
constexpr const char* kReinsertClose = "ReinsertCard close";

}  // namespace JVODialogs
