// Signed files written as the field writes them: disks that fill, file size limits, read-only and
// unwritable folders, folders and other users' links as outputs, a signing process killed in the
// middle of a large file, files of other owners replaced. Judged by the folder's entries, the
// bytes left, the library log, pdfsig and qpdf --check.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo_testkit/FileFaults.h"
#include "jvo_testkit/Process.h"
#include "jvo_testkit/RecordingLog.h"

namespace file_output_test {

using apitest::W;
using jvo_testkit::Entries;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::SmallDisk;
using jvo_testkit::TempDir;
using jvo_testkit::WriteFile;
using namespace padestest;

namespace {

// A one-page PDF of `size` bytes: the page and a stream of zero bytes that nothing refers to,
// written block by block.
void WritePaddedPdf(const std::string& path, uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<long> offsets;
  std::string head = "%PDF-1.4\n";
  auto object = [&](const std::string& body) {
    offsets.push_back(static_cast<long>(head.size()));
    head += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] >>");
  offsets.push_back(static_cast<long>(head.size()));
  const uint64_t padding = size > head.size() + 400 ? size - head.size() - 400 : 1;
  head += "4 0 obj\n<< /Length " + std::to_string(padding) + " >>\nstream\n";
  ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), f), head.size());
  const std::vector<char> block(1 << 20, 0);
  for (uint64_t left = padding; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    ASSERT_EQ(std::fwrite(block.data(), 1, n, f), n);
    left -= n;
  }
  std::string tail = "\nendstream\nendobj\n";
  const uint64_t xref = head.size() + padding + tail.size();
  tail += "xref\n0 5\n0000000000 65535 f \n";
  for (long offset : offsets) {
    char row[32];
    std::snprintf(row, sizeof(row), "%010ld 00000 n \n", offset);
    tail += row;
  }
  tail += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// The PDF of a megabyte, made once for the test program.
const std::string& MegabytePdf() {
  static const std::string path = [] {
    const std::string made = Dir() + "/megabyte.pdf";
    WritePaddedPdf(made, 1 << 20);
    return made;
  }();
  return path;
}

void Install(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode = 0644) {
  WriteFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), owner, owner == geteuid() ? getegid() : owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct ChildSignature {
  long rc = -1;
  std::string log;  // every line the library logged
};

// JVOPDF_OpenFile and JVOPDF_SignToFile in a child process of this one (the signer selected
// here), as the user 65534 when asked, under a file size limit when one is given (with SIGXFSZ
// left at its default, as a shell's `ulimit -f` leaves it).
ChildSignature SignInChildAfter(const std::function<void()>& setup, const std::string& input,
                                const std::string& output) {
  const jvo_testkit::ChildRun run = jvo_testkit::RunInChild(
      [&] {
        setup();
        long rc = JVOPDF_OpenFile(W(input).c_str());
        if (rc == 0) rc = JVOPDF_SignToFile(W(output).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return std::to_string(rc) + "\n" + jvo_testkit::RecordingLog::Dump();
      },
      120);
  ChildSignature result;
  EXPECT_TRUE(run.finished);
  if (run.output.empty() || run.output.find_first_not_of("-0123456789") == 0) {
    result.log = "the signing process gave no answer: " + run.output;
    return result;
  }
  const size_t line = run.output.find('\n');
  result.rc = std::stol(run.output.substr(0, line));
  result.log = line == std::string::npos ? "" : run.output.substr(line + 1);
  return result;
}

ChildSignature SignInChild(const std::string& input, const std::string& output, bool asUser, uint64_t sizeLimit) {
  return SignInChildAfter(
      [&] {
        if (asUser) jvo_testkit::BecomeNormalUser();
        if (sizeLimit) jvo_testkit::LimitFileSize(sizeLimit, false);
      },
      input, output);
}

void ExpectValidSignatures(const std::string& pdf, size_t count) {
  const jvo_testkit::PdfSigReport report = PdfSig(pdf);
  ASSERT_EQ(report.signatures.size(), count) << report.text;
  for (const jvo_testkit::PdfSigSignature& s : report.signatures) EXPECT_TRUE(s.Valid()) << report.text;
  EXPECT_TRUE(report.signatures.back().totalDocumentSigned) << report.text;
  RunOk({"qpdf", "--check", pdf});
}

class FileOutputTest : public apitest::ThreadTest {};

// A signed file that cannot be written answers "Error in file" (the system's reason in the log),
// leaves the file it would have replaced byte for byte and no new entry in the folder, whether
// the disk fills, the user's file size limit is reached, the folder is read-only or not the
// user's, or the output is a folder, a missing folder's file or another user's link in a shared
// folder.
TEST_F(FileOutputTest, FailedWriteAnswersErrorInFileAndKeepsWhatWasThere) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  const std::string input = ReadFile(MegabytePdf());
  const std::string oldOutput = "an earlier output\n";
  enum Output { kNew, kOverOld, kOntoInput };
  enum Fault { kFullDisk, kSizeLimit, kReadOnlyMount, kUnwritableFolder, kFolder, kOthersLink, kNoFolder, kBound };
  struct Case {
    const char* name;
    Output output;
    Fault fault;
    bool asUser;
    const char* reason;
  } cases[] = {
      {"full disk, new output", kNew, kFullDisk, false, "No space left on device"},
      {"full disk, over an old output", kOverOld, kFullDisk, false, "No space left on device"},
      {"full disk, onto the input", kOntoInput, kFullDisk, false, "No space left on device"},
      {"file size limit, new output", kNew, kSizeLimit, true, "File too large"},
      {"file size limit, over an old output", kOverOld, kSizeLimit, true, "File too large"},
      {"file size limit, onto the input", kOntoInput, kSizeLimit, true, "File too large"},
      {"read-only mount, over an old output", kOverOld, kReadOnlyMount, false, "Read-only file system"},
      {"folder not the user's, new output", kNew, kUnwritableFolder, true, "Permission denied"},
      {"folder not the user's, onto the input", kOntoInput, kUnwritableFolder, true, "Permission denied"},
      {"the output is a folder", kNew, kFolder, false, "Is a directory"},
      {"another user's link in a sticky folder", kNew, kOthersLink, false, "Permission denied"},
      {"a folder that does not exist", kNew, kNoFolder, false, "No such file or directory"},
      {"a file mounted onto its path, onto the input", kOntoInput, kBound, false, "Device or resource busy"},
  };
  TempDir dir("jvo-file-output");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // A normal user signs as itself, in place of root and of the user 65534.
  std::string needRoot;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && (c.fault == kFullDisk || c.fault == kReadOnlyMount || c.fault == kOthersLink || c.fault == kBound)) {
      needRoot += std::string(needRoot.empty() ? "" : "; ") + c.name;
      continue;
    }
    const std::string folder = dir / ("case" + std::to_string(n++));
    std::unique_ptr<SmallDisk> disk;
    if (c.fault == kFullDisk || c.fault == kReadOnlyMount) {
      disk.reset(new SmallDisk(folder, 3 * input.size()));
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      if (c.asUser) {
        ASSERT_EQ(chown(folder.c_str(), jvo_testkit::NormalUser(), jvo_testkit::NormalGroup()), 0);
      }
    }
    const uid_t owner = c.asUser ? jvo_testkit::NormalUser() : geteuid();
    std::string source = dir / ("input" + std::to_string(n) + ".pdf");
    std::string target = folder + "/out.pdf";
    std::string kept;  // what the target holds before and must hold after
    if (c.output == kOntoInput) {
      source = target;
      kept = input;
    } else if (c.output == kOverOld) {
      kept = oldOutput;
    }
    Install(source, input, owner);
    if (c.output == kOverOld) Install(target, oldOutput, owner);
    std::string watched = folder;  // the folder whose entries must stay as they are
    if (c.fault == kFolder) {
      ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    }
    if (c.fault == kNoFolder) target = folder + "/none/out.pdf";
    if (c.fault == kOthersLink) {
      // The user 65534 plants a link to a file of the signer's in a shared folder.
      const std::string shared = dir / ("shared" + std::to_string(n));
      ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
      ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
      kept = "the signer's own file\n";
      Install(folder + "/mine.txt", kept, 0);
      RunOk({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "ln", "-s", folder + "/mine.txt",
             shared + "/out.pdf"});
      target = shared + "/out.pdf";
      watched = shared;
    }
    std::unique_ptr<jvo_testkit::BoundFile> bound;
    if (c.fault == kBound) {
      Install(dir / "bound.pdf", input, 0);
      bound.reset(new jvo_testkit::BoundFile(dir / "bound.pdf", target));
    }
    if (c.fault == kFullDisk) disk->Fill("fill", input.size() / 2);
    if (c.fault == kReadOnlyMount) disk->SetReadOnly(true);
    if (c.fault == kUnwritableFolder) {
      // A normal user's own folder refuses it by its mode alone.
      if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
      }
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    const std::vector<std::string> before = Entries(watched);

    const ChildSignature r = SignInChild(source, target, c.asUser, c.fault == kSizeLimit ? input.size() / 2 : 0);
    EXPECT_EQ(r.rc, apitest::Code(JVOPDF_E_FILE)) << r.log;
    EXPECT_NE(r.log.find(c.reason), std::string::npos) << r.log;
    EXPECT_EQ(Entries(watched), before);
    if (c.fault == kOthersLink) {
      EXPECT_TRUE(ReadFile(folder + "/mine.txt") == kept) << "written through the link";
    } else if (!kept.empty()) {
      EXPECT_TRUE(ReadFile(target) == kept) << "the target changed";
    }
    if (c.fault == kUnwritableFolder) chmod(folder.c_str(), 0755);  // removable by its owner
  }
  if (!needRoot.empty()) GTEST_SKIP() << "needs root to mount a small disk or to act as another user: " << needRoot;
}

// A time stamp added to the last signature that cannot be written answers "Error in file" too.
TEST_F(FileOutputTest, FailedTimeStampWriteAnswersErrorInFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  TempDir dir("jvo-file-stamp");
  SmallDisk disk(dir / "disk", 256 * 1024);
  const std::string signedPdf = disk / "signed.pdf";
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  ASSERT_EQ(SignToFile(signedPdf).rc, 0) << apitest::Utf8(apitest::LastError());
  const std::string signedBytes = ReadFile(signedPdf);
  disk.Fill("fill");
  ASSERT_EQ(JVOPDF_OpenFile(W(signedPdf).c_str()), 0);
  ASSERT_EQ(SetTimeStampServer(Tsa().Url()), 0);
  EXPECT_EQ(AddTimeStampToFile(signedPdf).rc, apitest::Code(JVOPDF_E_FILE));
  EXPECT_NE(jvo_testkit::RecordingLog::Dump().find("No space left on device"), std::string::npos);
  EXPECT_TRUE(ReadFile(signedPdf) == signedBytes);
  EXPECT_EQ(Entries(disk.path()), (std::vector<std::string>{"fill", "signed.pdf"}));
}

// A signing process killed at any moment of a large signature leaves no new entry in the folder,
// and in the output's place either the file that was there or a complete valid signature: over
// an old output and onto the input, killed early, half way and while the update is written or the
// value made, and not killed.
TEST_F(FileOutputTest, KilledSignatureLeavesTheOldFileOrAValidOne) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  // Made here, not kept for the program: it lives in the memory of /tmp.
  TempDir sources("jvo-file-kill-source");
  const std::string big = sources / "big.pdf";
  WritePaddedPdf(big, 200ull << 20);
  struct stat st;
  ASSERT_EQ(stat(big.c_str(), &st), 0);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  TempDir dir("jvo-file-kill");
  const std::string oldOutput = "an earlier output\n";
  for (bool ontoInput : {false, true}) {
    const std::string input = ontoInput ? dir / "out.pdf" : big;
    const std::string output = dir / "out.pdf";
    if (ontoInput) {
      RunOk({"cp", big, input});
    } else {
      WriteFile(output, oldOutput);
    }
    size_t signatures = 0;  // of the file in the output's place
    // The last one is not killed: the signature completes.
    for (uint64_t at : {size / 10, size * 6 / 10, size + 1, UINT64_MAX}) {
      SCOPED_TRACE(std::string(ontoInput ? "onto the input" : "over an old output") + ", killed at " +
                   std::to_string(at) + " bytes");
      const std::vector<std::string> before = Entries(dir.path());
      struct stat old;
      ASSERT_EQ(stat(output.c_str(), &old), 0);
      const pid_t pid = jvo_testkit::StartChild([&] {
        if (JVOPDF_OpenFile(W(input).c_str()) != 0) _exit(2);
        JVOPDF_SignToFile(W(output).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      });
      int status = 0;
      const bool killed = jvo_testkit::KillWhenWritten(pid, dir.path(), at, &status);
      EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
      if (at == UINT64_MAX) {
        EXPECT_FALSE(killed);
      }
      EXPECT_EQ(Entries(dir.path()), before);
      struct stat now;
      ASSERT_EQ(stat(output.c_str(), &now), 0);
      if (now.st_ino == old.st_ino) {
        // The old file, never opened for writing: the earlier output, or the signature of an
        // earlier round whose kill came only once it was complete (a loaded machine).
        EXPECT_EQ(now.st_size, old.st_size);
        EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
        if (signatures > 0) {
          ExpectValidSignatures(output, signatures);
        } else if (!ontoInput) {
          EXPECT_EQ(ReadFile(output), oldOutput);
        }
      } else {
        signatures = ontoInput ? signatures + 1 : 1;
        ExpectValidSignatures(output, signatures);
      }
    }
  }
}

// A file replaced by a signature keeps its owner, group and mode (root signing a user's file);
// a symbolic link outside shared folders is written through and stays a link.
TEST_F(FileOutputTest, ReplacedFileKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to sign another user's file";
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  TempDir dir("jvo-file-owner");
  const std::string input = ReadFile(apitest::A4Pdf());
  struct Case {
    const char* name;
    bool ontoInput;
    bool throughLink;
    mode_t mode;
  } cases[] = {
      {"a user's file signed onto itself", true, false, 0640},
      {"a user's earlier output replaced", false, false, 0600},
      {"a user's file reached through a link", false, true, 0604},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / ("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/document.pdf";
    Install(file, c.ontoInput ? input : "an earlier output\n", 65534, c.mode);
    std::string source = file;
    if (!c.ontoInput) {
      source = folder + "/input.pdf";
      Install(source, input, 0);
    }
    std::string output = file;
    if (c.throughLink) {
      output = folder + "/link.pdf";
      ASSERT_EQ(symlink(file.c_str(), output.c_str()), 0);
    }
    ASSERT_EQ(JVOPDF_OpenFile(W(source).c_str()), 0);
    ASSERT_EQ(SignToFile(output).rc, 0) << apitest::Utf8(apitest::LastError());
    ExpectValidSignatures(file, 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.throughLink) {
      ASSERT_EQ(lstat(output.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}


// The user who signs in the cases that are a user's: 65534 when the test runs as root (the child
// becomes that user), else the user himself.
uid_t Signer() { return geteuid() == 0 ? 65534 : geteuid(); }
gid_t SignerGroup() { return geteuid() == 0 ? 65534 : getegid(); }

void InstallAs(const std::string& path, const std::string& bytes, uid_t owner, gid_t group, mode_t mode) {
  WriteFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Wherever the user could write the file himself, the signature is written: into a drop box he
// may write but not read (0733, 1733), onto a file of a 255-byte name twice, through his own
// link that leads nowhere yet (its target made, the link kept). A file of his that he made
// read-only (0444) is refused and kept, as a shell's `>` refuses it.
TEST_F(FileOutputTest, SignedWhereverTheUserCouldWriteTheFile) {
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  const bool root = geteuid() == 0;
  const std::string input = ReadFile(apitest::A4Pdf());
  std::string longName;
  for (int i = 0; i < 85; ++i) longName += "\xe7\xbd\xb2";  // 255 bytes of UTF-8
  enum Kind { kDropBox, kStickyDropBox, kLongName, kReadOnly, kDanglingLink };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {"a drop box (0733)", kDropBox},
      {"a shared drop box (1733)", kStickyDropBox},
      {"a 255-byte name signed twice onto itself", kLongName},
      {"the user's own 0444 file onto itself", kReadOnly},
      {"the user's own link to a file not there yet", kDanglingLink},
  };
  TempDir dir("jvo-file-user");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string source = dir / "input.pdf";
  InstallAs(source, input, Signer(), SignerGroup(), 0644);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / ("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), Signer(), SignerGroup()), 0);
    std::string output = folder + "/signed.pdf", from = source;
    if (c.kind == kDropBox || c.kind == kStickyDropBox) {
      // Root's drop box; a user's own folder without reading rights plays it for a normal user.
      if (root) {
        ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
      }
      ASSERT_EQ(chmod(folder.c_str(), (c.kind == kStickyDropBox ? 01000 : 0) | (root ? 0733 : 0333)), 0);
    } else if (c.kind == kLongName || c.kind == kReadOnly) {
      if (c.kind == kLongName) output = folder + "/" + longName;
      InstallAs(output, input, Signer(), SignerGroup(), c.kind == kReadOnly ? 0444 : 0644);
      from = output;
    } else {
      ASSERT_EQ(symlink("real.pdf", output.c_str()), 0);
      ASSERT_EQ(lchown(output.c_str(), Signer(), SignerGroup()), 0);
    }
    ChildSignature r = SignInChild(from, output, root, 0);
    if (c.kind == kLongName && r.rc == 0) r = SignInChild(output, output, root, 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    if (c.kind == kReadOnly) {
      EXPECT_EQ(r.rc, apitest::Code(JVOPDF_E_FILE)) << r.log;
      EXPECT_NE(r.log.find("Permission denied"), std::string::npos) << r.log;
      EXPECT_TRUE(ReadFile(output) == input) << "the read-only file changed";
      EXPECT_EQ(Entries(folder), std::vector<std::string>{"signed.pdf"});
      continue;
    }
    EXPECT_EQ(r.rc, 0) << r.log;
    if (c.kind == kDanglingLink) {
      EXPECT_TRUE(IsLink(output));
      ExpectValidSignatures(folder + "/real.pdf", 1);
      EXPECT_EQ(Entries(folder), (std::vector<std::string>{"real.pdf", "signed.pdf"}));
    } else {
      ExpectValidSignatures(output, c.kind == kLongName ? 2 : 1);
      EXPECT_EQ(Entries(folder), std::vector<std::string>{c.kind == kLongName ? longName : "signed.pdf"});
    }
  }
}

// In a user namespace (Flatpak, bubblewrap, a rootless container) a user re-signs his own file
// whose group the namespace does not map: the new file is his, of his own group, which gets no
// more than others had.
TEST_F(FileOutputTest, ReSignedInAUserNamespace) {
  // As root: the user 1234 and a file of his of the group 4321; as a normal user: the user
  // himself and one of his other groups.
  const bool root = geteuid() == 0;
  const uid_t user = root ? 1234 : geteuid();
  const gid_t own = root ? 1234 : getegid();
  gid_t group = root ? 4321 : own;
  if (!root) {
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
      if (g != own) group = g;
    if (group == own) GTEST_SKIP() << "the user has no group but his own to give a file";
  }
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  TempDir dir("jvo-file-userns");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "home";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), user, own), 0);
  const std::string file = folder + "/document.pdf";
  InstallAs(file, ReadFile(apitest::A4Pdf()), user, group, 0640);
  const ChildSignature r = SignInChildAfter(
      [&] {
        auto map = [](const std::string& path, const std::string& text) {
          std::ofstream out(path);
          out << text;
          out.close();
          if (!out) throw std::runtime_error("Cannot write " + path);
        };
        if (root) {
          if (setgroups(0, nullptr) != 0 || setresgid(own, own, own) != 0 || setresuid(user, user, user) != 0)
            throw std::runtime_error("Cannot become the user");
          // A change of user makes the process undumpable, its /proc files root's, as an exec would not.
          prctl(PR_SET_DUMPABLE, 1);
        }
        // As `unshare -U --map-current-user` makes it.
        if (unshare(CLONE_NEWUSER) != 0) throw std::runtime_error("Cannot make a user namespace");
        map("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1\n");
        map("/proc/self/setgroups", "deny");
        map("/proc/self/gid_map", std::to_string(own) + " " + std::to_string(own) + " 1\n");
      },
      file, file);
  EXPECT_EQ(r.rc, 0) << r.log;
  ExpectValidSignatures(file, 1);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, own);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"document.pdf"});
}

// On a USB stick and a disk of its own, a file re-signed onto itself keeps what it had, or is
// refused and kept: vfat (fusefat, whose open file reads back stale bytes of what it just
// wrote and may misplace a write over them: a new output, a file onto itself, an output
// re-signed and then time-stamped), exfat mounted for every user
// (no unnamed files, modes fixed by the mount: the user re-signs his own file, and his file size
// limit leaves no hidden file beside it), ext4 (the user's file keeps its ACL, which names
// another user and masks the group, and its user attribute; immutable and append-only files and
// folders are refused and kept).
TEST_F(FileOutputTest, ReSignedOnSticksKeepingWhatTheFileHad) {
  for (const char* type : {"vfat", "exfat", "ext4"}) {
    const std::string why = jvo_testkit::DiskImage::Unavailable(type);
    if (!why.empty()) GTEST_SKIP() << type << ": " << why;
  }
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  const std::string input = ReadFile(apitest::A4Pdf());
  TempDir dir("jvo-file-sticks");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  {
    SCOPED_TRACE("vfat");
    jvo_testkit::DiskImage stick(dir / "vfat", "vfat", 8 << 20);
    const std::string made = stick / "new.pdf", doc = stick / "doc.pdf", large = dir / "large.pdf";
    WriteFile(doc, input);
    WriteFile(large, ReadFile(MegabytePdf()));
    const struct {
      const char* name;
      std::string from, to;
      size_t signatures;
    } cases[] = {
        {"a new output", large, made, 1},
        {"a file onto itself", doc, doc, 1},
        {"the new output re-signed", made, made, 2},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const ChildSignature r = SignInChild(c.from, c.to, true, 0);
      EXPECT_EQ(r.rc, 0) << r.log;
      ExpectValidSignatures(c.to, c.signatures);
    }
    // A time stamp onto the last signature: its value written over the old one.
    const std::string signedBytes = ReadFile(made);
    ASSERT_EQ(JVOPDF_OpenFile(W(made).c_str()), 0);
    ASSERT_EQ(SetTimeStampServer(Tsa().Url()), 0);
    EXPECT_EQ(AddTimeStampToFile(made).rc, 0) << apitest::Utf8(apitest::LastError());
    EXPECT_FALSE(ReadFile(made) == signedBytes);
    ExpectValidSignatures(made, 2);
    EXPECT_EQ(Entries(stick.path()), (std::vector<std::string>{"doc.pdf", "new.pdf"}));
  }
  {
    SCOPED_TRACE("exfat");
    jvo_testkit::DiskImage stick(dir / "exfat", "exfat", 4 << 20, "uid=65534,gid=65534");
    const std::string doc = stick / "doc.pdf";
    WriteFile(doc, input);
    ChildSignature r = SignInChild(doc, doc, true, 0);
    EXPECT_EQ(r.rc, 0) << r.log;
    ExpectValidSignatures(doc, 1);
    // Past the user's file size limit, with no unnamed files here: nothing left beside it.
    const std::string signedBytes = ReadFile(doc);
    r = SignInChild(doc, doc, true, signedBytes.size() + 100);
    EXPECT_EQ(r.rc, apitest::Code(JVOPDF_E_FILE)) << r.log;
    EXPECT_NE(r.log.find("File too large"), std::string::npos) << r.log;
    EXPECT_TRUE(ReadFile(doc) == signedBytes);
    EXPECT_EQ(Entries(stick.path()), std::vector<std::string>{"doc.pdf"});
  }
  SCOPED_TRACE("ext4");
  jvo_testkit::DiskImage disk(dir / "ext4", "ext4", 8 << 20);
  const std::string folder = disk / "home";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string doc = folder + "/doc.pdf";
  Install(doc, input, 65534, 0640);
  RunOk({"setfacl", "-m", "u:1002:rw-,g::r--,m::rw-", doc});
  RunOk({"setfattr", "-n", "user.tag", "-v", "to be signed", doc});
  const std::string acl = RunOk({"getfacl", "-c", doc}).out;
  const ChildSignature r = SignInChild(doc, doc, true, 0);
  EXPECT_EQ(r.rc, 0) << r.log;
  ExpectValidSignatures(doc, 1);
  EXPECT_EQ(RunOk({"getfacl", "-c", doc}).out, acl);
  EXPECT_EQ(RunOk({"getfattr", "--only-values", "-n", "user.tag", doc}).out, "to be signed");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"doc.pdf"});

  for (const char* flag : {"i", "a"}) {
    for (bool onFolder : {false, true}) {
      SCOPED_TRACE(std::string("chattr +") + flag + (onFolder ? " on the folder" : " on the file"));
      const std::string kept = disk / (std::string("chattr-") + flag + (onFolder ? "-folder" : "-file"));
      ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
      const std::string file = kept + "/doc.pdf";
      Install(file, input, 0);
      const std::string attribute = std::string("+") + flag;
      RunOk({"chattr", attribute, onFolder ? kept : file});
      const ChildSignature refused = SignInChild(file, file, false, 0);
      EXPECT_EQ(refused.rc, apitest::Code(JVOPDF_E_FILE)) << refused.log;
      EXPECT_TRUE(ReadFile(file) == input);
      EXPECT_EQ(Entries(kept), std::vector<std::string>{"doc.pdf"});
      RunOk({"chattr", std::string("-") + flag, onFolder ? kept : file});
    }
  }
}

// A folder whose flush fails once the signature took the file's place: the call succeeds, the
// file in place is the new, valid signature (a new output and one onto its input), and the library
// log warns, naming the reason.
TEST_F(FileOutputTest, FolderFlushFailingAfterTheSignatureIsInPlaceIsAWarning) {
  const std::string why = jvo_testkit::UnflushedFolder::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(SelectPkcs12Signer(), 0);
  ASSERT_EQ(SetSignature(JVOPDF_spPadesBES), 0);
  TempDir dir("jvo-file-unflushed");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  jvo_testkit::UnflushedFolder folder(dir / "disk");
  for (bool ontoInput : {false, true}) {
    SCOPED_TRACE(ontoInput ? "onto the input" : "a new output");
    const std::string output = folder / (ontoInput ? "input.pdf" : "signed.pdf");
    if (ontoInput) WriteFile(output, ReadFile(apitest::A4Pdf()));
    const ChildSignature r = SignInChild(ontoInput ? output : apitest::A4Pdf(), output, false, 0);
    EXPECT_EQ(r.rc, 0) << r.log;
    EXPECT_NE(r.log.find("its folder could not be flushed: Input/output error"), std::string::npos) << r.log;
    ExpectValidSignatures(output, 1);
  }
  EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"input.pdf", "signed.pdf"}));
}

}  // namespace

}  // namespace file_output_test
