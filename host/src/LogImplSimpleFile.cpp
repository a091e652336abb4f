#include "jvo/host/LogImplSimpleFile.h"

#include "jvo/host/LogBackend.h"
#include "jvo/host/SharedLogFile.h"
#include "jvo/ThreadLocale.h"

#include <climits>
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
  unsigned long keep = 0;
  jvo::ConversionLocale lines;  // encodes the wide lines
};

// The line in the code set of the lines' locale; a character it cannot encode becomes '?'.
std::string Encoded(const std::wstring& line, const jvo::ConversionLocale& locale) {
  const jvo::UseLocale use(locale);
  std::string bytes;
  bytes.reserve(line.size() + line.size() / 4);
  std::mbstate_t state{};
  char character[MB_LEN_MAX];
  for (const wchar_t c : line) {
    const size_t n = std::wcrtomb(character, c, &state);
    if (n == static_cast<size_t>(-1)) {
      bytes += '?';
      state = std::mbstate_t{};
    } else {
      bytes.append(character, n);
    }
  }
  return bytes;
}

Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

}  // namespace

void JVO_LogImpl_SimpleFile::Configure(const char* file, LogLevel level, const char* locale, unsigned long keep) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.level = level;
  s.file = file ? file : "";
  s.keep = keep;
  if (level != Off) s.lines.Reset(locale);
  if (keep != 0 && !s.file.empty()) jvo::sharedlog::Cut(s.file, keep, keep);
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
    m_keep = s.keep;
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

  wchar_t head[96];
  std::swprintf(head, sizeof head / sizeof head[0], L"%04i-%02i-%02i %02i:%02i:%02i,%03i [%d-%d] %-5ls ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                millis, pid, tid, levelName);
  try {
    std::wstring line = head;
    line.append(m_name).append(L" - ").append(text ? text : L"").append(1, L'\n');
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    // One write for the whole line: the lines of other processes appending to the file never
    // come between its pieces.
    const std::string bytes = Encoded(line, s.lines);
    jvo::sharedlog::Append(m_file, bytes.data(), bytes.size(), m_keep);
  } catch (const std::bad_alloc&) {
    // No memory for the line: the message is dropped, as one whose file cannot be opened.
  }
}
