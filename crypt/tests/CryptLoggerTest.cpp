#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <functional>
#include <string>

#include "jvo/crypt/CryptException.h"
#include "jvo/crypt/CryptLogger.h"
#include "jvo/crypt/SignedCms.h"
#include "jvo/crypt/X509Crl.h"
#include "jvo/tsp/TimeStampToken.h"
#include "jvo/tsp/TspException.h"
#include "jvo_testkit/RecordingLog.h"

namespace crypt_logger_test {

using JVOCrypt2Lib::CRYPT_ASN1_DECODING_ERROR;
using JVOCrypt2Lib::CryptLogger;
using JVOCrypt2Lib::StlString;
using JVOCrypt2Lib::StlStringW;
using JVOTsp2Lib::TSP_INVALID_ENCODED_TOKEN;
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

// The code a failed call of the library raises (CryptException or TspException), 0 for none.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const JVOCrypt2Lib::CryptException& e) {
    return e.GetErrorNumber();
  } catch (const JVOTsp2Lib::TspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// Nothing a failed OpenSSL call queued stays behind for the next call to find (the codes of a
// content check and of a key load are read from the earliest queued error), whether the class
// logs the queue, logs its own line or logs nothing.
TEST_F(CryptLoggerTest, FailedCallsLeaveOpenSSLsQueueEmpty) {
  static const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
  const struct {
    const char* what;
    std::function<void()> run;
    int code;
  } cases[] = {
      {"CRL import", [] { JVOCrypt2Lib::X509Crl().Import(junk, sizeof(junk)); }, CRYPT_ASN1_DECODING_ERROR},
      {"SignedData decode",
       [] { JVOCrypt2Lib::SignedCms().Decode(JVOCrypt2Lib::CryptArray<unsigned char>(junk, sizeof(junk))); },
       CRYPT_ASN1_DECODING_ERROR},
      {"time-stamp token decode", [] { JVOTsp2Lib::TimeStampToken().Decode(junk, sizeof(junk)); },
       TSP_INVALID_ENCODED_TOKEN},
  };
  for (const bool logging : {true, false}) {
    CryptLogger::Initialize(logging ? RecordingLog::Table() : nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (logging ? ", logged" : ", not logged"));
      FailDecoding();  // an earlier failure's entries go too
      EXPECT_EQ(CodeOf(c.run), c.code);
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
  }
  EXPECT_NE(RecordingLog::Dump().find("Decode: d2i_CMS_ContentInfo() failed. openssl errors:"), std::string::npos);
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
