// Saves the report as "něco2.txt" in the working folder and waits for a key.
#include <cstdio>
#include <cwchar>

#include "jvo/diagnostic/Diagnostic.h"

int main() {
  const int result = JVOFerrowDiagnostic_SaveFile(L"n\u011Bco2.txt");
  std::fwprintf(stdout, result != 0 ? L"soubor se nepodarilo ulozit\n" : L"soubor ulozen\n");
  std::fflush(stdout);
  std::getwchar();
  return 0;
}
