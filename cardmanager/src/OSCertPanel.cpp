// The certificate panel: the dialogs' certificate view in a window of its own.
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QWindow>

#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo/dialogs/CertificateView.h"

namespace {
QQmlApplicationEngine* JVOOS_engine = nullptr;
}  // namespace

void initOSCertUtils(QQmlApplicationEngine* engine) { JVOOS_engine = engine; }

extern "C" int JVOOS_DisplayCert(const void* der, int length) {
  if (!der || length <= 0) return 1;
  const QByteArray bytes(static_cast<const char*>(der), length);
  if (!JVODialogs::CertificateView::IsDerCertificate(bytes)) return 1;
  // Not modal; the window deletes itself when the person closes it.
  auto* view = new JVODialogs::CertificateView();
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->setWindowTitle(JVODialogs::CertificateView::SubjectSummary(bytes));
  view->setCertificate(bytes);
  QQuickWindow* mainWindow = nullptr;
  if (JVOOS_engine && !JVOOS_engine->rootObjects().isEmpty())
    mainWindow = qobject_cast<QQuickWindow*>(JVOOS_engine->rootObjects().first());
  if (mainWindow) {
    view->winId();  // makes the platform window, which the main window is set on
    if (QWindow* window = view->windowHandle()) window->setTransientParent(mainWindow);
  }
  view->show();
  return 0;
}
