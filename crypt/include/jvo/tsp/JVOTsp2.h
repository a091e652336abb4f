/* Start-up, shut-down and logging of the time-stamp library. Each returns 1 for success and 0
   for failure. */
#ifndef JVO_TSP_JVOTSP2_H
#define JVO_TSP_JVOTSP2_H

#include "jvo/LogHelper.h"

extern "C" {

/* Starts OpenSSL; bit 0 of flags also installs OpenSSL's thread locks. */
int JVOTsp2_Initialize(int flags);
int JVOTsp2_Uninitialize(void);
/* Installs the logging table (before the first logger is made). */
int JVOTsp2_InitializeLogging(const JVO_LogInterface* table);

}

#endif
