/*
 * Shows PIN windows built from QML on the GUI thread for a caller on another thread, and hands
 * typed PINs back as byte buffers. A PIN request creates an object, moves it to the GUI thread,
 * posts an open event and waits in a local event loop until the window reports closing; the text
 * is then copied out and a second event deletes the object. The PIN pad window uses the same two
 * events but does not wait. The engine, the application, the handed-out buffers and the current
 * pad window are shared state, so Init has to supply the engine before a window can appear, and
 * Finilize wipes the buffers.
 */
#include "jvo/cardmanager/PinDialogs.h"

#include <openssl/crypto.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <cstring>

#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CardAccess.h"

namespace JVOPIN {
namespace {

QCoreApplication* gApp = nullptr;
QQmlEngine* gEngine = nullptr;
JVO_LogHelper* g_Log = new JVO_LogHelper(nullptr);  // silent until logging is installed
// These buffers stay owned here although callers receive pointers to them. Such a pointer is valid
// until the next non-empty PIN for the same slot or until Finilize, and the caller must not delete
// it.
unsigned char* gPin1 = nullptr;
unsigned char* gPin2 = nullptr;
unsigned long gPin1Size = 0;
unsigned long gPin2Size = 0;
// Null while no pad window is requested. Once its close event is posted the object deletes itself,
// so this pointer has to be dropped at that moment.
JVOPINPadWindow* gPinPadWindow = nullptr;

// An application given to Init takes precedence over Qt's own instance. Null means there is no
// application, and callers then give up without opening a window.
QThread* GuiThread() {
  QCoreApplication* app = gApp ? gApp : QCoreApplication::instance();
  return app ? app->thread() : nullptr;
}

void Release(unsigned char*& buffer, unsigned long& size) {
  if (!buffer) return;
  // The bytes are wiped before the memory is returned, with a call the compiler may not drop as it
  // could a plain memset. Since both arguments are references, the owner's pointer becomes null
  // and a second Release does nothing.
  OPENSSL_cleanse(buffer, size);
  delete[] buffer;
  buffer = nullptr;
  size = 0;
}

// The text as Latin-1 bytes in a new buffer kept in `buffer` (a character above U+00FF
// becomes 0); the text is overwritten where it is not shared.
void HandOut(QString& text, unsigned char*& buffer, unsigned long& size, unsigned char** out,
             unsigned long* outLength, const wchar_t* releaseLine) {
  // Empty text leaves the outputs and any earlier buffer as they were, so callers have to set
  // their pointer and length beforehand.
  if (text.isEmpty()) return;
  if (buffer) {
    g_Log->Debug(releaseLine);
    Release(buffer, size);
  }
  const int length = text.size();
  // The stored size includes the terminating zero so that Release wipes it all, while the caller
  // gets the length without it: "1234" gives a size of 5 and a reported length of 4.
  size = static_cast<unsigned long>(length) + 1;
  buffer = new unsigned char[size];
  for (int i = 0; i < length; ++i) {
    const ushort c = text.at(i).unicode();
    buffer[i] = c > 0xFF ? 0 : static_cast<unsigned char>(c);
  }
  buffer[length] = 0;
  if (out) *out = buffer;
  if (outLength) *outLength = static_cast<unsigned long>(length);
  text.fill(QChar(0));
  text.clear();
}

}  // namespace

// A null argument leaves the earlier value in place, so the two pointers can be supplied in
// separate calls.
void Init(void* application, void* engine) {
  if (application) {
    gApp = static_cast<QCoreApplication*>(application);
    g_Log->Debug(L"Init(): app pointer passed from calling app.");
  }
  if (engine) {
    gEngine = static_cast<QQmlEngine*>(engine);
    g_Log->Debug(L"Init(): engine passed from calling app.");
  }
}

bool JVOPINDialog_InitializeLogging(const void* table) {
  JVO_LogHelper::InitInterface(static_cast<const JVO_LogInterface*>(table), 13);
  // The new logger is built before the old one is deleted, so g_Log still points to a live object
  // if construction throws.
  JVO_LogHelper* log = new JVO_LogHelper(L".JVOPINDialog");
  delete g_Log;
  g_Log = log;
  return true;
}

int PINDialog(int kind, int who, unsigned char** pin, unsigned long* pinLength,
              unsigned char** newPin, unsigned long* newPinLength) {
  g_Log->Debug(L"PINDialog(): loading settings");
  QSettings settings(QStringLiteral("JVO"), QStringLiteral("Obelin"));
  // With nothing stored, the on-screen keypad is on. The key is used as spelled in the stored
  // settings, so correcting its spelling would lose the user's choice.
  const bool keypad = settings.value(QStringLiteral("pinDialog/virtualKeybord"), true).toBool();
  g_Log->InfoFormat(L"PINDialog(): virtual keybord: %i", keypad ? 1 : 0);
  return PINDialogExecute(keypad, kind, who, pin, pinLength, newPin, newPinLength);
}

int PINDialogVirtualKeybord(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                            unsigned char** newPin, unsigned long* newPinLength) {
  return PINDialogExecute(true, kind, who, pin, pinLength, newPin, newPinLength);
}

// Returns 0 when the person confirmed and the card was regained, otherwise 1, which also covers a
// missing GUI thread. The calling thread is blocked here until the window closes, though its local
// loop still handles events.
int PINDialogExecute(bool forceVirtualKeybord, int kind, int who, unsigned char** pin,
                     unsigned long* pinLength, unsigned char** newPin,
                     unsigned long* newPinLength) {
  QThread* gui = GuiThread();
  if (!gui) return 1;
  auto* dialog = new JVOPINDialog();
  // The object is created on the calling thread, and its events must run where windows are
  // allowed. The engine and the keypad flag are set before the open event is posted, so the GUI
  // thread finds them ready.
  dialog->moveToThread(gui);
  dialog->setEngine(gEngine);
  dialog->forceVirtualKeybord = forceVirtualKeybord;
  g_Log->Debug(L"PINDialogExecute: before pinDialog->Open()");
  bool again = true;
  {
    // The card is free for the GUI thread and the user's other programs while the person answers.
    CardLock::Suspension suspension;
    QEventLoop loop;
    // The connection has to exist before the event is posted, or a quick close would be missed.
    // When the signal comes from another thread the quit is queued to this one, so it also works
    // if it is sent before exec starts.
    QObject::connect(dialog, &JVOPINDialog::closeDialogClicked, &loop, &QEventLoop::quit);
    QCoreApplication::postEvent(dialog, new PINDialogEvent(kind, who));
    loop.exec();
    // Resuming explicitly, and not by leaving the scope, yields the answer to whether the card was
    // regained.
    again = suspension.Resume();
  }
  // The window is closed: nothing touches the controller on the GUI thread any more. Without the
  // card again, no PIN goes to it.
  const bool result = dialog->result && again;
  // The text is handed out whatever the result, so the return value and not a filled pointer tells
  // the caller whether to use the PIN.
  HandOut(dialog->pin, gPin1, gPin1Size, pin, pinLength,
          L"PINDialogExecute(): delete gPin1; gPin1 = NULL; deleting *pin1 actually");
  HandOut(dialog->pin2, gPin2, gPin2Size, newPin, newPinLength,
          L"PINDialogExecute(): delete gPin2; gPin2 = NULL; deleting *pin2 actually");
  g_Log->Debug(L"Finilize(): deleting pinDialog");
  // The dialog and its window belong to the GUI thread and have to be destroyed there. After this
  // post the pointer must not be used, because the deletion can happen at any time.
  QCoreApplication::postEvent(dialog, new ClosePINDialogEvent());
  g_Log->Debug(L"PINDialogExecute: return");
  return result ? 0 : 1;
}

// Phase 1 opens the window and any other phase closes it; both only post an event and return, so
// the caller can go on talking to the reader. A repeated phase 1 reuses the current object and
// gives it a new open event.
void PINPadDialog(int kind, int who, int phase) {
  if (phase == 1) {
    if (!gPinPadWindow) {
      QThread* gui = GuiThread();
      if (!gui) return;
      gPinPadWindow = new JVOPINPadWindow();
      gPinPadWindow->moveToThread(gui);
      gPinPadWindow->setEngine(gEngine);
    }
    g_Log->Debug(L"PINPadDialog: before gPinPadWindow->Open()");
    QCoreApplication::postEvent(gPinPadWindow, new PINDialogEvent(kind, who));
    return;
  }
  if (!gPinPadWindow) {
    g_Log->Debug(L"PINPadDialog: gPinPadWindow == NULL");
    return;
  }
  g_Log->Debug(L"PINPadDialog: before emit gPinPadWindow->CloseNow();");
  QCoreApplication::postEvent(gPinPadWindow, new ClosePINDialogEvent());
  gPinPadWindow = nullptr;
}

// Pointers to PINs handed out earlier are invalid after this call.
void Finilize() {
  Release(gPin1, gPin1Size);
  Release(gPin2, gPin2Size);
  // The engine and the application go after this; a later Init starts afresh.
  gEngine = nullptr;
  gApp = nullptr;
}

}  // namespace JVOPIN

// ---- events ----

PINDialogEvent::PINDialogEvent(int dialogType, int pinType)
    : QEvent(eventType()), m_dialogType(dialogType), m_pinType(pinType) {}

// registerEventType returns a new number on each call, so it is kept in a static. The constructor
// and the event handlers then compare the same value.
QEvent::Type PINDialogEvent::eventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

ClosePINDialogEvent::ClosePINDialogEvent() : QEvent(eventType()) {}

// Registered separately from the open event, which is what lets the handlers tell the two apart.
QEvent::Type ClosePINDialogEvent::eventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// ---- JVOPINDialog ----

namespace {

// The window of a document, or null (logged) when it cannot be made.
QObject* CreateWindow(QQmlEngine* engine, const QString& url, JVO_LogHelper* log) {
  log->DebugFormat(L"Open: component %ls loading", url.toStdWString().c_str());
  if (!engine) {
    log->WarningFormat(L"Open: component %ls not ready!", url.toStdWString().c_str());
    return nullptr;
  }
  QQmlComponent component(engine, QUrl(url));
  // A local resource is loaded by the time the constructor returns, so readiness can be tested at
  // once. An address still loading in the background would count as a failure here.
  if (!component.isReady()) {
    log->WarningFormat(L"Open: component %ls not ready!", url.toStdWString().c_str());
    return nullptr;
  }
  // The created object has no parent, so the caller has to delete it.
  return component.create(engine->rootContext());
}

}  // namespace

JVOPINDialog::JVOPINDialog() : m_log(new JVO_LogHelper(L"JVOPINDialog")) {}

JVOPINDialog::~JVOPINDialog() {
  // The window goes first because its QML can refer to this object through dialogModel.
  delete m_window;
  pin.fill(QChar(0));
  pin2.fill(QChar(0));
  delete m_log;
}

void JVOPINDialog::setPIN(const QString& text) {
  pin = text;
  emit PINChanged();
}

void JVOPINDialog::setPIN2(const QString& text) {
  pin2 = text;
  emit PIN2Changed();
}

void JVOPINDialog::Open(dialogTypeEnum type) {
  m_type = type;
  // The property has to be in place before the document is created, since its bindings are
  // evaluated during creation.
  if (m_engine) m_engine->rootContext()->setContextProperty(QStringLiteral("dialogModel"), this);
  // Login is the fallback for any type other than change and unlock.
  QString url = QStringLiteral("qrc:/qml/JVOPINDialogs/JVOPINLogin.qml");
  if (type == change) url = QStringLiteral("qrc:/qml/JVOPINDialogs/JVOPINChange.qml");
  if (type == unlock) url = QStringLiteral("qrc:/qml/JVOPINDialogs/JVOPINUnlock.qml");
  QObject* window = CreateWindow(m_engine, url, m_log);
  if (!window) {
    // Without a window nobody could answer: the wait ends as cancelled.
    result = false;
    emit closeDialogClicked();
    return;
  }
  // The previous window is removed only once its replacement exists, so a failed load leaves it in
  // place.
  delete m_window;
  m_window = window;
  // The signal is declared in QML and has no C++ member to point to, hence the connection by name.
  connect(window, SIGNAL(closingClicked()), this, SLOT(closeClicked()));
  window->setProperty("forceVirtualKeybord", forceVirtualKeybord);
  m_log->Debug(L"Open: end");
}

bool JVOPINDialog::event(QEvent* e) {
  if (e->type() == PINDialogEvent::eventType()) {
    Open(static_cast<dialogTypeEnum>(static_cast<PINDialogEvent*>(e)->dialogType()));
    return true;
  }
  if (e->type() == ClosePINDialogEvent::eventType()) {
    // No member may be touched after this, so the handler returns straight away without calling
    // the base class.
    delete this;
    return true;
  }
  return QObject::event(e);
}

// ---- JVOPINPadWindow ----

JVOPINPadWindow::JVOPINPadWindow() : m_log(new JVO_LogHelper(L"JVOPINPadWindow")) {}

JVOPINPadWindow::~JVOPINPadWindow() {
  delete m_window.data();
  delete m_log;
}

void JVOPINPadWindow::Open(int type, int pinType) {
  m_type = type;
  QObject* window =
      CreateWindow(m_engine, QStringLiteral("qrc:/qml/JVOPINDialogs/JVOPINPadWindow.qml"), m_log);
  if (!window) return;
  const char* title = nullptr;
  const char* text = nullptr;
  // The pad has its own texts for each operation, and a login with any PIN kind other than user is
  // worded as a PUK login. An unknown type leaves title null and the texts of the QML document
  // stand.
  if (type == unlock) {
    title = "PINPadUnlockPin_title";
    text = "PINPadUnlockPin_text";
  } else if (type == change) {
    title = "PINPadChangePin_title";
    text = "PINPadChangePin_text";
  } else if (type == login && pinType == user) {
    title = "PINPadLogin_title";
    text = "PINPadLogin_text";
  } else if (type == login) {
    title = "PINPadLoginPUK_title";
    text = "PINPadLoginPUK_text";
  }
  if (title) {
    // The strings are translation keys. If no translation is loaded, translate returns the key
    // itself and that is what the window shows.
    window->setProperty("windowTitle", QCoreApplication::translate("JVOPINPadWindow", title));
    window->setProperty("windowText", QCoreApplication::translate("JVOPINPadWindow", text));
  }
  connect(this, SIGNAL(CloseNow()), window, SLOT(close()));
  delete m_window.data();
  m_window = window;
  m_log->Debug(L"Open: opening window");
}

void JVOPINPadWindow::Close() {
  // The window gets its close call first, directly since both live on one thread; the destructor
  // then deletes it.
  emit CloseNow();
  delete this;
}

bool JVOPINPadWindow::event(QEvent* e) {
  if (e->type() == PINDialogEvent::eventType()) {
    auto* request = static_cast<PINDialogEvent*>(e);
    Open(request->dialogType(), request->pinType());
    return true;
  }
  if (e->type() == ClosePINDialogEvent::eventType()) {
    Close();
    return true;
  }
  return QObject::event(e);
}
