/* Call trace and error stack of the C support libraries.

   A traced function opens an entry when it starts and closes it when it returns; the trail of a
   call that succeeded is forgotten, the trail of a failure is kept, so that after a failure the
   path that led to it can be printed or dumped. Tracing is off until jvo_bt_init(); while it is
   off, and on a thread without a trace record, every function returns at once. */
#ifndef JVO_CALLTRACE_H
#define JVO_CALLTRACE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of trace entries. */
#define JVO_BT_KIND_ENTER 256
#define JVO_BT_KIND_LEAVE 512
#define JVO_BT_KIND_MSG 1024
#define JVO_BT_KIND_BIN 2048

/* One trace entry; all strings are owned by the trace. */
typedef struct JVO_BtEntry {
  int kind;
  char* file;
  int line;         /* an entry's source line; a message's saved line number (0: none) */
  char* function;   /* function name of an entry or exit */
  struct timeval real;  /* gettimeofday() when the entry was made */
  struct timeval cpu;   /* user + system CPU time of the process then */
  char* text;       /* message text, or the Base64 text of binary data */
  struct JVO_BtEntry* next;
  struct JVO_BtEntry* previous;
  int magic;        /* JVO_BT_MAGIC while the entry lives */
} JVO_BtEntry;

#define JVO_BT_MAGIC 0x12345678

/* Describes the current error of an extension as a new heap text (freed by the trace with
   free()); indentation is the trace's indentation text. May return null. */
typedef char* (*JVO_BtExtTextFn)(const char* indentation);
typedef void (*JVO_BtExtCleanupFn)(void);

extern const char g_cJVO_Common_JVO_bt_Version[];

const char* JVO_bt_Version(int* major, int* minor);

/* Mode switches, effective only while tracing is off: 0 done, 1 refused. The default is the
   shared mode (one trace for all threads). */
int jvo_bt_disable_threads(void);
int jvo_bt_enable_threads(void);

/* Starts tracing (when off) and registers the calling thread. directory: where dump files go
   (null: $JVO_DIR_BASE/log/debug, else "./"); program: dump file prefix (null: the program's
   name); indentation: per open call in dumps (null: two blanks); keep: keep every trail. */
int jvo_bt_init(const char* directory, const char* program, const char* indentation, int keep);
/* Ends tracing (the thread that started it) or drops the calling thread's trace. */
void jvo_bt_cleanup(void);

JVO_BtEntry* jvo_bt_enter_internal(const char* file, int line, const char* function);
/* rc 1 drops the trail, -1 keeps it, other values keep it only with the keep flag; nothing is
   dropped while the error flag is set. A misused entry ends the process after a dump. */
void jvo_bt_leave(JVO_BtEntry* entry, int rc);
/* Drops every entry after the given one. */
void jvo_bt_truncate(JVO_BtEntry* entry);

#if defined(__GNUC__)
#define JVO_BT_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define JVO_BT_PRINTF(a, b)
#endif

void jvo_bt_msg(const char* format, ...) JVO_BT_PRINTF(1, 2);
void jvo_bt_err(void);
void jvo_bt_err_msg(const char* format, ...) JVO_BT_PRINTF(1, 2);
void jvo_bt_msg_log(const char* format, ...) JVO_BT_PRINTF(1, 2);
void jvo_bt_err_msg_log(const char* format, ...) JVO_BT_PRINTF(1, 2);
/* Replaces the log message; a null format clears it. */
void jvo_bt_logmsg_set(const char* format, ...) JVO_BT_PRINTF(1, 2);
/* The log message (null when none); "" without a trace record. */
const char* jvo_bt_logmsg_get(void);
void jvo_bt_errclear(void);
int jvo_bt_is_err(void);
void jvo_bt_keep(int keep);
int jvo_bt_retcode_set(int rc);
int jvo_bt_retcode_get(void);
void jvo_bt_save_lineno_internal(int line);
void jvo_bt_bin(const unsigned char* data, size_t length);
JVO_BtEntry* jvo_bt_last(void);
const char* jvo_bt_last_msg(void);
/* Milliseconds since the calling thread's trace was created. */
long jvo_bt_elapsed_time(void);
/* The dump text (free() it); null without a trace record. */
char* jvo_bt_dump_mem(void);
/* Writes the dump to the stream, or to a new file in the dump directory when stream is null.
   Returns the file's path ("*user_defined*" for a stream) to be freed, or null. */
char* jvo_bt_dump(FILE* stream);

/* Error-text extensions, ids 0 to 255. name is not copied. */
int jvo_bt_register_ext(int id, const char* name, JVO_BtExtTextFn text, JVO_BtExtCleanupFn cleanup);
void jvo_bt_extmsg(int id);
void jvo_bt_err_extmsg(int id);
void jvo_bt_extmsg_log(int id);
void jvo_bt_err_extmsg_log(int id);

/* Installs a one-shot handler that dumps the trace and re-raises the signal. */
int jvo_bt_register_signal(int signal);

/* Call-site wrappers. */
#define jvo_bt_enter(file) jvo_bt_enter_internal((file), __LINE__, __func__)
#define jvo_bt_save_lineno() jvo_bt_save_lineno_internal(__LINE__)

#ifdef __cplusplus
}
#endif

#endif
