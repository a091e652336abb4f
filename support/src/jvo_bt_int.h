/* Internals of the call trace shared with its tests. */
#ifndef JVO_SUPPORT_BT_INT_H
#define JVO_SUPPORT_BT_INT_H

#include <stddef.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An elapsed time as a dump writes it: "s.mmm", "m:s.mmm" or "h:m:s.mmm". */
void jvo_bt_format_elapsed(char* out, size_t size, const struct timeval* elapsed);

#ifdef __cplusplus
}
#endif

#endif
