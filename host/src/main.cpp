/*
 * Passes the command line to RunHost and exits with its result.
 */
#include "jvo/host/HostProgram.h"

int main(int argc, char** argv) { return JVOFerrowHost::RunHost(argc, argv); }
