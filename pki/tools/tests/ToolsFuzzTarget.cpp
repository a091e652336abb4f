/*
 * Feeds arbitrary bytes to the container reader and the PEM splitter and tests rules that hold for
 * any input, so no expected output is needed. A broken rule ends in Check, which aborts: a fuzzer
 * sees a crash, a replaying test dies. The container key is written by a separate call, made once
 * before the runs.
 */
#include "ToolsFuzzTarget.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jvo/Locations.h"
#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/CmfFile.h"
#include "jvo/pki/Openssl.h"
#include "jvo/pki/PkiTools.h"

namespace pki_fuzz {

namespace {

// Unlike assert, this stays active when NDEBUG is defined.
void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

}  // namespace

void WriteContainerKey(const std::string& root) {
  // Only the public half goes to the file; the private half is freed on return.
  JVOClassLib::Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
  Check(key != nullptr, "key generation");
  // The key file lies some folders down: make them.
  const std::string file = jvo::locations::CmfKeyFile();
  // The search starts behind the slash after root, so root itself must exist. With root "/r" and
  // the file "/r/a/b/k" it makes "/r/a" and "/r/a/b". Results of mkdir are ignored, as a folder
  // may exist already; a real failure shows when the file is opened.
  for (size_t at = file.find('/', root.size() + 1); at != std::string::npos; at = file.find('/', at + 1))
    mkdir(file.substr(0, at).c_str(), 0700);
  FILE* out = std::fopen(file.c_str(), "w");
  Check(out != nullptr, "key file");
  Check(PEM_write_PUBKEY(out, key.get()) == 1, "key written");
  std::fclose(out);
}

int CmfFuzzOne(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<unsigned char> bytes(data, data + size);
  // A marker byte that reveals whether a failed call wrote to its output.
  std::vector<unsigned char> certificate{0x55};
  const int result = JVOPkiLib::TCmfFile(bytes).GetCertificate(certificate);
  Check(result >= 1 && result <= 4, "only a signed container verifies");
  if (result <= 2) Check(certificate == std::vector<unsigned char>{0x55}, "output untouched");

  std::vector<unsigned char> layout{0x55};
  if (JVOPkiLib::JVOPkiTools::GetCertFromCMF(bytes, layout)) {
    // At least ten bytes of the input lie outside the certificate: from 100 bytes it can take 90
    // at most.
    Check(!layout.empty() && layout.size() + 10 <= bytes.size(), "the certificate lies inside");
    JVOCrypt2Lib::X509Certificate cert;
    // The bytes need not form a certificate, so the result is not checked.
    JVOPkiLib::JVOPkiTools::LoadCertificateDer(layout.data(), layout.size(), cert);
  } else {
    Check(layout == std::vector<unsigned char>{0x55}, "layout output untouched");
  }
  return 0;
}

int PemsFuzzOne(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // "old" has no line feed, so the checks below fail unless the splitter discards earlier content.
  std::vector<std::string> pems{"old"};
  JVOPkiLib::JVOPkiTools::String2Pems(text.c_str(), pems);
  std::string joined;
  int certificates = 0;
  for (const std::string& pem : pems) {
    Check(!pem.empty() && pem.back() == '\n', "every block ends with a line feed");
    Check(pem.find("-----END") != std::string::npos, "every block holds an END line");
    joined += pem;
    // Parsing stops after eight blocks, which bounds the cost of one input.
    if (++certificates <= 8) JVOPkiLib::TOpenssl::FreeX509(JVOPkiLib::TOpenssl::LoadX509FromPEM(pem.c_str()));
  }
  // The blocks are the text (up to its first NUL) line by line, nothing added but line feeds.
  const std::string c(text.c_str());
  Check(joined.size() <= c.size() + 1, "no more than the text");
  // A last line without a line feed gains one, making joined a byte longer than the text; that
  // byte is left out of the comparison.
  const size_t compared = joined.size() > c.size() ? c.size() : joined.size();
  Check(c.compare(0, compared, joined, 0, compared) == 0, "the blocks begin the text");
  // Failed parses leave entries in OpenSSL's error queue, which would carry over into the next
  // run.
  ERR_clear_error();
  return 0;
}

}  // namespace pki_fuzz
