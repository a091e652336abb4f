/* Tracing shorthands of the OpenSSL layer: messages carry the line they were written on. */
#ifndef JVO_SUPPORT_TRACE_H
#define JVO_SUPPORT_TRACE_H

#include "jvo/CallTrace.h"

/* The error-text extension that describes OpenSSL's error queue. */
#define JVO_BT_EXT_OPENSSL 1

#define JT_MSG(...) (jvo_bt_save_lineno(), jvo_bt_msg(__VA_ARGS__))
#define JT_ERR(...) (jvo_bt_save_lineno(), jvo_bt_err_msg(__VA_ARGS__))
/* Marks a failure of an OpenSSL call. */
#define JT_SSLERR() (jvo_bt_save_lineno(), jvo_bt_err_extmsg(JVO_BT_EXT_OPENSSL))

#endif
