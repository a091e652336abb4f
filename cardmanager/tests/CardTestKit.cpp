/*
 * Gives the card manager's tests one shared card environment, made on first use and torn down
 * after the last test. The environment owns a token, the PIN-dialog library and the callbacks
 * taken from it, and it opens card interfaces with the token's slot already selected. State on the
 * token carries over from test to test until it is reset. The waiting helper pumps Qt events, so
 * queued results can arrive while a test waits.
 */
#include "CardTestKit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>

#include "TestApp.h"
#include "jvo/pkcs11/PKCS11Module.h"
#include "jvo/pkcs11/PinCallbacks.h"
#include "jvo/cardmanager/Workers.h"
#include "jvo/pkcs11/Slot.h"

namespace jvo_cmtest {

const char kLabel[] = "CM";
const char kPin[] = "1234";
const char kSoPin[] = "12345678";
// Not beginning with "CM": with a token "CM2", pkcs11-tool --token-label CM reached that one.
const char kSecondLabel[] = "Second";

namespace {
CardEnvironment* g_environment = nullptr;
}  // namespace

CardEnvironment& CardEnvironment::Get() {
  if (!g_environment) {
    g_environment = new CardEnvironment();
    // The worker thread ends and the token goes after the last test.
    AtTeardown([] {
      // The worker thread must end first: deleting the environment clears the PIN callbacks and
      // unloads the library that holds their code.
      ThreadPool::getInstance()->finalize();
      delete g_environment;
      g_environment = nullptr;
    });
  }
  return *g_environment;
}

CardEnvironment::CardEnvironment() {
  App();
  card.CreateToken(kLabel, kSoPin, kPin);
  card.SetBehaviour(kLabel, jvo_testkit::CardBehaviour());
}

CardEnvironment::~CardEnvironment() {
  // The callbacks point into the library, so they are cleared before dlclose unmaps it.
  JVOPKCS11_SetCallbacks(nullptr, nullptr);
  if (m_pinLibrary) dlclose(m_pinLibrary);
}

void CardEnvironment::UseStandInCallbacks() {
  // The library is loaded once and kept; later calls only put its callbacks back, for instance
  // after a test has set others.
  if (!m_pinLibrary) {
    m_pinLibrary = dlopen(pinDialog.InstalledPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pinLibrary) throw std::runtime_error(dlerror());
  }
  auto dialog = reinterpret_cast<JVOPKCS11Lib::PINDialogCallback>(dlsym(m_pinLibrary, "PINDialogP"));
  auto pad = reinterpret_cast<JVOPKCS11Lib::PINpadCallback>(dlsym(m_pinLibrary, "PINPadDialogP"));
  JVOPKCS11_SetCallbacks(dialog, pad);
}

std::unique_ptr<PKCS11Interface> CardEnvironment::OpenInterface(bool standIn) {
  std::unique_ptr<PKCS11Interface> pkcs(new PKCS11Interface());
  const std::string module = standIn ? card.StandInModule() : card.SoftHsmModule();
  pkcs->loadModule(std::wstring(module.begin(), module.end()).c_str());
  if (!pkcs->getModule()) throw std::runtime_error("module not loaded: " + module);
  const CK_SLOT_ID wanted = card.SlotOf(kLabel);
  JVOPKCS11Lib::PKCS11Vector<JVOPKCS11Lib::Slot*> slotList = pkcs->getModule()->GetSlots(0);
  // setSlot takes the position in the list, not the slot ID: with IDs 7 and 9 and 9 wanted, it
  // gets 1.
  for (unsigned long i = 0; i < slotList.GetSize(); ++i)
    if (slotList.GetAt(i)->GetSlotID() == wanted) pkcs->setSlot(static_cast<int>(i));
  if (!pkcs->getSlot()) throw std::runtime_error("no slot for the token");
  return pkcs;
}

void CardEnvironment::ResetToken() {
  // Objects go through pkcs11-tool; the PIN is put back with the SO PIN.
  card.Tool({"--token-label", kLabel, "--login", "--login-type", "so", "--so-pin", kSoPin,
             "--init-pin", "--new-pin", kPin});
  // Each pass lists the token afresh and deletes the object listed first, until none is found.
  for (;;) {
    const std::string listing = card.Objects(kLabel, kPin);
    size_t at = std::string::npos;
    std::string type;
    for (const char* t : {"Private Key Object", "Public Key Object", "Certificate Object"}) {
      size_t found = listing.find(t);
      // npos is the largest size_t, so a type that is absent never wins and the earliest match
      // does.
      if (found < at) {
        at = found;
        type = t;
      }
    }
    if (at == std::string::npos) break;
    const size_t idAt = listing.find("ID:", at);
    if (idAt == std::string::npos) break;
    const size_t end = listing.find('\n', idAt);
    std::string id = listing.substr(idAt + 3, end - idAt - 3);
    id.erase(0, id.find_first_not_of(' '));
    // "Private" gives privkey, "Public" pubkey, and "Certificate", which has no leading P, cert.
    const char* kind = type[0] == 'P' ? (type[1] == 'r' ? "privkey" : "pubkey") : "cert";
    std::vector<std::string> args = jvo_testkit::TestCard::Login(kLabel);
    for (const char* a : {"--delete-object", "--type"}) args.push_back(a);
    args.push_back(kind);
    args.push_back("--id");
    args.push_back(id);
    jvo_testkit::CommandResult r = card.Tool(args, "", kPin);
    // A failed deletion ends the loop, as the same object would be found again on every pass.
    if (r.exitCode != 0) break;
  }
}

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the time, so one that already holds returns true without
  // running any events.
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace jvo_cmtest
