/*
 * Connects the card access, the data model and the QML windows. After loadModule, selectSlot lists
 * the readers and at program start takes the first; otherwise, or with several readers, it opens a
 * window whose choice comes back through setSlot. That selects the slot and reloads, and rebuild
 * fills the model and tells the views. A changed card takes the same path through
 * reloadChangedCard. Token errors are logged and shown here, except for a missing card, which is
 * just logged.
 */
#include "jvo/cardmanager/CardManager.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CardAccess.h"
#include "jvo/cardmanager/Factories.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/dialogs/ShownText.h"
#include "jvo/pkcs11/CardProperties.h"
#include "jvo/pkcs11/PKCS11Exception.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/Slot.h"

using JVOPKCS11Lib::PKCS11Exception;

namespace {
// Compared with the code in PKCS11Exception, which is the library's own number and not the 224
// (0xE0) of the PKCS #11 standard.
const int kTokenNotPresent = 545;  // CKR_TOKEN_NOT_PRESENT as the token library reports it
}  // namespace

CardManager::CardManager(QQmlApplicationEngine* engine)
    : m_pkcs(nullptr), m_model(nullptr), m_engine(engine), m_log(new JVO_LogHelper(L"CardManager")) {
  m_pkcs = new PKCS11Interface();
  m_model = new CModel();
  m_model->setPKCS11Interface(m_pkcs);
  emit m_model->pkcsInterfaceChanged(m_pkcs);
  m_model->setEngine(engine);
  // Connected last, because a reload uses both m_pkcs and m_model.
  connect(CardChange::getInstance(), &CardChange::cardChanged, this, &CardManager::reloadChangedCard);
}

CardManager::~CardManager() {
  m_pkcs->finalize();
  delete m_model;  // its objects release their token wrappers before the module goes
  delete m_pkcs;
  delete m_log;
}

void CardManager::loadModule(const wchar_t* path) { m_pkcs->loadModule(path); }

// Returns null, after logging notReady, when there is no engine or the component cannot be used.
// The new object outlives the local component and belongs to the caller. It is created in the root
// context, so it sees the properties set there.
QObject* CardManager::createWindow(const char* url, const wchar_t* notReady) {
  if (!m_engine) {
    m_log->Warning(notReady);
    return nullptr;
  }
  QQmlComponent component(m_engine, QUrl(QString::fromLatin1(url)));
  if (!component.isReady()) {
    m_log->Warning(notReady);
    return nullptr;
  }
  return component.create(m_engine->rootContext());
}

// Lets the user choose a reader. appStart is true for the call at program start, which may settle
// the choice without a window.
void CardManager::selectSlot(bool appStart) {
  JVOPKCS11Lib::PKCS11Module* module = m_pkcs->getModule();
  if (!module) {
    m_log->Error(L"selectSlot: PKCS #11 module was not loaded.");
    return;
  }
  try {
    JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slotList;
    {
      // The card is held just for the listing, not while a window is open.
      CardLock::Guard guard;
      slotList = module->GetSlots(0);
    }
    m_log->Debug(L"selectSlot: Entering function.");
    m_log->InfoFormat(L"selectSlot: number of card readers found: %i", static_cast<int>(slotList.GetSize()));
    if (slotList.GetSize() == 0) {
      m_log->Debug(L"selectSlot: No slot found.");
      QObject* window = createWindow("qrc:/qml/JVOCommon/JVOMessage.qml",
                                     L"selectSlot: component JVOMessage.qml not ready!");
      if (!window) return;
      window->setProperty("imageType", QStringLiteral("close"));
      window->setProperty("windowTitle", tr("NoReaderFound_message_title"));
      window->setProperty("messageText", tr("NoReaderFound_message_text"));
      m_log->Debug(L"selectSlot: showing JVOMessage.qml");
      if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
        connect(quick, &QWindow::visibleChanged, quick, [quick](bool visible) {
          // The window is still sending this signal, so its deletion is put off to the event loop.
          if (!visible) quick->deleteLater();
        });
        quick->show();
      }
      return;
    }
    // At the start the first reader becomes active at once, even if the window follows for a
    // choice among several. A later call opens the window even for a single reader.
    if (appStart) {
      setSlot(0);
      if (slotList.GetSize() == 1) {
        m_log->Debug(L"selectSlot: One slot found. Setting this slot as active.");
        return;
      }
    }
    m_log->Debug(L"selectSlot: Two or more slotList found. Displaying slot selection window.");
    QStringList labels;
    // Every slot has to get a label, in the order of the list, because the window returns a
    // position that setSlot uses as the slot index.
    for (unsigned long i = 0; i < slotList.GetSize(); ++i) {
      // Taken anew for each reader, so other threads can get to the card in between.
      CardLock::Guard guard;
      JVOPKCS11Lib::Slot* slot = slotList.GetAt(i);
      const JVOPKCS11Lib::SlotInfo info = slot->GetSlotInfo();
      QString label = QString::fromWCharArray(info.GetDescription().c_str() ? info.GetDescription().c_str() : L"");
      if (info.IsTokenPresent()) {
        try {
          // A reader named Reader A with a card gives "Reader A", a line break and "1234 5678 9012
          // 3456". If reading the number throws, label still holds just the description.
          label += QStringLiteral("\n") + PKCSUtils::guidToQString(slot->GetGemaltoCardProperties().GetGUID());
        } catch (const PKCS11Exception& e) {
          ILog::LogException(m_log, L"selectSlot", e, ILog::Error);
          // The card may have gone since the presence test, and then the whole label is replaced.
          // A card without this number keeps the description alone; any other error ends the
          // selection in the outer catch.
          if (e.code == kTokenNotPresent)
            label = tr("Unknown card reader");
          else if (e.code != JVOPKCS11Lib::PKCS11_NOT_SUPPORTED)
            throw;
        }
      }
      labels.append(label);
    }
    m_readers = labels;
    QObject* window = nullptr;
    if (m_engine) {
      // Each reader's description (and card number) as itself.
      QStringList shown;
      for (const QString& label : labels) shown << JVOShownText::Lines(label);
      // Set before the window is created, so that its bindings find the list from the beginning;
      // -1 stands for no choice yet.
      m_engine->rootContext()->setContextProperty(QStringLiteral("cReaders"), shown);
      m_engine->rootContext()->setContextProperty(QStringLiteral("selectedReader"), -1);
    }
    window = createWindow("qrc:/qml/JVOCommon/JVODialogChooseReader.qml",
                          L"selectSlot: component JVODialogChooseReader.qml not ready!");
    if (!window) return;
    // The signal is declared in QML and has no C++ member to point to, so the connection is made
    // by name.
    connect(window, SIGNAL(selectedReader(int)), this, SLOT(setSlot(int)));
    m_log->Debug(L"selectSlot: showing JVODialogChooseReader.qml");
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
      connect(quick, &QWindow::visibleChanged, quick, [quick](bool visible) {
        if (!visible) quick->deleteLater();
      });
      quick->show();
    }
  } catch (const PKCS11Exception& e) {
    // Errors the reader choice does not expect are reported as setSlot reports its own.
    ILog::LogException(m_log, L"selectSlot", e, ILog::Error);
    if (e.code != kTokenNotPresent) CommonDialog::getInstance()->displayException(e);
  }
}

// True means that the reader was selected. A reload that fails reports its error in rebuild and
// does not change this result.
bool CardManager::setSlot(int selectedIndex) {
  m_log->DebugFormat(L"setSlot: selected index: %i", selectedIndex);
  try {
    if (!m_pkcs->setSlot(selectedIndex)) return false;
    m_log->DebugFormat(L"setSlot: reloading to slot index: %i", selectedIndex);
    reload();
    return true;
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"setSlot", e, ILog::Error);
    if (e.code != kTokenNotPresent) CommonDialog::getInstance()->displayException(e);
    return false;
  }
}

void CardManager::reload() { rebuild(); }

void CardManager::reloadChangedCard() {
  m_log->Info(L"reloadChangedCard: the card was taken out and put back; reading it again.");
  // After a failure rebuild has already logged or shown the reason, so the message about the
  // changed card is left out.
  if (!rebuild()) return;
  CommonDialog::getInstance()->displayMessage(tr("card_changed_message_text"), CommonDialog::information,
                                              tr("card_changed_message_title"));
}

// Reads the card into the model again and returns true only if that worked. The exceptions caught
// here become a log entry and, except for a missing card, a window, so reload can ignore the
// result.
bool CardManager::rebuild() {
  try {
    ModelFactory(m_pkcs, m_model).createDataModel();
    // Sent after the model is complete; an exception above skips it, so the views are not told of
    // a failed reading.
    emit m_model->cardInfoChanged();
    return true;
  } catch (const PKCS11Exception& e) {
    ILog::LogException(m_log, L"reload", e, ILog::Error);
    if (e.code != kTokenNotPresent) CommonDialog::getInstance()->displayException(e);
  } catch (const CardManagerException& e) {
    // Shown as setSlot shows its errors.
    ILog::LogException(m_log, L"reload", e, ILog::Error);
    CommonDialog::getInstance()->displayException(e);
  } catch (const JVOPKIParser::PKIParserException& e) {
    ILog::LogException(m_log, L"reload", e, ILog::Error);
    // Shows a fixed text; the details of the parser's exception go to the log.
    CommonDialog::getInstance()->displayMessage(
        QCoreApplication::translate("CModel", "Error while parsing the certificate."), CommonDialog::error,
        QCoreApplication::translate("CommonDialog", "Error"));
  }
  return false;
}
