// One source for both dialogs applications; the build names the generation.
#include "App.h"

// Under the leak checker of sanitized builds: what the font configuration and D-Bus libraries
// that the toolkit loads keep until the process ends is theirs, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
#if JVO_DIALOGS_OLDER
  return JVODialogs::MyApplicationMain(argc, argv, JVODialogs::Generation::Older);
#else
  return JVODialogs::MyApplicationMain(argc, argv, JVODialogs::Generation::Newer);
#endif
}
