#include "jvo/pkcs11/Slot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Pkcs11TestSupport.h"
#include "jvo/pkcs11/CardLock.h"
#include "jvo_testkit/Process.h"

namespace slot_test {

using namespace JVOPKCS11Lib;
using namespace pkcs11test;
using jvo_testkit::CommandResult;
using jvo_testkit::TestCard;

namespace {

class SlotTest : public DialogCardTest {
 protected:
  void SetUp() override {
    DialogCardTest::SetUp();
    card.StartTrace();
  }
  // pkcs11-tool, straight on SoftHSM2, logs in with this user PIN.
  bool UserPinWorks(const std::string& pin) {
    std::vector<std::string> args = TestCard::Login("Test Card");
    args.push_back("--list-objects");
    return card.Tool(args, "", pin).exitCode == 0;
  }
  // (pkcs11-tool needs a write operation for a security-officer login: it sets the user PIN to
  // the same value.)
  bool SoPinWorks(const std::string& pin) {
    return card.Tool({"--token-label", "Test Card", "--login", "--login-type", "so", "--so-pin",
                      "env:JVO_TESTCARD_PIN", "--init-pin", "--pin", "env:JVO_TESTCARD_PIN"}, "", pin)
               .exitCode == 0;
  }
  std::vector<std::string> PinCalls() {
    std::vector<std::string> out;
    for (const auto& line : card.Trace())
      if (line.rfind("C_Login", 0) == 0 || line.rfind("C_Logout", 0) == 0 || line.rfind("C_SetPIN", 0) == 0 ||
          line.rfind("C_InitPIN", 0) == 0 || line.rfind("C_InitToken", 0) == 0 || line.rfind("C_OpenSession", 0) == 0)
        out.push_back(line.substr(0, line.find(" label=")));
    return out;
  }
};

}  // namespace

TEST_F(SlotTest, LoginRightWrongCancelledAndWithoutCallbacks) {
  // The first login asks the module for its slots and about this one, then opens a read-write
  // session before it reads the token information.
  slot->Login(UserType::User);
  std::vector<std::string> trace = card.Trace();
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(trace[0], "C_GetSlotList all size");
  EXPECT_EQ(trace[1], "C_GetSlotInfo");
  EXPECT_EQ(trace[2], "C_OpenSession flags=6");
  EXPECT_EQ(trace[3], "C_GetTokenInfo");
  EXPECT_EQ(trace.back(), "C_Login user=1 pin");
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"1/1"}));
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_USER_FUNCTIONS);
  // Logged in already: the module's answer, unchanged, unless the caller names it harmless.
  EXPECT_EQ(Thrown([&] { slot->Login(UserType::User); }).code, 551);
  EXPECT_EQ(Thrown([&] { slot->Login(UserType::User, {CKR_USER_ALREADY_LOGGED_IN}); }).code, -1);
  slot->Logout();

  Dialog::pin = "9999";
  PKCS11Exception e = Thrown([&] { slot->Login(UserType::User); });
  EXPECT_EQ(e.code, 529);
  EXPECT_STREQ(e.function.c_str(), "C_Login");

  // Any answer but 0 is a cancel: 1, or the card manager's exit status 255.
  Dialog::cancel = true;
  for (int status : {1, 255, -1}) {
    card.ClearTrace();
    Dialog::cancelStatus = status;
    e = Thrown([&] { slot->Login(UserType::User); });
    EXPECT_EQ(e.code, 572) << status;
    EXPECT_STREQ(e.function.c_str(), "Slot::Login");
    EXPECT_TRUE(PinCalls().empty()) << status;  // no C_Login reached the module
  }

  JVOPKCS11_SetCallbacks(nullptr, nullptr);
  e = Thrown([&] { slot->Login(UserType::User); });
  EXPECT_EQ(e.code, 7);
  EXPECT_STREQ(e.function.c_str(), "Slot::Login");
}

// The PINs a dialog hands out are wiped once the card has them: after a login, a wrong PIN, a
// cancel, a PIN change and an unblock.
TEST_F(SlotTest, DialogPinsWipedOnceTheCardHasThem) {
  struct Case {
    const char* name;
    std::string pin, newPin;
    bool cancel;
    void (*run)(Slot*);
    long code;
  } cases[] = {
      {"login", kUserPin, "", false, [](Slot* s) { s->Login(UserType::User); s->Logout(); }, -1},
      {"wrong PIN", "9999", "", false, [](Slot* s) { s->Login(UserType::User); }, 529},
      {"cancelled", kUserPin, "", true, [](Slot* s) { s->Login(UserType::User); }, 572},
      {"PIN change", kUserPin, "24682468", false, [](Slot* s) { s->ChangePIN(UserType::User); }, -1},
      {"unblock", kSoPin, kUserPin, false, [](Slot* s) { s->UnlockPIN(); }, -1},
      {"cancelled unblock", kSoPin, kUserPin, true, [](Slot* s) { s->UnlockPIN(); }, 572},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Dialog::pin = k.pin;
    Dialog::newPin = k.newPin;
    Dialog::cancel = k.cancel;
    EXPECT_EQ(Thrown([&] { k.run(slot); }).code, k.code);
    EXPECT_EQ(Dialog::handedPin, std::string(k.pin.size(), '\0'));
    EXPECT_EQ(Dialog::handedNewPin, std::string(k.newPin.size(), '\0'));
  }
  EXPECT_TRUE(UserPinWorks(kUserPin));
}

TEST_F(SlotTest, SessionReopenedWhenTheModuleDroppedIt) {
  slot->GetSessionInfo();
  // Close every session behind the library's back.
  ASSERT_EQ(module->GetFunctionList()->C_CloseAllSessions(slotID), CKR_OK);
  card.ClearTrace();
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  std::vector<std::string> trace = card.Trace();
  EXPECT_EQ(trace, (std::vector<std::string>{"C_GetSessionInfo", "C_GetSlotList all size",
                                             "C_OpenSession flags=6", "C_GetSessionInfo"}));
  // A removed card is an error, not a silent reopen.
  jvo_testkit::CardBehaviour removed;
  removed.removed = true;
  card.SetBehaviour("Test Card", removed);
  EXPECT_EQ(Thrown([&] { slot->GetSessionInfo(); }).code, 513);
  EXPECT_EQ(Thrown([&] { slot->GetTokenInfo(); }).code, 545);
  card.ClearBehaviour("Test Card");
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
}

// A module that sees a card taken out (and put back) only when asked about its slots, as OpenSC's
// does: until then the session from before still answers C_GetSessionInfo, new sessions fail
// alike, and every call that reaches the card fails. A login asks for the slots first: the
// session from before is found gone and the login, with one PIN prompt, is made in a fresh
// session; without the card nobody is asked for a PIN. The first call of another operation that
// finds the session gone is made again in a fresh session, after the module was asked.
TEST_F(SlotTest, SessionThatWentWithTheCardButLooksOpen) {
  jvo_testkit::CardBehaviour b;
  b.staleSessionsOpen = true;
  card.SetBehaviour("Test Card", b);
  slot->GetSessionInfo();
  const unsigned long lost = SessionsLost();

  ++b.reinserted;
  card.SetBehaviour("Test Card", b);
  card.ClearTrace();
  slot->Login(UserType::User);
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"1/1"}));
  const std::vector<std::string> trace = card.Trace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 3),
            (std::vector<std::string>{"C_GetSlotList all size", "C_GetSlotInfo", "C_GetSessionInfo"}));
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{"C_OpenSession flags=6", "C_Login user=1 pin"}));
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_USER_FUNCTIONS);
  EXPECT_GT(SessionsLost(), lost);
  slot->Logout();

  ++b.reinserted;
  card.SetBehaviour("Test Card", b);
  card.ClearTrace();
  DataObject data;
  data.token.SetValue(0);
  data.isPrivate.SetValue(0);
  data.value.SetValue(Array("x"));
  slot->CreateObject(&data);
  EXPECT_EQ(card.Trace(), (std::vector<std::string>{"C_GetSessionInfo", "C_CreateObject", "C_CloseSession",
                                                    "C_GetSlotList all size", "C_OpenSession flags=6",
                                                    "C_CreateObject"}));

  b.removed = true;
  card.SetBehaviour("Test Card", b);
  Dialog::calls.clear();
  EXPECT_EQ(Thrown([&] { slot->Login(UserType::User); }).code, 545);
  EXPECT_TRUE(Dialog::calls.empty());
  b.removed = false;
  card.SetBehaviour("Test Card", b);
  card.ClearTrace();
  {
    ObjectList found(slot->FindObjects(Slot::DataObjects));
    EXPECT_EQ(found.size(), 0u);
  }
  EXPECT_EQ(card.Trace().at(0), "C_OpenSession flags=6");
  card.ClearBehaviour("Test Card");
}

TEST_F(SlotTest, ChangeUserAndSoPin) {
  Dialog::pin = kUserPin;
  Dialog::newPin = "24682468";
  slot->ChangePIN(UserType::User);
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"2/1 new"}));
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{"C_OpenSession flags=6", "C_SetPIN pin pin"}));
  EXPECT_TRUE(UserPinWorks("24682468"));
  EXPECT_FALSE(UserPinWorks(kUserPin));

  card.ClearTrace();
  Dialog::calls.clear();
  Dialog::pin = kSoPin;
  Dialog::newPin = "11223344";
  slot->ChangePIN(UserType::SecurityOfficer);
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"2/2 new"}));
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{"C_Login user=0 pin", "C_SetPIN pin pin", "C_Logout"}));
  EXPECT_TRUE(SoPinWorks("11223344"));
}

TEST_F(SlotTest, FailedSoPinChangeAndUnblockLogOut) {
  Dialog::pin = kSoPin;
  Dialog::newPin = "1";  // too short for the token
  PKCS11Exception e = Thrown([&] { slot->ChangePIN(UserType::SecurityOfficer); });
  EXPECT_EQ(e.code, 531);
  EXPECT_STREQ(e.function.c_str(), "C_SetPIN");
  EXPECT_EQ(PinCalls().back(), "C_Logout");
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);

  card.ClearTrace();
  e = Thrown([&] { slot->UnlockPIN(); });
  EXPECT_EQ(e.code, 531);
  EXPECT_STREQ(e.function.c_str(), "C_InitPIN");
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{"C_Login user=0 pin", "C_InitPIN pin", "C_Logout"}));
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_PUBLIC_SESSION);
  EXPECT_TRUE(UserPinWorks(kUserPin));
}

TEST_F(SlotTest, UnlockSetsANewUserPin) {
  Dialog::pin = kSoPin;
  Dialog::newPin = "13571357";
  slot->UnlockPIN();
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"3/1 new"}));
  EXPECT_EQ(PinCalls(), (std::vector<std::string>{"C_OpenSession flags=6", "C_Login user=0 pin",
                                                  "C_InitPIN pin", "C_Logout"}));
  EXPECT_TRUE(UserPinWorks("13571357"));
  Dialog::cancel = true;
  Dialog::cancelStatus = 255;
  card.ClearTrace();
  PKCS11Exception e = Thrown([&] { slot->UnlockPIN(); });
  EXPECT_EQ(e.code, 572);
  EXPECT_EQ(PinCalls(), std::vector<std::string>{});
  EXPECT_STREQ(e.function.c_str(), "Slot::UnlockPIN");
}

TEST_F(SlotTest, PinPadPhasesAroundPinlessCalls) {
  jvo_testkit::CardBehaviour pad;
  pad.pinPad = true;
  pad.padUserPin = kUserPin;
  pad.padSoPin = kSoPin;
  pad.padNewPin = "55556666";
  card.SetBehaviour("Test Card", pad);
  EXPECT_TRUE(slot->GetTokenInfo().GetFlags() & CKF_PROTECTED_AUTHENTICATION_PATH);

  slot->Login(UserType::User);
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"pad 1/1/1", "pad 1/1/2"}));
  EXPECT_EQ(PinCalls().back(), "C_Login user=1 nopin");
  slot->Logout();

  // The pad's PIN is wrong: both phases still come, then 529.
  pad.padUserPin = "0000";
  card.SetBehaviour("Test Card", pad);
  Dialog::calls.clear();
  EXPECT_EQ(Thrown([&] { slot->Login(UserType::User); }).code, 529);
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"pad 1/1/1", "pad 1/1/2"}));

  // Unblock on the pad: security officer, then the new user PIN.
  Dialog::calls.clear();
  slot->UnlockPIN();
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"pad 1/2/1", "pad 1/2/2", "pad 3/1/1", "pad 3/1/2"}));
  EXPECT_TRUE(UserPinWorks("55556666"));

  JVOPKCS11_SetCallbacks(Dialog::Callback, nullptr);
  PKCS11Exception e = Thrown([&] { slot->ChangePIN(UserType::User); });
  EXPECT_EQ(e.code, 7);
  EXPECT_STREQ(e.function.c_str(), "Slot::ChangePIN");
}

TEST_F(SlotTest, InitTokenLabelsAndSoPin) {
  Dialog::pin = kSoPin;
  slot->GetSessionInfo();  // an open session is closed first
  const std::wstring longLabel = L"Karta s velmi dlouhým názvem č. 1234567890";
  slot->InitToken(longLabel.c_str());
  EXPECT_EQ(Dialog::calls, (std::vector<std::string>{"4/2"}));
  std::vector<std::string> trace = card.Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "C_CloseSession"), trace.end());
  std::string utf8 = Utils::WideChar2MultiByte(longLabel, "UTF-8");
  ASSERT_GT(utf8.size(), 32u);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "C_InitToken pin label=" + utf8.substr(0, 32)), trace.end());
  // Short labels are padded with blanks.
  slot->InitToken(L"Nová");
  trace = card.Trace();
  EXPECT_EQ(trace.back(), "C_InitToken pin label=" + Utils::WideChar2MultiByte(L"Nová", "UTF-8") +
                              std::string(32 - 5, ' '));
  EXPECT_EQ(std::wstring(slot->GetTokenInfo().GetLabel().c_str()), L"Nová");
}

// A PIN goes only to the token it was asked for: another card put into the reader after the PIN
// was given, before it reaches the card (the operation then finds its session gone and tries again
// on a fresh one), ends a login, PIN change, unblock or token initialisation with the code of a
// token not recognised, and none of the PINs reaches the other card; a login for a chosen token
// asks for no PIN when another is in.
TEST_F(SlotTest, APinGoesOnlyToTheTokenItWasAskedFor) {
  card.CreateToken("Other Card", "11111111", "5678");
  jvo_testkit::CardBehaviour out;
  out.removed = true;
  card.SetBehaviour("Other Card", out);
  module->Finalize();  // SoftHSM2 finds the new token at its next start
  module->Initialize();
  slot = TheSlot();
  ASSERT_NE(slot, nullptr);
  const TokenIdentity chosen = slot->GetTokenInfo().GetIdentity();
  struct Case {
    const char* name;
    std::string pin, newPin;
    const char* at;  // the call before which the other card goes in
    unsigned nth;
    void (*run)(Slot*);
    const char* function;
  } cases[] = {
      {"login", kUserPin, "", "C_Login", 1, [](Slot* s) { s->Login(UserType::User); }, "Slot::Login"},
      {"user PIN change", kUserPin, "24682468", "C_SetPIN", 1, [](Slot* s) { s->ChangePIN(UserType::User); },
       "Slot::ChangePIN"},
      {"SO PIN change", kSoPin, "11223344", "C_Login", 1,
       [](Slot* s) { s->ChangePIN(UserType::SecurityOfficer); }, "Slot::ChangePIN"},
      {"unblock", kSoPin, "13571357", "C_Login", 1, [](Slot* s) { s->UnlockPIN(); }, "Slot::UnlockPIN"},
      {"token initialisation", kSoPin, "", "C_GetTokenInfo", 2, [](Slot* s) { s->InitToken(L"Test Card"); },
       "Slot::InitToken"},
  };
  jvo_testkit::CardBehaviour other;
  other.shows = "Other Card";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    jvo_testkit::CardBehaviour swapped;
    swapped.Then(other, k.at, k.nth);
    card.SetBehaviour("Test Card", swapped);
    card.ClearTrace();
    Dialog::Reset(k.pin);
    Dialog::newPin = k.newPin;
    const PKCS11Exception e = Thrown([&] { k.run(slot); });
    EXPECT_EQ(e.code, PKCS11_TOKEN_NOT_RECOGNIZED);
    EXPECT_STREQ(e.function.c_str(), k.function);
    EXPECT_EQ(Dialog::calls.size(), 1u);
    for (const std::string& line : card.Calls()) {
      const std::string function = line.substr(0, line.find(' '));
      if (function == "C_Login" || function == "C_SetPIN" || function == "C_InitPIN" || function == "C_InitToken") {
        EXPECT_EQ(line.find("token=Other Card"), std::string::npos) << line;
      }
    }
    card.ClearBehaviour("Test Card");
  }
  EXPECT_TRUE(UserPinWorks(kUserPin));
  EXPECT_TRUE(SoPinWorks(kSoPin));
  const std::string slots = card.Tool({"--list-token-slots"}).out;
  EXPECT_EQ(slots.find("PIN count low"), std::string::npos) << slots;

  // The token chosen is not in the slot: nobody is asked for a PIN.
  card.SetBehaviour("Test Card", other);
  Dialog::Reset(kUserPin);
  EXPECT_EQ(Thrown([&] { slot->Login(UserType::User, {}, &chosen); }).code, PKCS11_TOKEN_NOT_RECOGNIZED);
  EXPECT_TRUE(Dialog::calls.empty());
  card.ClearBehaviour("Test Card");
  slot->Login(UserType::User, {}, &chosen);
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_USER_FUNCTIONS);
}

TEST(ConvertPin, PlainAndHexadecimal) {
  unsigned char buffer[64];
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  const std::string forty(40, '7');
  convertPIN(forty, buffer, &pin, &length);
  EXPECT_EQ(pin, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), forty);

  std::string hex42 = "00112233445566778899aabbccddeeff0011223344";
  convertPIN(hex42, buffer, &pin, &length);
  EXPECT_EQ(length, 21u);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[20], 0x44);
  convertPIN("f" + hex42.substr(1, 40), buffer, &pin, &length);  // 41 digits: first alone
  EXPECT_EQ(length, 21u);
  EXPECT_EQ(buffer[0], 0x0f);
  convertPIN(std::string(128, 'A'), buffer, &pin, &length);
  EXPECT_EQ(length, 64u);

  // Not hexadecimal, or too long for the buffer: refused before any card sees it.
  for (const std::string& bad : {std::string(41, 'g'), "0x" + std::string(40, '1'), std::string(129, '1')}) {
    PKCS11Exception e = Thrown([&] { convertPIN(bad, buffer, &pin, &length); });
    EXPECT_EQ(e.code, 6) << bad;
    EXPECT_STREQ(e.function.c_str(), "convertPIN");
  }
}

namespace {

// Runs body with standard input fed from text (or a terminal) and returns what it printed.
class Console {
 public:
  explicit Console(const std::string& input) {
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
    close(in[1]);
    Redirect(in[0]);
  }
  explicit Console(int inputFd) { Redirect(inputFd); }
  ~Console() { Restore(); }
  std::string Output() {
    Restore();
    return jvo_testkit::ReadFile(m_outFile.path() + "/out");
  }

 private:
  void Redirect(int inputFd) {
    std::fflush(stdout);
    m_savedIn = dup(0);
    m_savedOut = dup(1);
    dup2(inputFd, 0);
    close(inputFd);
    int out = open((m_outFile.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(out);
  }
  void Restore() {
    if (m_savedIn < 0) return;
    std::fflush(stdout);
    dup2(m_savedIn, 0);
    dup2(m_savedOut, 1);
    close(m_savedIn);
    close(m_savedOut);
    m_savedIn = m_savedOut = -1;
  }
  jvo_testkit::TempDir m_outFile;
  int m_savedIn = -1, m_savedOut = -1;
};

}  // namespace

TEST(ConsoleCallbacks, PromptsAnswersAndMismatch) {
  unsigned char *pin = nullptr, *newPin = nullptr;
  unsigned long pinLength = 0, newLength = 0;
  {
    Console console("1234\n");
    EXPECT_EQ(defaultPINDialogCallback(1, 2, &pin, &pinLength, nullptr, nullptr), 0);
    EXPECT_EQ(console.Output(), "Enter your SO PIN: ");
    EXPECT_EQ(pin, g_pinBuffer1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), pinLength), "1234");
  }
  {
    Console console("old\nnew1\nnew1\n");
    EXPECT_EQ(defaultPINDialogCallback(2, 1, &pin, &pinLength, &newPin, &newLength), 0);
    EXPECT_EQ(console.Output(), "Enter the old PIN: Enter the new PIN: Enter the new PIN again: ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), pinLength), "old");
    EXPECT_EQ(newPin, g_pinBuffer2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(newPin), newLength), "new1");
  }
  {
    Console console("so\nnew1\nnew2\n");
    EXPECT_EQ(defaultPINDialogCallback(3, 1, &pin, &pinLength, &newPin, &newLength), 1);
    EXPECT_EQ(console.Output(), "Enter your SO PIN: Enter your new PIN: Enter your new PIN again: "
                                "Verification of the new PIN failed.\n");
  }
  {
    Console console("");  // end of input: nothing to send
    EXPECT_EQ(defaultPINDialogCallback(4, 2, &pin, &pinLength, nullptr, nullptr), 1);
  }
  {
    Console console("1234\n");
    EXPECT_EQ(defaultPINDialogCallback(5, 1, &pin, &pinLength, nullptr, nullptr), 1);
    EXPECT_EQ(console.Output(), "");
  }
  {
    Console console("");
    defaultPINpadCallback(2, 2, 1);
    defaultPINpadCallback(2, 2, 2);
    defaultPINpadCallback(3, 1, 1);
    EXPECT_EQ(console.Output(), "Enter the old and new SO PIN on the PIN pad.\n"
                                "Enter the new PIN value on the PIN pad.\n");
  }
}

TEST(ConsoleCallbacks, NoEchoOnATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slaveFd = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slaveFd, 0);
  unsigned char* pin = nullptr;
  unsigned long length = 0;
  std::string echoed;
  {
    Console console(dup(slaveFd));
    // Typed once the callback has switched echo off (it flushes pending input when it does).
    std::thread typist([&] {
      struct termios mode;
      for (int i = 0; i < 5000; ++i) {
        if (tcgetattr(slaveFd, &mode) == 0 && !(mode.c_lflag & ECHO)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(write(master, "s3cret\n", 7), 7);
    });
    EXPECT_EQ(defaultPINDialogCallback(1, 1, &pin, &length, nullptr, nullptr), 0);
    typist.join();
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), length), "s3cret");
  pollfd p = {master, POLLIN, 0};
  char buf[256];
  while (poll(&p, 1, 100) > 0) {
    ssize_t n = read(master, buf, sizeof(buf));
    if (n <= 0) break;
    echoed.append(buf, (size_t)n);
  }
  EXPECT_EQ(echoed.find("s3cret"), std::string::npos) << echoed;
  close(slaveFd);
  close(master);
}

TEST_F(SlotTest, ConsolePinBuffersAreWipedAfterUse) {
  JVOPKCS11_SetCallbacks(defaultPINDialogCallback, defaultPINpadCallback);
  {
    Console console(std::string(kUserPin) + "\n");
    slot->Login(UserType::User);
  }
  EXPECT_EQ(slot->GetSessionInfo().GetState(), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g_pinBuffer1), sizeof(g_pinBuffer1)), std::string(64, '\0'));
  slot->Logout();
  // A long text that is not hexadecimal never reaches the card.
  card.ClearTrace();
  {
    Console console(std::string(50, 'z') + "\n");
    PKCS11Exception e = Thrown([&] { slot->Login(UserType::User); });
    EXPECT_EQ(e.code, 6);
    EXPECT_STREQ(e.function.c_str(), "convertPIN");
  }
  EXPECT_TRUE(PinCalls().empty());
}

}  // namespace slot_test
