// The certificate selection window, its sheet twin inside the signature confirmation, and the
// signature confirmation window.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <functional>

#include "App.h"
#include "jvo/dialogs/CertificateView.h"

namespace JVODialogs {

namespace {

// Takes the explicit length, so zero bytes inside DER data do not cut the copy short.
QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

// Reads "-selectedCert" and "-certs" and decodes the list; 0 or the failing step's code.
int ReadCertificates(unsigned& selected, std::vector<Certificate>& certs) {
  // On success `selected` is a valid index into a list that is not empty, which the windows rely
  // on later. On failure `certs` stays as it was, while `selected` may already have changed. Both
  // callers only compare the code with 0 and end with status 1, so the exact value does not reach
  // the exit status.
  AppContext& ctx = AppContext::Get();
  int index = 0;
  if (AppUtils::getCmdSelectedCert(index)) return 1;
  // A negative index wraps to a huge unsigned number and so fails the range check below: -1
  // becomes 4294967295. The log line still prints the signed value.
  selected = static_cast<unsigned>(index);
  std::string text;
  if (AppUtils::getCmdCerts(text)) return 1;
  // Decoding goes into a local list, so that the caller's list is replaced only once the index has
  // been checked too.
  std::vector<Certificate> decoded;
  try {
    int rc = Certificate::decodeCertificateArrayFromPropertyList(text, decoded, ctx.generation());
    if (rc) return rc;
  } catch (const std::exception&) {
    ctx.logMsg("CertSelCtrl: Unable co decode cert array from JSON.");
    return ctx.statuses().internalFailure;
  }
  // An empty list ends here as well, because no index is below 0.
  if (selected >= decoded.size()) {
    ctx.logMsg(FormatText("CertSelCtrl: Unable to get cert at index %d", {std::to_string(index)}));
    return 5;
  }
  certs = std::move(decoded);
  ctx.logMsg("CertSelCtrl: arguments processed.");
  return 0;
}

// ---------------------------------------------------------------------------------------------

class CertificateSelectController : public NibWindowController {
 public:
  // The selection window reads its arguments; the sheet gets them from its owner.
  explicit CertificateSelectController(bool sheet);

  bool returnCode() const { return m_returnCode; }
  unsigned selectedCertIndex() const { return m_selectedCertIndex; }
  void setSelectedCertIndex(unsigned index) { m_selectedCertIndex = index; }
  void setAppStrings(const AppStrings& strings) { m_appStrings = strings; }
  // The controller works on its own copy of the list. The table rows are built from it only once,
  // so each later call must bring the same certificates in the same order.
  void setCerts(const std::vector<Certificate>& certs) { m_certs = certs; }

  // Sets up the window: texts, rows and the detail of the current certificate.
  void awakeFromNib();
  // The sheet: shown over the owner's window; `ended` gets the code when it closes.
  void showSheet(QWidget* owner, std::function<void(int)> ended);

 protected:
  // Escape and the window's close button take the same path as the Cancel button.
  void reject() override { cancel(); }

 private:
  int processArgs();
  void loadRows();
  void selectionChanged();
  void refreshDetail();
  void ok() { closeSheet(1); }
  // The status is set before closeSheet(), which hands it on. For the window it becomes the exit
  // status. For the sheet it is only passing, since the owner sets its own status when it
  // finishes.
  void cancel() {
    m_lastErr = AppContext::Get().statuses().cancelled;
    closeSheet(0);
  }
  // Ends the window or the sheet with a failure. Callers must return at once or test m_closing
  // before they go on.
  void raiseError(int status) {
    m_lastErr = status;
    closeSheet(0);
  }
  void closeSheet(int code);

  // Decides how closeSheet() ends: the sheet reports to its owner through m_ended, the window
  // writes the reply line and ends the application.
  const bool m_sheet;
  QLabel* lblChooseCert;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QGroupBox* boxDetail;
  QScrollArea* vSelectedCert;
  QTableWidget* _tableView;
  bool m_rowsLoaded = false;
  // Set by the first closeSheet() and tested after each set-up step that can fail. showSheet()
  // clears it, because the sheet is used again.
  bool m_closing = false;
  int m_lastErr = 0;
  bool m_returnCode = false;
  // Index into m_certs and also the table row, as rows are added in list order and the table is
  // not sorted.
  unsigned m_selectedCertIndex = 0;
  AppStrings m_appStrings;
  std::vector<Certificate> m_certs;
  std::function<void(int)> m_ended;
};

CertificateSelectController::CertificateSelectController(bool sheet)
    : m_sheet(sheet), m_appStrings(AppContext::Get().generation()) {
  setObjectName(sheet ? "CertificateSelect2" : "CertificateSelect");
  // The base class lets the application quit with the window; closing the sheet must leave the
  // confirmation window running.
  if (sheet) setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  lblChooseCert = new QLabel(this);
  lblChooseCert->setObjectName("lblChooseCert");
  layout->addWidget(lblChooseCert);
  _tableView = new QTableWidget(0, 2, this);
  _tableView->setObjectName("_tableView");
  _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
  _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _tableView->verticalHeader()->hide();
  _tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  _tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  _tableView->setMinimumHeight(110);
  layout->addWidget(_tableView);
  boxDetail = new QGroupBox(this);
  boxDetail->setObjectName("boxDetail");
  auto* boxLayout = new QVBoxLayout(boxDetail);
  vSelectedCert = new QScrollArea(boxDetail);
  vSelectedCert->setObjectName("vSelectedCert");
  vSelectedCert->setWidgetResizable(true);
  vSelectedCert->setMinimumSize(540, 220);
  boxLayout->addWidget(vSelectedCert);
  layout->addWidget(boxDetail, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  btnOk = new QPushButton(this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnOk);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this]() { ok(); });
  connect(btnCancel, &QPushButton::clicked, this, [this]() { cancel(); });
  // Filling or selecting rows in code would fire this too, so those places block the table's
  // signals.
  connect(_tableView, &QTableWidget::itemSelectionChanged, this,
          [this]() { selectionChanged(); });
  setTabOrder(_tableView, btnOk);
  setTabOrder(btnOk, btnCancel);
  _tableView->setFocus();
  // The sheet cannot be set up yet: its owner hands over texts, certificates and index after
  // construction, and showSheet() does the set-up. The window may already be finished when this
  // returns, if its arguments were refused.
  if (!sheet) awakeFromNib();
}

// The language comes first, so a bad "-lang" fails before the certificates are read. Returns 0 or
// the code of the step that failed.
int CertificateSelectController::processArgs() {
  AppContext& ctx = AppContext::Get();
  unsigned language = 0;
  if (AppUtils::getCmdLanguage(language)) return 1;
  m_appStrings = AppStrings(ctx.generation());
  m_appStrings.setLanguage(language);
  return ReadCertificates(m_selectedCertIndex, m_certs);
}

void CertificateSelectController::awakeFromNib() {
  AppContext& ctx = AppContext::Get();
  m_lastErr = 0;
  // Only the window reads the command line. On a refusal the status must be in place before
  // closeSheet(), which writes the reply and passes the status on.
  if (!m_sheet && processArgs() != 0) {
    ctx.logMsg("CertSelCtrl: Unable to process input args");
    m_lastErr = 1;
    closeSheet(0);
    return;
  }
  const AppStrings& s = m_appStrings;
  btnCancel->setText(Q(s.getString("cancel")));
  btnOk->setText(QStringLiteral("OK"));
  lblChooseCert->setText(Q(s.getString("selectCert")));
  setWindowTitle(Q(s.getString("titleSelectCert")));
  boxDetail->setTitle(Q(s.getString("certDetail")));
  _tableView->setHorizontalHeaderLabels(
      {Q(s.getString("cnTitle")), Q(s.getString("notAfterTitle"))});
  // A sheet that is opened again keeps its rows; showSheet() then only moves the selection and
  // rebuilds the detail.
  if (!m_rowsLoaded) {
    loadRows();
    // loadRows() closes the window when an entry cannot be summarised, and a closed window must
    // not go on to build a detail.
    if (m_closing) return;
    refreshDetail();
  }
}

// Builds one row per certificate and selects the current one. The first entry without a summary
// ends the whole selection, even if it is not the selected one.
void CertificateSelectController::loadRows() {
  m_rowsLoaded = true;
  const unsigned keep = m_selectedCertIndex;
  // Without the block, selecting a row here would run selectionChanged(), which writes the index
  // and builds the detail in the middle of loading.
  QSignalBlocker block(_tableView);
  _tableView->setRowCount(0);
  for (const Certificate& c : m_certs) {
    QString cn = CertificateView::SubjectSummary(Bytes(c.data()));
    // Only a null string counts as a failure; an empty summary that is not null still gets its
    // row.
    if (cn.isNull()) {
      raiseError(AppContext::Get().statuses().notCertificate);
      return;
    }
    int row = _tableView->rowCount();
    _tableView->insertRow(row);
    // The table takes ownership of the items.
    _tableView->setItem(row, 0, new QTableWidgetItem(cn));
    _tableView->setItem(row, 1, new QTableWidgetItem(Q(Shown(c.notAfterStr()))));
  }
  m_selectedCertIndex = keep;
  _tableView->selectRow(static_cast<int>(keep));
  _tableView->setCurrentCell(static_cast<int>(keep), 0);
}

void CertificateSelectController::selectionChanged() {
  const QList<QTableWidgetItem*> items = _tableView->selectedItems();
  // With nothing selected the last index stays, so OK still answers with a valid certificate.
  if (items.isEmpty() || m_closing) return;
  // Whole rows are selected, one at a time, so the first item gives the row for both columns.
  m_selectedCertIndex = static_cast<unsigned>(items.first()->row());
  refreshDetail();
}

// Replaces the detail with a new view of the current certificate. It may close the window through
// raiseError(), so callers that go on afterwards test m_closing.
void CertificateSelectController::refreshDetail() {
  const Statuses& st = AppContext::Get().statuses();
  if (m_selectedCertIndex >= m_certs.size()) return;
  const Certificate& c = m_certs[m_selectedCertIndex];
  if (c.data().empty()) return raiseError(st.emptyCertificate);
  auto* view = new CertificateView;
  view->setObjectName("certificateView");
  if (!view->setCertificate(Bytes(c.data()))) {
    // The view has no parent yet, so it must be deleted by hand on this path.
    delete view;
    return raiseError(st.notCertificate);
  }
  view->setDetailsHidden(true);
  view->setGeometry(0, 0, 518, 200);
  // The scroll area takes ownership of the new view and deletes the one it showed before.
  vSelectedCert->setWidget(view);
}

// Can be called repeatedly on the same object. The owner must set the strings, the list and the
// index first, because the set-up below uses them.
void CertificateSelectController::showSheet(QWidget* owner, std::function<void(int)> ended) {
  // Stored before the set-up, because a failure there already reports through it.
  m_ended = std::move(ended);
  m_closing = false;
  // Needed on the first opening only, as the controller is made without a parent. From then on the
  // owner's window also owns the sheet.
  if (parentWidget() != owner) setParent(owner, Qt::Sheet | Qt::Dialog);
  // Must be set before show(); a change on a visible window has no effect.
  setWindowModality(Qt::WindowModal);
  awakeFromNib();
  // The failed set-up has already told the owner, so the sheet is simply not shown.
  if (m_closing) return;
  btnOk->setDefault(true);
  {
    // Matters from the second opening on, when the rows are not rebuilt. If the user marked row 2
    // and cancelled, the owner still holds 0, and the table must go back to row 0. Signals stay
    // blocked so that selectionChanged() does not build the detail as well as the call below.
    QSignalBlocker block(_tableView);
    _tableView->selectRow(static_cast<int>(m_selectedCertIndex));
    _tableView->setCurrentCell(static_cast<int>(m_selectedCertIndex), 0);
  }
  refreshDetail();
  if (m_closing) return;
  show();
  raise();
  activateWindow();
  _tableView->setFocus();
}

// The single way out for OK, Cancel and errors; code 1 means OK and 0 the others.
void CertificateSelectController::closeSheet(int code) {
  // A second close would write a second reply line or call the owner twice.
  if (m_closing) return;
  m_closing = true;
  m_returnCode = code == 1;
  AppContext& ctx = AppContext::Get();
  // The sheet writes no reply, since the run has one reply line and it belongs to the confirmation
  // window.
  if (m_sheet) {
    AppDelegate::Get().setLastError(m_lastErr);
    hide();
    if (m_ended) m_ended(code);
    return;
  }
  // The reply is written after Cancel and after errors too, with the index held at that moment;
  // the exit status tells these cases from OK.
  ctx.writeReply(std::string(Window::CertificateSelect) + " -selectedCert " +
                 std::to_string(m_selectedCertIndex));
  finish(m_lastErr);
}

// ---------------------------------------------------------------------------------------------

class SignatureConfirmController : public NibWindowController {
 public:
  SignatureConfirmController();

  // Public because the standard-input watch calls it through the base class. Closed that way, the
  // window answers with result 0, as if the user had said no.
  void closeWindow() override;

 protected:
  void reject() override { no(); }

 private:
  int processArgs();
  void awakeFromNib();
  void updateShowRtf();
  void updateSelectCertificate();
  void viewCertificate();
  void selectCertificate();
  void didEndSheet(int code);
  void yes() {
    m_dlgResult = 1;
    closeWindow();
  }
  // Declining is an answer, not an error: m_lastErr is left alone, so the exit status is normally
  // 0 and only "-result 0" tells it from a yes.
  void no() {
    m_dlgResult = 0;
    closeWindow();
  }
  // Closes the whole confirmation with result 0 and the given status. Callers return right after
  // it.
  void raiseError(int status) {
    m_dlgResult = 0;
    m_lastErr = status;
    closeWindow();
  }
  // at() throws for an index outside the list. ReadCertificates() checks the first index and later
  // ones are rows of the sheet's table, so the index stays in range after a successful set-up.
  const Certificate& currectCertificate() const { return m_certs.at(m_selectedCertIndex); }

  QLabel* lblSignedMsg;
  QTextEdit* tvSignedMsg;
  QPushButton* btnShowRtf;
  QLabel* lblAbout;
  QLabel* lblHash;
  QLineEdit* tfHashValue;
  QLabel* lblCertAdd;
  QLabel* lblSignerCert;
  QToolButton* btnViewCert;
  QToolButton* btnSelectCert;
  QLabel* lblCertExpiration;
  QLabel* lblActionConfirm;
  QPushButton* btnYes;
  QPushButton* btnNo;
  QPushButton* btnCancel;

  bool m_isShowedRtf = false;
  // Holds the number 0 or 1, not a digit character; closeWindow() converts it for the reply.
  char m_dlgResult = 0;
  int m_lastErr = 0;
  // Keeps the reply to one line per run and makes a late sheet result be ignored.
  bool m_closed = false;
  // Made on the first use of the select button and kept. showSheet() gives it this window as its
  // parent, which then owns it.
  CertificateSelectController* m_sheetController = nullptr;
  unsigned m_selectedCertIndex = 0;
  AppStrings m_appStrings;
  std::string m_plainText;
  std::string m_rtfText;
  bool m_hasRtf = false;
  std::string m_hashAlg, m_hashValue, m_scrivoVersion;
  std::vector<Certificate> m_certs;
};

SignatureConfirmController::SignatureConfirmController()
    : m_appStrings(AppContext::Get().generation()) {
  setObjectName("SignatureConfirm");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  lblSignedMsg = new QLabel(this);
  lblSignedMsg->setObjectName("lblSignedMsg");
  btnShowRtf = new QPushButton(this);
  btnShowRtf->setObjectName("btnShowRtf");
  // Buttons in a dialog become the default when focused; this keeps the toggle from taking Enter
  // over from Yes or Cancel.
  btnShowRtf->setAutoDefault(false);
  top->addWidget(lblSignedMsg, 1);
  top->addWidget(btnShowRtf);
  layout->addLayout(top);
  tvSignedMsg = new QTextEdit(this);
  tvSignedMsg->setObjectName("tvSignedMsg");
  tvSignedMsg->setReadOnly(true);
  layout->addWidget(tvSignedMsg, 1);
  lblHash = new QLabel(this);
  lblHash->setObjectName("lblHash");
  lblHash->setTextFormat(Qt::PlainText);  // it names the caller's hash algorithm
  layout->addWidget(lblHash);
  tfHashValue = new QLineEdit(this);
  tfHashValue->setObjectName("tfHashValue");
  tfHashValue->setReadOnly(true);
  layout->addWidget(tfHashValue);
  lblCertAdd = new QLabel(this);
  lblCertAdd->setObjectName("lblCertAdd");
  lblCertAdd->setWordWrap(true);
  layout->addWidget(lblCertAdd);
  auto* signer = new QHBoxLayout;
  lblSignerCert = new QLabel(this);
  lblSignerCert->setObjectName("lblSignerCert");
  // A label otherwise guesses whether its text is rich text, and a certificate's subject could
  // then be rendered as markup.
  lblSignerCert->setTextFormat(Qt::PlainText);
  QFont bold = lblSignerCert->font();
  bold.setBold(true);
  lblSignerCert->setFont(bold);
  btnViewCert = new QToolButton(this);
  btnViewCert->setObjectName("btnViewCert");
  btnViewCert->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
  btnSelectCert = new QToolButton(this);
  btnSelectCert->setObjectName("btnSelectCert");
  btnSelectCert->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
  signer->addWidget(lblSignerCert, 1);
  signer->addWidget(btnViewCert);
  signer->addWidget(btnSelectCert);
  layout->addLayout(signer);
  lblCertExpiration = new QLabel(this);
  lblCertExpiration->setObjectName("lblCertExpiration");
  lblCertExpiration->setWordWrap(true);
  lblCertExpiration->setTextFormat(Qt::PlainText);
  layout->addWidget(lblCertExpiration);
  lblAbout = new QLabel(this);
  lblAbout->setObjectName("lblAbout");
  lblAbout->setTextFormat(Qt::PlainText);
  layout->addWidget(lblAbout);
  auto* bottom = new QHBoxLayout;
  lblActionConfirm = new QLabel(this);
  lblActionConfirm->setObjectName("lblActionConfirm");
  bottom->addWidget(lblActionConfirm);
  bottom->addStretch(1);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName("btnCancel");
  btnNo = new QPushButton(this);
  btnNo->setObjectName("btnNo");
  btnYes = new QPushButton(this);
  btnYes->setObjectName("btnYes");
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnNo);
  bottom->addWidget(btnYes);
  layout->addLayout(bottom);
  resize(600, 560);

  connect(btnYes, &QPushButton::clicked, this, [this]() { yes(); });
  connect(btnNo, &QPushButton::clicked, this, [this]() { no(); });
  // The Cancel button of a certificate that must be renewed declines signing.
  connect(btnCancel, &QPushButton::clicked, this, [this]() { no(); });
  connect(btnShowRtf, &QPushButton::clicked, this, [this]() {
    m_isShowedRtf = !m_isShowedRtf;
    updateShowRtf();
  });
  connect(btnViewCert, &QToolButton::clicked, this, [this]() { viewCertificate(); });
  connect(btnSelectCert, &QToolButton::clicked, this, [this]() { selectCertificate(); });
  setTabOrder(btnYes, btnNo);
  setTabOrder(btnNo, btnCancel);
  setTabOrder(btnCancel, btnSelectCert);
  setTabOrder(btnSelectCert, btnViewCert);
  setTabOrder(btnViewCert, btnShowRtf);
  setTabOrder(btnShowRtf, tvSignedMsg);
  setTabOrder(tvSignedMsg, tfHashValue);
  // Comes last because it fills the widgets made above. It can also close the window, in which
  // case the dispatcher finds it finished and never shows it.
  awakeFromNib();
}

int SignatureConfirmController::processArgs() {
  AppContext& ctx = AppContext::Get();
  unsigned language = 0;
  if (AppUtils::getCmdLanguage(language)) return 1;
  m_appStrings = AppStrings(ctx.generation());
  m_appStrings.setLanguage(language);
  if (AppUtils::getCmdVersion(m_scrivoVersion)) return 1;
  if (AppUtils::getCmdData(m_plainText)) return 1;
  // The only optional value here: when it is missing, the run goes on, a log line is left and the
  // toggle button is hidden.
  m_hasRtf = AppUtils::getCmdRtf(m_rtfText) == 0;
  if (AppUtils::getCmdHashAlg(m_hashAlg)) return 1;
  if (AppUtils::getCmdHashVal(m_hashValue)) return 1;
  // Last, so the index and the list are filled only when all the other required values were found.
  return ReadCertificates(m_selectedCertIndex, m_certs);
}

void SignatureConfirmController::awakeFromNib() {
  m_lastErr = 0;
  if (processArgs() != 0) {
    AppContext::Get().logMsg("CertSelCtrl: Unable to process input args");
    // For example "-lang 3" is refused by the limit of 3: the reply then says "-result 0
    // -selectedCert 0" and the process exits with 1. No certificate can be shown after this, hence
    // the return before the texts are set.
    raiseError(1);
    return;
  }
  m_dlgResult = 0;
  m_isShowedRtf = false;
  const AppStrings& s = m_appStrings;
  lblAbout->setText(Q(FormatText(s.getString("scrivoVersion"), {Shown(m_scrivoVersion)})));
  setWindowTitle(Q(s.getString("title")));
  lblActionConfirm->setText(Q(s.getString("actionConfirm")));
  lblCertAdd->setText(Q(s.getString("signWithCertAdd")));
  lblHash->setText(Q(FormatText(s.getString("messageHash"), {Shown(m_hashAlg)})));
  tfHashValue->setText(Q(Shown(m_hashValue)));
  tfHashValue->setCursorPosition(0);  // a long value shows from its start
  btnYes->setText(Q(s.getString("yes")));
  btnNo->setText(Q(s.getString("no")));
  btnCancel->setText(Q(s.getString("cancel")));
  updateShowRtf();
  updateSelectCertificate();
}

// Shows the plain or the formatted message according to m_isShowedRtf. The button is labelled with
// the form it switches to, the label above the text with the form on display.
void SignatureConfirmController::updateShowRtf() {
  const AppStrings& s = m_appStrings;
  btnShowRtf->setVisible(m_hasRtf);
  // A palette is a value: this copy is changed in either branch and takes effect when it is set
  // again at the end.
  QPalette palette = lblSignedMsg->palette();
  if (m_isShowedRtf && m_hasRtf) {
    btnShowRtf->setText(Q(s.getString("showPlain")));
    lblSignedMsg->setText(Q(s.getString("formatedMessage")));
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.99, 0.568, 0.145, 1));
    // The formatted form is shown as it was given: no markup is interpreted.
    tvSignedMsg->setAcceptRichText(true);
    tvSignedMsg->setPlainText(JVOShownText::Document(Q(m_rtfText)));
  } else {
    btnShowRtf->setText(Q(s.getString("showFormated")));
    lblSignedMsg->setText(Q(s.getString("signedMessage")));
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.294, 0.568, 0.2, 1));
    tvSignedMsg->setAcceptRichText(false);
    tvSignedMsg->setPlainText(JVOShownText::Document(Q(m_plainText)));
  }
  lblSignedMsg->setPalette(palette);
}

// Redraws all that depends on the chosen certificate. Runs at set-up and again after each OK in
// the sheet, so every property set in one case must be set back in the other.
void SignatureConfirmController::updateSelectCertificate() {
  const AppStrings& s = m_appStrings;
  const Certificate& c = currectCertificate();
  lblSignerCert->setText(Q(Shown(c.subjectStr())));
  // A certificate that must be renewed leaves only Cancel visible, and Cancel declines. Choosing
  // another certificate in the sheet can bring Yes and No back.
  const bool force = c.forceRenew();
  btnYes->setVisible(!force);
  btnNo->setVisible(!force);
  lblActionConfirm->setVisible(!force);
  btnCancel->setVisible(force);
  (force ? btnCancel : btnYes)->setDefault(true);
  (force ? btnCancel : btnYes)->setFocus();

  const int n = c.validDaysRemaning();
  const std::string days = std::to_string(n);
  // Czech and Slovak count days in three forms. 1 takes "day", 2 to 4 take "days2", and the rest,
  // with 0 and negative numbers, take "days5".
  const std::string dayWord = s.getString(n == 1 ? "day" : (n >= 2 && n <= 4) ? "days2" : "days5");
  // The verb has a plural form for 2 to 4 only. So 3 gives "remains2" with "days2", while 1 gives
  // "remains" with "day" and 7 gives "remains" with "days5".
  const std::string remains = s.getString((n >= 2 && n <= 4) ? "remains2" : "remains");
  QFont font = lblCertExpiration->font();
  // Scaled from the application's default font, not from the label's own. With a 10 point default
  // it gives 8.5 on each call; scaling the label's font would shrink it further with every change
  // of certificate.
  font.setPointSizeF(QFont().pointSizeF() * 0.85);
  QPalette palette = lblCertExpiration->palette();
  std::string text;
  const std::string notAfter = Shown(c.notAfterStr());
  // When both flags are set, the forced renewal wins, as the text below tests it first.
  if (c.forceRenew() || c.warnRenew()) {
    font.setBold(true);
    palette.setColor(QPalette::WindowText, Qt::red);
    text = c.forceRenew()
               ? FormatText(s.getString("renewNow"), {notAfter, days, dayWord})
               : FormatText(s.getString("renewIn"), {notAfter, remains, days, dayWord,
                                                    Shown(c.renewDeadlineStr())});
  } else {
    // Undoes the bold red of a certificate shown before this one.
    font.setBold(false);
    palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
    text = FormatText(s.getString("yourCertExpires"), {notAfter, remains, days, dayWord});
  }
  lblCertExpiration->setFont(font);
  lblCertExpiration->setPalette(palette);
  lblCertExpiration->setText(Q(text));
}

// Shows the certificate in a modal panel and returns when it is closed. Data that is empty or is
// not a certificate ends the whole confirmation, not just the panel.
void SignatureConfirmController::viewCertificate() {
  const Statuses& st = AppContext::Get().statuses();
  const Certificate& c = currectCertificate();
  if (c.data().empty()) return raiseError(st.emptyCertificate);
  if (!CertificateView::IsDerCertificate(Bytes(c.data()))) return raiseError(st.notCertificate);
  // The panel lives on the stack and owns its view and button, so everything goes when exec()
  // returns.
  QDialog panel(this, Qt::Sheet | Qt::Dialog);
  panel.setObjectName("certificatePanel");
  panel.setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(&panel);
  auto* view = new CertificateView(&panel);
  view->setCertificate(Bytes(c.data()));
  layout->addWidget(view);
  auto* ok = new QPushButton(QStringLiteral("OK"), &panel);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, &panel, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  panel.setWindowTitle(CertificateView::SubjectSummary(Bytes(c.data())));
  panel.resize(620, 520);
  panel.exec();
}

void SignatureConfirmController::selectCertificate() {
  if (!m_sheetController) {
    m_sheetController = new CertificateSelectController(true);
    m_sheetController->setAppStrings(m_appStrings);
  }
  // List and index are handed over on each opening, since the choice may have changed since the
  // last one. This has to come before showSheet(), which reads them.
  m_sheetController->setCerts(m_certs);
  m_sheetController->setSelectedCertIndex(m_selectedCertIndex);
  m_sheetController->showSheet(this, [this](int code) { didEndSheet(code); });
}

void SignatureConfirmController::didEndSheet(int code) {
  // After Cancel or an error in the sheet the earlier certificate stays in place, and the status
  // the sheet left is overwritten when this window finishes.
  if (code != 1 || m_closed) return;
  m_selectedCertIndex = m_sheetController->selectedCertIndex();
  updateSelectCertificate();
}

// Every ending of the confirmation comes through here: Yes, No, Cancel, Escape, errors and the
// close command. The result and the status must be set before the call.
void SignatureConfirmController::closeWindow() {
  if (m_closed) return;
  m_closed = true;
  // Hidden directly rather than cancelled, so the sheet neither records a cancelled status nor
  // calls back into a window that is closing.
  if (m_sheetController && m_sheetController->isVisible()) m_sheetController->hide();
  // Yes with the third certificate ends the line with "-result 1 -selectedCert 2", as indexes
  // start at 0.
  AppContext::Get().writeReply(std::string(Window::SignatureConfirm) + " -result " +
                               std::to_string(static_cast<int>(m_dlgResult)) + " -selectedCert " +
                               std::to_string(m_selectedCertIndex));
  finish(m_lastErr);
}

}  // namespace

// The controller may come back already finished, because its constructor reads the arguments. The
// dispatcher asks finished() before it shows the window.
NibWindowController* CreateCertificateSelectController() {
  return new CertificateSelectController(false);
}

NibWindowController* CreateSignatureConfirmController() { return new SignatureConfirmController; }

}  // namespace JVODialogs
