#include "jvo/cardmanager/CMFFile.h"

#include <QCoreApplication>

#include <vector>

#include "jvo/pki/CmfFile.h"

namespace {
QString CmfTrObject(const char* text) { return QCoreApplication::translate("QObject", text); }
}  // namespace

QString OpenSSLException::GetErrorMessage() const {
  return QStringLiteral("%1\n%2: %3")
      .arg(CmfTrObject("Operation in the OpenSSL library failed."), CmfTrObject("Message"),
           CardManagerException::GetErrorMessage());
}

QString ArgumentException::GetErrorMessage() const {
  return QStringLiteral("%1\n\n%2: %3\n%4: %5\n\n%6")
      .arg(CmfTrObject("Function was invoked with an invalid argument."), CmfTrObject("Function name"),
           m_function, CmfTrObject("Parameter name"), m_parameter,
           CardManagerException::GetErrorMessage());
}

CMFVerificationResult::Result CMFFile::Verify() {
  const JVOPKIParser::Vector<unsigned char> bytes = Converter::QByteArrayToByteVector(m_fileData);
  std::vector<unsigned char> certificate;
  const int result = JVOPkiLib::TCmfFile(bytes).GetCertificate(certificate);
  switch (result) {
    case JVOPkiLib::TCmfFile::kBadMagic: return CMFVerificationResult::BadMagic;
    case JVOPkiLib::TCmfFile::kBadLength: return CMFVerificationResult::BadSignatureLength;
    case JVOPkiLib::TCmfFile::kValid:
    case JVOPkiLib::TCmfFile::kBadSignature:
      m_certificate = Converter::ByteVectorToQByteArray(certificate);
      return result == JVOPkiLib::TCmfFile::kValid ? CMFVerificationResult::Valid
                                                   : CMFVerificationResult::BadSignature;
    default:
      // No usable container key: the built-in key could not be read.
      throw OpenSSLException(CmfTrObject("Error while reading RSA public key from PEM."),
                             QStringLiteral("PEM_read_bio_RSA_PUBKEY"));
  }
}

JVOPKIParser::Vector<unsigned char> Converter::QByteArrayToByteVector(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  return JVOPKIParser::Vector<unsigned char>(data, data + bytes.size());
}

QByteArray Converter::ByteVectorToQByteArray(const JVOPKIParser::Vector<unsigned char>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}
