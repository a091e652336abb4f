#include <gtest/gtest.h>

#include <string>

#include "jvo/cardmanager/OSCertUtils.h"
#include "jvo_testkit/Process.h"

using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

namespace {

TEST(TrustStore, ImportsIntoTheUsersNssDatabase) {
  TempDir home("jvo-home");
  jvo_testkit::ScopedEnv env({{"HOME", home.path()}});
  RunOk({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", home / "ca.key",
         "-subj", "/CN=JVO Test Trust CA/O=JVO", "-addext", "basicConstraints=critical,CA:TRUE",
         "-outform", "DER", "-out", home / "ca.der", "-days", "5"});
  const std::string der = ReadFile(home / "ca.der");

  const std::string noise = "\x30\x82\x01\x00random bytes that are no certificate";
  EXPECT_EQ(JVOOS_ImportCertToTrusted(noise.data(), static_cast<int>(noise.size())), 2);
  EXPECT_EQ(JVOOS_ImportCertToTrusted(nullptr, 10), 2);

  EXPECT_EQ(JVOOS_ImportCertToTrusted(der.data(), static_cast<int>(der.size())), 0);
  EXPECT_EQ(JVOOS_ImportCertToTrusted(der.data(), static_cast<int>(der.size())), 0);

  const std::string listing = RunOk({"certutil", "-L", "-d", "sql:" + home / ".pki/nssdb"}).out;
  const size_t line = listing.find("JVO Test Trust CA");
  ASSERT_NE(line, std::string::npos) << listing;
  const std::string row = listing.substr(line, listing.find('\n', line) - line);
  EXPECT_NE(row.find("C,C,C"), std::string::npos) << row;
  // One entry, however often it was added.
  EXPECT_EQ(listing.find("JVO Test Trust CA", line + 1), std::string::npos) << listing;
  // The stored certificate is the one given.
  const std::string nick = row.substr(0, row.find("  "));
  RunOk({"certutil", "-L", "-d", "sql:" + home / ".pki/nssdb", "-n", nick, "-r", "-o",
         home / "stored.der"});
  EXPECT_EQ(ReadFile(home / "stored.der"), der);
}

}  // namespace
