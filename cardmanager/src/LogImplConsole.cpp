/*
 * Writes log lines to standard output and collects them in memory. Configure() stores the settings
 * shared by the loggers, each logger copies the level when it is constructed, and Write() formats
 * a line for the console, if that is switched on, and then for the collected log. One mutex guards
 * settings and log, so lines from different threads do not mix. Loggers are passed around as
 * opaque handles, which FromHandle() checks before it turns them back into objects.
 */
#include "jvo/cardmanager/LogImplConsole.h"


#include <clocale>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "jvo/ThreadLocale.h"
#include "jvo/host/LogBackend.h"

namespace {

const uint64_t kMagic = 0x5C844EA3;
const size_t kLineChars = 1024;

// Settings and the collected log; never destroyed, so that loggers of static objects may
// still write while the process exits.
struct Shared {
  std::mutex mutex;
  JVO_LogImpl_Console::LogLevel level = JVO_LogImpl_Console::Off;
  bool consoleOut = false;
  std::wstring log;
  jvo::ConversionLocale lines;  // encodes the console lines
};

Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

// One piece of a line, however long.
template <class... Args>
std::wstring Format(const wchar_t* format, Args... args) {
  // swprintf() returns a negative number when the text does not fit, not the length it needs, so
  // the buffer is doubled and the call repeated: 256, 512, 1024 and so on. A conversion error
  // looks the same, and the size limit ends the loop for it with an empty string.
  std::wstring out(256, L'\0');
  for (;;) {
    const int n = std::swprintf(&out[0], out.size(), format, args...);
    if (n >= 0 && static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    if (out.size() > (1u << 24)) return std::wstring();
    out.resize(out.size() * 2);
  }
}

// Standard output may already be byte-oriented (printf was used on it), where wide output
// would be refused: then the line goes out in the locale's multibyte encoding.
void PrintToStdout(const std::wstring& text) {
  // A mode of 0 asks for the stream's orientation without setting it.
  if (fwide(stdout, 0) > 0) {
    std::fputws(text.c_str(), stdout);
  } else {
    std::mbstate_t state{};
    const wchar_t* from = text.c_str();
    // The first pass just counts the bytes. A character the locale cannot encode gives -1, and the
    // line is not printed.
    const size_t length = std::wcsrtombs(nullptr, &from, 0, &state);
    if (length == static_cast<size_t>(-1)) return;
    std::string bytes(length, '\0');
    from = text.c_str();
    state = std::mbstate_t{};
    std::wcsrtombs(&bytes[0], &from, length, &state);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  std::fflush(stdout);
}

}  // namespace

// The console switch works at once for existing loggers, because Write() reads it each time. The
// level reaches those constructed afterwards.
void JVO_LogImpl_Console::Configure(LogLevel level, const char* locale, int consoleOut) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.consoleOut = consoleOut != 0;
  s.level = level;
  // Debian generates no Czech locale by default; any UTF-8 locale encodes the lines alike.
  if (level != Off) s.lines.Reset(locale);
}

void JVO_LogImpl_Console::GetInterface(JVO_LogInterface* table) {
  jvo::logbackend::Table<JVO_LogImpl_Console>::FillAll(table);
}

JVO_LogImpl_Console::JVO_LogImpl_Console(const wchar_t* name)
    : m_sizeTag(sizeof(JVO_LogImpl_Console)), m_magic(kMagic), m_level(Off) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_level = s.level;
  }
  m_name = (name && *name) ? name : L"null";
  jvo::logbackend::Register(this);
}

// Unregisters first, so IsLive() is asked about a handle before the object's memory goes away.
JVO_LogImpl_Console::~JVO_LogImpl_Console() {
  jvo::logbackend::Unregister(this);
  m_magic = 0;
}

JVO_LogImpl_Console* JVO_LogImpl_Console::FromHandle(HLOGGER handle) {
  // The list of live loggers is asked before the pointer is followed; the size tag and the magic
  // number can be read only from a live object.
  if (!handle || !jvo::logbackend::IsLive(handle)) return nullptr;
  auto* record = reinterpret_cast<JVO_LogImpl_Console*>(handle);
  if (record->m_sizeTag != sizeof(JVO_LogImpl_Console) || record->m_magic != kMagic)
    return nullptr;
  return record;
}

HLOGGER JVO_LogImpl_Console::ToHandle() const {
  return reinterpret_cast<HLOGGER>(const_cast<JVO_LogImpl_Console*>(this));
}

void JVO_LogImpl_Console::Write(LogLevel level, const wchar_t* text) const {
  // Levels count upwards in detail: anything above the logger's own level is dropped.
  if (m_level < level) return;
  const wchar_t* levelName = jvo::logbackend::LevelName(level);
  if (!text) text = L"";

  // Taken before the lock, so the time is that of the call and not of the end of a wait for
  // another thread.
  const jvo::logbackend::Stamp stamp = jvo::logbackend::Now();
  const struct tm& local = stamp.local;
  const int millis = stamp.millis, pid = stamp.pid, tid = stamp.tid;

  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.consoleOut) {
    // struct tm counts years from 1900 and months from 0: 125 and 0 print as 2025-01.
    std::wstring printed = Format(L"%04i-%02i-%02i %02i:%02i:%02i,%03i ", local.tm_year + 1900,
                                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                  local.tm_sec, millis);
    printed += Format(L"[%d-%d] %-5ls %ls - %ls", pid, tid, levelName, m_name.c_str(), text);
    printed += L"\n";
    const jvo::UseLocale use(s.lines);
    PrintToStdout(printed);
  }
  // The collected log uses a fixed buffer and cuts long lines, while the console line above is
  // kept whole by Format().
  wchar_t line[kLineChars];
  const int n = std::swprintf(line, kLineChars,
                              L"%04i-%02i-%02i %02i:%02i:%02i,%03i  [%d-%d] %-5ls %ls - %ls\n",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec, millis, pid, tid, levelName,
                              m_name.c_str(), text);
  // glibc leaves an overflowing buffer unterminated: keep the first 1023 characters.
  if (n < 0) line[kLineChars - 1] = L'\0';
  s.log.append(line);
}

void JVO_LogImpl_Console::ReadLog(wchar_t** out) {
  if (out) *out = const_cast<wchar_t*>(shared().log.c_str());
}
