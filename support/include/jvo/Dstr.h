/* Growable byte string, closed into an ordinary NUL-terminated heap buffer. */
#ifndef JVO_DSTR_H
#define JVO_DSTR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JVO_dstr {
  char* pBuffer;   /* not NUL-terminated while open */
  int iLength;     /* bytes used */
  int iCapacity;   /* bytes allocated */
  int iStep;       /* growth step below the threshold */
  int iThreshold;  /* capacity from which growth doubles */
} JVO_dstr;

JVO_dstr* JVO_dstr_new(void);
/* Appends length bytes; a negative length appends the NUL-terminated text. 0 or -1 (null string). */
int JVO_dstr_putnstr(JVO_dstr* str, const char* bytes, int length);
int JVO_dstr_putchar(JVO_dstr* str, int c);
/* Appends the formatted text; the number of bytes appended, or -1 when formatting failed
   (the string is left as it was). */
int JVO_dstr_printf(JVO_dstr* str, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Frees the header and returns the NUL-terminated buffer, which the caller frees. */
char* JVO_dstr_close(JVO_dstr* str);

#ifdef __cplusplus
}
#endif

#endif
