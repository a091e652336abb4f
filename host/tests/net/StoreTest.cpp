// The library store: downloads, file digests and package extraction, with packages made by
// zip and python3's zipfile.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "NetTestSupport.h"
#include "jvo/host/HostException.h"
#include "jvo/host/TUtil.h"
#include "jvo/host/store/Config.h"
#include "jvo/host/store/Download.h"
#include "jvo/host/store/FileSystem.h"

namespace {

using host_net_test::Fixture;
using host_net_test::Libcurl;
using host_net_test::Wide;
using JVOFerrowHost::Config;
using JVOFerrowHost::Download;
using JVOFerrowHost::FileSystem;
using JVOFerrowHost::HostException;
using jvo_testkit::RunOk;
using JVOFerrowHost::HOST_DOWNLOAD_ABORTED;
using JVOFerrowHost::HOST_DOWNLOAD_BAD_URL;
using JVOFerrowHost::HOST_DOWNLOAD_FAILED;
using JVOFerrowHost::HOST_DOWNLOAD_URL_UNAVAILABLE;
using JVOFerrowHost::HOST_FILE_HASH_FAILED;
using JVOFerrowHost::HOST_LIBRARY_FILES_MISMATCH;
using JVOFerrowHost::HOST_PACKAGE_EXTRACT_FAILED;
using JVOFerrowHost::HOST_STORE_FILE_FAILED;

// sha256sum prints 64 hex digits, then the file name, so the first 64 characters are the digest.
// Upper case is the form the store compares with; RefusedPackagesAndDigests shows that the same
// digest in lower case does not match.
std::string Sha256Upper(const std::string& path) {
  std::string hex = RunOk({"sha256sum", path}).out.substr(0, 64);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return hex;
}

std::string Utf8(const std::wstring& w) { return JVOFerrowHost::TUtil::WideChar2String(w.c_str(), false); }

// The library store of a test: a library of a name of its own under the test program's folder,
// removed afterwards.
struct Store {
  // Random bytes keep the stores of test programs running at once apart, and a folder left behind
  // by a killed run is not met again.
  std::string name = "T" + jvo_testkit::ToHex(jvo_testkit::RandomBytes(6));
  std::string libRoot;  // <exe folder>/lib/<name>
  jvo_testkit::TempDir work{"jvo-store"};

  // Members are initialised before this body runs, so name is ready when libRoot is built. The
  // check has to be an EXPECT: the ASSERT macros return from the function, which a constructor
  // does not allow.
  Store() {
    wchar_t folder[JVOFerrowHost::FileSystem::kPathChars];
    EXPECT_EQ(JVOFerrowHost::FileSystem::GetUserDataRootPath(folder, L"lib/"), 0);
    libRoot = Utf8(folder) + name;
  }
  // With -f a library folder that was never created is no error, as in a test where nothing gets
  // extracted. The work folder goes afterwards, when the members are destroyed.
  ~Store() { jvo_testkit::RunCommand({"rm", "-rf", libRoot}); }

  // A parsed configuration listing files (name, Hash text); the first is the main file.
  void Parse(Config& config, const std::vector<std::pair<std::string, std::string>>& files) const {
    // Names and digests go into the XML unescaped, so they must hold no markup characters. An
    // empty files list leaves LibraryFiles empty, which the digest checks use as a case of its
    // own.
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
      list += "<File Hash=\"" + files[i].second + "\"" + (i == 0 ? " IsMainFile=\"1\"" : "") + ">" + files[i].first +
              "</File>";
    }
    // The version given here is the last part of Folder(), so the two have to change together. The
    // tests that extract put the package bytes into the configuration themselves instead of
    // fetching pkg.zip.
    const std::string text =
        "<JVOFerrowLibraryConfig Version=\"1\"><AllowedExtensions Spec=\"all\"/><LibraryInfo><LibraryName>" + name +
        "</LibraryName><LibraryVersion>1.0</LibraryVersion></LibraryInfo><LibrarySettings><LibraryReturnValues>"
        "<Error Type=\"APP_OK\" Value=\"0\"/></LibraryReturnValues></LibrarySettings>"
        "<Platform Architecture=\"x64\" OS=\"Linux\"><LibraryURL>pkg.zip</LibraryURL><LibraryFiles>" +
        list + "</LibraryFiles></Platform></JVOFerrowLibraryConfig>";
    config.SetConfigData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // A failed ASSERT leaves only this function; the calling test goes on with a configuration
    // that was not parsed.
    ASSERT_EQ(config.ParseConfig(), 0);
  }
  // The path ends in a slash, so callers append a file name directly.
  std::string Folder() const { return libRoot + "/1.0/"; }
};

// Entries (name, content) zipped by python3's zipfile, which writes any name as given.
std::string PythonZip(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
  // Both strings are pasted between single quotes of Python source, giving for example
  // z.writestr('../x', 'evil'). A quote, backslash or line break in an entry would change or break
  // the script.
  for (const auto& e : entries) script += "z.writestr(" + std::string("'") + e.first + "', '" + e.second + "')\n";
  // Closing writes the archive's central directory, without which a reader finds no entries.
  script += "z.close()\n";
  jvo_testkit::WriteFile(dir + "/make.py", script);
  // Mode 'w' starts the archive afresh, so one folder serves several calls and no entry of an
  // earlier call stays in it.
  RunOk({jvo_testkit::Python3(), dir + "/make.py", dir + "/evil.zip"});
  return jvo_testkit::ReadFile(dir + "/evil.zip");
}

TEST(LibraryStore, ExtractsListedFilesAndChecksThem) {
  Store store;
  const std::string src = store.work / "src";
  RunOk({"mkdir", "-p", src + "/data", src + "/sub/dir", src + "/unlisted"});
  jvo_testkit::WriteFile(src + "/libt.so", jvo_testkit::RandomBytes(50000));
  jvo_testkit::WriteFile(src + "/data/d.txt", std::string(20000, 'd'));
  jvo_testkit::WriteFile(src + "/sub/dir/f.bin", "deep");
  jvo_testkit::WriteFile(src + "/extra.txt", "not in the configuration");
  jvo_testkit::CommandOptions inSrc;
  // zip runs inside src so that the entries get relative names such as data/d.txt, the same names
  // the configuration lists.
  inSrc.workDir = src;
  // The first call makes the archive with a bzip2 entry, the second adds the rest with zip's
  // default method, so a single extraction has to cope with both. The listing below proves that
  // the bzip2 entry is really there.
  RunOk({"zip", "-q", "-Z", "bzip2", store.work / "pkg.zip", "libt.so"}, inSrc);
  RunOk({"zip", "-q", "-r", store.work / "pkg.zip", "data", "sub", "extra.txt", "unlisted"}, inSrc);
  const std::string unzipList = RunOk({"unzip", "-v", store.work / "pkg.zip"}).out;
  ASSERT_NE(unzipList.find("BZip2"), std::string::npos) << unzipList;

  Config config;
  store.Parse(config, {{"libt.so", Sha256Upper(src + "/libt.so")},
                       {"data/d.txt", Sha256Upper(src + "/data/d.txt")},
                       {"sub/dir/f.bin", Sha256Upper(src + "/sub/dir/f.bin")}});
  EXPECT_FALSE(config.CheckLibraryFiles());  // nothing there yet
  // The bytes are assigned through the returned reference, in place of a download.
  config.GetPackageData() = host_net_test::Vec(jvo_testkit::ReadFile(store.work / "pkg.zip"));
  ASSERT_EQ(config.ExtractLibrary(), 0);
  EXPECT_TRUE(config.CheckLibraryFiles());

  const std::string folder = store.Folder();
  EXPECT_EQ(jvo_testkit::ReadFile(folder + "sub/dir/f.bin"), "deep");
  // Entries the configuration does not list are skipped without failing the extraction, and the
  // folder entry "unlisted" is not created either.
  EXPECT_FALSE(jvo_testkit::FileExists(folder + "extra.txt"));
  EXPECT_FALSE(jvo_testkit::FileExists(folder + "unlisted"));
  struct stat st;
  ASSERT_EQ(stat((folder + "libt.so").c_str(), &st), 0);
  // The mask 07777 drops the file type bits. The library is expected at exactly 0755, the data
  // file at the usual 0666 less the process's umask: with a umask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The umask can be read only by setting it, so it is set to 0 for a moment and put straight
  // back. It belongs to the whole process: a file made by another thread in between would get the
  // wrong mode.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat((folder + "data/d.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  // A file changed on disk differs; a package whose library differs from the listed digest
  // changes nothing in the folder, and no temporary file stays.
  jvo_testkit::WriteFile(folder + "data/d.txt", std::string(20000, 'e'));
  EXPECT_FALSE(config.CheckLibraryFiles());
  const std::string library = jvo_testkit::ReadFile(folder + "libt.so");
  jvo_testkit::WriteFile(src + "/libt.so", jvo_testkit::RandomBytes(50000));
  // zip replaces libt.so in the existing archive and keeps the other entries. The packaged
  // data/d.txt therefore still matches its digest, and finding the 'e' text on disk afterwards
  // shows that one mismatch holds back the matching files too.
  RunOk({"zip", "-q", "-Z", "bzip2", store.work / "pkg.zip", "libt.so"}, inSrc);
  config.GetPackageData() = host_net_test::Vec(jvo_testkit::ReadFile(store.work / "pkg.zip"));
  EXPECT_EQ(config.ExtractLibrary(), HOST_LIBRARY_FILES_MISMATCH);
  EXPECT_EQ(jvo_testkit::ReadFile(folder + "libt.so"), library);
  EXPECT_EQ(jvo_testkit::ReadFile(folder + "data/d.txt"), std::string(20000, 'e'));
  EXPECT_EQ(RunOk({"find", folder, "-name", ".extract-*"}).out, "");
  EXPECT_FALSE(config.CheckLibraryFiles());
}

// The library goes to the store its configuration was read for, even where the user's data
// folder answers otherwise by the time the package is extracted.
TEST(LibraryStore, ExtractsIntoTheStoreOfItsConfiguration) {
  Store store;
  jvo_testkit::WriteFile(store.work / "libt.so", "the library");
  jvo_testkit::CommandOptions inWork;
  inWork.workDir = store.work.path();
  RunOk({"zip", "-q", store.work / "pkg.zip", "libt.so"}, inWork);
  Config config;
  // Parsing has to come before the environment changes below, since the test is about the store
  // chosen at this point. store.Folder() also dates from before the change.
  store.Parse(config, {{"libt.so", Sha256Upper(store.work / "libt.so")}});
  config.GetPackageData() = host_net_test::Vec(jvo_testkit::ReadFile(store.work / "pkg.zip"));
  const std::string other = store.work / "other";
  {
    jvo_testkit::ScopedEnv env({{"XDG_DATA_HOME", other}});
    EXPECT_EQ(config.ExtractLibrary(), 0);
  }
  EXPECT_EQ(jvo_testkit::ReadFile(store.Folder() + "libt.so"), "the library");
  // Not even an empty folder may appear at the other place.
  EXPECT_FALSE(jvo_testkit::FileExists(other));
}

// A file that cannot take its name at the end: the names the extraction added are gone again,
// a file it had already replaced holds the checked content.
TEST(LibraryStore, FailedFinalMoveRemovesAddedFiles) {
  Store store;
  const std::string src = store.work / "src";
  RunOk({"mkdir", "-p", src});
  // Each file holds its own name as content, so "b.txt" read back later means the packaged file
  // and "old" the earlier one.
  for (const char* name : {"a.so", "b.txt", "c.txt"}) jvo_testkit::WriteFile(src + "/" + name, name);
  jvo_testkit::CommandOptions inSrc;
  inSrc.workDir = src;
  RunOk({"zip", "-q", store.work / "pkg.zip", "a.so", "b.txt", "c.txt"}, inSrc);
  Config config;
  store.Parse(config, {{"a.so", Sha256Upper(src + "/a.so")},
                       {"b.txt", Sha256Upper(src + "/b.txt")},
                       {"c.txt", Sha256Upper(src + "/c.txt")}});
  config.GetPackageData() = host_net_test::Vec(jvo_testkit::ReadFile(store.work / "pkg.zip"));
  // b.txt was there before; c.txt is a folder with content, which no file can replace.
  const std::string folder = store.Folder();
  RunOk({"mkdir", "-p", folder + "c.txt"});
  // The content matters: a folder that is not empty cannot be cleared away by a plain rmdir to
  // make room for the file.
  jvo_testkit::WriteFile(folder + "c.txt/keep", "x");
  jvo_testkit::WriteFile(folder + "b.txt", "old");
  EXPECT_EQ(config.ExtractLibrary(), HOST_STORE_FILE_FAILED);
  EXPECT_FALSE(jvo_testkit::FileExists(folder + "a.so"));
  // A replaced file is not rolled back: b.txt keeps the new content, while a.so, which had no
  // predecessor, is removed.
  EXPECT_EQ(jvo_testkit::ReadFile(folder + "b.txt"), "b.txt");
  // -A lists names with a leading dot as well, so a temporary file left in the folder would show
  // up here.
  EXPECT_EQ(RunOk({"ls", "-A", folder}).out, "b.txt\nc.txt\n");
}

TEST(LibraryStore, RefusedPackagesAndDigests) {
  Store store;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    int result;
  };
  // The configuration below lists just a..b.so, so the last case is the one whose package holds
  // the listed file. It shows that two dots count as a parent folder only when they are a whole
  // path component.
  const Case cases[] = {
      {"parent folder", {{"a.so", "a"}, {"../x", "evil"}}, HOST_PACKAGE_EXTRACT_FAILED},
      {"absolute", {{"/tmp/jvo-abs-entry", "evil"}}, HOST_PACKAGE_EXTRACT_FAILED},
      {"inner parent", {{"sub/../../y", "evil"}}, HOST_PACKAGE_EXTRACT_FAILED},
      {"dots in a name are fine", {{"a..b.so", "ok"}}, 0},
  };
  jvo_testkit::WriteFile(store.work / "ok", "ok");
  const std::string okDigest = Sha256Upper(store.work / "ok");
  for (const Case& c : cases) {
    Config config;
    store.Parse(config, {{"a..b.so", okDigest}});
    config.GetPackageData() = host_net_test::Vec(PythonZip(store.work.path(), c.entries));
    EXPECT_EQ(config.ExtractLibrary(), c.result) << c.what;
  }
  // Files go to libRoot/1.0/, so "../x" would land at libRoot/x, and "sub/../../y" goes down one
  // level and up two, to libRoot/y.
  EXPECT_FALSE(jvo_testkit::FileExists(store.libRoot + "/x"));
  EXPECT_FALSE(jvo_testkit::FileExists(store.libRoot + "/y"));
  EXPECT_FALSE(jvo_testkit::FileExists("/tmp/jvo-abs-entry"));

  Config notZip;
  store.Parse(notZip, {{"a.so", "X"}});
  // The bytes begin with the signature of a zip entry but no archive follows, so a check of the
  // first four bytes alone would let them through.
  notZip.GetPackageData() = host_net_test::Vec("PK\x03\x04 this is no archive");
  EXPECT_EQ(notZip.ExtractLibrary(), HOST_PACKAGE_EXTRACT_FAILED);

  // Digests: upper-case hex only; an empty file never matches; no files always match.
  const std::string folder = store.Folder();
  // The folder exists by now, because the last case above was extracted into it.
  jvo_testkit::WriteFile(folder + "lower.so", "abc");
  jvo_testkit::WriteFile(folder + "empty.so", "");
  const std::string upper = Sha256Upper(folder + "lower.so");
  std::string lower = upper;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const std::string emptyDigest = Sha256Upper(folder + "empty.so");
  struct Check {
    std::vector<std::pair<std::string, std::string>> files;
    bool passes;
  };
  // The empty file is listed with its correct digest and still fails, so the refusal comes from
  // its being empty and not from a differing digest.
  const Check checks[] = {
      {{{"lower.so", upper}}, true},
      {{{"lower.so", lower}}, false},
      {{{"empty.so", emptyDigest}}, false},
      {{{"missing.so", upper}}, false},
      {{}, true},
  };
  for (const Check& c : checks) {
    Config config;
    store.Parse(config, c.files);
    EXPECT_EQ(config.CheckLibraryFiles(), c.passes) << (c.files.empty() ? "none" : c.files[0].first + " " + c.files[0].second);
  }
}

// What the store writes is what sha256sum reads, and both of its digests are that tool's in
// upper case; an empty file has none, and a file it cannot make is the store's failure.
TEST(LibraryStore, FilesAndTheirDigests) {
  jvo_testkit::TempDir dir("jvo-store-files");
  const std::string data = jvo_testkit::RandomBytes(200000);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::string path = dir / "f.bin", empty = dir / "empty.bin";
  ASSERT_EQ(FileSystem::CreateAFile(Wide(path).c_str(), bytes, data.size()), 0);
  EXPECT_EQ(jvo_testkit::ReadFile(path), data);
  std::vector<unsigned char> digest;
  EXPECT_EQ(FileSystem::CalculateFileHash(Wide(path).c_str(), digest), 0);
  // The digest vector holds the 64 hex characters as text, not the 32 raw bytes, so it compares
  // directly with the tool's output.
  EXPECT_EQ(std::string(digest.begin(), digest.end()), Sha256Upper(path));
  FileSystem::CalculateHash(bytes, static_cast<long>(data.size()), digest);
  EXPECT_EQ(std::string(digest.begin(), digest.end()), Sha256Upper(path));

  ASSERT_EQ(FileSystem::CreateAFile(Wide(empty).c_str(), nullptr, 0), 0);
  FileSystem::CalculateHash(nullptr, 5, digest);  // no bytes: the empty message's digest
  EXPECT_EQ(std::string(digest.begin(), digest.end()), Sha256Upper(empty));
  EXPECT_EQ(FileSystem::CalculateFileHash(Wide(empty).c_str(), digest), HOST_FILE_HASH_FAILED);
  EXPECT_EQ(std::string(digest.begin(), digest.end()), Sha256Upper(empty));  // unchanged
  // The folder "none" does not exist, and CreateAFile does not make missing parent folders.
  EXPECT_EQ(FileSystem::CreateAFile(Wide(dir / "none/f.bin").c_str(), bytes, 1), HOST_STORE_FILE_FAILED);
}

TEST(LibraryStore, Downloads) {
  Fixture& f = Fixture::Get();
  jvo_testkit::WriteFile(f.files + "/pkg.bin", std::string(5000, 'p'));
  // The three bytes already in the vector must be gone afterwards: a download replaces the content
  // and does not append to it.
  std::vector<unsigned char> out{1, 2, 3};
  Download download;
  download.Execute(Wide(f.http.Url("/files/pkg.bin")), out);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(5000, 'p'));

  // Failures are host errors that tell what failed.
  struct Case {
    std::string path;
    unsigned long long maxBody;
    int code;
    std::string message;
  };
  // A 204 is a failure although it is a success status in HTTP, and it gets another code than the
  // 404. The last two cases exceed the same limit, 5000 bytes against 4000, by different routes:
  // one is stopped while the body arrives, the other is turned down by libcurl for its announced
  // size.
  const Case cases[] = {
      {"/files/pkg.bin?status=204", Download::kDefaultMaxBody, HOST_DOWNLOAD_FAILED,
       "DownloadFileFromURL(): http status code: 204"},
      {"/files/none.bin", Download::kDefaultMaxBody, HOST_DOWNLOAD_URL_UNAVAILABLE,
       "DownloadFileFromURL(): '" + f.http.Url("/files/none.bin") +
           "': http status code: 404; HTTP client error 122: HTTP(s) unexpected status code."},
      {"/files/pkg.bin?nolen=1", 4000, HOST_DOWNLOAD_ABORTED,
       "DownloadFileFromURL(): '" + f.http.Url("/files/pkg.bin?nolen=1") +
           "': HTTP client error 105: Error while communicating with the server. Response body exceeds the size "
           "limit " +
           Libcurl(CURLE_ABORTED_BY_CALLBACK)},
      {"/files/pkg.bin", 4000, HOST_DOWNLOAD_ABORTED, Libcurl(CURLE_FILESIZE_EXCEEDED)},
  };
  for (const Case& c : cases) {
    // The limit is set through the class and not through download, so it has to be put back after
    // the loop or later downloads would run under it.
    Download::SetMaxBodySize(c.maxBody);
    // If nothing is thrown, code stays 0 and message empty, and both checks below fail.
    int code = 0;
    std::string message;
    try {
      download.Execute(Wide(f.http.Url(c.path)), out);
    } catch (const HostException& e) {
      code = e.GetCode();
      message = e.GetMessage();
    }
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  Download::SetMaxBodySize(Download::kDefaultMaxBody);
  // A URL the HTTP client refuses to take (above libcurl's 8 MB) is a wrong URL.
  int refused = 0;
  try {
    // The 17 characters before the path bring the URL to 8,000,017, just above the limit. It is
    // refused before any connection, so nothing has to listen at that address.
    download.Execute(Wide("http://127.0.0.1/" + std::string(8000000, 'a')), out);
  } catch (const HostException& e) {
    refused = e.GetCode();
  }
  EXPECT_EQ(refused, HOST_DOWNLOAD_BAD_URL);

  // The package URL is taken relative to the configuration's.
  Config config;
  // The last part of the configuration's URL is replaced: pkg.bin against /files/config.sig gives
  // /files/pkg.bin, the 5000-byte file written at the start. This also relies on the default size
  // limit being back, as 4000 would refuse it.
  config.GetLibraryFromURL(L"pkg.bin", Wide(f.http.Url("/files/config.sig")));
  EXPECT_EQ(config.GetPackageData().size(), 5000u);
}

}  // namespace
