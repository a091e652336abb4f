#include "jvo/List.h"

/* JVO_List_Check is a run-time check in every build. */
#undef NDEBUG
#include <assert.h>
#include <stdint.h>
#include <string.h>

#include "jvo_alloc.h"

JVO_List* JVO_List_New(void) { return (JVO_List*)jvo_xcalloc(1, sizeof(JVO_List)); }

void JVO_List_Delete_Ex(JVO_List* list, JVO_List_ReleaseFn release) {
  if (!list) return;
  JVO_ListItem* p = list->pHead;
  while (p) {
    JVO_ListItem* next = p->pNext;
    if (p->pData) {
      if (release)
        release(p->pData);
      else
        free(p->pData);
    }
    free(p);
    p = next;
  }
  free(list);
}

void JVO_List_Delete(JVO_List* list) { JVO_List_Delete_Ex(list, NULL); }

int JVO_List_IsEmpty(const JVO_List* list) {
  if (!list) return -1;
  return list->uiNumber == 0 ? 1 : 0;
}

unsigned int JVO_List_GetNumber(const JVO_List* list) { return list ? list->uiNumber : 0; }

int JVO_List_SetCurrentItem(JVO_List* list, int where) {
  if (!list) return -1;
  if (!list->pHead) return 0;
  switch (where) {
    case JVO_LIST_FIRST:
      list->pCurrent = list->pHead;
      return 1;
    case JVO_LIST_LAST:
      list->pCurrent = list->pTail;
      return 1;
    case JVO_LIST_PREV:
      if (!list->pCurrent || !list->pCurrent->pPrev) return 0;
      list->pCurrent = list->pCurrent->pPrev;
      return 1;
    case JVO_LIST_NEXT:
      if (!list->pCurrent || !list->pCurrent->pNext) return 0;
      list->pCurrent = list->pCurrent->pNext;
      return 1;
    default:
      return -1;
  }
}

void* JVO_List_GetCurrentItemData(const JVO_List* list) {
  return (list && list->pCurrent) ? list->pCurrent->pData : NULL;
}

int JVO_List_GetCurrentItemLength(const JVO_List* list) {
  return (list && list->pCurrent) ? (int)list->pCurrent->uiLength : -1;
}

int JVO_List_GetCurrentItemIndex(const JVO_List* list) {
  if (!list || !list->pCurrent) return -1;
  int index = 0;
  for (const JVO_ListItem* p = list->pHead; p; p = p->pNext, ++index)
    if (p == list->pCurrent) return index;
  return -1;
}

JVO_ListItem* JVO_List_FindItemByData(const JVO_List* list, const void* data, unsigned int length) {
  if (!list) return NULL;
  for (JVO_ListItem* p = list->pHead; p; p = p->pNext) {
    if (p->uiLength != length) continue;
    if (length == 0 || (data && memcmp(p->pData, data, length) == 0)) return p;
  }
  return NULL;
}

JVO_ListItem* JVO_List_FindItemByIndex(const JVO_List* list, unsigned int index) {
  if (!list || index >= list->uiNumber) return NULL;
  JVO_ListItem* p;
  if (index < list->uiNumber / 2) {
    p = list->pHead;
    for (unsigned int i = 0; i < index; ++i) p = p->pNext;
  } else {
    p = list->pTail;
    for (unsigned int i = list->uiNumber - 1; i > index; --i) p = p->pPrev;
  }
  return p;
}

void* JVO_List_FindItemDataByIndex(const JVO_List* list, unsigned int index) {
  JVO_ListItem* p = JVO_List_FindItemByIndex(list, index);
  return p ? p->pData : NULL;
}

int JVO_List_InsertItem(JVO_List* list, unsigned int index, const void* data, unsigned int length) {
  if (!list || index > list->uiNumber) return -1;
  if (list->uiNumber >= JVO_LIST_MAX_ITEMS) return -3;

  JVO_ListItem* item = (JVO_ListItem*)jvo_xcalloc(1, sizeof(JVO_ListItem));
  if (data && length > 0) {
    item->pData = jvo_xmalloc(length);
    memcpy(item->pData, data, length);
    item->uiLength = length;
  }

  if (!list->pHead) {
    list->pHead = list->pTail = item;
  } else if (index == list->uiNumber) {
    item->pPrev = list->pTail;
    list->pTail->pNext = item;
    list->pTail = item;
  } else if (index == 0) {
    item->pNext = list->pHead;
    list->pHead->pPrev = item;
    list->pHead = item;
  } else {
    JVO_ListItem* at = JVO_List_FindItemByIndex(list, index);
    item->pPrev = at->pPrev;
    item->pNext = at;
    at->pPrev->pNext = item;
    at->pPrev = item;
  }
  list->uiNumber++;
  return (int)list->uiNumber;
}

int JVO_List_AddItem(JVO_List* list, const void* data, unsigned int length) {
  if (!list) return -1;
  return JVO_List_InsertItem(list, list->uiNumber, data, length);
}

/* Unlinks an item without freeing it. */
static void Unlink(JVO_List* list, JVO_ListItem* item) {
  if (item->pPrev)
    item->pPrev->pNext = item->pNext;
  else
    list->pHead = item->pNext;
  if (item->pNext)
    item->pNext->pPrev = item->pPrev;
  else
    list->pTail = item->pPrev;
  if (list->pCurrent == item) list->pCurrent = NULL;
  item->pPrev = item->pNext = NULL;
  list->uiNumber--;
}

int JVO_List_RemoveItem(JVO_List* list, JVO_ListItem* item) {
  if (!list || !item) return -1;
  Unlink(list, item);
  free(item->pData);
  free(item);
  return (int)list->uiNumber;
}

int JVO_List_RemoveItemHead(JVO_List* list) {
  if (!list || !list->pHead) return -1;
  return JVO_List_RemoveItem(list, list->pHead);
}

int JVO_List_RemoveItemTail(JVO_List* list) {
  if (!list || !list->pTail) return -1;
  return JVO_List_RemoveItem(list, list->pTail);
}

/* The part of an item that sorting and distinct compare: 0 when the item is too short. */
static int ComparedSpan(const JVO_ListItem* item, unsigned int offset, int length,
                        unsigned int* span) {
  if (offset >= item->uiLength) return 0;
  if (length > 0) {
    if ((uint64_t)offset + (unsigned int)length > item->uiLength) return 0;
    *span = (unsigned int)length;
  } else if (length == 0) {
    *span = item->uiLength - offset;
  } else {
    /* Text from the offset; never read past the block. */
    *span = (unsigned int)strnlen((const char*)item->pData + offset, item->uiLength - offset);
  }
  return 1;
}

/* Exchanges a and its successor b. */
static void SwapWithNext(JVO_List* list, JVO_ListItem* a, JVO_ListItem* b) {
  JVO_ListItem* before = a->pPrev;
  JVO_ListItem* after = b->pNext;
  if (before)
    before->pNext = b;
  else
    list->pHead = b;
  if (after)
    after->pPrev = a;
  else
    list->pTail = a;
  b->pPrev = before;
  b->pNext = a;
  a->pPrev = b;
  a->pNext = after;
}

int JVO_List_SortEx(JVO_List* list, unsigned int offset, int length, JVO_List_CompareFn compare,
                    void* user) {
  if (!list || !compare) return -1;
  int exchanged = 1;
  while (exchanged) {
    exchanged = 0;
    JVO_ListItem* a = list->pHead;
    while (a && a->pNext) {
      JVO_ListItem* b = a->pNext;
      unsigned int aSpan, bSpan;
      if (!ComparedSpan(a, offset, length, &aSpan) || !ComparedSpan(b, offset, length, &bSpan))
        return 0;
      if (compare((const char*)a->pData + offset, aSpan, (const char*)b->pData + offset, bSpan,
                  user) > 0) {
        SwapWithNext(list, a, b);
        exchanged = 1;
        /* a moved one place on; it is compared with its new successor next. */
      } else {
        a = b;
      }
    }
  }
  return 1;
}

int JVO_List_Sort(JVO_List* list, JVO_List_CompareFn compare, void* user) {
  return JVO_List_SortEx(list, 0, 0, compare, user);
}

int JVO_List_SortCB_memasc(const void* a, unsigned int aLength, const void* b,
                           unsigned int bLength, void* user) {
  (void)user;
  unsigned int n = aLength < bLength ? aLength : bLength;
  int r = n ? memcmp(a, b, n) : 0;
  if (r != 0) return r;
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

int JVO_List_SortCB_memdesc(const void* a, unsigned int aLength, const void* b,
                            unsigned int bLength, void* user) {
  return JVO_List_SortCB_memasc(b, bLength, a, aLength, user);
}

/* A signed integer of 1, 2, 4 or 8 bytes in the machine's byte order; 0 for other lengths. */
static int64_t ReadNumber(const void* p, unsigned int length) {
  switch (length) {
    case 1: {
      int8_t v;
      memcpy(&v, p, 1);
      return v;
    }
    case 2: {
      int16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case 8: {
      int64_t v;
      memcpy(&v, p, 8);
      return v;
    }
    default:
      return 0;
  }
}

int JVO_List_SortCB_numasc(const void* a, unsigned int aLength, const void* b,
                           unsigned int bLength, void* user) {
  (void)user;
  int64_t x = ReadNumber(a, aLength), y = ReadNumber(b, bLength);
  return x > y ? 1 : (x < y ? -1 : 0);
}

int JVO_List_SortCB_numdesc(const void* a, unsigned int aLength, const void* b,
                            unsigned int bLength, void* user) {
  return -JVO_List_SortCB_numasc(a, aLength, b, bLength, user);
}

JVO_List* JVO_List_Dup_Ex(JVO_List* list, JVO_List_CopyFn copy, JVO_List_ReleaseFn release) {
  if (!list) return NULL;
  JVO_List* out = JVO_List_New();
  if (JVO_List_SetCurrentItem(list, JVO_LIST_FIRST) != 1) return out;
  do {
    JVO_ListItem* item = list->pCurrent;
    void* copied = NULL;
    if (copy) {
      copied = copy(item->pData, item->uiLength);
      if (!copied) {
        JVO_List_Delete_Ex(out, release);
        return NULL;
      }
    }
    if (JVO_List_AddItem(out, copy ? copied : item->pData, item->uiLength) < 0) {
      if (copied) {
        if (release)
          release(copied);
        else
          free(copied);
      }
      JVO_List_Delete_Ex(out, release);
      return NULL;
    }
    /* The copy's top-level bytes now live in the new item. */
    free(copied);
  } while (JVO_List_SetCurrentItem(list, JVO_LIST_NEXT) == 1);
  return out;
}

JVO_List* JVO_List_Dup(JVO_List* list) { return JVO_List_Dup_Ex(list, NULL, NULL); }

int JVO_List_Add(JVO_List* destination, JVO_List* source) {
  if (!destination) return -1;
  if (!source || source->uiNumber == 0) return 0;
  /* Count first: adding a list to itself copies its items once. */
  unsigned int count = source->uiNumber;
  int added = 0;
  JVO_List_SetCurrentItem(source, JVO_LIST_FIRST);
  for (unsigned int i = 0; i < count; ++i) {
    if (i > 0) JVO_List_SetCurrentItem(source, JVO_LIST_NEXT);
    JVO_ListItem* item = source->pCurrent;
    if (JVO_List_AddItem(destination, item->pData, item->uiLength) < 0) return -1;
    ++added;
  }
  return added;
}

int JVO_List_Merge(JVO_List* destination, JVO_List* source) {
  if (!destination || !source || destination == source) return -1;
  if ((uint64_t)destination->uiNumber + source->uiNumber > JVO_LIST_MAX_ITEMS) return -1;
  if (source->pHead) {
    if (destination->pTail) {
      destination->pTail->pNext = source->pHead;
      source->pHead->pPrev = destination->pTail;
    } else {
      destination->pHead = source->pHead;
    }
    destination->pTail = source->pTail;
    destination->uiNumber += source->uiNumber;
  }
  free(source);
  return 0;
}

int JVO_List_KeepDistinctEx(JVO_List* list, unsigned int offset, int length,
                            JVO_List_CompareFn compare, void* user) {
  if (!list || !compare) return -1;
  for (JVO_ListItem* a = list->pHead; a; a = a->pNext) {
    JVO_ListItem* b = a->pNext;
    while (b) {
      JVO_ListItem* next = b->pNext;
      unsigned int aSpan, bSpan;
      if (!ComparedSpan(a, offset, length, &aSpan) || !ComparedSpan(b, offset, length, &bSpan))
        return 0;
      if (compare((const char*)a->pData + offset, aSpan, (const char*)b->pData + offset, bSpan,
                  user) == 0)
        JVO_List_RemoveItem(list, b);
      b = next;
    }
  }
  return 1;
}

int JVO_List_KeepDistinct(JVO_List* list, JVO_List_CompareFn compare, void* user) {
  return JVO_List_KeepDistinctEx(list, 0, 0, compare, user);
}

void JVO_List_Print(const JVO_List* list, FILE* stream) {
  if (!list || !stream) return;
  fprintf(stream, "***** Display list containing %u items. *****\n", list->uiNumber);
  unsigned int index = 0;
  for (const JVO_ListItem* p = list->pHead; p; p = p->pNext, ++index) {
    fprintf(stream, "%02u:\tLength=%u\tData=", index, p->uiLength);
    if (p->uiLength && fwrite(p->pData, 1, p->uiLength, stream) != p->uiLength) abort();
    fputc('\n', stream);
  }
}

void JVO_List_Check(const JVO_List* list) {
  if (!list) return;
  assert(list->pHead == list->pTail ? (list->pHead == NULL) || (list->uiNumber < 2)
                                    : list->pHead != NULL);
  int iCount = 0;
  const JVO_ListItem* p1 = list->pHead;
  if (p1) {
    assert(list->pHead->pPrev == NULL);
    if (list->pTail) assert(list->pTail->pNext == NULL);
    for (;;) {
      ++iCount;
      assert(p1->pData ? p1->uiLength != 0 : p1->uiLength == 0);
      if (p1->pData) {
        /* Touch both ends so that a memory checker sees a bad block. */
        volatile unsigned char first = ((const unsigned char*)p1->pData)[0];
        volatile unsigned char last = ((const unsigned char*)p1->pData)[p1->uiLength - 1];
        (void)first;
        (void)last;
      }
      const JVO_ListItem* p2 = p1->pNext;
      if (!p2) break;
      assert(p2->pPrev == p1);
      p1 = p2;
    }
  }
  assert(p1 == list->pTail);
  assert(iCount == (int)(list->uiNumber));
}
