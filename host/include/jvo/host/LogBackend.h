// What the logging back-ends (the file back-end, the card manager's in-memory one) share: the
// level names, the registry of live records that makes a stale or foreign handle harmless, and
// the callback table over a record class.
//
// A Record offers: static Record* FromHandle(HLOGGER); HLOGGER ToHandle() const;
// an enum LogLevel (1 FATAL .. 5 DEBUG); bool IsLevel(LogLevel) const;
// void Write(LogLevel, const wchar_t*) const; a constructor from
// the logger name; and, for the thirteenth entry, static void ReadLog(wchar_t**).
#pragma once

#include <ctime>

#include "jvo/LogInterface.h"

namespace jvo {
namespace logbackend {

// "FATAL", "ERROR", "WARN", "INFO", "DEBUG" for 1 to 5, "???" otherwise.
const wchar_t* LevelName(int level);

// When and where a line is written: local time to the millisecond, process and thread.
struct Stamp {
  struct tm local;
  int millis;
  int pid;
  int tid;
};
Stamp Now();

// Live records of all back-ends, so that a handle is dereferenced only while its record lives.
void Register(const void* record);
void Unregister(const void* record);
bool IsLive(const void* record);

template <class Record>
struct Table {
  static int Create(const wchar_t* name, HLOGGER* out) {
    if (!out) return 0;
    try {
      auto* record = new Record(name);
      *out = record->ToHandle();
      return 1;
    } catch (...) {
      return 0;
    }
  }
  static void Destroy(HLOGGER h) { delete Record::FromHandle(h); }
  template <int L>
  static int Is(HLOGGER h) {
    const Record* record = Record::FromHandle(h);
    return record && record->IsLevel(static_cast<typename Record::LogLevel>(L)) ? 1 : 0;
  }
  template <int L>
  static void Write(HLOGGER h, const wchar_t* text) {
    if (const Record* record = Record::FromHandle(h)) record->Write(static_cast<typename Record::LogLevel>(L), text);
  }
  static void Read(HLOGGER h, wchar_t** out) {
    if (Record::FromHandle(h)) Record::ReadLog(out);
  }

  // Fills the twelve logging entries; ReadLogString stays null.
  static void Fill(JVO_LogInterface* table) {
    if (!table) return;
    *table = JVO_LogInterface();
    table->CreateLogger = Create;
    table->DestroyLogger = Destroy;
    table->IsFatal = Is<1>;
    table->IsError = Is<2>;
    table->IsWarning = Is<3>;
    table->IsInfo = Is<4>;
    table->IsDebug = Is<5>;
    table->Fatal = Write<1>;
    table->Error = Write<2>;
    table->Warning = Write<3>;
    table->Info = Write<4>;
    table->Debug = Write<5>;
  }
  // All thirteen entries (needs Record::ReadLog).
  static void FillAll(JVO_LogInterface* table) {
    if (!table) return;
    Fill(table);
    table->ReadLogString = Read;
  }
};

}  // namespace logbackend
}  // namespace jvo
