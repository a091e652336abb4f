// The card manager's PIN callbacks of the token library: PIN windows and PIN-pad notices shown
// on the GUI thread whatever thread asks, the asking thread waiting in a local event loop.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

class JVO_LogHelper;
class QQmlEngine;

namespace JVOPIN {

void Init(void* application, void* engine);
bool JVOPINDialog_InitializeLogging(const void* table);
// The token library's callbacks: 0 entered, 1 cancelled.
int PINDialog(int kind, int who, unsigned char** pin, unsigned long* pinLength,
              unsigned char** newPin, unsigned long* newPinLength);
int PINDialogVirtualKeybord(int kind, int who, unsigned char** pin, unsigned long* pinLength,
                            unsigned char** newPin, unsigned long* newPinLength);
int PINDialogExecute(bool forceVirtualKeybord, int kind, int who, unsigned char** pin,
                     unsigned long* pinLength, unsigned char** newPin, unsigned long* newPinLength);
void PINPadDialog(int kind, int who, int phase);
// Wipes and releases the PIN buffers handed out last and forgets the application and engine.
void Finilize();

}  // namespace JVOPIN

class PINDialogEvent : public QEvent {
 public:
  PINDialogEvent(int dialogType, int pinType);
  static QEvent::Type eventType();
  int dialogType() const { return m_dialogType; }
  int pinType() const { return m_pinType; }

 private:
  int m_dialogType;
  int m_pinType;
};

class ClosePINDialogEvent : public QEvent {
 public:
  ClosePINDialogEvent();
  static QEvent::Type eventType();
};

// The controller of one PIN window, published to the documents as "dialogModel".
class JVOPINDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString pin READ getPIN WRITE setPIN NOTIFY PINChanged)
  Q_PROPERTY(QString pin2 READ getPIN2 WRITE setPIN2 NOTIFY PIN2Changed)
  Q_PROPERTY(bool result MEMBER result)

 public:
  enum dialogTypeEnum { login = 1, change = 2, unlock = 3 };

  JVOPINDialog();
  ~JVOPINDialog() override;

  void setEngine(QQmlEngine* engine) { m_engine = engine; }
  QString getPIN() const { return pin; }
  QString getPIN2() const { return pin2; }
  void setPIN(const QString& text);
  void setPIN2(const QString& text);
  void Open(dialogTypeEnum type);
  bool event(QEvent* e) override;

  QString pin;
  QString pin2;
  bool result = false;
  bool forceVirtualKeybord = false;

 public slots:
  void closeClicked() { emit closeDialogClicked(); }

 signals:
  void PINChanged();
  void PIN2Changed();
  void closeDialogClicked();

 private:
  QQmlEngine* m_engine = nullptr;
  dialogTypeEnum m_type = login;
  QObject* m_window = nullptr;
  JVO_LogHelper* m_log;
};

// The notice shown while the person types on the reader's PIN pad.
class JVOPINPadWindow : public QObject {
  Q_OBJECT

 public:
  enum dialogTypeEnum { login = 1, change = 2, unlock = 3 };
  enum pinTypeEnum { user = 1, securityOfficer = 2 };

  JVOPINPadWindow();
  ~JVOPINPadWindow() override;
  void setEngine(QQmlEngine* engine) { m_engine = engine; }
  void Open(int type, int pinType);
  void Close();
  bool event(QEvent* e) override;

 signals:
  void CloseNow();

 private:
  QQmlEngine* m_engine = nullptr;
  int m_type = login;
  QPointer<QObject> m_window;
  JVO_LogHelper* m_log;
};
