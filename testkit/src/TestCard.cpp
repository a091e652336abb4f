#include "jvo_testkit/TestCard.h"

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace jvo_testkit {

namespace {

const char* const kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
const char* const kPinVariable = "JVO_TESTCARD_PIN";

std::string TrimLine(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

}  // namespace

void CardBehaviour::SetFreeSpace(uint32_t capacity, uint32_t containers, uint32_t third) {
  std::string bytes;
  for (uint32_t v : {capacity, containers, third}) bytes.append((const char*)&v, sizeof(v));
  properties["0"] = bytes;
}

TestCard::TestCard() : m_dir("jvo-card") {
  std::string tokens = m_dir / "tokens";
  mkdir(tokens.c_str(), 0700);
  m_softHsmConf = m_dir / "softhsm2.conf";
  m_standInConf = m_dir / "testcard.conf";
  WriteFile(m_softHsmConf, "directories.tokendir = " + tokens +
                               "\nobjectstore.backend = file\nlog.level = ERROR\n"
                               "slots.removable = false\n");
  WriteStandInConf();
  m_env.Set("SOFTHSM2_CONF", m_softHsmConf.c_str());
  m_env.Set("JVO_TESTCARD_CONF", m_standInConf.c_str());
}

TestCard::~TestCard() = default;

std::string TestCard::SoftHsmModule() { return kSoftHsmModule; }

std::string TestCard::StandInModule() { return JVO_TESTCARD_MODULE_PATH; }

std::string TestCard::StandardStandInModule() { return JVO_TESTCARD_STANDARD_MODULE_PATH; }

unsigned long TestCard::CreateToken(const std::string& label, const std::string& soPin,
                                    const std::string& userPin) {
  // softhsm2-util takes PINs only as arguments or from a terminal; these are throw-away PINs of
  // a token that lives in this test's temporary folder.
  RunOk({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", soPin, "--pin",
         userPin});
  return SlotOf(label);
}

unsigned long TestCard::SlotOf(const std::string& label) const {
  CommandResult r = RunCommand({"softhsm2-util", "--show-slots"});
  std::istringstream in(r.out);
  std::string line;
  unsigned long slot = 0;
  bool haveSlot = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "Slot ") == 0) {
      slot = std::stoul(line.substr(5));
      haveSlot = true;
    }
    std::string t = TrimLine(line);
    if (haveSlot && t.compare(0, 6, "Label:") == 0 && TrimLine(t.substr(6)) == label) return slot;
  }
  throw std::runtime_error("TestCard: no token labelled '" + label + "'\n" + r.out + r.err);
}

CommandResult TestCard::Tool(const std::vector<std::string>& args, const std::string& module,
                             const std::string& userPin) const {
  std::vector<std::string> argv = {"pkcs11-tool", "--module", module.empty() ? kSoftHsmModule : module};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options;
  if (!userPin.empty()) options.env[kPinVariable] = userPin;
  return RunCommand(argv, options);
}

std::vector<std::string> TestCard::Login(const std::string& label) {
  return {"--token-label", label, "--login", "--pin", std::string("env:") + kPinVariable};
}

void TestCard::Import(const std::string& label, const std::string& userPin, const std::string& type,
                      const std::string& derFile, const std::string& idHex, const std::string& objectLabel,
                      const std::vector<std::string>& options) const {
  std::vector<std::string> args = Login(label);
  args.insert(args.end(), {"--write-object", derFile, "--type", type, "--label", objectLabel});
  if (!idHex.empty()) args.insert(args.end(), {"--id", idHex});
  args.insert(args.end(), options.begin(), options.end());
  CommandResult r = Tool(args, "", userPin);
  if (r.exitCode != 0)
    throw std::runtime_error("TestCard: pkcs11-tool " + Joined(args) + "failed:\n" + r.out + r.err);
}

void TestCard::SetKeyFlags(const std::string& label, const std::string& userPin, const std::string& idHex,
                           const std::string& objectLabel, const std::map<unsigned long, bool>& flags) const {
  // The same SoftHSM2 the stand-in forwards to when it is loaded: started here only when it was
  // not, logged in only when it was not.
  void* module = dlopen(kSoftHsmModule, RTLD_NOW | RTLD_LOCAL);
  auto getList = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
  CK_FUNCTION_LIST_PTR f = nullptr;
  if (!getList || getList(&f) != CKR_OK || !f) throw std::runtime_error("TestCard: SoftHSM2 cannot be loaded");
  const CK_RV started = f->C_Initialize(nullptr);
  std::string failure;
  CK_SESSION_HANDLE session = 0;
  if (started != CKR_OK && started != CKR_CRYPTOKI_ALREADY_INITIALIZED) failure = "C_Initialize";
  if (failure.empty() && f->C_OpenSession(SlotOf(label), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                          &session) != CKR_OK)
    failure = "C_OpenSession";
  CK_RV login = CKR_OK;
  if (failure.empty()) {
    login = f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)userPin.data(), userPin.size());
    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) failure = "C_Login";
  }
  std::string id;
  for (size_t i = 0; i + 1 < idHex.size(); i += 2) id += (char)std::stoi(idHex.substr(i, 2), nullptr, 16);
  size_t changed = 0;
  if (failure.empty()) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_ID, &id[0], id.size()},
                             {CKA_LABEL, (void*)objectLabel.data(), objectLabel.size()}};
    std::vector<CK_OBJECT_HANDLE> keys(16);
    CK_ULONG found = 0;
    if (f->C_FindObjectsInit(session, search, 3) != CKR_OK ||
        f->C_FindObjects(session, keys.data(), keys.size(), &found) != CKR_OK)
      failure = "C_FindObjects";
    f->C_FindObjectsFinal(session);
    for (CK_ULONG k = 0; failure.empty() && k < found; ++k) {
      for (const auto& flag : flags) {
        CK_BBOOL value = flag.second ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE attribute = {flag.first, &value, sizeof value};
        if (f->C_SetAttributeValue(session, keys[k], &attribute, 1) != CKR_OK) failure = "C_SetAttributeValue";
      }
      ++changed;
    }
    if (failure.empty() && changed == 0) failure = "no such key";
  }
  if (session && login == CKR_OK) f->C_Logout(session);
  if (session) f->C_CloseSession(session);
  if (started == CKR_OK) f->C_Finalize(nullptr);
  dlclose(module);
  if (!failure.empty()) throw std::runtime_error("TestCard: SetKeyFlags of " + label + ": " + failure);
}

std::string TestCard::Objects(const std::string& label, const std::string& userPin) const {
  std::vector<std::string> args = Login(label);
  args.push_back("--list-objects");
  CommandResult r = Tool(args, "", userPin);
  if (r.exitCode != 0)
    throw std::runtime_error("TestCard: pkcs11-tool " + Joined(args) + "failed:\n" + r.out + r.err);
  return r.out;
}

void TestCard::SetBehaviour(const std::string& label, const CardBehaviour& behaviour) {
  m_behaviour[label] = behaviour;
  WriteStandInConf();
}

void TestCard::ClearBehaviour(const std::string& label) {
  m_behaviour.erase(label);
  WriteStandInConf();
}

void TestCard::ShowUninitializedSlots(bool show) {
  m_showUninitialized = show;
  WriteStandInConf();
}

void TestCard::SetLateReader(bool late) {
  m_lateReader = late;
  WriteStandInConf();
}

void TestCard::SetSlotListTooSmall(bool tooSmall) {
  m_listTooSmall = tooSmall;
  WriteStandInConf();
}

void TestCard::SetCantLock(bool cantLock) {
  m_cantLock = cantLock;
  WriteStandInConf();
}

void TestCard::SetInitFails(unsigned long rv) {
  m_initFails = rv;
  WriteStandInConf();
}

void TestCard::SetServiceLost(unsigned long rv) {
  m_serviceLost = rv;
  WriteStandInConf();
}

void TestCard::SetChoosesIds(int choose) {
  m_choosesIds = choose < 0 ? -1 : choose > 0 ? 1 : 0;
  WriteStandInConf();
}

void TestCard::SetFindOrder(int order) {
  m_findOrder = order < 0 ? -1 : order > 0 ? 1 : 0;
  WriteStandInConf();
}

void TestCard::SetSmallHandles(bool small) {
  m_smallHandles = small;
  WriteStandInConf();
}

void TestCard::SetNoRawSigning(bool none) {
  m_noRawSigning = none;
  WriteStandInConf();
}

void TestCard::StartTrace() {
  m_trace = m_dir / "trace.log";
  m_calls = m_dir / "calls.log";
  m_overlaps = m_dir / "overlaps.log";
  WriteFile(m_trace, "");
  WriteFile(m_calls, "");
  WriteFile(m_overlaps, "");
  WriteStandInConf();
}

void TestCard::LogCallProcesses(bool on) {
  m_callProcesses = on;
  WriteStandInConf();
}

void TestCard::ShareUserPin(bool on) {
  m_sharedPins = on ? m_dir / "user-pins" : "";
  if (on) WriteFile(m_sharedPins, "");
  WriteStandInConf();
}

void TestCard::LogCallThreads(bool on) {
  m_callThreads = on;
  WriteStandInConf();
}

namespace {

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> lines;
  if (path.empty()) return lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The settings of one token section, each key with the prefix.
void WriteBehaviour(std::ostream& out, const CardBehaviour& b, const std::string& prefix) {
  out << prefix << "pinpad = " << b.pinPad << "\n"
      << prefix << "user_pin = " << ToHex(b.padUserPin) << "\n"
      << prefix << "so_pin = " << ToHex(b.padSoPin) << "\n"
      << prefix << "new_pin = " << ToHex(b.padNewPin) << "\n"
      << prefix << "removed = " << b.removed << "\n"
      << prefix << "pin_locked = " << b.pinLocked << "\n"
      << prefix << "full = " << b.full << "\n"
      << prefix << "find_fails = " << b.findFails << "\n"
      << prefix << "listing_cut = " << b.listingCut << "\n"
      << prefix << "login_lost_at = " << b.loginLostAt << "\n"
      << prefix << "login_lost_answer = " << std::hex << b.loginLostAnswer << std::dec << "\n"
      << prefix << "command_at = " << b.commandAt << "\n"
      << prefix << "command = " << b.command << "\n"
      << prefix << "hold_writes_while = " << b.holdWritesWhile << "\n"
      << prefix << "reinserted = " << b.reinserted << "\n"
      << prefix << "stale_sessions_open = " << b.staleSessionsOpen << "\n"
      << prefix << "token_flags = " << std::hex << b.tokenFlags << std::dec << "\n"
      << prefix << "serial = " << ToHex(b.serial) << "\n"
      << prefix << "model = " << ToHex(b.model) << "\n"
      << prefix << "reader_description = " << ToHex(b.readerDescription) << "\n"
      << prefix << "shows = " << b.shows << "\n";
  for (const auto& p : b.properties) out << prefix << "property." << p.first << " = " << ToHex(p.second) << "\n";
  for (const auto& f : b.fails) out << prefix << "fail." << f.first << " = " << std::hex << f.second << std::dec << "\n";
  for (const auto& d : b.delays) out << prefix << "delay." << d.first << " = " << d.second << "\n";
}

}  // namespace

bool TestCard::UserPinCountLow(const std::string& label) const {
  const std::string slots = Tool({"--list-token-slots"}).out;
  const size_t at = slots.find("token label        : " + label);
  if (at == std::string::npos) {
    throw std::runtime_error("TestCard: pkcs11-tool lists no token " + label + ":\n" + slots);
  }
  return slots.find("user PIN count low", at) < slots.find("Slot ", at);
}

std::vector<std::string> TestCard::Trace() const { return LinesOf(m_trace); }

std::vector<std::string> TestCard::Calls() const { return LinesOf(m_calls); }

std::vector<std::string> TestCard::Overlaps() const { return LinesOf(m_overlaps); }

void TestCard::ClearTrace() {
  if (!m_trace.empty()) WriteFile(m_trace, "");
  if (!m_calls.empty()) WriteFile(m_calls, "");
  if (!m_overlaps.empty()) WriteFile(m_overlaps, "");
}

void TestCard::SetForwardedModule(const std::string& module) {
  m_forwardedModule = module;
  WriteStandInConf();
}

void TestCard::WriteStandInConf() {
  std::ostringstream out;
  out << "module = " << (m_forwardedModule.empty() ? kSoftHsmModule : m_forwardedModule) << "\n";
  out << "show_uninitialized = " << (m_showUninitialized ? 1 : 0) << "\n";
  out << "late_reader = " << (m_lateReader ? 1 : 0) << "\n";
  out << "list_too_small = " << (m_listTooSmall ? 1 : 0) << "\n";
  out << "cant_lock = " << (m_cantLock ? 1 : 0) << "\n";
  out << "init_fails = " << std::hex << m_initFails << std::dec << "\n";
  if (m_choosesIds >= 0) out << "choose_ids = " << m_choosesIds << "\n";
  if (m_findOrder != 0) out << "find_order = " << (m_findOrder > 0 ? "labels" : "labels_reversed") << "\n";
  if (m_smallHandles) out << "small_handles = 1\n";
  if (m_serviceLost) out << "service_lost = " << std::hex << m_serviceLost << std::dec << "\n";
  if (m_noRawSigning) out << "no_raw_signing = 1\n";
  if (!m_trace.empty()) out << "trace = " << m_trace << "\n";
  if (!m_calls.empty()) out << "calls = " << m_calls << "\n";
  if (!m_overlaps.empty()) out << "overlaps = " << m_overlaps << "\n";
  if (m_callThreads) out << "call_threads = 1\n";
  if (m_callProcesses) out << "call_processes = 1\n";
  if (!m_sharedPins.empty()) out << "shared_pins = " << m_sharedPins << "\n";
  for (const auto& kv : m_behaviour) {
    const CardBehaviour& b = kv.second;
    out << "[token " << kv.first << "]\n";
    std::string prefix;
    for (const CardBehaviour* level = &b; level; level = level->later.get()) {
      WriteBehaviour(out, *level, prefix);
      if (!level->later) break;
      out << prefix << "when = " << level->when.call << " " << level->when.nth << (level->when.after ? " after" : "")
          << "\n";
      prefix += "then.";
    }
  }
  ReplaceFile(m_standInConf, out.str());
}

}  // namespace jvo_testkit
