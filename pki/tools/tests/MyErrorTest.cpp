/*
 * Checks how the error collector formats, filters and bounds its text. AddLineLevel writes into
 * the global g_MyError whatever object it is called on, while AddLine and AddString write into
 * their own object. Because g_MyError is shared by the whole process, the fixture resets its text
 * and threshold around each test.
 */
#include "jvo/pki/MyError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using JVOPkiLib::CMyError;
using JVOPkiLib::g_MyError;

namespace {

class MyErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_MyError.text.clear();
    g_MyError.levelThreshold = 0;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(MyErrorTest, LinesCarryPositionNumbersAndErrno) {
  CMyError other;  // adds to the global collector, whatever object it is called on
  errno = 2;
  EXPECT_EQ(other.AddLineLevel(10, 0, L"Bad JSON", "TJson.cpp", 42), 1);
  EXPECT_EQ(other.text, L"");
  // The MyError number is level * 1000000 + code: 10 and 0 give 10000000, 3 and 17 below give
  // 3000017. The other two numbers are hexadecimal, so errno 10 prints as a.
  EXPECT_EQ(g_MyError.text, L"TJson.cpp:42 (MyError:10000000) (LastError:2) (errno:2) Bad JSON\n");

  errno = 10;
  g_MyError.AddLineLevel(3, 17, L"žluťoučký", "dir/ü.cpp", 7);
  // The file name is widened byte by byte, so the two UTF-8 bytes of "ü" become two characters.
  EXPECT_EQ(g_MyError.text.substr(g_MyError.text.find(L"\n") + 1),
            std::wstring(L"dir/") + wchar_t(0xC3) + wchar_t(0xBC) +
                L".cpp:7 (MyError:3000017) (LastError:a) (errno:a) žluťoučký\n");

  // Nothing below the threshold; the level itself passes.
  const std::wstring before = g_MyError.text;
  g_MyError.levelThreshold = 11;
  // The result is 1 for a dropped line too, so it does not tell whether anything was written.
  EXPECT_EQ(g_MyError.AddLineLevel(10, 0, L"dropped", "f.cpp", 1), 1);
  EXPECT_EQ(g_MyError.text, before);
  g_MyError.AddLineLevel(11, 0, nullptr, "f.cpp", 1);
  EXPECT_EQ(g_MyError.text.substr(before.size()), L"f.cpp:1 (MyError:11000000) (LastError:a) (errno:a) \n");
}

TEST_F(MyErrorTest, PlainLinesAndStringsAreAppendedAsGiven) {
  CMyError collector;
  collector.AddString(L"abc");
  collector.AddLine(L"def");
  collector.AddLine(L"x", "m.cpp", 5, -1, 0xFFFFFFFFUL, -1);  // no level test
  collector.levelThreshold = 5;
  collector.AddString(L"y", 4, "m.cpp", 6, 0, 0, 0);
  collector.AddString(L"z", 5, "m.cpp", 7, 999999, 255, 16);
  // "y" is missing because its level 4 is under the threshold of 5.
  EXPECT_EQ(collector.text,
            L"abcdef\n"
            L"m.cpp:5 (MyError:-1) (LastError:ffffffff) (errno:ffffffff) x\n"
            L"m.cpp:7 (MyError:5999999) (LastError:ff) (errno:10) z");
  EXPECT_EQ(g_MyError.text, L"");
  // A level whose combined number passes 32 bits wraps as a 32-bit value.
  collector.text.clear();
  // 3000 * 1000000 is 3000000000, and less 2^32 that is -1294967296.
  collector.AddString(L"w", 3000, "m.cpp", 8, 0, 0, 0);
  EXPECT_EQ(collector.text, L"m.cpp:8 (MyError:-1294967296) (LastError:0) (errno:0) w");
}

TEST_F(MyErrorTest, KeepsTheNewestWholeLines) {
  CMyError collector;
  const std::wstring line(99, L'a');
  for (int i = 0; i < 1000; ++i) collector.AddLine(line);  // 100 characters each
  EXPECT_LE(collector.text.size(), CMyError::kMaxText);
  EXPECT_GT(collector.text.size(), CMyError::kMaxText - 100);
  // Each line takes 100 characters, so a remainder would mean that a line had been cut.
  EXPECT_EQ(collector.text.size() % 100, 0u);
  // A line longer than the whole bound stays, alone, until the next one comes.
  const std::wstring huge(CMyError::kMaxText + 10, L'h');
  collector.AddLine(huge);
  EXPECT_EQ(collector.text, huge + L"\n");
  collector.AddString(L"tail");
  EXPECT_EQ(collector.text, L"tail");
}

}  // namespace
