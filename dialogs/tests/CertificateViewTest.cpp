// The certificate view's fields against `openssl x509`.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include <cstdlib>
#include <string>

#include "DialogsTestKit.h"
#include "jvo/dialogs/CertificateView.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestPki.h"

namespace tk = jvo_testkit;
using JVODialogs::CertificateView;

// What font configuration keeps until the process ends is its own, not a leak of the view.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

// One offscreen application for the test process, never torn down (Qt's offscreen platform
// leaves its screen behind when it is).
void EnsureApplication() {
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "dialogs_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

std::string OpenSsl(const std::string& pem, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"openssl", "x509", "-in", pem, "-noout"};
  argv.insert(argv.end(), options.begin(), options.end());
  tk::CommandResult r = tk::RunOk(argv);
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The text after the first "=" of openssl's one-line answers.
std::string Value(const std::string& line) { return line.substr(line.find('=') + 1); }

// A text of the view without the isolation of the certificate's values (FSI ... PDI).
QString Unisolated(QString text) { return text.remove(QChar(0x2068)).remove(QChar(0x2069)); }

QString Field(const CertificateView& view, const char* name) {
  QLabel* label = view.findChild<QLabel*>(name);
  return label ? Unisolated(label->text()) : QString("<no field %1>").arg(name);
}

}  // namespace

TEST(DialogsCertificateView, FieldsAgreeWithOpenssl) {
  EnsureApplication();
  tk::TempDir dir("dialogs-view");
  tk::TestPki pki(dir.path(), tk::TestPki::Options{true});
  tk::CertSpec spec;
  spec.subject = "/C=CZ/O=Zkušební organizace/OU=Podpisy+CN=Jan Novák/CN=Jan Novák ml.";
  spec.serial = "00A1B2C3D4E5F60718";
  const tk::PkiCert& cert = pki.Issue("signer", spec);
  const std::string der = tk::ReadFile(cert.certDer);

  CertificateView view;
  ASSERT_TRUE(view.setCertificate(QByteArray(der.data(), static_cast<int>(der.size()))));
  const std::string pem = cert.certPem;
  EXPECT_EQ(Field(view, "subject").toStdString(),
            Value(OpenSsl(pem, {"-subject", "-nameopt", "utf8,sep_comma_plus"})));
  EXPECT_EQ(Field(view, "issuer").toStdString(),
            Value(OpenSsl(pem, {"-issuer", "-nameopt", "utf8,sep_comma_plus"})));
  EXPECT_EQ(Field(view, "notBefore").toStdString(),
            Value(OpenSsl(pem, {"-startdate", "-dateopt", "iso_8601"})));
  EXPECT_EQ(Field(view, "notAfter").toStdString(),
            Value(OpenSsl(pem, {"-enddate", "-dateopt", "iso_8601"})));
  EXPECT_EQ(Field(view, "serial").toStdString(), Value(OpenSsl(pem, {"-serial"})));
  EXPECT_EQ(Field(view, "sha1").toStdString(), Value(OpenSsl(pem, {"-fingerprint", "-sha1"})));
  EXPECT_EQ(Field(view, "sha256").toStdString(),
            Value(OpenSsl(pem, {"-fingerprint", "-sha256"})));
  auto* details = view.findChild<QPlainTextEdit*>("details");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(Unisolated(details->toPlainText()).toStdString(),
            OpenSsl(pem, {"-text", "-nameopt", "oneline,-esc_msb"}) + "\n");

  // Each value isolated, in the fields and in the full text's names.
  EXPECT_EQ(view.findChild<QLabel*>("subject")->text().toStdString(),
            std::string("C=\u2068CZ\u2069,O=\u2068Zkušební organizace\u2069,OU=\u2068Podpisy\u2069,"
                        "CN=\u2068Jan Novák\u2069,CN=\u2068Jan Novák ml.\u2069"));
  EXPECT_TRUE(details->toPlainText().contains(QString::fromUtf8("CN = \u2068Jan Novák ml.\u2069")));

  // The list shows the last common name, or the whole subject without one.
  const QByteArray bytes(der.data(), static_cast<int>(der.size()));
  EXPECT_EQ(CertificateView::SubjectSummary(bytes).toStdString(), "\u2068Jan Novák ml.\u2069");
  tk::CertSpec noCn;
  noCn.subject = "/C=CZ/O=Bez jména";
  const std::string der2 = tk::ReadFile(pki.Issue("nocn", noCn).certDer);
  EXPECT_EQ(CertificateView::SubjectSummary(QByteArray(der2.data(), static_cast<int>(der2.size())))
                .toStdString(),
            "C=\u2068CZ\u2069,O=\u2068Bez jména\u2069");

  // Anything but exactly one DER certificate empties the view.
  view.setDetailsHidden(true);
  EXPECT_TRUE(details->isHidden());
  for (const QByteArray& bad : {QByteArray(), QByteArray("no certificate"), bytes + '\0',
                                bytes.left(bytes.size() - 1)}) {
    EXPECT_FALSE(view.setCertificate(bad));
    EXPECT_FALSE(CertificateView::IsDerCertificate(bad));
    EXPECT_TRUE(CertificateView::SubjectSummary(bad).isNull());
    EXPECT_TRUE(Field(view, "subject").isEmpty());
  }
}
