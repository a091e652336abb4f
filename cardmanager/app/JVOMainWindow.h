// The card manager's controller: owns the QML engine, the translator, the settings and the card
// controller; never shown itself.
#pragma once

#include <QMainWindow>
#include <QString>

#include "jvo/dialogs/JVOTranslator.h"

class CardManager;
class JVO_LogHelper;
class QMenuBar;
class QQmlApplicationEngine;
class QSettings;

class JVOMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  JVOMainWindow();
  ~JVOMainWindow() override;

  // main runs these steps in the order declared here, after QApplication exists and before a
  // window opens.
  void initOpenSSL();
  void addPlugins(const char* argv0);
  void registerTypes();
  void initTranslator();
  void initCommonDialog();
  void initBusyIndicator();
  // Takes the address of main's QApplication.
  void initJVOPIN(void* application);
  void initOSCertUtils();
  void openMainWindow();
  // When both options are given, "--pin" wins over "--pinpad".
  void openPinWindow();
  void openPinPadWindow();
  // Called after the event loop ends and before finalize; true becomes exit status 0, false -1,
  // which a shell sees as 255.
  bool writePINtoStdout();
  void finalize();

 public slots:
  void openSettings();
  void openAbout();
  void closeApp();

 private:
  void createMenuBar();
  void openDocument(const char* url);

  QQmlApplicationEngine* m_engine;
  JVOTranslator m_translator;
  QString m_modulePath;
  QSettings* m_userSettings;
  QSettings* m_systemSettings;
  CardManager* m_cardManager;
  QMenuBar* m_menuBar = nullptr;
  JVO_LogHelper* m_log;
};
