// Damaged files made by tests/hostile-files.py, each opened in a child process
// as a signing host would (open, page count, last and first page, every
// object): each ends in the library's exception, or opens whole, within 5 s
// and 300 MB (less where named).
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "jvo_testkit/Process.h"

namespace pdf_hostile_files_test {

using jvo_testkit::CommandOptions;
using jvo_testkit::CommandResult;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

TEST(PDFHostileFilesTest, EachEndsInBoundedTimeAndMemory) {
  TempDir dir;
  RunOk({"python3", JVO_SOURCE_DIR "/pdf/document/tests/hostile-files.py", dir.path()});
  const struct {
    const char* file;
    const char* failure;  // null: the work ends without failure
    long peakMb = 300;
  } kCases[] = {
      // 40 nodes, each with the next one twice as its kids.
      {"repeated-kids.pdf", "Page Tree contains a node twice"},
      {"count-minus-one.pdf", "Page count of the page tree is out of range"},
      // /W [0 1 0] and 20 million rows in 20 KB.
      {"xref-rows.pdf", "XRefStm: More rows than the file has bytes"},
      // 4 GiB of zeros (flate twice) as the cross-reference stream, and
      // after the objects of the object stream that holds the catalog.
      {"xref-bomb.pdf", "XRefStm: Bad decoded data size"},
      {"objstm-bomb.pdf", "decoded data exceeds the limit"},
      // 400 sections, each naming the same stream of 56 000 rows by /XRefStm.
      {"xref-stm-again.pdf", nullptr, 100},
      // 200 streams of 30 000 rows each in 66 KB.
      {"xref-streams-rows.pdf", "Cross-reference chain has more rows than the file allows", 100},
      // 16 object streams of nearly 64 MiB each (flate twice), one field in each.
      {"objstm-many.pdf", "Object streams of the document decode to more than"},
      // 100 fields in one object stream of 60 MiB, at one offset before the
      // padding, or at offsets in white space before it: each parsed alone.
      {"objstm-same-offset.pdf", nullptr},
      {"objstm-into-padding.pdf", nullptr},
      // A field whose value is an array of 30 million zeros, and 100 fields whose
      // values are arrays of 600 000 values of a byte each, in 60 MiB (flate twice):
      // the 64 MiB decoded and a million values parsed.
      {"objstm-zeros.pdf", "Document has more parsed values than", 400},
      {"objstm-braces.pdf", "Document has more parsed values than", 400},
  };
  CommandOptions options;
  options.timeoutSeconds = 60;  // far above the bound: a hang shows as a failure, not a stuck test
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto start = std::chrono::steady_clock::now();
    const CommandResult r =
        RunCommand({JVO_BINARY_DIR "/pdf/document/pdf_hostile_probe", dir / c.file}, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    std::string outcome, peak;
    std::getline(lines, outcome);
    std::getline(lines, peak);
    if (c.failure) {
      EXPECT_EQ(outcome.rfind("library ", 0), 0u) << outcome;
      EXPECT_NE(outcome.find(c.failure), std::string::npos) << outcome;
    } else {
      EXPECT_EQ(outcome, "done");
    }
    EXPECT_LT(seconds, 5.0);
    ASSERT_EQ(peak.rfind("peak ", 0), 0u) << r.out;
    EXPECT_LT(std::stol(peak.substr(5)), c.peakMb * 1024) << "kB";
  }
}

}  // namespace

}  // namespace pdf_hostile_files_test
