/* Character classes shared by the C helpers. */
#ifndef JVO_SUPPORT_CHARS_H
#define JVO_SUPPORT_CHARS_H

/* Value of a hex digit of either case, -1 for any other character. */
static inline int jvo_hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

#endif
