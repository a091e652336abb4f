/* The one card state of the process (CardState.h): the copies of the token library open this
   object by its installed path and find the same state. */
#include "CardState.h"

#define JVO_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct JVO_CardState g_state = {JVO_CARD_STATE_VERSION, sizeof(struct JVO_CardState), 0, 0, {{0, 0, 0, 0, 0, 0}}};

JVO_EXPORT struct JVO_CardState* JVO_CardState_Lock(void) {
  pthread_mutex_lock(&g_mutex);
  return &g_state;
}

JVO_EXPORT void JVO_CardState_Unlock(void) { pthread_mutex_unlock(&g_mutex); }
