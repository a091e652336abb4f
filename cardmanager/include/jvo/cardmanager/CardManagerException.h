// The card manager's own exception, with a translated message: the card access and the signed
// CA-certificate file reader raise it, the message windows show it.
#pragma once

#include <QMetaType>
#include <QString>

class CardManagerException {
 public:
  CardManagerException() = default;
  explicit CardManagerException(const QString& message) : m_message(message) {}
  virtual ~CardManagerException() = default;
  virtual QString GetErrorMessage() const { return m_message; }

 private:
  QString m_message;
};
Q_DECLARE_METATYPE(CardManagerException)
