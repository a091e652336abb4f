/* Whole-file reading, locked writing, size-limited appending and directory listings. */
#ifndef JVO_FILE_H
#define JVO_FILE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of JVO_File_Write and JVO_File_Write_AppendWithSizeLimit. */
#define JVO_FILE_ERR_ARGS (-1)
#define JVO_FILE_ERR_OPEN (-2)
#define JVO_FILE_ERR_WRITE (-3)
#define JVO_FILE_ERR_CLOSE (-4)
#define JVO_FILE_ERR_LOCK (-5)
#define JVO_FILE_ERR_TOO_LARGE (-10)
#define JVO_FILE_ERR_STAT (-11)

/* The whole file in a new block with a NUL byte behind the data; null on failure, also for a
   name that is no regular file (a FIFO, a device, a directory). */
char* JVO_File_Read(const char* path, int* length);
/* At most maximum bytes (0: all). */
char* JVO_File_ReadEx(const char* path, int maximum, int* length);
char* JVO_File_Read_fp(FILE* stream, int maximum, int* length);
/* Writes length bytes (negative: strlen(data)), appending or replacing the content, under an
   exclusive flock that serialises writers across processes. Bytes written or an error code. */
int JVO_File_Write(const char* path, const char* data, int length, int append);
/* Appends to path, or to path.1, path.2, ... once a file would reach limitKiB KiB
   (0: no limit). */
int JVO_File_Write_AppendWithSizeLimit(const char* path, const char* data, int length,
                                       unsigned long limitKiB);
/* 0 usable directory, -1 null path, -2 stat failed, -3 not a directory, -4 access denied. */
int JVO_File_CheckDir(const char* path, int mode);
/* Regular files whose names match the fnmatch pattern, in name order; with recursive set,
   the files of subdirectories follow as paths relative to dir ("sub/name"). Returns the
   count and a null-terminated array of new strings in *names (free each and the array);
   -1 when the directory cannot be read, -2 a pattern error, -3 a path too long. */
int JVO_File_GetDirContent(const char* dir, const char* pattern, int recursive, char*** names);

#ifdef __cplusplus
}
#endif

#endif
