#define _GNU_SOURCE
#include "jvo/File.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jvo/Dstr.h"
#include "jvo/NamedFile.h"
#include "jvo_alloc.h"

enum { kChunk = 4096 };

char* JVO_File_Read_fp(FILE* stream, int maximum, int* length) {
  if (!stream || maximum < 0) return NULL;
  JVO_dstr* s = JVO_dstr_new();
  char buf[kChunk];
  long long total = 0;
  int tooLarge = 0;
  for (;;) {
    size_t want = sizeof buf;
    if (maximum > 0) {
      if (total >= maximum) break;
      if ((long long)want > maximum - total) want = (size_t)(maximum - total);
    }
    size_t n = fread(buf, 1, want, stream);
    if (total + (long long)n > INT_MAX) {
      tooLarge = 1;  // the length is an int
      break;
    }
    JVO_dstr_putnstr(s, buf, (int)n);
    total += (long long)n;
    if (n < want) break;
  }
  char* data = JVO_dstr_close(s);
  if (tooLarge || ferror(stream)) {
    free(data);
    return NULL;
  }
  if (length) *length = (int)total;
  return data;
}

char* JVO_File_ReadEx(const char* path, int maximum, int* length) {
  if (!path) return NULL;
  /* A regular file only: a FIFO is not waited for, a device without end not read. */
  int fd = JVO_NamedFile_Open(path, UINT64_MAX, NULL, NULL);
  if (fd < 0) return NULL;
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return NULL;
  }
  char* data = JVO_File_Read_fp(f, maximum, length);
  if (fclose(f) != 0) {
    free(data);
    return NULL;
  }
  return data;
}

char* JVO_File_Read(const char* path, int* length) { return JVO_File_ReadEx(path, 0, length); }

int JVO_File_Write(const char* path, const char* data, int length, int append) {
  if (!path || !data) return JVO_FILE_ERR_ARGS;
  size_t n = length < 0 ? strlen(data) : (size_t)length;
  if (n > INT_MAX) return JVO_FILE_ERR_ARGS;

  /* Never truncate before the lock is held: open as it is, lock, then empty it. */
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
  if (fd < 0) return JVO_FILE_ERR_OPEN;
  int r;
  while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    close(fd);
    return JVO_FILE_ERR_LOCK;
  }

  int result = (int)n;
  if (!append && ftruncate(fd, 0) != 0) result = JVO_FILE_ERR_WRITE;
  size_t done = 0;
  while (result >= 0 && done < n) {
    ssize_t w = write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      result = JVO_FILE_ERR_WRITE;
    } else {
      done += (size_t)w;
    }
  }
  /* The lock ends with the close. */
  if (close(fd) != 0 && result >= 0) result = JVO_FILE_ERR_CLOSE;
  return result;
}

int JVO_File_Write_AppendWithSizeLimit(const char* path, const char* data, int length,
                                       unsigned long limitKiB) {
  if (!path || !data) return JVO_FILE_ERR_ARGS;
  size_t n = length < 0 ? strlen(data) : (size_t)length;
  if (n > INT_MAX) return JVO_FILE_ERR_ARGS;
  if (limitKiB == 0) return JVO_File_Write(path, data, (int)n, 1);

  uint64_t limit = limitKiB > UINT64_MAX / 1024 ? UINT64_MAX : (uint64_t)limitKiB * 1024;
  if (n > limit) return JVO_FILE_ERR_TOO_LARGE;

  /* The first of path, path.1, path.2, ... that is missing or still has room. */
  size_t size = strlen(path) + 16;
  char* candidate = (char*)jvo_xmalloc(size);
  int found = 0;
  for (long i = 0; i <= 2147483646L && !found; ++i) {
    if (i == 0)
      memcpy(candidate, path, strlen(path) + 1);
    else
      snprintf(candidate, size, "%s.%li", path, i);
    struct stat st;
    if (stat(candidate, &st) != 0) {
      if (errno != ENOENT) break;
      found = 1;
    } else if ((uint64_t)st.st_size + n < limit) {
      found = 1;
    }
  }
  int result = found ? JVO_File_Write(candidate, data, (int)n, 1) : JVO_FILE_ERR_STAT;
  free(candidate);
  return result;
}

int JVO_File_CheckDir(const char* path, int mode) {
  if (!path) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return -2;
  if (!S_ISDIR(st.st_mode)) return -3;
  return access(path, mode) == 0 ? 0 : -4;
}

typedef struct {
  char** items;
  size_t count;
  size_t capacity;
} Names;

static void AddName(Names* names, const char* prefix, const char* name) {
  if (names->count + 1 >= names->capacity) {
    names->capacity = names->capacity ? names->capacity * 2 : 16;
    names->items = (char**)jvo_xrealloc(names->items, names->capacity * sizeof(char*));
  }
  size_t a = strlen(prefix), b = strlen(name);
  char* s = (char*)jvo_xmalloc(a + b + 1);
  memcpy(s, prefix, a);
  memcpy(s + a, name, b + 1);
  names->items[names->count++] = s;
  names->items[names->count] = NULL;
}

/* "a" + "/" + "b" in a new block; null when the result would exceed PATH_MAX. */
static char* JoinPath(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  if (la + lb + 2 > PATH_MAX) return NULL;
  char* s = (char*)jvo_xmalloc(la + lb + 2);
  memcpy(s, a, la);
  s[la] = '/';
  memcpy(s + la + 1, b, lb + 1);
  return s;
}

/* The entry's type; entries of unknown type are asked with lstat (links are not followed). */
static int EntryType(const char* dir, const struct dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type;
  char* path = JoinPath(dir, e->d_name);
  struct stat st;
  int type = DT_UNKNOWN;
  if (path && lstat(path, &st) == 0) {
    if (S_ISREG(st.st_mode))
      type = DT_REG;
    else if (S_ISDIR(st.st_mode))
      type = DT_DIR;
  }
  free(path);
  return type;
}

static int Collect(const char* dir, const char* prefix, const char* pattern, int recursive,
                   Names* names) {
  struct dirent** entries = NULL;
  int n = scandir(dir, &entries, NULL, alphasort);
  if (n < 0) return -1;
  int rc = 0;
  for (int i = 0; i < n && rc == 0; ++i) {
    if (EntryType(dir, entries[i]) != DT_REG) continue;
    int m = fnmatch(pattern, entries[i]->d_name, 0);
    if (m == 0)
      AddName(names, prefix, entries[i]->d_name);
    else if (m != FNM_NOMATCH)
      rc = -2;
  }
  for (int i = 0; i < n && rc == 0 && recursive; ++i) {
    const char* name = entries[i]->d_name;
    /* "." and ".." would never end. */
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (EntryType(dir, entries[i]) != DT_DIR) continue;
    char* sub = JoinPath(dir, name);
    if (!sub) {
      rc = -3;
      break;
    }
    /* Names below carry their path relative to the listed directory: prefix + name + "/". */
    size_t lp = strlen(prefix), ln = strlen(name);
    char* subPrefix = (char*)jvo_xmalloc(lp + ln + 2);
    memcpy(subPrefix, prefix, lp);
    memcpy(subPrefix + lp, name, ln);
    subPrefix[lp + ln] = '/';
    subPrefix[lp + ln + 1] = '\0';
    rc = Collect(sub, subPrefix, pattern, recursive, names);
    free(subPrefix);
    free(sub);
  }
  for (int i = 0; i < n; ++i) free(entries[i]);
  free(entries);
  return rc;
}

int JVO_File_GetDirContent(const char* dir, const char* pattern, int recursive, char*** names) {
  if (!dir || !pattern || !names) return -1;
  Names found = {NULL, 0, 0};
  int rc = Collect(dir, "", pattern, recursive, &found);
  if (rc < 0 || found.count > INT_MAX) {
    for (size_t i = 0; i < found.count; ++i) free(found.items[i]);
    free(found.items);
    return rc < 0 ? rc : -1;
  }
  if (!found.items) found.items = (char**)jvo_xcalloc(1, sizeof(char*));
  *names = found.items;
  return (int)found.count;
}
