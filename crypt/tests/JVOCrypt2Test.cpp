/*
 * Drives the library's start and stop calls through GoogleTest and checks what each leaves behind
 * in the process. The plain tests cover repeated starts, heap growth and logging, and need no
 * token. The token tests share a fixture that starts the library; their bodies then install a
 * PKCS#11 module, with or without keys, and look up a certificate through a token store to reach
 * its key. The calls nest: library first, token part second, and the stops in reverse order.
 * Installed module, loaded keys and log table outlive a single call, so a test must leave them as
 * the fixture's teardown expects.
 */
#include "jvo/crypt/JVOCrypt2.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <malloc.h>

#include <algorithm>
#include <memory>

#include "CryptTestSupport.h"
#include "TokenTestSupport.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/Pkcs11Engine.h"
#include "jvo/crypt/X509Pkcs11Store.h"
#include "jvo/ocsp/OcspLogger.h"
#include "jvo/tsp/TspLogger.h"
#include "jvo_testkit/RecordingLog.h"

using JVOCrypt2Lib::CRYPT_INTERNAL_ERROR;
using JVOCrypt2Lib::Pkcs11Engine;
using JVOCrypt2Lib::X509Certificate;
using JVOCrypt2Lib::X509Pkcs11Store;
using jvo_testkit::RecordingLog;
using tokentest::Wide;

namespace {

TEST(JVOCrypt2, StartsWithTheSystemsExtensionsAndStopsRepeatedly) {
  for (int flags : {0, 1, 1 | 6}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(JVOCrypt2_Initialize(flags), 1);
    // The certificate parser can decode the twin identifier extension.
    int nid = OBJ_txt2nid("1.3.6.1.4.1.32473.4.3");
    ASSERT_NE(nid, NID_undef);
    // A known NID only shows that the object identifier is registered; a non-null method here
    // shows that OpenSSL can also decode the extension.
    EXPECT_NE(X509V3_EXT_get_nid(nid), nullptr);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }
}

#if defined(JVO_ASAN)
// AddressSanitizer's allocator statistics (sanitizer/allocator_interface.h, which GCC does not
// ship); its malloc keeps glibc's counters at zero.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// Bytes the process holds on the heap now.
size_t HeapInUse() {
#if defined(JVO_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Counts allocated blocks only, so freed memory that malloc keeps for reuse does not look like
  // growth.
  return mallinfo2().uordblks;
#endif
}

// A long-running host starts and stops the library again and again: nothing may pile up.
TEST(JVOCrypt2, TenThousandStartsAndStopsKeepTheHeapFlat) {
  size_t first = 0, last = 0;
  for (int cycle = 0; cycle < 10000; ++cycle) {
    ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
    ASSERT_EQ(JVOCrypt2_Uninitialize(), 1);
    const size_t now = HeapInUse();
    // Peaks of the first and last thousand cycles are compared, so variation between single cycles
    // does no harm while steady growth shows: 16 bytes lost per cycle would put the last peak 9000
    // * 16 = 144000 bytes above the first.
    if (cycle < 1000) first = std::max(first, now);
    if (cycle >= 9000) last = std::max(last, now);
  }
  EXPECT_LE(last, first);
}

TEST(JVOCrypt2, LoggingReachesAllThreeLibrariesUnderTheLastRootName) {
  RecordingLog::Clear();
  ASSERT_EQ(JVOCrypt2_InitializeLogging(RecordingLog::Table()), 1);
  {
    JVOCrypt2Lib::CryptLogger crypt(L"X509Store");
    JVOOcsp2Lib::OcspLogger ocsp(L"OcspResponse");
    JVOTsp2Lib::TspLogger tsp(L"TspClient");
    crypt.Info(L"a");
    ocsp.Info(L"b");
    tsp.Info(L"c");
  }
  std::vector<std::wstring> loggers;
  for (const auto& r : RecordingLog::Records()) loggers.push_back(r.logger);
  // One root name serves all three libraries, so even the crypt logger's X509Store is recorded
  // under JVOTsp2.
  EXPECT_EQ(loggers, (std::vector<std::wstring>{L"JVOTsp2.X509Store", L"JVOTsp2.OcspResponse",
                                                 L"JVOTsp2.TspClient"}));
  EXPECT_EQ(JVOCrypt2_InitializeLogging(nullptr), 1);
  JVO_LogHelper::InitRootName(nullptr);
}

class JVOCrypt2Token : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    ASSERT_EQ(JVOCrypt2_Initialize(0), 1);
  }
  void TearDown() override {
    // Must return 1 even when a test has already stopped the token part or never started it.
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }
  int Start(const std::string& module, const std::string& engine) {
    // An empty string is passed as null. A temporary returned by Wide lives until the whole call
    // expression ends, so the pointers hold during the call.
    return JVOCrypt2_InitializePkcs11(module.empty() ? nullptr : Wide(module).c_str(),
                                      engine.empty() ? nullptr : Wide(engine).c_str());
  }
  // Whether a token store can be opened, i.e. a module is installed.
  static bool ModuleInstalled() { return X509Pkcs11Store().Open() == 1; }
};

TEST_F(JVOCrypt2Token, TokenStartInstallsBothPartsOrNeither) {
  const std::string module = tokentest::ModulePath(), engine = tokentest::EnginePath();
  EXPECT_EQ(Start("", engine), 0);
  EXPECT_EQ(Start(dir / "missing.so", engine), 0);
  EXPECT_FALSE(ModuleInstalled());
  // Without the PIN-dialog library no key is loaded: the module goes too.
  dialog.Uninstall();
  EXPECT_EQ(Start(module, engine), 0);
  EXPECT_FALSE(ModuleInstalled());
  dialog.Install();
  EXPECT_EQ(Start(module, engine), 1);
  EXPECT_TRUE(ModuleInstalled());
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 1);
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  EXPECT_FALSE(ModuleInstalled());
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);  // nothing installed
}

TEST_F(JVOCrypt2Token, AnInstalledModuleIsKeptAndNoEngineComesLater) {
  ASSERT_EQ(Start(tokentest::ModulePath(), ""), 1);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  // The result 1 does not mean that keys are available: the start without an engine still stands,
  // and keys need a stop of the token part first.
  EXPECT_EQ(Start(tokentest::ModulePath(), tokentest::EnginePath()), 1);
  EXPECT_EQ(Pkcs11Engine::IsLoaded(), 0);
  // Certificates are listed, but no key can be loaded.
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  EXPECT_EQ(store.GetCertificates().GetSize(), 1u);
  X509Certificate cert;
  cert.ImportPEM(jvo_testkit::ReadFile(leaf.certPem).c_str());
  EXPECT_CRYPT_CODE(store.FindCertificate(cert, 1), CRYPT_INTERNAL_ERROR);
}

TEST_F(JVOCrypt2Token, StopAndStartAgainInOneProcess) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The first round uses the start made in SetUp.
    if (round > 0) {
      ASSERT_EQ(JVOCrypt2_Initialize(1), 1);
    }
    ASSERT_EQ(Start(tokentest::ModulePath(), tokentest::EnginePath()), 1);
    X509Pkcs11Store store;
    ASSERT_EQ(store.Open(), 1);
    X509Certificate cert;
    cert.ImportPEM(jvo_testkit::ReadFile(leaf.certPem).c_str());
    ASSERT_EQ(store.FindCertificate(cert, 1), 1);
    ASSERT_TRUE(cert.HasPrivateKey());
    // Empty strings mean opposite things here: from Sign a failure, from VerifyWithOpenssl a
    // success.
    EXPECT_EQ(VerifyWithOpenssl("again", tokentest::Sign(cert.GetPrivateKey()->GetKeyEVP(), "again")), "");
    store.Close();
    // Drops the certificate's hold on its card key before the module goes.
    cert = X509Certificate();
    EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }
  // Each start logged in afresh.
  EXPECT_EQ(dialog.Calls().size(), 2u);
  // The last round stopped the library, and TearDown stops it once more, so it is started again.
  ASSERT_EQ(JVOCrypt2_Initialize(0), 1);
}

TEST_F(JVOCrypt2Token, AKeyKeptPastTheTokenStopFailsWithoutHarm) {
  ASSERT_EQ(Start(tokentest::ModulePath(), tokentest::EnginePath()), 1);
  // Held by pointer so that the stale key can be destroyed at a chosen moment, after the next
  // start.
  auto cert = std::make_unique<X509Certificate>();
  {
    X509Pkcs11Store store;
    ASSERT_EQ(store.Open(), 1);
    cert->ImportPEM(jvo_testkit::ReadFile(leaf.certPem).c_str());
    ASSERT_EQ(store.FindCertificate(*cert, 1), 1);
  }
  EXPECT_EQ(JVOCrypt2_UninitializePkcs11(), 1);
  EXPECT_EQ(tokentest::Sign(cert->GetPrivateKey()->GetKeyEVP(), "late"), "");
  ERR_clear_error();  // what the failed signature queued
  // The next start's keys load at once.
  ASSERT_EQ(Start(tokentest::ModulePath(), tokentest::EnginePath()), 1);
  // The old key is freed while the new start is active; the signature below shows that this leaves
  // the new keys working.
  cert.reset();
  X509Pkcs11Store store;
  ASSERT_EQ(store.Open(), 1);
  X509Certificate again;
  again.ImportPEM(jvo_testkit::ReadFile(leaf.certPem).c_str());
  ASSERT_EQ(store.FindCertificate(again, 1), 1);
  EXPECT_EQ(VerifyWithOpenssl("again", tokentest::Sign(again.GetPrivateKey()->GetKeyEVP(), "again")), "");
}

}  // namespace
