// The routines of the application object: certificate panel, message and yes/no alerts, open and
// save panels. Each runs modally and returns the exit status.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "App.h"
#include "jvo/dialogs/CertificateView.h"
#include "jvo/dialogs/ProtocolText.h"

namespace JVODialogs {

namespace {

// Runs an alert or panel routine: a failure of the toolkit is logged and ends with the
// internal-failure status, without a reply.
template <class Routine>
int Guarded(Routine routine) {
  // The routine's own status passes through unchanged, so a cancelled panel or refused data is an
  // ordinary return here. The status at the end is reached only after one of the catches; without
  // them an exception would leave the Display methods.
  AppContext& ctx = AppContext::Get();
  try {
    return routine();
  } catch (const std::exception& e) {
    ctx.logMsg(FormatText("Exception occured:\n%@", {e.what()}));
  } catch (...) {
    ctx.logMsg(FormatText("Exception occured:\n%@", {"unknown exception"}));
  }
  return ctx.statuses().internalFailure;
}

// Called between show() and exec(): the window must exist to be raised, and exec() blocks until
// the window is answered.
void BringToFront(QWidget* w) {
  w->raise();
  w->activateWindow();
}

// The toolkit takes an alert's informative text as markup when it looks like some; the caller's
// texts are shown as the characters they are.
void PlainLabels(QMessageBox& alert) {
  // Only labels that exist at this moment are found, and the message box creates its informative
  // label when that text is set. The call therefore has to follow setInformativeText(); made
  // earlier, it would miss that label.
  for (QLabel* label : alert.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

// Puts all types into one filter entry: "pdf" and "txt" become "(*.pdf *.txt)", so files of either
// type are listed together.
QString NameFilter(const std::vector<std::string>& types) {
  QStringList patterns;
  for (const std::string& t : types) patterns << QStringLiteral("*.") + Q(t);
  return QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
}

// With no types the panel keeps its default of listing all files; an empty list would otherwise
// give the filter "()".
void Restrict(QFileDialog& panel, const std::vector<std::string>& types) {
  if (types.empty()) return;
  panel.setNameFilter(NameFilter(types));
}

// The reply of a file panel: the chosen path's Base64 in single quotes.
int FileReply(const char* window, const QString& path) {
  // The path is encoded as UTF-8 bytes, and Base64 keeps its spaces and quotes from breaking the
  // quoted reply: /tmp/a is sent as 'L3RtcC9h'. An empty path means that nothing was chosen; a
  // reply is written then too, and only the status tells the cancellation.
  std::string b64 = Certificate::dataToBase64String(path.toStdString());
  AppContext::Get().writeReply(std::string(window) + " '" + b64 + "'");
  return path.isEmpty() ? AppContext::Get().statuses().cancelled : 0;
}

}  // namespace

// Empty input ends with 1 before any window or reply. Data that is no certificate opens no panel
// either: with newer() it is still answered with the reply and 0, otherwise with notCertificate
// and no reply.
int MyApplication::DisplayCertificate(const std::string& der) {
  AppContext& ctx = AppContext::Get();
  if (der.empty()) return 1;
  return Guarded([&]() {
    // The size is passed explicitly because DER may contain zero bytes, at which a plain C string
    // would end.
    const QByteArray bytes(der.data(), static_cast<int>(der.size()));
    if (CertificateView::IsDerCertificate(bytes)) {
      // Qt needs its application object before the first widget is constructed, so Get() precedes
      // the panel here and in the other routines.
      Get();
      QDialog panel;
      panel.setObjectName("DisplayCert");
      // The layout, view and buttons get the panel as parent and are deleted with it when it
      // leaves scope.
      auto* layout = new QVBoxLayout(&panel);
      auto* view = new CertificateView(&panel);
      view->setCertificate(bytes);
      layout->addWidget(view);
      auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &panel);
      QObject::connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
      layout->addWidget(buttons);
      panel.setWindowTitle(CertificateView::SubjectSummary(bytes));
      panel.resize(640, 560);
      panel.show();
      BringToFront(&panel);
      // The result is ignored: OK, Escape and closing the window all lead to the same reply.
      panel.exec();
    } else if (!ctx.newer()) {
      return ctx.statuses().notCertificate;
    }
    if (ctx.newer()) ctx.writeReply(Window::DisplayCert);
    return 0;
  });
}

int MyApplication::DisplayMessageBox(const std::string& message, const std::string& info,
                                     unsigned icon) {
  // Keeps the index into kIcons within 0 to 2; 3 or more returns 1 without a window.
  if (icon > 2 || message.empty()) return 1;
  return Guarded([&]() {
    Get();
    static const QMessageBox::Icon kIcons[] = {QMessageBox::Information, QMessageBox::Warning,
                                               QMessageBox::Critical};
    QMessageBox alert;
    alert.setObjectName("MessageBox");
    alert.setIcon(kIcons[icon]);
    alert.setText(JVOShownText::Lines(Q(message)));
    alert.setTextFormat(Qt::PlainText);
    if (!info.empty()) alert.setInformativeText(JVOShownText::Lines(Q(info)));
    PlainLabels(alert);
    alert.setStandardButtons(QMessageBox::Ok);
    alert.show();
    BringToFront(&alert);
    alert.exec();
    AppContext& ctx = AppContext::Get();
    if (ctx.newer()) ctx.writeReply(Window::MessageBox);
    return 0;
  });
}

int MyApplication::DisplayYesNoDialog(unsigned language, const std::string& message,
                                      const std::string& info, unsigned button) {
  // As with an empty message, a button other than 0 or 1 returns 1 and writes no reply.
  if (button > 1 || message.empty()) return 1;
  return Guarded([&]() {
    Get();
    AppStrings strings(AppContext::Get().generation());
    // Must precede the getString() calls that label the buttons.
    strings.setLanguage(language);
    QMessageBox alert;
    alert.setObjectName("YesNoDialog");
    alert.setIcon(QMessageBox::Question);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(JVOShownText::Lines(Q(message)));
    if (!info.empty()) alert.setInformativeText(JVOShownText::Lines(Q(info)));
    PlainLabels(alert);
    // Button 0: Yes first; button 1: No first. The first button is the default one; Escape
    // answers No.
    QPushButton* yes = alert.addButton(Q(strings.getString("yes")), QMessageBox::YesRole);
    QPushButton* no = alert.addButton(Q(strings.getString("no")), QMessageBox::NoRole);
    QPushButton* first = button == 0 ? yes : no;
    alert.setDefaultButton(first);
    alert.setEscapeButton(no);
    alert.show();
    BringToFront(&alert);
    first->setFocus();
    alert.exec();
    // The buttons are custom ones, so the clicked pointer is compared rather than exec()'s result.
    // Escape and closing the window count as the No button. Both answers return 0; only the reply
    // tells them apart.
    const bool answer = alert.clickedButton() == yes;
    AppContext::Get().writeReply(answer ? "YesNoDialog yes" : "YesNoDialog no");
    return 0;
  });
}

int MyApplication::DisplayFileOpenDialog(unsigned language, const std::string& message,
                                         const std::string& fileFilter) {
  (void)language;  // the panel's texts are the toolkit's own, in this language (MyApplication::Get)
  if (message.empty()) return 1;
  return Guarded([&]() {
    std::vector<std::string> types = getFileTypesFromString(fileFilter);
    Get();
    QFileDialog panel;
    panel.setObjectName("FileOpen");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setWindowTitle(Q(Shown(message)));
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    // Allows a single file that exists, so the first selected entry is the whole choice.
    panel.setFileMode(QFileDialog::ExistingFile);
    Restrict(panel, types);
    panel.show();
    BringToFront(&panel);
    QString path;
    // first() may not be called on an empty list, hence the second condition; path then stays
    // empty and counts as cancelled.
    if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
      path = panel.selectedFiles().first();
    return FileReply(Window::FileOpen, path);
  });
}

int MyApplication::DisplayFileSaveDialog(unsigned language, const std::string& message,
                                         const std::string& fileFilter,
                                         const std::string& defaultFileName) {
  (void)language;
  if (message.empty()) return 1;
  return Guarded([&]() {
    std::vector<std::string> types = getFileTypesFromString(fileFilter);
    Get();
    QFileDialog panel;
    panel.setObjectName("FileSave");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setWindowTitle(Q(Shown(message)));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    // Accepts a name that does not exist yet; for one that does, Qt asks before the panel accepts
    // it.
    panel.setFileMode(QFileDialog::AnyFile);
    Restrict(panel, types);
    // A name without an allowed extension gets the first one.
    if (!types.empty()) panel.setDefaultSuffix(Q(types.front()));
    if (!defaultFileName.empty()) panel.selectFile(Q(defaultFileName));
    panel.show();
    BringToFront(&panel);
    QString path;
    if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
      path = panel.selectedFiles().first();
    return FileReply(Window::FileSave, path);
  });
}

}  // namespace JVODialogs
