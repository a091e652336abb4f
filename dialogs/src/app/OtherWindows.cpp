// The card re-insertion prompt and the PKCS#12 file-and-password window.
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "App.h"

namespace JVODialogs {

namespace {

// Tells the user to take out and put back the card. closeWindow() hands m_lastErr to finish(), so
// a plain Cancel ends with 0, while raiseError() stores its status first and then takes the same
// way out.
class ReinsertCardController : public NibWindowController {
 public:
  ReinsertCardController();

  // The constructor calls this too, to set the first text; later calls swap the big line between
  // the remove and insert wording.
  void setIsRemoveAction(bool remove) override;
  void closeWindow() override { finish(m_lastErr); }

 protected:
  void reject() override { closeWindow(); }  // Cancel is no failure

 private:
  int processArgs();
  // The status must be stored before closeWindow(), which reads m_lastErr at once.
  void raiseError(int status) {
    m_lastErr = status;
    closeWindow();
  }

  QLabel* lblReinsert;
  QLabel* lblBig;
  QLabel* lblReaderCard;
  QPushButton* btnCancel;
  bool m_isRemoveAction = true;
  int m_lastErr = 0;
  // Built for one generation's set of texts; the language is set later, in processArgs(), so no
  // text may be fetched before that has run.
  AppStrings m_appStrings;
  std::string m_readerCardText;
};

ReinsertCardController::ReinsertCardController() : m_appStrings(AppContext::Get().generation()) {
  setObjectName("ReinsertCard");
  auto* layout = new QVBoxLayout(this);
  lblReinsert = new QLabel(this);
  lblReinsert->setObjectName("lblReinsert");
  lblReinsert->setWordWrap(true);
  layout->addWidget(lblReinsert);
  lblBig = new QLabel(this);
  lblBig->setObjectName("lblBig");
  lblBig->setAlignment(Qt::AlignCenter);
  QFont big = lblBig->font();
  // Scaled from the current font rather than fixed, so it follows the user's settings: 10 points
  // become 18.
  big.setPointSizeF(big.pointSizeF() * 1.8);
  big.setBold(true);
  lblBig->setFont(big);
  lblBig->setMinimumHeight(60);
  layout->addWidget(lblBig, 1);
  lblReaderCard = new QLabel(this);
  lblReaderCard->setObjectName("lblReaderCard");
  // The text comes from the command, and a QLabel left to guess would render anything that looks
  // like HTML as markup.
  lblReaderCard->setTextFormat(Qt::PlainText);
  lblReaderCard->setWordWrap(true);
  layout->addWidget(lblReaderCard);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  resize(480, 240);
  connect(btnCancel, &QPushButton::clicked, this, [this]() { closeWindow(); });

  // Wake-up.
  if (int rc = processArgs()) {
    // The window is finished while still being constructed; returning here keeps the remaining
    // steps from running without a language or a card text.
    raiseError(rc);
    return;
  }
  // The prompt starts by asking for removal.
  setIsRemoveAction(true);
  // setIsRemoveAction() returns nothing, so a missing text shows up here as a window that has
  // already finished.
  if (finished()) return;
  setWindowTitle(Q(m_appStrings.getString("scrivo")));
  lblReinsert->setText(Q(m_appStrings.getString("reinsertCardLong")));
  lblReaderCard->setText(JVOShownText::Lines(Q(m_readerCardText)));
  btnCancel->setText(Q(m_appStrings.getString("cancel")));
}

// Reads the card text and the language. Any nonzero result from the helpers becomes 1, which the
// constructor passes on as the final status.
int ReinsertCardController::processArgs() {
  if (AppUtils::getCmdMessage(m_readerCardText)) return 1;
  unsigned language = 0;
  if (AppUtils::getCmdLanguage(language)) return 1;
  // Must come before the first getString(), whose result depends on the language.
  m_appStrings.setLanguage(language);
  return 0;
}

void ReinsertCardController::setIsRemoveAction(bool remove) {
  m_isRemoveAction = remove;
  const char* key = remove ? "removeCard" : "insertCard";
  // getString() gives an empty string for an unknown key, which would leave the prompt blank, so
  // the key is tested first and its absence ends the window with internalFailure.
  if (!m_appStrings.hasString(key)) {
    AppContext::Get().logMsg("Unable to load appString.");
    return raiseError(AppContext::Get().statuses().internalFailure);
  }
  lblBig->setText(Q(m_appStrings.getString(key)));
}

// ---------------------------------------------------------------------------------------------

class SelectPKCS12Controller : public NibWindowController {
 public:
  // Builds the widgets first and reads the arguments afterwards. The order matters because a
  // failure goes through closeSheet(), which reads both text fields.
  SelectPKCS12Controller();

 protected:
  void reject() override { cancel(); }

 private:
  int processArgs();
  void browse();
  // Leaves m_lastErr at 0, so finish() reports success.
  void ok() { closeSheet(1); }
  // Closing the window by reject() also lands here, so both ways out report the cancelled status.
  void cancel() {
    m_lastErr = AppContext::Get().statuses().cancelled;
    closeSheet(0);
  }
  void raiseError(int status) {
    m_lastErr = status;
    closeSheet(0);
  }
  // Takes 1 for OK and 0 for cancel or failure; the status itself travels in m_lastErr, which must
  // be set before the call.
  void closeSheet(int code);

  QLabel* lblPKCS12File;
  QLabel* lblPassword;
  QLineEdit* tfPKCS12File;
  QLineEdit* tfPassword;
  QPushButton* btnBrowse;
  QPushButton* btnCancel;
  QPushButton* btnOk;
  int m_lastErr = 0;
  bool m_returnCode = false;
  // Set by the first closeSheet(); later calls return at once, so one window writes at most one
  // reply.
  bool m_closed = false;
  AppStrings m_appStrings;
  std::string m_defaultFilepath;
};

SelectPKCS12Controller::SelectPKCS12Controller() : m_appStrings(AppContext::Get().generation()) {
  setObjectName("SelectPKCS12");
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  lblPKCS12File = new QLabel(this);
  lblPKCS12File->setObjectName("lblPKCS12File");
  tfPKCS12File = new QLineEdit(this);
  tfPKCS12File->setObjectName("tfPKCS12File");
  btnBrowse = new QPushButton(this);
  btnBrowse->setObjectName("btnBrowse");
  // Without this, the focused button would take Return for itself in a dialog; Browse and Cancel
  // give that up so that Return stays with OK.
  btnBrowse->setAutoDefault(false);
  lblPassword = new QLabel(this);
  lblPassword->setObjectName("lblPassword");
  tfPassword = new QLineEdit(this);
  tfPassword->setObjectName("tfPassword");
  tfPassword->setEchoMode(QLineEdit::Password);
  grid->addWidget(lblPKCS12File, 0, 0);
  grid->addWidget(tfPKCS12File, 0, 1);
  grid->addWidget(btnBrowse, 0, 2);
  grid->addWidget(lblPassword, 1, 0);
  grid->addWidget(tfPassword, 1, 1);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  btnOk = new QPushButton(this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);  // Return
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnOk);
  layout->addLayout(buttons);
  resize(560, 140);
  // The order follows the work: file, Browse, password, Cancel, OK. Creation order would differ,
  // as Browse is made before the password field but the calls here keep that independent of the
  // code above.
  setTabOrder(tfPKCS12File, btnBrowse);
  setTabOrder(btnBrowse, tfPassword);
  setTabOrder(tfPassword, btnCancel);
  setTabOrder(btnCancel, btnOk);
  connect(btnOk, &QPushButton::clicked, this, [this]() { ok(); });
  connect(btnCancel, &QPushButton::clicked, this, [this]() { cancel(); });
  connect(btnBrowse, &QPushButton::clicked, this, [this]() { browse(); });

  // Wake-up.
  if (int rc = processArgs()) {
    // This still writes a reply, with an empty path and password since nothing was typed yet, and
    // then finishes with rc.
    raiseError(rc);
    return;
  }
  setWindowTitle(Q(m_appStrings.getString("browsePKCS12")));
  lblPKCS12File->setText(Q(m_appStrings.getString("PKCS12file")));
  if (!m_defaultFilepath.empty()) tfPKCS12File->setText(Q(m_defaultFilepath));
  lblPassword->setText(Q(m_appStrings.getString("PKCS12password")));
  btnCancel->setText(Q(m_appStrings.getString("cancel")));
  btnOk->setText(QStringLiteral("OK"));
  btnBrowse->setText(Q(m_appStrings.getString("browse")));
}

int SelectPKCS12Controller::processArgs() {
  unsigned language = 0;
  if (AppUtils::getCmdLanguage(language)) return 1;
  // The result is not checked because the default path is optional; when it stays empty the file
  // field is left blank.
  AppUtils::getCmdDefaultFilename(m_defaultFilepath);
  m_appStrings.setLanguage(language);
  return 0;
}

// Runs the file panel modally and copies the choice into the file field. Cancelling the panel
// keeps what the field held before.
void SelectPKCS12Controller::browse() {
  QFileDialog panel(this);
  panel.setObjectName("browsePanel");
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  panel.setFileMode(QFileDialog::ExistingFile);
  if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
    tfPKCS12File->setText(panel.selectedFiles().first());
}

// The common exit for OK, cancel and failure: it writes the reply line, overwrites the local
// password copies, clears the field and finishes with m_lastErr.
void SelectPKCS12Controller::closeSheet(int code) {
  if (m_closed) return;
  m_closed = true;
  m_returnCode = code == 1;
  // The reply carries the password; the log never does.
  const QByteArray path = tfPKCS12File->text().toUtf8();
  QByteArray password = tfPassword->text().toUtf8();
  std::string secret(password.constData(), static_cast<size_t>(password.size()));
  std::string secretB64 = Certificate::dataToBase64String(secret);
  // The line is the window name, the path and the password, parted by single spaces. Base64 has no
  // space in its alphabet, so a path such as "a b" goes out as "YSBi" and cannot be mistaken for
  // two fields. An empty value leaves its field empty but keeps the separators.
  std::string line = std::string(Window::SelectPKCS12) + " " +
                     Certificate::dataToBase64String(std::string(path.constData(), path.size())) +
                     " " + secretB64;
  AppContext::Get().writeReply(line);
  // Must follow writeReply(), which still needs the line. OPENSSL_cleanse is used because a
  // compiler may drop a plain memset on memory that is about to be freed.
  for (std::string* s : {&secret, &secretB64, &line}) OPENSSL_cleanse(&(*s)[0], s->size());
  OPENSSL_cleanse(password.data(), static_cast<size_t>(password.size()));
  tfPassword->clear();
  finish(m_lastErr);
}

}  // namespace

// The classes are local to this file, so other code creates them through these two functions. The
// returned window may already be finished, if its constructor failed on the arguments.
NibWindowController* CreateReinsertCardController() { return new ReinsertCardController; }
NibWindowController* CreateSelectPKCS12Controller() { return new SelectPKCS12Controller; }

}  // namespace JVODialogs
