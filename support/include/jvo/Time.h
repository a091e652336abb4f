/* ASN.1 and patterned time texts, time differences. */
#ifndef JVO_TIME_H
#define JVO_TIME_H

#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* UTC time of an ASN.1 UTCTime (YYMMDDhhmmssZ, YY below 50 is 20YY) or GeneralizedTime
   (YYYYMMDDhhmmss[.fff]Z) text; -1 for any bad input or a time before 1970. */
time_t JVO_Time_MakeGMTime(const char* text);
/* A value laid out as the format says (tokens YYYY, YY, MMC month name, MM, DD, HH, MI, SS),
   read as UTC. Without a year: the latest such time of this or last year that is not in the
   future. -1 on bad input. */
time_t JVO_Time_MakeGMTimeFmt(const char* value, const char* format);
/* The same read as local standard time (YY below 70 is 20YY). */
time_t JVO_Time_MakeLocalTimeFmt(const char* value, const char* format);
/* *result = x - y (when result is not null); 1 when the difference is negative, else 0;
   -1 when x or y is null. */
int JVO_Time_TimevalSubtract(struct timeval* result, const struct timeval* x,
                             const struct timeval* y);

#ifdef __cplusplus
}
#endif

#endif
