#include "jvo/pdf/JVOPDFCore.h"

#include "jvo/pdf/Logger.h"

extern "C" int JVOPDFCore_InitializeLogging(JVO_LogInterface* table, const wchar_t* rootName) {
  JVOPDFCoreLib::InstallLogging(table, rootName);
  return 1;
}
