#include "jvo/host/LogImplSimpleFile.h"

#include "jvo/host/LogBackend.h"
#include "jvo/ThreadLocale.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <new>

namespace {

const uint64_t kMagic = 0x3D5ECCFD;

// The back-end's settings and the mutex that serialises them and every write. Never
// destroyed: loggers of static objects may still write while the process exits.
struct Shared {
  std::mutex mutex;
  JVO_LogImpl_SimpleFile::LogLevel level = JVO_LogImpl_SimpleFile::Off;
  std::string file;
  jvo::ConversionLocale lines;  // encodes the wide lines
};

Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

}  // namespace

void JVO_LogImpl_SimpleFile::Configure(const char* file, LogLevel level, const char* locale) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.level = level;
  s.file = file ? file : "";
  if (level != Off) s.lines.Reset(locale);
}

void JVO_LogImpl_SimpleFile::GetInterface(JVO_LogInterface* table) {
  jvo::logbackend::Table<JVO_LogImpl_SimpleFile>::Fill(table);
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
  jvo::logbackend::Register(this);
}

JVO_LogImpl_SimpleFile::~JVO_LogImpl_SimpleFile() {
  jvo::logbackend::Unregister(this);
  m_magic = 0;
}

JVO_LogImpl_SimpleFile* JVO_LogImpl_SimpleFile::FromHandle(HLOGGER handle) {
  if (!handle || !jvo::logbackend::IsLive(handle)) return nullptr;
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
  const wchar_t* levelName = jvo::logbackend::LevelName(level);

  const jvo::logbackend::Stamp stamp = jvo::logbackend::Now();
  const struct tm& local = stamp.local;
  const int millis = stamp.millis, pid = stamp.pid, tid = stamp.tid;

  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  FILE* f = std::fopen(m_file.c_str(), "a");
  if (!f) return;
  // The stream takes its conversion from the thread's locale when it first writes.
  const jvo::UseLocale use(s.lines);
  std::fwprintf(f, L"%04i-%02i-%02i %02i:%02i:%02i,%03i ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  std::fwprintf(f, L"[%d-%d] %-5ls %ls - %ls", pid, tid, levelName, m_name.c_str(),
                text ? text : L"");
  std::fwprintf(f, L"\n");
  std::fclose(f);
}
