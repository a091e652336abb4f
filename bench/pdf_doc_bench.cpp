// One operation of the PDF document on a file, for bench/pdf_doc.py:
//   npages IN        open and print the page count
//   lastpage IN      open, count and print the last page's object number
//   save IN OUT      open, change /Info /Title and save incrementally to OUT;
//                    prints the milliseconds of the save alone
//   save-streams IN OUT  the same through std::ifstream and std::ofstream (the
//                    unchanged bytes copied in blocks through the process)
//   none IN          nothing (the program's own memory)
// The last line of output is the peak resident memory of the process in kB
// (VmHWM: unlike getrusage, it starts anew at exec).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "jvo/OpenSSL.h"
#include "jvo/pdf/FileStreams.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFString.h"

using namespace JVOPDFCoreLib;

namespace {

void PrintPeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) std::printf("%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
}

int Run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  const int status = Run(argc, argv);
  if (status == 0) PrintPeakMemory();
  return status;
}

namespace {

int Run(int argc, char** argv) {
  if (argc < 3 || (std::strncmp(argv[1], "save", 4) == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: %s npages|lastpage IN | save IN OUT\n", argv[0]);
    return 2;
  }
  JVO_OpenSSL_Crypto_Startup();
  const std::string op = argv[1];
  if (op == "none") return 0;
  try {
    // The library's file streams: the save copies the unchanged bytes from file to file.
    const bool streams = op == "save-streams";
    std::unique_ptr<std::istream> input(streams ? static_cast<std::istream*>(new std::ifstream(argv[2], std::ios::binary))
                                                : new FileInput(argv[2]));
    if (!*input) throw std::runtime_error(std::string("cannot open ") + argv[2]);
    PDFDoc doc(input.get());
    if (op == "npages") {
      std::printf("%d\n", doc.GetPageCount());
    } else if (op == "lastpage") {
      PDFPage* page = doc.GetPage(doc.GetPageCount(), -1);
      std::printf("%u\n", page ? page->GetObjectNumber() : 0u);
    } else if (op == "save" || streams) {
      const unsigned info = doc.GetXRefTable()->FindLastInfoObjNum(-1);
      PDFDictionary* dict = info ? dynamic_cast<PDFDictionary*>(doc.GetObject(info, -1, true)) : nullptr;
      if (dict) dict->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", L"Saved", true);
      const auto start = std::chrono::steady_clock::now();
      if (streams) {
        std::ofstream out(argv[3], std::ios::binary);
        doc.IncrementalSave(out);
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
      } else {
        FileOutput out(argv[3]);
        doc.IncrementalSave(out);
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
      }
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      std::printf("%.2f\n", took.count());
    } else {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 2;
    }
  } catch (const PDFException& e) {
    std::fprintf(stderr, "%s\n", e.ToString().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
