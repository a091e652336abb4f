// The native-messaging host program: logging set-up, the two singletons, the message loop and
// the one error message that ends a failed run.
#pragma once

#include "jvo/LogHelper.h"
#include "jvo/host/HostNamespace.h"

namespace JVOFERROWHOST_NAMESPACE {

// Cuts the user's log file (FileSystem::LogFilePath: "jvo/JVOFerrow/log.txt" under
// $XDG_STATE_HOME) to its last 50000 bytes and configures the file back-end for it (all
// levels), filling table.
void SetLoggingFramework(JVO_LogInterface* table);
// Installs the table for the host's loggers under the root name "JVOFerrowHost".
void InitLogging(const JVO_LogInterface* table);
// Destroys the receiver and the function caller (running the libraries' uninitialisation
// calls); the status to exit with, 1 when an uninitialisation call failed.
int Finish(int status);

// The whole program: 0 after the "close" directive, after the input ended behind a message and
// after SIGTERM, 1 after an error. prepare, when given, runs once the singletons exist and
// before the loop starts.
int RunHost(int argc, char** argv, void (*prepare)() = nullptr);

}  // namespace JVOFERROWHOST_NAMESPACE
