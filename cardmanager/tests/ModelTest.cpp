// The data model's tree rules over model objects made without a card.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QUrl>

#include <string>
#include <vector>

#include "TestApp.h"
#include "jvo/LogHelper.h"
#include "jvo/cardmanager/CCardInfo.h"
#include "jvo/cardmanager/Messages.h"
#include "jvo/cardmanager/Model.h"
#include "jvo/cardmanager/ModelObjects.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace model_test {

namespace {

const QDateTime kFrom(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// "k" lone key pair, "Q"/"S" qualified/standard certificate, then the id and the twin id:
// "S2T" is a standard certificate with id 2 and twin id T; "k2" a key pair with id 2.
CPKIObject* Make(const std::string& spec) {
  const QByteArray id(1, spec[1]);
  if (spec[0] == 'k') {
    auto* pair = new CKeyPair();
    pair->setId(id);
    return pair;
  }
  if (spec[0] == 'A') {
    auto* ca = new CAuthCert();
    ca->setObjectTitle(QStringLiteral("CA %1").arg(spec[1]));
    return ca;
  }
  auto* cert = new CPersonalCert();
  cert->setId(id);
  cert->setCertKind(spec[0] == 'Q' ? 0 : 1);
  cert->setSubject(QStringLiteral("O=JVO\nCN=Jan %1\nC=CZ").arg(spec[1]));
  cert->setValidity(kFrom, kFrom.addYears(1));
  if (spec.size() > 2) cert->setTwinId(QString::fromStdString(spec.substr(2)));
  return cert;
}

// A tree label without the isolation of the values it shows.
std::string Label(const CPKIObject* object) {
  return object->getObjectTitle().remove(QChar(0x2068)).remove(QChar(0x2069)).toStdString();
}

// The tree as text: containers "title: object, object" joined by " / ", the date as DATE.
std::string Tree(const CModel& model) {
  const std::string date = QLocale::system().toString(kFrom.date(), QLocale::ShortFormat).toStdString();
  std::string out;
  for (QObject* c : model.getContainers()) {
    auto* container = static_cast<CContainer*>(c);
    if (!out.empty()) out += " / ";
    std::string title = Label(container);
    const size_t at = title.find(date);
    if (at != std::string::npos) title.replace(at, date.size(), "DATE");
    out += title + ":";
    for (QObject* o : container->getPKIObjects()) out += " " + Label(static_cast<CPKIObject*>(o)) + ",";
    out.pop_back();
  }
  for (QObject* a : model.getAuthCerts()) out += " | " + Label(static_cast<CPKIObject*>(a));
  return out;
}

class ModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    jvo_cmtest::App();
    registerCardManagerMetaTypes();
    jvo_cmtest::AtTeardown([] { ThreadPool::getInstance()->finalize(); });
  }
};

TEST_F(ModelTest, InsertRules) {
  struct Case {
    std::vector<std::string> inserts;
    std::string tree;
  };
  const Case cases[] = {
      {{"k1"}, "new_key_pair: key_pair"},
      {{"S1"}, "Jan 1, DATE: SC Jan 1"},
      {{"S1", "k1"}, "Jan 1, DATE: SC Jan 1, key_pair"},
      // A certificate finds its lone key pair, gives it its kind and titles the container.
      {{"k1", "Q1"}, "Jan 1, DATE: QC Jan 1, QC key_pair"},
      {{"k1", "k2", "S2"}, "new_key_pair: key_pair / Jan 2, DATE: SC Jan 2, SC key_pair"},
      // The twin joins the first certificate's container, before the key pair.
      {{"Q1T", "k1", "S2T"}, "Jan 1, DATE: QC Jan 1, SC Jan 2, key_pair"},
      // ... and takes its lone key pair along; the key pair's container goes.
      {{"k2", "Q1T", "S2T"}, "Jan 1, DATE: QC Jan 1, SC Jan 2, SC key_pair"},
      // Same kind, or no twin id: no twin.
      {{"Q1T", "Q2T"}, "Jan 1, DATE: QC Jan 1 / Jan 2, DATE: QC Jan 2"},
      {{"Q1", "S2"}, "Jan 1, DATE: QC Jan 1 / Jan 2, DATE: SC Jan 2"},
      {{"A1", "A2"}, " | CA 1 | CA 2"},
  };
  for (const Case& c : cases) {
    CModel model;
    CPKIObject* last = nullptr;
    for (const std::string& spec : c.inserts) {
      last = Make(spec);
      model.insertObject(last);
      EXPECT_EQ(last->getModel(), &model);
    }
    std::string joined;
    for (const std::string& s : c.inserts) joined += s + " ";
    EXPECT_EQ(Tree(model), c.tree) << joined;
    EXPECT_EQ(model.getSelectedPKIObject(), last) << joined;
  }
}

TEST_F(ModelTest, RemoveRulesAndSelection) {
  CModel model;
  for (const char* spec : {"A1", "A2", "S1", "k1", "k2"}) model.insertObject(Make(spec));
  ASSERT_EQ(Tree(model), "Jan 1, DATE: SC Jan 1, key_pair / new_key_pair: key_pair | CA 1 | CA 2");
  QSignalSpy containers(&model, &CModel::containersChanged);
  QSignalSpy cas(&model, &CModel::authCertsChanged);
  auto object = [&](int container, int at) {
    return static_cast<CPKIObject*>(static_cast<CContainer*>(model.getContainers()[container])->getPKIObjects()[at]);
  };

  // A key pair out of a container that keeps its certificate: the certificate is selected, the
  // list itself does not change.
  CPKIObject* certificate = object(0, 0);
  model.removeObject(object(0, 1));
  EXPECT_EQ(model.getSelectedPKIObject(), certificate);
  EXPECT_EQ(containers.count(), 0);
  // The last object of a container: the container goes, the next container's first is selected.
  model.removeObject(certificate);
  EXPECT_EQ(containers.count(), 1);
  EXPECT_EQ(Tree(model), "new_key_pair: key_pair | CA 1 | CA 2");
  EXPECT_EQ(model.getSelectedPKIObject(), object(0, 0));
  // The last one: the placeholder, whose type is empty.
  model.removeObject(object(0, 0));
  EXPECT_EQ(model.getSelectedPKIObject()->getObjectType(), "");
  EXPECT_TRUE(model.getContainers().isEmpty());

  // An object not in the tree changes nothing and is not destroyed.
  CKeyPair stranger;
  model.removeObject(&stranger);
  CAuthCert strangerCa;
  model.removeObject(&strangerCa);
  EXPECT_EQ(cas.count(), 0);

  // CA certificates: the first remaining one is selected, then none.
  model.removeObject(static_cast<CPKIObject*>(model.getAuthCerts()[0]));
  EXPECT_EQ(Label(model.getSelectedPKIObject()), "CA 2");
  model.removeObject(static_cast<CPKIObject*>(model.getAuthCerts()[0]));
  EXPECT_EQ(model.getSelectedPKIObject()->getObjectType(), "");
  EXPECT_EQ(cas.count(), 2);

  // Container order: a second certificate stands between the first and the key pair; removing
  // what a container does not hold answers false.
  CContainer container;
  QSignalSpy contents(&container, &CContainer::contentsChanged);
  auto* a = Make("S1");
  auto* pair = Make("k1");
  auto* b = Make("Q1");
  container.addPKIObject(a);
  container.addPKIObject(pair);
  container.addPKIObject(b);
  EXPECT_EQ(container.getPKIObjects(), (QList<QObject*>{a, b, pair}));
  EXPECT_FALSE(container.remove(&stranger, false));
  EXPECT_EQ(contents.count(), 3);
}

// Duplicate lookups compare bytes; an empty identifier or modulus matches nothing.
TEST_F(ModelTest, DuplicateLookups) {
  CModel model;
  auto* withSki = static_cast<CPersonalCert*>(Make("S1"));
  withSki->setSubjectKeyId(QByteArray("\x01\x02", 2));
  model.insertObject(withSki);
  model.insertObject(Make("S2"));  // no subject key identifier
  auto* ca = static_cast<CAuthCert*>(Make("A1"));
  model.insertObject(ca);
  auto* pair = static_cast<CKeyPair*>(Make("k1"));
  pair->setModulus(QByteArray("\xC0\xFF\xEE", 3));
  model.insertObject(pair);
  model.insertObject(Make("k3"));  // no modulus

  EXPECT_EQ(model.findPersonalCertificate(QByteArray("\x01\x02", 2)), withSki);
  EXPECT_EQ(model.findPersonalCertificate(QByteArray("\x01", 1)), nullptr);
  EXPECT_EQ(model.findPersonalCertificate(QByteArray()), nullptr);
  EXPECT_EQ(model.findCACertificate(QByteArray()), nullptr);
  EXPECT_EQ(model.findKeyPair(QByteArray("\xC0\xFF\xEE", 3)), pair);
  EXPECT_EQ(model.findKeyPair(QByteArray()), nullptr);
}

TEST_F(ModelTest, CardInfoListsAndSettings) {
  jvo_testkit::TempDir home("cm-model");
  jvo_testkit::ScopedEnv env({{"HOME", home.path()}, {"XDG_CONFIG_HOME", home / "config"}});
  QCoreApplication::setOrganizationName(QStringLiteral("JVO"));
  QCoreApplication::setApplicationName(QStringLiteral("Obelin"));
  {
    CModel model;
    QSignalSpy empty(&model, &CModel::cardInfoEmptyChanged);
    EXPECT_TRUE(model.isCardInfoEmpty());
    auto* info = new CCardInfo();
    info->setNumber(QStringLiteral("1234 5678 9012 3456"));
    model.setCardInfo(info);
    EXPECT_FALSE(model.isCardInfoEmpty());
    model.setCardInfo(info);  // the same: nothing destroyed, nothing emitted
    EXPECT_EQ(model.getCardInfo(), info);
    model.setCardInfo(new CCardInfo());
    EXPECT_TRUE(model.isCardInfoEmpty());
    EXPECT_EQ(empty.count(), 2);

    QSignalSpy selected(&model, &CModel::selectedPKIObjectChanged);
    QSignalSpy lists(&model, &CModel::authCertsChanged);
    const QList<QObject*> cas{Make("A1")};
    model.setAuthCerts(cas);
    model.setAuthCerts(cas);
    EXPECT_EQ(lists.count(), 1);
    model.setSelectedPKIObject(static_cast<CPKIObject*>(cas[0]));
    model.setSelectedPKIObject(static_cast<CPKIObject*>(cas[0]));
    EXPECT_EQ(selected.count(), 2);

    const QVariantList fresh = model.getSettings();
    ASSERT_EQ(fresh.size(), 2);
    EXPECT_EQ(fresh[0], QVariant(true));
    EXPECT_EQ(fresh[1], QVariant(QString()));
    model.saveSettings(false, QStringLiteral("/tmp/obelin.log"));
  }
  CModel again;
  const QVariantList saved = again.getSettings();
  EXPECT_EQ(saved[0], QVariant(false));
  EXPECT_EQ(saved[1], QVariant(QStringLiteral("/tmp/obelin.log")));
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString());
}

// A file to import that is no regular file (a FIFO without a writer, /dev/zero, a folder, a
// socket) is refused at once, before the card is asked: the message of a file that does not open
// and a log line that names the file and why.
TEST_F(ModelTest, ImportsOfNamesThatAreNoFiles) {
  jvo_testkit::TempDir dir("cm-import-special");
  jvo_testkit::RecordingLog::Clear();
  JVO_LogHelper::InitInterface(jvo_testkit::RecordingLog::Table(), 13);
  {
    CModel model;
    QSignalSpy messages(CommonDialog::getInstance(), &CommonDialog::messageRequested);
    const struct {
      const char* name;
      void (CModel::*import)(const QUrl&);
    } imports[] = {{"ca.cmf", &CModel::importAuthCert},
                   {"mine.pem", &CModel::importPersonalCert},
                   {"mine.p12", &CModel::importKeyPair}};
    for (const auto& import : imports) {
      for (const jvo_testkit::SpecialFile& special : jvo_testkit::SpecialFiles(dir.path(), import.name)) {
        SCOPED_TRACE(std::string(import.name) + " " + special.kind);
        jvo_testkit::RecordingLog::Clear();
        const int before = messages.count();
        jvo_testkit::WithinSeconds(5, special.kind, [&] {
          (model.*import.import)(QUrl::fromLocalFile(QString::fromStdString(special.path)));
        });
        ASSERT_EQ(messages.count(), before + 1);
        EXPECT_NE(messages.last().at(0).toString().toStdString().find(special.path), std::string::npos);
        const std::string log = jvo_testkit::RecordingLog::Dump();
        EXPECT_NE(log.find("failed to open file '" + special.path + "': a " + special.reason), std::string::npos)
            << log;
      }
    }
  }
  JVO_LogHelper::InitInterface(nullptr);
}

}  // namespace

}  // namespace model_test
