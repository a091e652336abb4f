// PAdES through the signing library's JVOPDF_ interface, for bench/pades_sign.py:
//   sign P12 PASSWORD IN OUT   open IN, select the PKCS#12 file's key, sign invisibly (PAdES-BES,
//                              SHA-256) into OUT; prints the milliseconds of the sign call
//   visible P12 PASSWORD IN OUT IMAGE FONT COUNT [TEXT]
//                              the same with a visible signature (image and three lines of text,
//                              or the UTF-8 TEXT given, the PNG image and the font given), COUNT
//                              times in the process, each from IN anew; prints the milliseconds of
//                              each sign call on one line
//   verify TRUSTED_PEM IN      open IN, verify every signature against the PEM certificates
//                              (no revocation checking); prints the milliseconds of the verify
//                              call and the overall status, which must be 7
//   verify-any TRUSTED_PEM IN  the same, whatever the status
// The last line of output is the peak resident memory of the process in kB (VmHWM).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jvo/api/JVOPDF.h"

namespace {

void PrintPeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) std::printf("%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// UTF-8 to wide characters (UTF-32).
std::wstring FromUtf8(const char* text) {
  std::wstring out;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c;) {
    const int n = *c < 0x80 ? 1 : *c < 0xE0 ? 2 : *c < 0xF0 ? 3 : 4;
    wchar_t u = n == 1 ? *c : n == 2 ? *c & 0x1F : n == 3 ? *c & 0x0F : *c & 0x07;
    for (int k = 1; k < n && c[k]; ++k) u = u << 6 | (c[k] & 0x3F);
    out += u;
    for (int k = 0; k < n && *c; ++k) ++c;
  }
  return out;
}

bool Ok(const char* call, long rc) {
  if (rc == 0) return true;
  std::fprintf(stderr, "%s failed: 0x%lx\n", call, static_cast<unsigned long>(rc));
  return false;
}

int Sign(int argc, char** argv, bool visible = false) {
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<unsigned char> p12((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::wstring password = Wide(argv[3]), input = Wide(argv[4]), output = Wide(argv[5]);
  if (!Ok("JVOPDF_OpenFile", JVOPDF_OpenFile(input.c_str())) ||
      !Ok("JVOPDF_SetSignerCertificateMemStore",
          JVOPDF_SetSignerCertificateMemStore(JVOPDF_encodingDER, nullptr, 0, p12.data(),
                                              static_cast<unsigned>(p12.size()), password.c_str())))
    return 1;
  JVOPDF_SignatureOptions options{};
  options.signatureProfile = JVOPDF_spPadesBES;
  options.signatureHashAlgorithm = JVOPDF_hashSHA256;
  options.certificatesIncludeOption = 1;
  options.enableVisibleSignature = visible ? 1 : 0;
  if (!Ok("JVOPDF_SetSignatureOptions", JVOPDF_SetSignatureOptions(options))) return 1;
  const std::wstring image = visible ? Wide(argv[6]) : L"", font = visible ? Wide(argv[7]) : L"";
  if (visible) {
    JVOPDF_VisibleSignatureOptions look{};
    look.type = 2;  // image and text
    look.page = 0;
    const std::wstring text =
        argc > 9 ? FromUtf8(argv[9]) : L"Signed by JVO Bench Signer\nReason: benchmark\nLocation: Praha";
    look.description = text.c_str();
    look.signatureRectangle = {50.0f, 50.0f, 300.0f, 80.0f};
    look.signatureImage = JVOPDF_idtFile;
    look.signatureImageFilename = image.c_str();
    if (!Ok("JVOPDF_SetVisibleSignatureOptions", JVOPDF_SetVisibleSignatureOptions(look)) ||
        !Ok("JVOPDF_SetFontFilename", JVOPDF_SetFontFilename(font.c_str())))
      return 1;
  }
  const int count = visible ? std::atoi(argv[8]) : 1;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (!Ok("JVOPDF_OpenFile", JVOPDF_OpenFile(input.c_str())))) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (!Ok("JVOPDF_SignToFile",
            JVOPDF_SignToFile(output.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
      return 1;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf(i + 1 < count ? "%.2f " : "%.2f\n", took.count());
  }
  return 0;
}

int Verify(char** argv, bool anyStatus) {
  std::ifstream in(argv[2], std::ios::binary);
  const std::string trusted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::wstring input = Wide(argv[3]);
  if (!Ok("JVOPDF_SetTrustedCerts", JVOPDF_SetTrustedCerts(trusted.c_str())) ||
      !Ok("JVOPDF_OpenFile", JVOPDF_OpenFile(input.c_str())))
    return 1;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  if (!Ok("JVOPDF_Verify", JVOPDF_Verify(&status, nullptr, 0))) return 1;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%.2f %d\n", took.count(), status);
  if (status != 7 && !anyStatus) {
    std::fprintf(stderr, "verification status %d\n", status);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool sign = argc == 6 && std::strcmp(argv[1], "sign") == 0;
  const bool visible = (argc == 9 || argc == 10) && std::strcmp(argv[1], "visible") == 0;
  const bool anyStatus = argc == 4 && std::strcmp(argv[1], "verify-any") == 0;
  const bool verify = anyStatus || (argc == 4 && std::strcmp(argv[1], "verify") == 0);
  if (!sign && !visible && !verify) {
    std::fprintf(stderr,
                 "usage: %s sign P12 PASSWORD IN OUT | visible P12 PASSWORD IN OUT IMAGE FONT COUNT [TEXT] | "
                 "verify[-any] TRUSTED_PEM IN\n",
                 argv[0]);
    return 2;
  }
  if (!Ok("JVOPDF_InitLibrary", JVOPDF_InitLibrary(nullptr, nullptr, nullptr, 0)) ||
      !Ok("JVOPDF_InitThread", JVOPDF_InitThread()))
    return 1;
  const int status = sign || visible ? Sign(argc, argv, visible) : Verify(argv, anyStatus);
  JVOPDF_CloseThread();
  JVOPDF_CloseLibrary();
  if (status == 0) PrintPeakMemory();
  return status;
}
