// The diagnostic report: one fixed XML status document and the export that writes it.
#pragma once

#include <wchar.h>

#define JVO_DIAG_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#include <string>

extern "C" {
// The report, built when the library is loaded; exported under its plain name.
extern JVO_DIAG_EXPORT std::string messageText;
#endif

// Writes the report to path (created, or replaced once the new report is complete). 0 when
// written, also for a null or empty path, which writes nothing; 1 when the file cannot be created,
// written, flushed or put in place, with an earlier report left as it was.
JVO_DIAG_EXPORT int JVOFerrowDiagnostic_SaveFile(const wchar_t* path);

#ifdef __cplusplus
}
#endif
