// Opens one PDF file as a signing host would, in a process of its own, and
// reports how that ended and the process's peak memory:
//   pdf_hostile_probe FILE
// prints "library <type>: <message>" when an exception of the library ended
// the work, "other <type>: <message>" for any other exception, "done" when
// nothing failed; then "peak <kB>" (VmHWM).
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>

#include "jvo/OpenSSL.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFPage.h"

using namespace JVOPDFCoreLib;

namespace {

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : type.name();
}

void Work(const char* path) {
  std::ifstream input(path, std::ios::binary);
  PDFDoc doc(&input);
  const int count = doc.GetPageCount();
  doc.GetPage(count, -1);
  doc.GetPage(1, -1);
  const unsigned last = doc.GetXRefTable()->GetLastObjNum(-1);
  for (unsigned num = 0; num <= last && num < 1000; ++num) doc.GetObject(num, -1, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  JVO_OpenSSL_Crypto_Startup();
  try {
    Work(argv[1]);
    std::printf("done\n");
  } catch (const std::exception& e) {
    const std::string type = TypeName(typeid(e));
    const bool ours = type.rfind("JVOPDFCoreLib::", 0) == 0;
    // A failed opening holds its cause inside.
    std::string text = e.what();
    for (auto* p = dynamic_cast<const PDFException*>(&e); p; p = p->GetInnerException()) text = p->what();
    std::printf("%s %s: %s\n", ours ? "library" : "other", type.c_str(), text.c_str());
  }
  std::printf("peak %ld\n", PeakKb());
  return 0;
}
