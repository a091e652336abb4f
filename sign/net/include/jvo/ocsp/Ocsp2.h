/* Plain entry points of the OCSP library: 1 for success, 0 for failure. */
#ifndef JVO_OCSP_OCSP2_H
#define JVO_OCSP_OCSP2_H

#include "jvo/LogHelper.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares OpenSSL; bit 0 of flags also sets up OpenSSL's thread locks. */
int JVOOcsp2_Initialize(int flags);
int JVOOcsp2_Uninitialize(void);
/* Installs the logging table (null silences loggers made afterwards) and the
   root name "JVOOcsp2"; always 1. */
int JVOOcsp2_InitializeLogging(const JVO_LogInterface* table);

#ifdef __cplusplus
}
#endif

#endif
