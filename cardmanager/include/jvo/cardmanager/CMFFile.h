// The signed CA-certificate container as the card manager reads it (files *.cmf): the PKI
// library's reader with the card manager's results and exceptions, and the exceptions of the
// card manager's crypto layer.
#pragma once

#include <QByteArray>
#include <QString>

#include "jvo/cardmanager/CardManagerException.h"
#include "jvo/cardmanager/PKIParser.h"

// An OpenSSL call failed; the text names the function.
class OpenSSLException : public CardManagerException {
 public:
  OpenSSLException(const QString& message, const QString& function)
      : CardManagerException(message), m_function(function) {}
  QString GetErrorMessage() const override;
  QString GetFunction() const { return m_function; }

 private:
  QString m_function;
};

class AlgorithmNotSupportedException : public CardManagerException {
 public:
  explicit AlgorithmNotSupportedException(const QString& message) : CardManagerException(message) {}
};

class ArgumentException : public CardManagerException {
 public:
  ArgumentException(const QString& message, const QString& function, const QString& parameter)
      : CardManagerException(message), m_function(function), m_parameter(parameter) {}
  QString GetErrorMessage() const override;

 private:
  QString m_function;
  QString m_parameter;
};

namespace CMFVerificationResult {
enum Result { Valid = 0, BadMagic = 1, BadSignatureLength = 2, BadSignature = 3 };
}  // namespace CMFVerificationResult

class CMFFile {
 public:
  explicit CMFFile(const QByteArray& fileData) : m_fileData(fileData) {}
  // Format and signature problems are results; a missing or unreadable container key throws
  // OpenSSLException.
  CMFVerificationResult::Result Verify();
  // The certificate, DER; meaningful after a result of 0.
  const QByteArray& GetCertificate() const { return m_certificate; }

 private:
  // The magic, a valid signature length and nothing after the signature.
  static bool EndsAfterSignature(const QByteArray& file);
  CMFVerificationResult::Result VerifyWithoutCertificate();

  QByteArray m_fileData;
  QByteArray m_certificate;
};

class Converter {
 public:
  static JVOPKIParser::Vector<unsigned char> QByteArrayToByteVector(const QByteArray& bytes);
  static QByteArray ByteVectorToQByteArray(const JVOPKIParser::Vector<unsigned char>& bytes);
};
