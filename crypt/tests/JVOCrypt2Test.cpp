#include "jvo/crypt/JVOCrypt2.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "jvo/crypt/CryptLogger.h"
#include "jvo/ocsp/OcspLogger.h"
#include "jvo/tsp/TspLogger.h"
#include "jvo_testkit/RecordingLog.h"

using jvo_testkit::RecordingLog;

namespace {

TEST(JVOCrypt2, StartsWithTheSystemsExtensionsAndStopsRepeatedly) {
  for (int flags : {0, 1, 1 | 6}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(JVOCrypt2_Initialize(flags), 1);
    // The certificate parser can decode the twin identifier extension.
    int nid = OBJ_txt2nid("1.3.6.1.4.1.32473.4.3");
    ASSERT_NE(nid, NID_undef);
    EXPECT_NE(X509V3_EXT_get_nid(nid), nullptr);
    EXPECT_EQ(JVOCrypt2_Uninitialize(), 1);
  }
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
  EXPECT_EQ(loggers, (std::vector<std::wstring>{L"JVOTsp2.X509Store", L"JVOTsp2.OcspResponse",
                                                 L"JVOTsp2.TspClient"}));
  EXPECT_EQ(JVOCrypt2_InitializeLogging(nullptr), 1);
  JVO_LogHelper::InitRootName(nullptr);
}

}  // namespace
