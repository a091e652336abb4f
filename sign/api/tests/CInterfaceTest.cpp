// libjvopenwick as a C program sees it: opened with dlopen, driven through its exports, logging
// into the program's own table; and what the library exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestKit.h"
#include "jvo_testkit/Process.h"

namespace c_interface_test {

namespace {

// getline drops the line ends, so "a\nb\n" gives two entries with no empty one after them, and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The whole line has to be equal: "CALL JVOPDF_OpenFile 80040302" does not satisfy a search for
// "CALL JVOPDF_OpenFile 0". Where the line stands in the output is not checked.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CInterface, PlainCProgramDrivesTheLibrary) {
  // The client is a process of its own, so the library state of this test program has no part in
  // what it prints.
  const jvo_testkit::CommandResult r = jvo_testkit::RunCommand({JVO_PENWICK_CLIENT, "pdf", JVO_PENWICK_LIBRARY, apitest::A4Pdf()});
  ASSERT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
  const std::vector<std::string> out = Lines(r.out);
  EXPECT_TRUE(Has(out, "VALUE logging 1")) << r.out;
  EXPECT_TRUE(Has(out, "LOGGER Velmark"));
  EXPECT_TRUE(Has(out, "LOGGER Velmark.JVOPDFCore.PDFCore"));
  // Before JVOPDF_InitThread: refused, with the code's English text in the exit line.
  EXPECT_TRUE(Has(out, "CALL JVOPDF_OpenFile 80040302"));
  // The tab parts the logger's name from its message; the number before the name is the level, 2
  // being ERROR.
  EXPECT_TRUE(Has(out, "LOG 2 Velmark\tLibrary not initialized. pPDFCore == NULL."));
  EXPECT_TRUE(Has(out, "LOG 3 Velmark\tExiting <JVOPDF_OpenFile>, HRESULT=0x80040302 : Library wasn't initialized"));
  EXPECT_TRUE(Has(out, "LOG 4 Velmark\tEntering <JVOPDF_InitThread>"));

  // JVOPDF_OpenFile is looked for a second time here, now with 0: the output must hold both the
  // refused call and the one that succeeded.
  for (const char* call : {"JVOPDF_InitLibrary 0", "JVOPDF_InitThread 0", "JVOPDF_OpenFile 0",
                           "JVOPDF_OpenFileFromMemory 0", "JVOPDF_SetTimeStampServerOptions 0",
                           "JVOPDF_GetErrorMessage 80040318", "JVOPDF_GetErrorMessage 0", "JVOPDF_CloseThread 0",
                           "JVOPDF_CloseLibrary 0", "JVOPDF_GetPageDimension 80040313"})
    EXPECT_TRUE(Has(out, std::string("CALL ") + call)) << call;
  // Exactly two such lines; a missing or an additional one fails.
  EXPECT_EQ(std::count(out.begin(), out.end(), "VALUE pages 1"), 2);
  // Points, then millimetres (A4: 210 x 297), page -1 being the last.
  EXPECT_TRUE(Has(out, "VALUE page0 595.2760 841.8900")) << r.out;
  // A page's size can be printed more than once, in points and later in millimetres, so the last
  // line found for each page is the one measured: 595.276 points * 25.4 / 72 is 210 mm.
  for (const char* page : {"page0", "page-1"}) {
    // The space at the end keeps "page0" from matching a longer name that starts the same way.
    const std::string prefix = std::string("VALUE ") + page + " ";
    std::vector<std::string> found;
    for (const std::string& line : out)
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
    // back() below needs at least one element, so the test stops here when the page was not
    // printed.
    ASSERT_FALSE(found.empty()) << page;
    float width = 0, height = 0;
    ASSERT_EQ(std::sscanf(found.back().c_str(), "%f %f", &width, &height), 2);
    EXPECT_NEAR(width, 210, 0.01) << page;
    EXPECT_NEAR(height, 297, 0.01) << page;
  }
  // The text checked next has 26 characters; 27 leaves one more for the terminating null.
  EXPECT_TRUE(Has(out, "VALUE length 27"));
  EXPECT_TRUE(Has(out, "VALUE text Library wasn't initialized"));
  // The password shows only as stars.
  EXPECT_EQ(r.out.find("ClientSecret"), std::string::npos);
  // Without this line the check above would also pass if the options were not logged at all.
  EXPECT_NE(r.out.find("username = client, password = ****"), std::string::npos);
}

// The handle interface from C: results in library buffers equal to what coreutils and openssl
// make of the same bytes, texts with their library prefix, and every kind of bad handle refused.
TEST(CInterface, PlainCProgramUsesTheHandleInterface) {
  jvo_testkit::TempDir dir;
  const std::string data = dir / "data.bin";
  jvo_testkit::WriteFile(data, "Příliš žluťoučký kůň\x00\x01\xff" + jvo_testkit::RandomBytes(300));
  const std::string cert = apitest::SharedKit().pki.EndEntity("c-client").certPem;
  const jvo_testkit::CommandResult r =
      jvo_testkit::RunCommand({JVO_PENWICK_CLIENT, "pnw", JVO_PENWICK_LIBRARY, dir.path(), data, cert});
  ASSERT_EQ(jvo_testkit::SanitizedExitCode(r), 0) << r.err;
  const std::vector<std::string> out = Lines(r.out);
  // -w0 turns off the wrapping of base64, since the result must fit one VALUE line.
  const std::string base64 = jvo_testkit::RunOk({"base64", "-w0", data}).out;
  const std::string sha256 = jvo_testkit::RunShell("openssl dgst -sha256 -binary '" + data + "' | base64 -w0").out;
  // printf '' writes no bytes, which gives the digest of empty input to compare with.
  const std::string empty = jvo_testkit::RunShell("printf '' | openssl dgst -sha256 -binary | base64 -w0").out;
  const std::vector<std::string> expected = {
      "CALL PnwInitializeLibrary 0",
      "VALUE version JvoPenwick Version 2.3.2.0",
      "VALUE base64 " + base64,
      "VALUE sha256 " + sha256,
      "VALUE sha256empty " + empty,
      "VALUE roundtrip 1",
      "VALUE crypt JVOCrypt2:Base64 decoding error.",
      "VALUE pades Velmark:Library wasn't initialized",
      "VALUE pkcs11 JVOPkcs11:Callback functions are not set.",
      "CALL PnwGetErrorMessage 80090011",
      "VALUE none (null)",
      "VALUE certversion 0 2",
      "VALUE nullhandle 80090026",
      "VALUE badhandleandout 80090026",
      "VALUE otherclass 80090026",
      "VALUE foreign 80090026",
      "VALUE free 0",
      "VALUE freed 80090026",
      "VALUE freedtwice 80090026",
      "CALL PnwFinalizeLibrary 0",
  };
  // Lines beyond the expected ones are allowed and the order is free; each missing line is
  // reported, as EXPECT does not stop the loop.
  for (const std::string& line : expected) EXPECT_TRUE(Has(out, line)) << line << "\n" << r.out;
}

// Exactly the interfaces of the library and of what it carries, nothing of their insides.
TEST(CInterface, ExportsOnlyItsInterfaces) {
  // -D reads the dynamic symbol table, and --defined-only leaves out the symbols that the library
  // itself imports.
  const jvo_testkit::CommandResult r = jvo_testkit::RunOk({"nm", "-D", "--defined-only", JVO_PENWICK_LIBRARY});
  // These names share no single prefix, so they are listed whole; the g_ entries are exported too
  // and need their place here.
  const std::set<std::string> http = {
      "JVO_HTTP_SetLibraryMode", "JVO_HTTP_SetOptions", "JVO_HTTPS_SetSSLOptions", "JVO_HTTP_SetHeaderLimit",
      "JVO_HTTPS_Version", "JVO_HTTP_Connect", "JVO_HTTPS_Connect", "SetHTTPSProxyConnection", "JVO_HTTP_SplitData",
      "JVO_HTTP_GetCode", "JVO_HTTP_GetHeaderItem", "SetHTTPRequestHeader", "HTTPDate_Is", "HTTPDate_IsRFC1123Date",
      "HTTPDate_IsRFC850Date", "HTTPDate_IsAscTimeDate", "ParseURL", "GetIPAddress", "GetSocketError",
      "SetSocketConnection", "SocketFinish", "g_iJVO_HTTP_LibraryMode", "g_ulJVO_HTTP_Options",
      "g_ulJVO_HTTP_SSLOptions", "g_uiJVO_HTTP_HeaderLimit", "g_cJVO_Common_JVO_HTTPS_Version"};
  // A new export must start with one of these or be added to the set above, or the test fails.
  const char* const prefixes[] = {"JVOPDF_", "JVOPDFCore_", "JVOCrypt2_", "JVOTsp2_", "JVOOcsp2_", "Pnw"};
  std::vector<std::string> others;
  size_t jvopdf = 0;
  for (const std::string& line : Lines(r.out)) {
    // The name is what follows the last space of an nm line, after the address and the type
    // letter.
    const std::string name = line.substr(line.rfind(' ') + 1);
    bool ours = http.count(name) != 0;
    for (const char* prefix : prefixes) ours = ours || name.compare(0, std::strlen(prefix), prefix) == 0;
    if (!ours) others.push_back(name);
    if (name.compare(0, 7, "JVOPDF_") == 0) ++jvopdf;
  }
  // Compared with an empty vector instead of asking empty(), so that a failure prints the names
  // that do not belong.
  EXPECT_EQ(others, std::vector<std::string>{});
  // A lower bound, so added functions pass; it also fails on an empty symbol list, which the check
  // above would accept.
  EXPECT_GE(jvopdf, 33u);
  // " T " means a global symbol in the code section, and the line end makes the name match whole.
  EXPECT_NE(r.out.find(" T JVOCrypt2_InitializePkcs11\n"), std::string::npos);
  EXPECT_NE(r.out.find(" T JVOPDF_AnalyzeIncrementalUpdate\n"), std::string::npos);
  EXPECT_NE(r.out.find(" T JVO_HTTPS_Connect\n"), std::string::npos);
  // No type letter here, so the name is refused as whatever kind of symbol it appears.
  EXPECT_EQ(r.out.find(" IsIPAddress\n"), std::string::npos);
}

}  // namespace

}  // namespace c_interface_test
