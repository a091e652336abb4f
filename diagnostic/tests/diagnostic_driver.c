/* Loads the diagnostic library by its path and saves the report as a plain C caller would.
   usage: diagnostic_driver LIBRARY PATH  (PATH "-null" passes a null pointer); prints the result. */
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef int (*SaveFile)(const wchar_t*);

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!setlocale(LC_ALL, "C.UTF-8")) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  SaveFile save = (SaveFile)dlsym(lib, "JVOFerrowDiagnostic_SaveFile");
  if (!save) return 2;
  int result;
  if (strcmp(argv[2], "-null") == 0) {
    result = save(NULL);
  } else {
    size_t n = mbstowcs(NULL, argv[2], 0);
    if (n == (size_t)-1) return 2;
    wchar_t* path = calloc(n + 1, sizeof(wchar_t));
    if (!path) return 2;
    mbstowcs(path, argv[2], n + 1);
    result = save(path);
    free(path);
  }
  printf("%d\n", result);
  dlclose(lib);
  return 0;
}
