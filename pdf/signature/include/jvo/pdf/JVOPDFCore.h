// Exported entry points of the PDF core.
#pragma once

#include "jvo/LogHelper.h"

extern "C" {

// Installs the logging back-end of the PDF core and, when rootName is neither
// null nor empty, its root name; loggers created afterwards use them. Returns 1.
__attribute__((visibility("default"))) int JVOPDFCore_InitializeLogging(JVO_LogInterface* table,
                                                                        const wchar_t* rootName);
// Starts OpenSSL (error texts, algorithms, the default and legacy providers).
__attribute__((visibility("default"))) void JVOPDFCore_InitOpenSSL(void);
// Does nothing: OpenSSL releases its state at process exit, and a clean-up
// could not be undone by a later start.
__attribute__((visibility("default"))) void JVOPDFCore_UnInitOpenSSL(void);
}
