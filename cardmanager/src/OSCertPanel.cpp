// The certificate panel: the dialogs' certificate view in a window of its own, with a Close button.
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QVBoxLayout>
#include <QWindow>

#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo/dialogs/CertificateView.h"

namespace {

QQmlApplicationEngine* JVOOS_engine = nullptr;

// The certificate view with a Close button of the card manager's catalogues (Qt's standard button
// text is missing from some of Qt's own catalogues); Escape and the window manager close it too.
class CertificatePanel : public QDialog {
 public:
  CertificatePanel() {
    setObjectName(QStringLiteral("certificatePanel"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_view = new JVODialogs::CertificateView(this);
    auto* buttons = new QDialogButtonBox(this);
    m_close = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addWidget(buttons);
    Translate();
    resize(700, 600);
  }
  JVODialogs::CertificateView* view() const { return m_view; }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) Translate();
    QDialog::changeEvent(event);
  }

 private:
  void Translate() { m_close->setText(QCoreApplication::translate("CertificateView", "Close")); }

  JVODialogs::CertificateView* m_view;
  QPushButton* m_close;
};

}  // namespace

void initOSCertUtils(QQmlApplicationEngine* engine) { JVOOS_engine = engine; }

extern "C" int JVOOS_DisplayCert(const void* der, int length) {
  if (!der || length <= 0) return 1;
  const QByteArray bytes(static_cast<const char*>(der), length);
  if (!JVODialogs::CertificateView::IsDerCertificate(bytes)) return 1;
  // Not modal; the window deletes itself when the person closes it (its Close button, Escape or
  // the window manager).
  auto* panel = new CertificatePanel();
  panel->setWindowTitle(JVODialogs::CertificateView::SubjectSummary(bytes));
  panel->view()->setCertificate(bytes);
  QQuickWindow* mainWindow = nullptr;
  if (JVOOS_engine && !JVOOS_engine->rootObjects().isEmpty())
    mainWindow = qobject_cast<QQuickWindow*>(JVOOS_engine->rootObjects().first());
  if (mainWindow) {
    panel->winId();  // makes the platform window, which the main window is set on
    if (QWindow* window = panel->windowHandle()) window->setTransientParent(mainWindow);
  }
  panel->show();
  return 0;
}
