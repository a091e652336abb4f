/* Doubly linked list of owned byte blocks with a cursor. */
#ifndef JVO_LIST_H
#define JVO_LIST_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JVO_ListItem {
  struct JVO_ListItem* pPrev;
  struct JVO_ListItem* pNext;
  void* pData;          /* the item's own copy; null exactly when uiLength is 0 */
  unsigned int uiLength;
} JVO_ListItem;

typedef struct JVO_List {
  JVO_ListItem* pHead;
  JVO_ListItem* pTail;
  JVO_ListItem* pCurrent; /* the cursor: an item of this list or null */
  unsigned int uiNumber;
} JVO_List;

/* Largest number of items a list holds. */
#define JVO_LIST_MAX_ITEMS 0xFFFFFEFFu

/* Cursor moves of JVO_List_SetCurrentItem. */
#define JVO_LIST_FIRST 1
#define JVO_LIST_LAST 2
#define JVO_LIST_PREV 3
#define JVO_LIST_NEXT 4

/* Positive when a must come after b, 0 when equal. */
typedef int (*JVO_List_CompareFn)(const void* a, unsigned int aLength, const void* b,
                                  unsigned int bLength, void* user);
/* Releases one data block (and whatever it owns). */
typedef void (*JVO_List_ReleaseFn)(void* data);
/* Returns a heap copy of an item's data (at least length bytes) or null on failure. */
typedef void* (*JVO_List_CopyFn)(const void* data, unsigned int length);

JVO_List* JVO_List_New(void);
void JVO_List_Delete(JVO_List* list);
void JVO_List_Delete_Ex(JVO_List* list, JVO_List_ReleaseFn release);

int JVO_List_IsEmpty(const JVO_List* list);
unsigned int JVO_List_GetNumber(const JVO_List* list);

int JVO_List_SetCurrentItem(JVO_List* list, int where);
void* JVO_List_GetCurrentItemData(const JVO_List* list);
int JVO_List_GetCurrentItemLength(const JVO_List* list);
int JVO_List_GetCurrentItemIndex(const JVO_List* list);

JVO_ListItem* JVO_List_FindItemByData(const JVO_List* list, const void* data, unsigned int length);
JVO_ListItem* JVO_List_FindItemByIndex(const JVO_List* list, unsigned int index);
void* JVO_List_FindItemDataByIndex(const JVO_List* list, unsigned int index);

int JVO_List_InsertItem(JVO_List* list, unsigned int index, const void* data, unsigned int length);
int JVO_List_AddItem(JVO_List* list, const void* data, unsigned int length);
int JVO_List_RemoveItem(JVO_List* list, JVO_ListItem* item);
int JVO_List_RemoveItemHead(JVO_List* list);
int JVO_List_RemoveItemTail(JVO_List* list);

int JVO_List_Sort(JVO_List* list, JVO_List_CompareFn compare, void* user);
int JVO_List_SortEx(JVO_List* list, unsigned int offset, int length, JVO_List_CompareFn compare,
                    void* user);
int JVO_List_SortCB_memasc(const void* a, unsigned int aLength, const void* b,
                           unsigned int bLength, void* user);
int JVO_List_SortCB_memdesc(const void* a, unsigned int aLength, const void* b,
                            unsigned int bLength, void* user);
int JVO_List_SortCB_numasc(const void* a, unsigned int aLength, const void* b,
                           unsigned int bLength, void* user);
int JVO_List_SortCB_numdesc(const void* a, unsigned int aLength, const void* b,
                            unsigned int bLength, void* user);

JVO_List* JVO_List_Dup(JVO_List* list);
JVO_List* JVO_List_Dup_Ex(JVO_List* list, JVO_List_CopyFn copy, JVO_List_ReleaseFn release);
int JVO_List_Add(JVO_List* destination, JVO_List* source);
/* Moves the source's items behind the destination's and frees the source header.
   A source that is the destination itself is refused with -1. */
int JVO_List_Merge(JVO_List* destination, JVO_List* source);

int JVO_List_KeepDistinct(JVO_List* list, JVO_List_CompareFn compare, void* user);
int JVO_List_KeepDistinctEx(JVO_List* list, unsigned int offset, int length,
                            JVO_List_CompareFn compare, void* user);

void JVO_List_Print(const JVO_List* list, FILE* stream);
/* Asserts the list's invariants; a broken one ends the process. */
void JVO_List_Check(const JVO_List* list);

#ifdef __cplusplus
}
#endif

#endif
