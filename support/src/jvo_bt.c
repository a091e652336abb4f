#define _GNU_SOURCE
#include "jvo/CallTrace.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "jvo/Codec.h"
#include "jvo/Dstr.h"
#include "jvo/Time.h"
#include "jvo_alloc.h"
#include "jvo_bt_int.h"

const char g_cJVO_Common_JVO_bt_Version[] = "lib_jvo_bt verze 01.19 (" __DATE__ " " __TIME__ ")";

static const char kErrorLine[] = "========================== ERROR ==========================";
static const char kUnregistered[] = "unregistered extension";

typedef struct JVO_BtThread {
  pthread_t tid;
  unsigned long number;
  char* indentation;
  char* directory;
  char* program;
  JVO_BtEntry* first;
  JVO_BtEntry* last;
  int keep;
  int error;
  int retcode;
  int lineno;
  struct timeval startReal;
  struct timeval startCpu;
  char* logmsg;
  struct JVO_BtThread* previous;
  struct JVO_BtThread* next;
  pthread_mutex_t* mutex;
} JVO_BtThread;

typedef struct JVO_BtExtension {
  int id;
  const char* name;
  JVO_BtExtTextFn text;
  JVO_BtExtCleanupFn cleanup;
  struct JVO_BtExtension* next;
  pthread_mutex_t* mutex;
} JVO_BtExtension;

typedef struct JVO_BtRoot {
  pthread_t creator;
  unsigned long nextNumber;
  JVO_BtThread* current;
  char* indentation;
  char* directory;
  char* program;
  JVO_BtExtension* extensions; /* newest first */
} JVO_BtRoot;

static pthread_mutex_t MAIN_MUTEX = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t* const JBT_MUTEX = &MAIN_MUTEX;
static JVO_BtRoot* JBT_ROOT = NULL;
static int DISABLE_THREADS = 1;

/* ---- small helpers ---- */

static pthread_mutex_t* my_mutex_create(void) {
  pthread_mutex_t* m = (pthread_mutex_t*)jvo_xcalloc(1, sizeof(pthread_mutex_t));
  if (pthread_mutex_init(m, NULL) != 0) abort();
  return m;
}

static void my_mutex_destroy(pthread_mutex_t* m) {
  if (!m) return;
  pthread_mutex_destroy(m);
  free(m);
}

static char* DupOrNull(const char* s) { return s ? jvo_xstrdup(s) : NULL; }

static char* VFormat(const char* format, va_list args) {
  char* text = NULL;
  if (vasprintf(&text, format, args) < 0) abort();
  return text;
}

static void CpuTime(struct timeval* out) {
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  getrusage(RUSAGE_SELF, &ru);
  out->tv_sec = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec;
  out->tv_usec = ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  if (out->tv_usec >= 1000000) {
    out->tv_sec += 1;
    out->tv_usec -= 1000000;
  }
}

static pthread_t SelfId(void) { return DISABLE_THREADS ? (pthread_t)0 : pthread_self(); }

/* Finds the calling thread's record; with JBT_MUTEX held. */
static JVO_BtThread* FindRecordLocked(void) {
  if (!JBT_ROOT || !JBT_ROOT->current) return NULL;
  pthread_t self = SelfId();
  JVO_BtThread* start = JBT_ROOT->current;
  JVO_BtThread* r = start;
  do {
    if (pthread_equal(r->tid, self)) {
      JBT_ROOT->current = r;
      return r;
    }
    r = r->next;
  } while (r != start);
  return NULL;
}

/* The calling thread's record with its mutex locked, or null. */
static JVO_BtThread* LockRecord(void) {
  pthread_mutex_lock(JBT_MUTEX);
  JVO_BtThread* r = FindRecordLocked();
  if (r) pthread_mutex_lock(r->mutex);
  pthread_mutex_unlock(JBT_MUTEX);
  return r;
}

static void UnlockRecord(JVO_BtThread* r) { pthread_mutex_unlock(r->mutex); }

static void FreeEntry(JVO_BtEntry* e) {
  free(e->file);
  free(e->function);
  free(e->text);
  e->magic = 0;
  free(e);
}

/* Frees every entry after `after` (everything when after is null). */
static void FreeEntriesAfter(JVO_BtThread* r, JVO_BtEntry* after) {
  JVO_BtEntry* e = after ? after->next : r->first;
  while (e) {
    JVO_BtEntry* next = e->next;
    FreeEntry(e);
    e = next;
  }
  if (after) {
    after->next = NULL;
    r->last = after;
  } else {
    r->first = r->last = NULL;
  }
}

static JVO_BtEntry* AppendEntry(JVO_BtThread* r, int kind) {
  JVO_BtEntry* e = (JVO_BtEntry*)jvo_xcalloc(1, sizeof(JVO_BtEntry));
  e->kind = kind;
  e->magic = JVO_BT_MAGIC;
  gettimeofday(&e->real, NULL);
  CpuTime(&e->cpu);
  e->previous = r->last;
  if (r->last)
    r->last->next = e;
  else
    r->first = e;
  r->last = e;
  return e;
}

/* Appends a message that takes the saved line number; text is owned. */
static void AddMessage(JVO_BtThread* r, char* text) {
  JVO_BtEntry* e = AppendEntry(r, JVO_BT_KIND_MSG);
  e->line = r->lineno;
  r->lineno = 0;
  e->text = text;
}

static void MarkError(JVO_BtThread* r) {
  int saved = r->lineno;
  AddMessage(r, jvo_xstrdup(kErrorLine));
  r->lineno = saved;
  r->error = 1;
}

static void SetLogMessage(JVO_BtThread* r, char* text) {
  free(r->logmsg);
  r->logmsg = text;
}

static void FreeRecord(JVO_BtThread* r) {
  pthread_mutex_lock(r->mutex);
  FreeEntriesAfter(r, NULL);
  free(r->logmsg);
  free(r->indentation);
  free(r->directory);
  free(r->program);
  pthread_mutex_unlock(r->mutex);
  my_mutex_destroy(r->mutex);
  free(r);
}

/* ---- dump text ---- */

void jvo_bt_format_elapsed(char* out, size_t size, const struct timeval* tv) {
  long s = (long)tv->tv_sec;
  int ms = (int)(tv->tv_usec / 1000);
  if (s < 60)
    snprintf(out, size, "%d.%03d", (int)s, ms);
  else if (s < 3600)
    snprintf(out, size, "%d:%d.%03d", (int)(s / 60), (int)(s % 60), ms);
  else
    snprintf(out, size, "%d:%d:%d.%03d", (int)(s / 3600), (int)(s % 3600 / 60), (int)(s % 60), ms);
}

static void FormatTimes(char* out, size_t size, const JVO_BtThread* r, const JVO_BtEntry* e) {
  struct timeval real, cpu;
  JVO_Time_TimevalSubtract(&real, &e->real, &r->startReal);
  JVO_Time_TimevalSubtract(&cpu, &e->cpu, &r->startCpu);
  char a[48], b[48];
  jvo_bt_format_elapsed(a, sizeof a, &real);
  jvo_bt_format_elapsed(b, sizeof b, &cpu);
  snprintf(out, size, "[%s/%s]", a, b);
}

static void PutIndent(JVO_dstr* s, const JVO_BtThread* r, int level) {
  for (int i = 0; i < level; ++i) JVO_dstr_putnstr(s, r->indentation, -1);
}

static const char* Str(const char* s) { return s ? s : ""; }

static char* DumpText(const JVO_BtThread* r) {
  JVO_dstr* s = JVO_dstr_new();
  JVO_dstr_printf(s, "*** thread %lu (TID=%lu)\n", r->number, (unsigned long)r->tid);
  int level = 0;
  for (const JVO_BtEntry* e = r->first; e; e = e->next) {
    char times[128];
    FormatTimes(times, sizeof times, r, e);
    switch (e->kind) {
      case JVO_BT_KIND_ENTER:
        PutIndent(s, r, level++);
        JVO_dstr_printf(s, "<%s @ %s:%d %s>\n", Str(e->function), Str(e->file), e->line, times);
        break;
      case JVO_BT_KIND_LEAVE:
        if (level > 0) --level;
        PutIndent(s, r, level);
        JVO_dstr_printf(s, "</%s %s>\n", Str(e->function), times);
        break;
      default:
        PutIndent(s, r, level);
        JVO_dstr_printf(s, "%s ", times);
        if (e->line != 0) JVO_dstr_printf(s, "L:%d ", e->line);
        if (e->kind == JVO_BT_KIND_BIN) {
          JVO_dstr_putnstr(s, "(binary data)\n", -1);
          JVO_dstr_putnstr(s, Str(e->text), -1);
        } else if (!e->text) {
          JVO_dstr_putnstr(s, "(*NULL*)", -1);
        } else {
          /* Continuation lines start below the text, past the times. */
          size_t blanks = strlen(times) + 1;
          for (const char* p = e->text; *p; ++p) {
            JVO_dstr_putchar(s, *p);
            if (*p == '\n') {
              PutIndent(s, r, level);
              for (size_t i = 0; i < blanks; ++i) JVO_dstr_putchar(s, ' ');
            }
          }
        }
        JVO_dstr_putchar(s, '\n');
        break;
    }
  }
  JVO_dstr_printf(s, "*** retcode is %d", r->retcode);
  return JVO_dstr_close(s);
}

/* Creates a new dump file (O_EXCL) and returns its descriptor and path, or -1. */
static int CreateDumpFile(const char* directory, const char* program, unsigned long number,
                          char** pathOut) {
  struct timeval now;
  gettimeofday(&now, NULL);
  struct tm tm;
  time_t secs = now.tv_sec;
  char* base = NULL;
  int n;
  if (localtime_r(&secs, &tm))
    n = asprintf(&base, "%s%c%s_%04i-%02i-%02i_%02i-%02i-%02i-%03i_%lu", directory, '/', program,
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 (int)(now.tv_usec / 1000), number);
  else
    n = asprintf(&base, "%s%c%s_notime_%lu", directory, '/', program, number);
  if (n < 0) abort();

  char* path = jvo_xstrdup(base);
  for (int attempt = 1;; ++attempt) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      free(base);
      *pathOut = path;
      return fd;
    }
    /* Only a name already taken is worth another suffix. */
    if (errno != EEXIST || attempt > 99) break;
    free(path);
    if (asprintf(&path, "%s-%02i", base, attempt) < 0) abort();
  }
  free(path);
  free(base);
  return -1;
}

static int WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t w = write(fd, text, length);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    text += w;
    length -= (size_t)w;
  }
  return 0;
}

/* ---- misuse ---- */

static void Misuse(JVO_BtThread* r, char* text) {
  MarkError(r);
  AddMessage(r, text);
  UnlockRecord(r);
  char* path = jvo_bt_dump(NULL);
  syslog(LOG_ERR, "ERR nespravne pouziti knihovny jvo_bt, LOG=%s", path ? path : "");
  free(path);
  abort();
}

/* Checks that entry belongs to the record's list; ends the process otherwise. */
static void CheckPointer(JVO_BtThread* r, JVO_BtEntry* entry) {
  for (JVO_BtEntry* e = r->first; e; e = e->next) {
    if (e == entry) {
      if (e->magic != JVO_BT_MAGIC)
        Misuse(r, jvo_xstrdup("jvo_bt_check_pointer(): bad magic number"));
      return;
    }
  }
  Misuse(r, jvo_xstrdup("jvo_bt_check_pointer(): unknown pointer"));
}

static void CheckParity(JVO_BtThread* r, JVO_BtEntry* entry) {
  int balance = 0;
  for (JVO_BtEntry* e = entry; e; e = e->next) {
    if (e->kind == JVO_BT_KIND_ENTER) ++balance;
    if (e->kind == JVO_BT_KIND_LEAVE) --balance;
  }
  if (balance == 1) return;
  char* text = NULL;
  if (asprintf(&text, "jvo_bt_check_parity(): enter/leave mismatch (%d more %s())",
               balance > 1 ? balance - 1 : 1 - balance, balance > 1 ? "enter" : "leave") < 0)
    abort();
  Misuse(r, text);
}

/* ---- public functions ---- */

const char* JVO_bt_Version(int* major, int* minor) {
  if (major) *major = 1;
  if (minor) *minor = 19;
  return g_cJVO_Common_JVO_bt_Version;
}

static int SetThreadMode(int disable) {
  pthread_mutex_lock(JBT_MUTEX);
  int refused = JBT_ROOT != NULL;
  if (!refused) DISABLE_THREADS = disable;
  pthread_mutex_unlock(JBT_MUTEX);
  return refused ? 1 : 0;
}

int jvo_bt_disable_threads(void) { return SetThreadMode(1); }
int jvo_bt_enable_threads(void) { return SetThreadMode(0); }

static int IsCreator(void) {
  return DISABLE_THREADS || pthread_equal(JBT_ROOT->creator, pthread_self());
}

static void RegisterThreadLocked(int keep) {
  if (FindRecordLocked()) return;
  JVO_BtThread* r = (JVO_BtThread*)jvo_xcalloc(1, sizeof(JVO_BtThread));
  r->tid = SelfId();
  r->number = JBT_ROOT->nextNumber++;
  r->indentation = jvo_xstrdup(JBT_ROOT->indentation);
  r->directory = jvo_xstrdup(JBT_ROOT->directory);
  r->program = jvo_xstrdup(JBT_ROOT->program);
  r->keep = keep;
  gettimeofday(&r->startReal, NULL);
  CpuTime(&r->startCpu);
  r->mutex = my_mutex_create();
  JVO_BtThread* cur = JBT_ROOT->current;
  if (!cur) {
    r->next = r->previous = r;
  } else {
    /* Insert before the current record. */
    r->next = cur;
    r->previous = cur->previous;
    cur->previous->next = r;
    cur->previous = r;
  }
  JBT_ROOT->current = r;
}

int jvo_bt_init(const char* directory, const char* program, const char* indentation, int keep) {
  pthread_mutex_lock(JBT_MUTEX);
  if (!JBT_ROOT) {
    JVO_BtRoot* root = (JVO_BtRoot*)jvo_xcalloc(1, sizeof(JVO_BtRoot));
    root->creator = pthread_self();
    root->indentation = jvo_xstrdup(indentation ? indentation : "  ");
    if (directory) {
      root->directory = jvo_xstrdup(directory);
    } else {
      const char* base = getenv("JVO_DIR_BASE");
      if (base) {
        if (asprintf(&root->directory, "%s%clog%cdebug", base, '/', '/') < 0) abort();
      } else {
        root->directory = jvo_xstrdup("./");
      }
    }
    root->program = jvo_xstrdup(program ? program : program_invocation_short_name);
    JBT_ROOT = root;
    RegisterThreadLocked(keep);
  } else if (!IsCreator()) {
    RegisterThreadLocked(keep);
  }
  pthread_mutex_unlock(JBT_MUTEX);
  return 0;
}

void jvo_bt_cleanup(void) {
  pthread_mutex_lock(JBT_MUTEX);
  JVO_BtRoot* root = JBT_ROOT;
  if (!root) {
    pthread_mutex_unlock(JBT_MUTEX);
    return;
  }
  if (IsCreator()) {
    JBT_ROOT = NULL;
    pthread_mutex_unlock(JBT_MUTEX);
    JVO_BtThread* start = root->current;
    if (start) {
      JVO_BtThread* r = start;
      do {
        JVO_BtThread* next = r->next;
        FreeRecord(r);
        r = next;
      } while (r != start);
    }
    /* Clean-up functions run in the order of registration; the list is newest first. */
    JVO_BtExtension* reversed = NULL;
    while (root->extensions) {
      JVO_BtExtension* x = root->extensions;
      root->extensions = x->next;
      x->next = reversed;
      reversed = x;
    }
    while (reversed) {
      JVO_BtExtension* x = reversed;
      reversed = x->next;
      if (x->cleanup) x->cleanup();
      my_mutex_destroy(x->mutex);
      free(x);
    }
    free(root->indentation);
    free(root->directory);
    free(root->program);
    free(root);
    return;
  }
  JVO_BtThread* r = FindRecordLocked();
  if (r) {
    if (r->next == r) {
      root->current = NULL;
    } else {
      r->previous->next = r->next;
      r->next->previous = r->previous;
      root->current = r->next;
    }
    FreeRecord(r);
  }
  pthread_mutex_unlock(JBT_MUTEX);
}

JVO_BtEntry* jvo_bt_enter_internal(const char* file, int line, const char* function) {
  JVO_BtThread* r = LockRecord();
  if (!r) return NULL;
  JVO_BtEntry* e = AppendEntry(r, JVO_BT_KIND_ENTER);
  e->file = DupOrNull(file);
  e->line = line;
  e->function = DupOrNull(function);
  UnlockRecord(r);
  return e;
}

void jvo_bt_leave(JVO_BtEntry* entry, int rc) {
  if (!entry) return;
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  CheckPointer(r, entry);
  CheckParity(r, entry);
  int drop = (rc == 1 || (rc != -1 && r->keep == 0)) && !r->error;
  if (drop) {
    JVO_BtEntry* before = entry->previous;
    FreeEntriesAfter(r, entry);
    FreeEntry(entry);
    if (before) {
      before->next = NULL;
      r->last = before;
    } else {
      r->first = r->last = NULL;
    }
  } else {
    char* file = DupOrNull(entry->file);
    char* function = DupOrNull(entry->function);
    int line = entry->line;
    JVO_BtEntry* e = AppendEntry(r, JVO_BT_KIND_LEAVE);
    e->file = file;
    e->line = line;
    e->function = function;
  }
  UnlockRecord(r);
}

void jvo_bt_truncate(JVO_BtEntry* entry) {
  if (!entry) return;
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  CheckPointer(r, entry);
  FreeEntriesAfter(r, entry);
  UnlockRecord(r);
}

/* Appends a formatted message; error marks an error first, log makes it the log message. */
static void Message(int error, int log, const char* format, va_list args) {
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  if (error) MarkError(r);
  char* text = VFormat(format, args);
  if (log) SetLogMessage(r, jvo_xstrdup(text));
  AddMessage(r, text);
  UnlockRecord(r);
}

#define MESSAGE(error, log)        \
  do {                             \
    va_list ap;                    \
    va_start(ap, format);          \
    Message(error, log, format, ap); \
    va_end(ap);                    \
  } while (0)

void jvo_bt_msg(const char* format, ...) { MESSAGE(0, 0); }
void jvo_bt_err_msg(const char* format, ...) { MESSAGE(1, 0); }
void jvo_bt_msg_log(const char* format, ...) { MESSAGE(0, 1); }
void jvo_bt_err_msg_log(const char* format, ...) { MESSAGE(1, 1); }

void jvo_bt_err(void) {
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  MarkError(r);
  UnlockRecord(r);
}

void jvo_bt_logmsg_set(const char* format, ...) {
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  char* text = NULL;
  if (format) {
    va_list ap;
    va_start(ap, format);
    text = VFormat(format, ap);
    va_end(ap);
  }
  SetLogMessage(r, text);
  UnlockRecord(r);
}

const char* jvo_bt_logmsg_get(void) {
  JVO_BtThread* r = LockRecord();
  if (!r) return "";
  const char* text = r->logmsg;
  UnlockRecord(r);
  return text;
}

/* An int field of the calling thread's record; fallback without a record. */
static int GetField(size_t offset, int fallback) {
  JVO_BtThread* r = LockRecord();
  if (!r) return fallback;
  int value = *(int*)((char*)r + offset);
  UnlockRecord(r);
  return value;
}

static void SetField(size_t offset, int value) {
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  *(int*)((char*)r + offset) = value;
  UnlockRecord(r);
}

void jvo_bt_errclear(void) { SetField(offsetof(JVO_BtThread, error), 0); }
int jvo_bt_is_err(void) { return GetField(offsetof(JVO_BtThread, error), 0); }
void jvo_bt_keep(int keep) { SetField(offsetof(JVO_BtThread, keep), keep); }

int jvo_bt_retcode_set(int rc) {
  JVO_BtThread* r = LockRecord();
  if (!r) return rc;
  char* text = NULL;
  if (asprintf(&text, "*** retcode was set to %d", rc) < 0) abort();
  AddMessage(r, text);
  r->retcode = rc;
  UnlockRecord(r);
  return rc;
}

int jvo_bt_retcode_get(void) { return GetField(offsetof(JVO_BtThread, retcode), 0); }
void jvo_bt_save_lineno_internal(int line) { SetField(offsetof(JVO_BtThread, lineno), line); }

void jvo_bt_bin(const unsigned char* data, size_t length) {
  JVO_BtThread* r = LockRecord();
  if (!r) return;
  JVO_BtEntry* e = AppendEntry(r, JVO_BT_KIND_BIN);
  e->line = r->lineno;
  r->lineno = 0;
  e->text = data && length ? JVO_base64_encode(data, (long)length, 72, "\n") : NULL;
  UnlockRecord(r);
}

JVO_BtEntry* jvo_bt_last(void) {
  JVO_BtThread* r = LockRecord();
  if (!r) return NULL;
  JVO_BtEntry* e = r->last;
  UnlockRecord(r);
  return e;
}

const char* jvo_bt_last_msg(void) {
  JVO_BtThread* r = LockRecord();
  if (!r) return NULL;
  const char* text = r->last ? r->last->text : NULL;
  UnlockRecord(r);
  return text;
}

long jvo_bt_elapsed_time(void) {
  JVO_BtThread* r = LockRecord();
  if (!r) return 0;
  struct timeval now, diff;
  gettimeofday(&now, NULL);
  JVO_Time_TimevalSubtract(&diff, &now, &r->startReal);
  UnlockRecord(r);
  return (long)diff.tv_sec * 1000 + (long)(diff.tv_usec / 1000);
}

char* jvo_bt_dump_mem(void) {
  JVO_BtThread* r = LockRecord();
  if (!r) return NULL;
  char* text = DumpText(r);
  UnlockRecord(r);
  return text;
}

char* jvo_bt_dump(FILE* stream) {
  JVO_BtThread* r = LockRecord();
  if (!r) return NULL;
  if (stream) {
    char* text = DumpText(r);
    UnlockRecord(r);
    fputs(text, stream);
    free(text);
    return jvo_xstrdup("*user_defined*");
  }
  char* path = NULL;
  int fd = CreateDumpFile(r->directory, r->program, r->number, &path);
  if (fd < 0) {
    UnlockRecord(r);
    return NULL;
  }
  char* text = DumpText(r);
  UnlockRecord(r);
  WriteAll(fd, text, strlen(text));
  free(text);
  fchmod(fd, 0644);
  close(fd);
  return path;
}

int jvo_bt_register_ext(int id, const char* name, JVO_BtExtTextFn text,
                        JVO_BtExtCleanupFn cleanup) {
  pthread_mutex_lock(JBT_MUTEX);
  if (JBT_ROOT) {
    JVO_BtExtension* x = (JVO_BtExtension*)jvo_xcalloc(1, sizeof(JVO_BtExtension));
    x->id = id;
    x->name = name;
    x->text = text;
    x->cleanup = cleanup;
    x->mutex = my_mutex_create();
    x->next = JBT_ROOT->extensions;
    JBT_ROOT->extensions = x;
  }
  pthread_mutex_unlock(JBT_MUTEX);
  return 0;
}

/* The extension's error text and name, fetched before the record is locked (the locks are
   taken in the order JBT_MUTEX, record, extension). 0 when the thread is not traced. */
static int ExtensionText(int id, char** text, const char** name) {
  pthread_mutex_lock(JBT_MUTEX);
  if (!FindRecordLocked()) {
    pthread_mutex_unlock(JBT_MUTEX);
    return 0;
  }
  JVO_BtExtension* x = JBT_ROOT->extensions;
  while (x && x->id != (id & 0xFF)) x = x->next;
  if (!x) {
    pthread_mutex_unlock(JBT_MUTEX);
    *text = jvo_xstrdup(kUnregistered);
    *name = kUnregistered;
    return 1;
  }
  pthread_mutex_lock(x->mutex);
  char* indentation = jvo_xstrdup(JBT_ROOT->indentation);
  pthread_mutex_unlock(JBT_MUTEX);
  char* t = x->text ? x->text(indentation) : NULL;
  *text = jvo_xstrdup(t ? t : "can't retrieve an error");
  free(t);
  *name = x->name ? x->name : "";
  pthread_mutex_unlock(x->mutex);
  free(indentation);
  return 1;
}

static void ExtensionMessage(int id, int error, int log) {
  char* text = NULL;
  const char* name = NULL;
  if (!ExtensionText(id, &text, &name)) return;
  JVO_BtThread* r = LockRecord();
  if (!r) {
    free(text);
    return;
  }
  if (error) MarkError(r);
  AddMessage(r, text);
  if (log) SetLogMessage(r, jvo_xstrdup(name));
  UnlockRecord(r);
}

void jvo_bt_extmsg(int id) { ExtensionMessage(id, 0, 0); }
void jvo_bt_err_extmsg(int id) { ExtensionMessage(id, 1, 0); }
void jvo_bt_extmsg_log(int id) { ExtensionMessage(id, 0, 1); }
void jvo_bt_err_extmsg_log(int id) { ExtensionMessage(id, 1, 1); }

static void bt_sighandler(int sig) {
  JVO_BtThread* r = LockRecord();
  if (r) {
    char* text = NULL;
    if (asprintf(&text, "!!!!!!!!!!!!!!!!!!!!! Signal %d !!!!!!!!!!!!!!!!!!!!!", sig) >= 0)
      AddMessage(r, text);
    UnlockRecord(r);
  }
  char* path = jvo_bt_dump(NULL);
  syslog(LOG_WARNING, "WARN Signal %d, Log=%s", sig, path ? path : "");
  free(path);
  /* SA_RESETHAND restored the default action. */
  kill(getpid(), sig);
}

int jvo_bt_register_signal(int signal) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = bt_sighandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  return sigaction(signal, &sa, NULL);
}
