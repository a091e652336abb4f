#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>

#include "jvo/crypt/CryptLogger.h"
#include "jvo_testkit/RecordingLog.h"

namespace crypt_logger_test {

using JVOCrypt2Lib::CryptLogger;
using JVOCrypt2Lib::StlString;
using JVOCrypt2Lib::StlStringW;
using jvo_testkit::RecordingLog;

namespace {

class CryptLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLog::Clear();
    ERR_clear_error();
    EXPECT_EQ(CryptLogger::Initialize(RecordingLog::Table()), 1);
  }
  void TearDown() override {
    JVO_LogHelper::InitInterface(nullptr);
    JVO_LogHelper::InitRootName(nullptr);
  }
  // A real failing OpenSSL call that queues errors.
  static void FailDecoding() {
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
    const unsigned char* p = junk;
    X509* cert = d2i_X509(nullptr, &p, sizeof(junk));
    ASSERT_EQ(cert, nullptr);
    ASSERT_NE(ERR_peek_error(), 0u);
  }
};

TEST_F(CryptLoggerTest, NamedUnderTheLibraryRoot) {
  CryptLogger byText(L"X509Certificate");
  CryptLogger byString(StlStringW(L"X509Chain"));
  byText.Info(L"hello");
  const auto names = RecordingLog::CreatedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], L"JVOCrypt2.X509Certificate");
  EXPECT_EQ(names[1], L"JVOCrypt2.X509Chain");
  ASSERT_EQ(RecordingLog::Records().size(), 1u);
  EXPECT_EQ(RecordingLog::Records()[0].logger, L"JVOCrypt2.X509Certificate");
}

TEST_F(CryptLoggerTest, OpenSSLErrorsBecomeOneErrorLineAndTheQueueEmpties) {
  CryptLogger log(L"X509Certificate");
  FailDecoding();
  const unsigned long first = ERR_peek_error();
  char reason[256];
  ERR_error_string_n(first, reason, sizeof(reason));

  ASSERT_TRUE(log.IsError());
  log.ErrorsOpenSSL(StlString("Import: d2i_X509() failed."));

  EXPECT_EQ(ERR_peek_error(), 0u);
  const auto records = RecordingLog::Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].logger, L"JVOCrypt2.X509Certificate");
  const std::wstring& text = records[0].text;
  const std::wstring heading = L"Import: d2i_X509() failed. openssl errors:\n";
  ASSERT_EQ(text.compare(0, heading.size(), heading), 0) << RecordingLog::Dump();
  // OpenSSL's own printout of the queued errors follows, one line each.
  const std::string dump = RecordingLog::Dump();
  EXPECT_NE(dump.find(std::string(reason).substr(0, std::string(reason).find(':', 6))),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("asn1"), std::string::npos) << dump;
  EXPECT_EQ(text.back(), L'\n');
}

TEST_F(CryptLoggerTest, EmptyTextLogsNothingButClearsTheQueue) {
  CryptLogger log(L"X509Store");
  FailDecoding();
  log.ErrorsOpenSSL(StlString(""));
  EXPECT_EQ(ERR_peek_error(), 0u);
  FailDecoding();
  StlString unset("x");
  unset = static_cast<const char*>(nullptr);
  log.ErrorsOpenSSL(unset);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(RecordingLog::Records().empty());

  // An empty queue still gives the heading line.
  log.ErrorsOpenSSL(StlString("Sign: nothing queued."));
  ASSERT_EQ(RecordingLog::Records().size(), 1u);
  EXPECT_EQ(RecordingLog::Records()[0].text, L"Sign: nothing queued. openssl errors:\n");
}

TEST_F(CryptLoggerTest, LoggerMadeBeforeTheTableStaysSilent) {
  JVO_LogHelper::InitInterface(nullptr);
  CryptLogger early(L"Early");
  CryptLogger::Initialize(RecordingLog::Table());
  FailDecoding();
  early.ErrorsOpenSSL(StlString("Early: failed."));
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(RecordingLog::Records().empty());
}

}  // namespace

}  // namespace crypt_logger_test
