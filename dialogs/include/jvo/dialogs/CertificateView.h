// A view of one X.509 certificate: subject, issuer, validity, serial number, SHA-1 and SHA-256
// fingerprints and, unless hidden, OpenSSL's full text of the certificate; the certificate's own
// texts read as themselves (jvo/dialogs/ShownText.h). The dialogs show it in
// their certificate panels; the card manager reuses it. The captions are translated in the context
// "CertificateView" (the card manager's catalogues hold them) and follow a change of language.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

class QFormLayout;
class QLabel;
class QPlainTextEdit;

namespace JVODialogs {

class CertificateView : public QWidget {
 public:
  explicit CertificateView(QWidget* parent = nullptr);

  // Shows the certificate of the DER bytes. False, and an empty view, when the bytes are not
  // exactly one DER certificate.
  bool setCertificate(const QByteArray& der);
  bool hasCertificate() const { return m_hasCertificate; }

  // The full text below the fields; shown by default.
  void setDetailsHidden(bool hidden);
  bool detailsHidden() const { return m_detailsHidden; }

  // True when the bytes are exactly one DER certificate.
  static bool IsDerCertificate(const QByteArray& der);
  // The subject's common name (the last one when there are several), else the whole subject,
  // as a window shows it (each value isolated); a null text when the bytes are no certificate.
  static QString SubjectSummary(const QByteArray& der);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QLabel* AddField(const char* caption, const char* name);
  void Translate();

  QLabel* m_subject;
  QLabel* m_issuer;
  QLabel* m_notBefore;
  QLabel* m_notAfter;
  QLabel* m_serial;
  QLabel* m_sha1;
  QLabel* m_sha256;
  QPlainTextEdit* m_details;
  QFormLayout* m_form;
  // The caption labels with their source texts.
  QList<QPair<QLabel*, const char*>> m_captions;
  bool m_hasCertificate = false;
  bool m_detailsHidden = false;
};

}  // namespace JVODialogs
