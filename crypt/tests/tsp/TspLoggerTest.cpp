#include <gtest/gtest.h>

#include "jvo/crypt/CryptLogger.h"
#include "jvo/tsp/TspLogger.h"
#include "jvo_testkit/RecordingLog.h"

namespace tsp_logger_test {

using JVOTsp2Lib::TspLogger;
using jvo_testkit::RecordingLog;

namespace {

class TspLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordingLog::Clear(); }
  void TearDown() override {
    JVOTsp2Lib::SetOwnLogState(true);
    TspLogger::Initialize(nullptr);
    JVOTsp2Lib::TspLoggerTag::Domain().InitRootName(nullptr);
    JVOTsp2Lib::SetOwnLogState(false);
    JVO_LogHelper::InitInterface(nullptr);
    JVO_LogHelper::InitRootName(nullptr);
  }
};

}  // namespace

// Shared state: the root installed last names the crypto library's loggers too.
TEST_F(TspLoggerTest, SharedStateNamesEveryLibraryAfterTheLastRoot) {
  ASSERT_FALSE(JVOTsp2Lib::HasOwnLogState());
  TspLogger silent(L"TspClient");  // made before any table: silent for its life
  JVOCrypt2Lib::CryptLogger::Initialize(RecordingLog::Table());
  EXPECT_EQ(TspLogger::Initialize(RecordingLog::Table()), 1);
  TspLogger tsp(JVOTsp2Lib::StlStringW(L"TimeStampToken"));
  JVOCrypt2Lib::CryptLogger crypt(L"X509Certificate");
  silent.Error(L"lost");
  tsp.Info(L"kept");
  const auto names = RecordingLog::CreatedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], L"JVOTsp2.TimeStampToken");
  EXPECT_EQ(names[1], L"JVOTsp2.X509Certificate");
  ASSERT_EQ(RecordingLog::Records().size(), 1u);
  EXPECT_EQ(RecordingLog::Records()[0].text, L"kept");
}

// Own state (the signing library's build): its table and root leave the crypto library's alone.
TEST_F(TspLoggerTest, OwnStateKeepsItsTableAndRoot) {
  JVOCrypt2Lib::CryptLogger::Initialize(RecordingLog::Table());
  JVOTsp2Lib::SetOwnLogState(true);
  TspLogger before(L"TspClient");  // its own table is not installed yet
  TspLogger::Initialize(RecordingLog::Table());
  TspLogger tsp(L"TspClient");
  JVOCrypt2Lib::CryptLogger crypt(L"X509Certificate");
  EXPECT_FALSE(before.IsBound());
  const auto names = RecordingLog::CreatedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], L"JVOTsp2.TspClient");
  EXPECT_EQ(names[1], L"JVOCrypt2.X509Certificate");

  // Clearing its own table leaves the crypto library logging.
  TspLogger::Initialize(nullptr);
  TspLogger after(L"TspClient");
  JVOCrypt2Lib::CryptLogger crypt2(L"X509Chain");
  EXPECT_FALSE(after.IsBound());
  EXPECT_TRUE(crypt2.IsBound());
}

}  // namespace tsp_logger_test
