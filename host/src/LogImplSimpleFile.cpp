#include "jvo/host/LogImplSimpleFile.h"

#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <new>
#include <set>

namespace {

const uint64_t kMagic = 0x3D5ECCFD;

// The back-end's settings and the mutex that serialises them and every write. Never
// destroyed: loggers of static objects may still write while the process exits.
struct Shared {
  std::mutex mutex;
  JVO_LogImpl_SimpleFile::LogLevel level = JVO_LogImpl_SimpleFile::Off;
  std::string file;
};

Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

// The live records, so that a stale or foreign handle is refused without being read.
struct Registry {
  std::mutex mutex;
  std::set<const void*> live;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

const wchar_t* LevelName(int level) {
  switch (level) {
    case 1: return L"FATAL";
    case 2: return L"ERROR";
    case 3: return L"WARN";
    case 4: return L"INFO";
    case 5: return L"DEBUG";
    default: return L"???";
  }
}

int CreateLoggerFn(const wchar_t* name, HLOGGER* out) {
  if (!out) return 0;
  try {
    auto* record = new JVO_LogImpl_SimpleFile(name);
    *out = record->ToHandle();
    return 1;
  } catch (...) {
    return 0;
  }
}

void DestroyLoggerFn(HLOGGER handle) { delete JVO_LogImpl_SimpleFile::FromHandle(handle); }

int IsLevelFn(HLOGGER handle, JVO_LogImpl_SimpleFile::LogLevel level) {
  const JVO_LogImpl_SimpleFile* record = JVO_LogImpl_SimpleFile::FromHandle(handle);
  return record && record->IsLevel(level) ? 1 : 0;
}

void WriteFn(HLOGGER handle, JVO_LogImpl_SimpleFile::LogLevel level, const wchar_t* text) {
  if (const JVO_LogImpl_SimpleFile* record = JVO_LogImpl_SimpleFile::FromHandle(handle))
    record->Write(level, text);
}

int IsFatalFn(HLOGGER h) { return IsLevelFn(h, JVO_LogImpl_SimpleFile::Fatal); }
int IsErrorFn(HLOGGER h) { return IsLevelFn(h, JVO_LogImpl_SimpleFile::Error); }
int IsWarningFn(HLOGGER h) { return IsLevelFn(h, JVO_LogImpl_SimpleFile::Warn); }
int IsInfoFn(HLOGGER h) { return IsLevelFn(h, JVO_LogImpl_SimpleFile::Info); }
int IsDebugFn(HLOGGER h) { return IsLevelFn(h, JVO_LogImpl_SimpleFile::Debug); }
void FatalFn(HLOGGER h, const wchar_t* t) { WriteFn(h, JVO_LogImpl_SimpleFile::Fatal, t); }
void ErrorFn(HLOGGER h, const wchar_t* t) { WriteFn(h, JVO_LogImpl_SimpleFile::Error, t); }
void WarningFn(HLOGGER h, const wchar_t* t) { WriteFn(h, JVO_LogImpl_SimpleFile::Warn, t); }
void InfoFn(HLOGGER h, const wchar_t* t) { WriteFn(h, JVO_LogImpl_SimpleFile::Info, t); }
void DebugFn(HLOGGER h, const wchar_t* t) { WriteFn(h, JVO_LogImpl_SimpleFile::Debug, t); }

}  // namespace

void JVO_LogImpl_SimpleFile::Configure(const char* file, LogLevel level, const char* locale) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.level = level;
  s.file = file ? file : "";
  if (level != Off) std::setlocale(LC_ALL, locale);
}

void JVO_LogImpl_SimpleFile::GetInterface(JVO_LogInterface* table) {
  if (!table) return;
  *table = JVO_LogInterface();
  table->CreateLogger = CreateLoggerFn;
  table->DestroyLogger = DestroyLoggerFn;
  table->IsFatal = IsFatalFn;
  table->IsError = IsErrorFn;
  table->IsWarning = IsWarningFn;
  table->IsInfo = IsInfoFn;
  table->IsDebug = IsDebugFn;
  table->Fatal = FatalFn;
  table->Error = ErrorFn;
  table->Warning = WarningFn;
  table->Info = InfoFn;
  table->Debug = DebugFn;
}

JVO_LogImpl_SimpleFile::JVO_LogImpl_SimpleFile(const wchar_t* name)
    : m_sizeTag(sizeof(JVO_LogImpl_SimpleFile)), m_magic(kMagic), m_level(Off) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_level = s.level;
    m_file = s.file;
  }
  m_name = (name && *name) ? name : L"null";
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.insert(this);
}

JVO_LogImpl_SimpleFile::~JVO_LogImpl_SimpleFile() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.erase(this);
  m_magic = 0;
}

JVO_LogImpl_SimpleFile* JVO_LogImpl_SimpleFile::FromHandle(HLOGGER handle) {
  if (!handle) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.live.count(handle)) return nullptr;
  auto* record = reinterpret_cast<JVO_LogImpl_SimpleFile*>(handle);
  if (record->m_sizeTag != sizeof(JVO_LogImpl_SimpleFile) || record->m_magic != kMagic)
    return nullptr;
  return record;
}

HLOGGER JVO_LogImpl_SimpleFile::ToHandle() const {
  return reinterpret_cast<HLOGGER>(const_cast<JVO_LogImpl_SimpleFile*>(this));
}

void JVO_LogImpl_SimpleFile::Write(LogLevel level, const wchar_t* text) const {
  if (m_level < level) return;
  const wchar_t* levelName = LevelName(level);

  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  const int millis = static_cast<int>(now.tv_usec / 1000);
  const int pid = static_cast<int>(getpid());
  const int tid = static_cast<int>(static_cast<uint32_t>(gettid()));

  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  FILE* f = std::fopen(m_file.c_str(), "a");
  if (!f) return;
  std::fwprintf(f, L"%04i-%02i-%02i %02i:%02i:%02i,%03i ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  std::fwprintf(f, L"[%d-%d] %-5ls %ls - %ls", pid, tid, levelName, m_name.c_str(),
                text ? text : L"");
  std::fwprintf(f, L"\n");
  std::fclose(f);
}
