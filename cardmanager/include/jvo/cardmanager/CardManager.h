// The card controller the documents see as "cmanager": it owns the card access and the data
// model, chooses the reader and rebuilds the model from the card.
#pragma once

#include <QObject>
#include <QStringList>

class CModel;
class JVO_LogHelper;
class PKCS11Interface;
class QQmlApplicationEngine;

class CardManager : public QObject {
  Q_OBJECT

 public:
  explicit CardManager(QQmlApplicationEngine* engine);
  ~CardManager() override;

  void loadModule(const wchar_t* path);
  CModel* getModel() const { return m_model; }
  PKCS11Interface* getPKCS11Interface() const { return m_pkcs; }
  // The labels of the last reader choice, in slot order.
  QStringList readerLabels() const { return m_readers; }

 public slots:
  bool setSlot(int selectedIndex);
  void selectSlot(bool appStart = false);
  void reload();
  // The card was taken out and put back (an operation met stale handles): the model is read
  // again, once, and the person told to repeat the operation.
  void reloadChangedCard();

 private:
  // Rebuilds the model; false (the error shown unless the card is missing) when it failed.
  bool rebuild();
  // Creates a document's window in the root context; null (logged) when it cannot be made.
  QObject* createWindow(const char* url, const wchar_t* notReady);

  PKCS11Interface* m_pkcs;
  CModel* m_model;
  QQmlApplicationEngine* m_engine;
  JVO_LogHelper* m_log;
  QStringList m_readers;
};
