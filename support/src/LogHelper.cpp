/*
 * Passes log messages to a backend supplied as a table of function pointers. A domain holds that
 * table, a root name and the formatting settings; a helper copies the table when it is
 * constructed, creates its own logger handle and sends its text through it. The table therefore
 * has to be installed before the helper is created: one built earlier has no handle and stays
 * silent. The helper keeps a pointer to its domain's settings, so the domain must outlive it.
 */
#include "jvo/LogHelper.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {
const int kAllEntries = 13;
}  // namespace

JVO_LogDomain::Settings JVO_LogDomain::Settings::NativeHost() {
  Settings s;
  s.overflow = JVO_LogOverflow::Truncate;
  s.truncateKeep = 999;
  s.truncateKeepDebug = 1000;
  s.debugSuffix = false;
  s.emptyIsOverflow = true;
  return s;
}

// A cut message still fits the buffer size of 10240: 10215 characters kept plus the 21 of the
// suffix make 10236.
JVO_LogDomain::Settings JVO_LogDomain::Settings::Plugin() {
  Settings s;
  s.bufferChars = 10240;
  s.overflow = JVO_LogOverflow::Truncate;
  s.truncateKeep = 10215;
  s.truncateKeepDebug = 10215;
  s.debugSuffix = true;
  s.emptyIsOverflow = true;
  return s;
}

JVO_LogDomain::JVO_LogDomain() : JVO_LogDomain(Settings()) {}

JVO_LogDomain::JVO_LogDomain(const Settings& settings) : m_settings(settings) {
  std::memset(&m_fn, 0, sizeof(m_fn));
}

// Clearing first means that a null table switches logging off for helpers made later, while
// existing ones keep their copy. The entries are copied one by one so that a shorter table is not
// read past its end.
void JVO_LogDomain::InitInterface(const JVO_LogInterface* fn, int entries) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memset(&m_fn, 0, sizeof(m_fn));
  if (!fn) return;
  m_fn.CreateLogger = fn->CreateLogger;
  m_fn.DestroyLogger = fn->DestroyLogger;
  m_fn.IsFatal = fn->IsFatal;
  m_fn.IsError = fn->IsError;
  m_fn.IsWarning = fn->IsWarning;
  m_fn.IsInfo = fn->IsInfo;
  m_fn.IsDebug = fn->IsDebug;
  m_fn.Fatal = fn->Fatal;
  m_fn.Error = fn->Error;
  m_fn.Warning = fn->Warning;
  m_fn.Info = fn->Info;
  m_fn.Debug = fn->Debug;
  // A twelve-entry table has no thirteenth slot to read.
  if (entries >= kAllEntries) m_fn.ReadLogString = fn->ReadLogString;
  static_assert(sizeof(JVO_LogInterface) == kAllEntries * sizeof(void*), "table layout");
}

void JVO_LogDomain::InitRootName(const wchar_t* name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (name && *name)
    m_rootName = name;
  else
    m_rootName.clear();
}

// Without CreateLogger the table comes back zeroed and root is left as it was; the helper's
// constructor then stops before using root.
void JVO_LogDomain::Snapshot(JVO_LogInterface* fn, std::wstring* root) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fn.CreateLogger) {
    *fn = m_fn;
    *root = m_rootName;
  } else {
    std::memset(fn, 0, sizeof(*fn));
  }
}

JVO_LogDomain& JVO_LogDefaultDomain() {
  // Never destroyed: loggers of static objects may outlive ordinary statics.
  static JVO_LogDomain* domain = new JVO_LogDomain();
  return *domain;
}

void JVO_LogHelper::InitInterface(const JVO_LogInterface* fn, int entries) {
  JVO_LogDefaultDomain().InitInterface(fn, entries);
}

void JVO_LogHelper::InitRootName(const wchar_t* name) { JVO_LogDefaultDomain().InitRootName(name); }

JVO_LogHelper::JVO_LogHelper(const wchar_t* component, JVO_LogDomain& domain)
    : m_settings(&domain.GetSettings()) {
  std::wstring root;
  domain.Snapshot(&m_fn, &root);
  if (!m_fn.CreateLogger || !component || !*component) return;

  // A leading dot skips the root: with root "App", "Net" becomes "App.Net" while ".Net" becomes
  // "Net". A lone dot gets no logger.
  std::wstring full;
  if (component[0] == L'.') {
    if (component[1] == 0) return;
    full = component + 1;
  } else if (!root.empty()) {
    full = root + L"." + component;
  } else {
    full = component;
  }

  HLOGGER h = nullptr;
  if (m_fn.CreateLogger(full.c_str(), &h)) m_handle = h;
}

JVO_LogHelper::~JVO_LogHelper() {
  if (m_handle && m_fn.DestroyLogger) m_fn.DestroyLogger(m_handle);
}

// A missing handle or table entry answers 0 instead of calling through a null pointer.
#define JVO_LOG_QUERY(Name)                                   \
  int JVO_LogHelper::Name() const {                           \
    return (m_handle && m_fn.Name) ? m_fn.Name(m_handle) : 0; \
  }
JVO_LOG_QUERY(IsFatal)
JVO_LOG_QUERY(IsError)
JVO_LOG_QUERY(IsWarning)
JVO_LOG_QUERY(IsInfo)
JVO_LOG_QUERY(IsDebug)
#undef JVO_LOG_QUERY

#define JVO_LOG_WRITE(Name, isDebug)                                   \
  void JVO_LogHelper::Name(const wchar_t* text) const {                \
    if (m_handle && m_fn.Name) m_fn.Name(m_handle, text);              \
  }                                                                    \
  void JVO_LogHelper::Name##Format(const wchar_t* format, ...) const { \
    if (!m_handle || !m_fn.Name) return;                               \
    va_list args;                                                      \
    va_start(args, format);                                            \
    WriteFormatted(m_fn.Name, isDebug, format, args);                  \
    va_end(args);                                                      \
  }
JVO_LOG_WRITE(Fatal, false)
JVO_LOG_WRITE(Error, false)
JVO_LOG_WRITE(Warning, false)
JVO_LOG_WRITE(Info, false)
JVO_LOG_WRITE(Debug, true)
#undef JVO_LOG_WRITE

void JVO_LogHelper::WriteFormatted(Writer writer, bool debug, const wchar_t* format,
                                   va_list args) const {
  const size_t size = m_settings->bufferChars;
  // The common buffer lives on the stack; larger settings fall back to the heap.
  wchar_t stackBuf[1024];
  std::vector<wchar_t> heapBuf;
  wchar_t* buf = stackBuf;
  if (size > 1024) {
    heapBuf.resize(size);
    buf = heapBuf.data();
  }
  buf[0] = 0;
  // vswprintf returns a negative number when the text does not fit, not the length it needs; an
  // encoding error or a null format ends in the same branch. An empty result takes that branch
  // only when emptyIsOverflow is set.
  int n = format ? std::vswprintf(buf, size, format, args) : -1;
  if (n > 0 || (n == 0 && !m_settings->emptyIsOverflow)) {
    writer(m_handle, buf);
    return;
  }
  if (m_settings->overflow == JVO_LogOverflow::Replace) {
    writer(m_handle, L"Message too long.");
    return;
  }
  // A failed vswprintf may leave the buffer unterminated, so its last slot is closed before wcslen
  // measures it.
  buf[size - 1] = 0;
  // With the NativeHost settings an error keeps up to 999 characters and gets the suffix, while a
  // debug message keeps up to 1000 without one.
  size_t keep = debug ? m_settings->truncateKeepDebug : m_settings->truncateKeep;
  std::wstring text(buf, std::min(keep, std::wcslen(buf)));
  if (!debug || m_settings->debugSuffix) text += L"...(message too long)";
  writer(m_handle, text.c_str());
}

void JVO_LogHelper::ReadLogString(wchar_t** out) const {
  if (m_handle && m_fn.ReadLogString) m_fn.ReadLogString(m_handle, out);
}
