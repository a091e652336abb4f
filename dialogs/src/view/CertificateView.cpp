/*
 * Shows one X.509 certificate as captioned fields above OpenSSL's full text print, and answers two
 * questions about certificate bytes without needing a widget. Every entry point taking DER decodes
 * it afresh and frees the certificate on return, so the widget keeps texts and a flag rather than
 * an OpenSSL object. Names and the full print go through JVOShownText; dates, serial number and
 * fingerprints are set as built. A helper that fails returns an empty string, which blanks its
 * field while the call still succeeds.
 */
#include "jvo/dialogs/CertificateView.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>

#include "jvo/X509Name.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/dialogs/ShownText.h"

namespace JVODialogs {

namespace {

using X509Owner = JVOClassLib::Owned<X509, X509_free>;
using BioOwner = JVOClassLib::Owned<BIO, BIO_free_all>;

// The certificate, when the bytes are exactly one DER certificate.
X509Owner Decode(const QByteArray& der) {
  if (der.isEmpty()) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
  X509Owner cert(d2i_X509(nullptr, &p, der.size()));
  // d2i_X509 moves p past what it parsed, so p short of the end means trailing bytes. A 900-byte
  // certificate with one zero byte appended leaves p at 900 of 901 and is refused.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
    cert.reset();
  return cert;
}

QString NameText(X509_NAME* name) {
  JVOClassLib::CText text(JVO_X509Name_Print(name, "UTF-8", 0));
  return text ? QString::fromUtf8(text.get()) : QString();
}

// "YYYY-MM-DD HH:MM:SSZ", as `openssl x509 -dateopt iso_8601` writes it.
QString TimeText(const ASN1_TIME* t) {
  struct tm tm = {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return QString();
  char buf[80];  // room for any int the fields may hold
  // tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 prints as 2026-01.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return QString::fromLatin1(buf);
}

QString SerialText(const ASN1_INTEGER* serial) {
  JVOClassLib::Owned<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return QString();
  // Printing the number rather than its DER bytes drops the 00 that DER puts before a high first
  // bit: 00 A1 B2 reads A1B2.
  JVOClassLib::OpenSSLText hex(BN_bn2hex(bn.get()));
  return hex ? QString::fromLatin1(hex.get()) : QString();
}

QString Fingerprint(X509* cert, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, md, digest, &length) != 1) return QString();
  QString text;
  for (unsigned int i = 0; i < length; ++i) {
    // The colon precedes each byte but the first, so a 20-byte SHA-1 digest gives 59 characters.
    if (i) text += QLatin1Char(':');
    text += QString::asprintf("%02X", digest[i]);
  }
  return text;
}

QString PrintedText(X509* cert) {
  BioOwner bio(BIO_new(BIO_s_mem()));
  if (!bio) return QString();
  // Names in UTF-8 rather than escaped.
  const unsigned long nameFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
  if (X509_print_ex(bio.get(), cert, nameFlags, X509_FLAG_COMPAT) != 1) return QString();
  char* data = nullptr;
  // data points into the BIO's own buffer, which has no terminating zero: the size must go along,
  // and the text must be copied before bio is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  // The issuer's and subject's values each isolated (the one-line form quotes a value that holds
  // a separator), every other line as a document's.
  QStringList lines = QString::fromUtf8(data, static_cast<int>(size)).split(QLatin1Char('\n'));
  for (QString& line : lines) {
    const QString text = line.trimmed();
    int name = -1;
    for (const QLatin1String label : {QLatin1String("Issuer: "), QLatin1String("Subject: ")})
      if (text.startsWith(label)) name = line.indexOf(label) + label.size();
    // name is where the value starts in the untrimmed line. For "Issuer: " after 8 spaces it is 8
    // + 8 = 16, so the indentation and label stay as they are and the rest is treated as a name.
    line = name < 0 ? JVOShownText::Document(line) : line.left(name) + JVOShownText::Name2253(line.mid(name));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

CertificateView::CertificateView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  // AddField puts its rows into m_form, so the form must exist before the first call.
  m_form = new QFormLayout;
  layout->addLayout(m_form);
  m_subject = AddField(QT_TRANSLATE_NOOP("CertificateView", "Subject"), "subject");
  m_issuer = AddField(QT_TRANSLATE_NOOP("CertificateView", "Issuer"), "issuer");
  m_notBefore = AddField(QT_TRANSLATE_NOOP("CertificateView", "Valid from"), "notBefore");
  m_notAfter = AddField(QT_TRANSLATE_NOOP("CertificateView", "Valid to"), "notAfter");
  m_serial = AddField(QT_TRANSLATE_NOOP("CertificateView", "Serial number"), "serial");
  m_sha1 = AddField(QT_TRANSLATE_NOOP("CertificateView", "SHA-1 fingerprint"), "sha1");
  m_sha256 = AddField(QT_TRANSLATE_NOOP("CertificateView", "SHA-256 fingerprint"), "sha256");
  m_details = new QPlainTextEdit(this);
  m_details->setObjectName("details");
  m_details->setReadOnly(true);
  m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(m_details, 1);
}

QLabel* CertificateView::AddField(const char* caption, const char* name) {
  auto* value = new QLabel(this);
  value->setObjectName(name);
  // QLabel would otherwise guess the format and could render markup found in a certificate's name.
  value->setTextFormat(Qt::PlainText);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setWordWrap(true);
  auto* label = new QLabel(this);
  label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Caption"));
  m_captions.append({label, caption});
  m_form->addRow(label, value);
  Translate();
  return value;
}

// Runs after each added field and on a language change, always from the untranslated captions, so
// repeated calls don't translate a translation.
void CertificateView::Translate() {
  for (const auto& caption : m_captions)
    caption.first->setText(QCoreApplication::translate("CertificateView", caption.second) + QLatin1Char(':'));
}

void CertificateView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) Translate();
  QWidget::changeEvent(event);
}

bool CertificateView::setCertificate(const QByteArray& der) {
  X509Owner cert = Decode(der);
  m_hasCertificate = cert != nullptr;
  if (!cert) {
    // Clearing all the fields keeps a refused input from leaving the previous certificate's texts
    // on show.
    for (QLabel* l : {m_subject, m_issuer, m_notBefore, m_notAfter, m_serial, m_sha1, m_sha256})
      l->clear();
    m_details->clear();
    return false;
  }
  m_subject->setText(JVOShownText::Name2253(NameText(X509_get_subject_name(cert.get()))));
  m_issuer->setText(JVOShownText::Name2253(NameText(X509_get_issuer_name(cert.get()))));
  m_notBefore->setText(TimeText(X509_get0_notBefore(cert.get())));
  m_notAfter->setText(TimeText(X509_get0_notAfter(cert.get())));
  m_serial->setText(SerialText(X509_get0_serialNumber(cert.get())));
  m_sha1->setText(Fingerprint(cert.get(), EVP_sha1()));
  m_sha256->setText(Fingerprint(cert.get(), EVP_sha256()));
  m_details->setPlainText(PrintedText(cert.get()));
  return true;
}

void CertificateView::setDetailsHidden(bool hidden) {
  m_detailsHidden = hidden;
  m_details->setVisible(!hidden);
}

bool CertificateView::IsDerCertificate(const QByteArray& der) { return Decode(der) != nullptr; }

QString CertificateView::SubjectSummary(const QByteArray& der) {
  X509Owner cert = Decode(der);
  if (!cert) return QString();
  X509_NAME* name = X509_get_subject_name(cert.get());
  int last = -1;
  // Each index found is where the next search starts, and -1 starts at the front. For C, O, OU,
  // CN, CN the loop finds 3, then 4, then nothing, so last is 4.
  for (int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, NID_commonName, i))
    last = i;
  if (last >= 0) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)));
    // A negative length means the conversion failed, and the whole subject is used instead.
    if (n >= 0) {
      QString cn = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
      OPENSSL_free(utf8);
      return JVOShownText::Value(cn);
    }
  }
  return JVOShownText::Name2253(NameText(name));
}

}  // namespace JVODialogs
