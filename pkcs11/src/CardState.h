/* What the users of card modules in one process share, whichever copy of the token library they
   belong to: the PKI library and the signing library each carry a copy, and callers load them
   with local symbols, so neither sees the other's variables. The state lives in a small shared
   object of its own (libjvocardstate.so) that every copy opens by its installed path, so that a
   process has one, which no other code can take away or find. C, as the object is. */
#pragma once

#include <pthread.h>
#include <stdint.h>

#define JVO_CARD_STATE_VERSION 2u
#define JVO_CARD_STATE_MODULES 16
#define JVO_CARD_STATE_LOCK "JVO_CardState_Lock"
#define JVO_CARD_STATE_UNLOCK "JVO_CardState_Unlock"

/* One card module, known by its function list (a module hands every caller the same one; p11-kit's
   proxy hands each its own, a module of its own then). */
struct JVO_CardStateModule {
  const void* list;          /* CK_FUNCTION_LIST*; null: a free entry */
  unsigned long users;       /* module objects that started it or found it started, and have not stopped */
  int started;               /* one of them started it (C_Initialize answered CKR_OK) */
  unsigned long generation;  /* how often it was finalised and started again while in use */
  unsigned long wakeful;     /* users that call it outside card operations: it never rests */
  int resting;               /* finalised after the last card operation, to start at the next */
};

struct JVO_CardState {
  uint32_t version; /* JVO_CARD_STATE_VERSION */
  uint32_t size;    /* sizeof(struct JVO_CardState) */
  /* Copies of the token library that are in a card operation (holding their card lock). */
  unsigned long operations;
  /* Every generation step of every module, for those that keep sessions of their own. */
  unsigned long restarts;
  struct JVO_CardStateModule modules[JVO_CARD_STATE_MODULES];
};

/* JVO_CardState_Lock waits for the state, locks it and returns it; JVO_CardState_Unlock lets go. */
typedef struct JVO_CardState* (*JVO_CardStateLockFn)(void);
typedef void (*JVO_CardStateUnlockFn)(void);
