#include "jvo_testkit/RecordingLog.h"

#include <cwchar>
#include <mutex>

namespace jvo_testkit {

namespace {

struct Logger {
  std::wstring name;
};

std::mutex g_mutex;
std::vector<LogRecord> g_records;
std::vector<std::wstring> g_created;
int g_live = 0;
int g_maxLevel = 5;

int Create(const wchar_t* name, HLOGGER* out) {
  if (!out) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_created.push_back(name ? name : L"");
  ++g_live;
  *out = reinterpret_cast<HLOGGER>(new Logger{name ? name : L""});
  return 1;
}

void Destroy(HLOGGER h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_live;
  delete reinterpret_cast<Logger*>(h);
}

int Enabled(int level) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return level <= g_maxLevel ? 1 : 0;
}

void Write(HLOGGER h, int level, const wchar_t* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (level > g_maxLevel) return;
  g_records.push_back({reinterpret_cast<Logger*>(h)->name, level, text ? text : L""});
}

JVO_LogInterface MakeTable() {
  JVO_LogInterface t{};
  t.CreateLogger = Create;
  t.DestroyLogger = Destroy;
  t.IsFatal = [](HLOGGER) { return Enabled(1); };
  t.IsError = [](HLOGGER) { return Enabled(2); };
  t.IsWarning = [](HLOGGER) { return Enabled(3); };
  t.IsInfo = [](HLOGGER) { return Enabled(4); };
  t.IsDebug = [](HLOGGER) { return Enabled(5); };
  t.Fatal = [](HLOGGER h, const wchar_t* s) { Write(h, 1, s); };
  t.Error = [](HLOGGER h, const wchar_t* s) { Write(h, 2, s); };
  t.Warning = [](HLOGGER h, const wchar_t* s) { Write(h, 3, s); };
  t.Info = [](HLOGGER h, const wchar_t* s) { Write(h, 4, s); };
  t.Debug = [](HLOGGER h, const wchar_t* s) { Write(h, 5, s); };
  return t;
}

std::string Narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) {
    unsigned u = (unsigned)c;
    if (u < 0x80) {
      out += (char)u;
    } else if (u < 0x800) {
      out += (char)(0xC0 | (u >> 6));
      out += (char)(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += (char)(0xE0 | (u >> 12));
      out += (char)(0x80 | ((u >> 6) & 0x3F));
      out += (char)(0x80 | (u & 0x3F));
    } else {
      out += (char)(0xF0 | (u >> 18));
      out += (char)(0x80 | ((u >> 12) & 0x3F));
      out += (char)(0x80 | ((u >> 6) & 0x3F));
      out += (char)(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

const JVO_LogInterface* RecordingLog::Table() {
  static const JVO_LogInterface table = MakeTable();
  return &table;
}

void RecordingLog::SetMaxLevel(int level) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_maxLevel = level;
}

std::vector<LogRecord> RecordingLog::Records() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

std::vector<std::wstring> RecordingLog::CreatedNames() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_created;
}

int RecordingLog::LiveLoggers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_live;
}

void RecordingLog::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.clear();
  g_created.clear();
  g_maxLevel = 5;
}

std::string RecordingLog::Dump() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string out;
  for (const auto& r : g_records) out += Narrow(r.logger) + " [" + std::to_string(r.level) + "] " + Narrow(r.text) + "\n";
  return out;
}

}  // namespace jvo_testkit
