#include <gtest/gtest.h>

#include "jvo/tsp/JVOTsp2.h"
#include "jvo/tsp/TspLogger.h"
#include "jvo_testkit/RecordingLog.h"

namespace jvo_tsp2_test {

using jvo_testkit::RecordingLog;

TEST(JVOTsp2, StartAndStopWithAndWithoutThreadLocks) {
  EXPECT_EQ(JVOTsp2_Initialize(0), 1);
  EXPECT_EQ(JVOTsp2_Uninitialize(), 1);
  EXPECT_EQ(JVOTsp2_Initialize(1 | 6), 1);  // other bits are ignored
  EXPECT_EQ(JVOTsp2_Uninitialize(), 1);
}

TEST(JVOTsp2, LoggingEntryInstallsTheTableUnderTheLibraryRoot) {
  RecordingLog::Clear();
  EXPECT_EQ(JVOTsp2_InitializeLogging(RecordingLog::Table()), 1);
  {
    JVOTsp2Lib::TspLogger log(L"TspClient");
    log.Info(L"started");
  }
  ASSERT_EQ(RecordingLog::Records().size(), 1u);
  EXPECT_EQ(RecordingLog::Records()[0].logger, L"JVOTsp2.TspClient");
  JVOTsp2_InitializeLogging(nullptr);
  JVO_LogHelper::InitRootName(nullptr);
}

}  // namespace jvo_tsp2_test
