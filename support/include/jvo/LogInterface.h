/* The callback table of a logging back-end, as programs in C and C++ hand it to the libraries'
   logging entry points. */
#ifndef JVO_LOGINTERFACE_H
#define JVO_LOGINTERFACE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HLOGGER__;
typedef struct HLOGGER__* HLOGGER;

/* Back-ends zero the structure before filling it; any slot may be null. Libraries use the first
   twelve entries, programs with a readable log buffer also the thirteenth. */
typedef struct JVO_LogInterface {
  int (*CreateLogger)(const wchar_t* name, HLOGGER* out);
  void (*DestroyLogger)(HLOGGER h);
  int (*IsFatal)(HLOGGER h);
  int (*IsError)(HLOGGER h);
  int (*IsWarning)(HLOGGER h);
  int (*IsInfo)(HLOGGER h);
  int (*IsDebug)(HLOGGER h);
  void (*Fatal)(HLOGGER h, const wchar_t* text);
  void (*Error)(HLOGGER h, const wchar_t* text);
  void (*Warning)(HLOGGER h, const wchar_t* text);
  void (*Info)(HLOGGER h, const wchar_t* text);
  void (*Debug)(HLOGGER h, const wchar_t* text);
  void (*ReadLogString)(HLOGGER h, wchar_t** out);
} JVO_LogInterface;

#ifdef __cplusplus
}
#endif

#endif
