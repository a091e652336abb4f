#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jvo/List.h"

namespace list_test {

namespace {

struct ListDeleter {
  void operator()(JVO_List* l) const { JVO_List_Delete(l); }
};
using ListPtr = std::unique_ptr<JVO_List, ListDeleter>;

ListPtr MakeList(const std::vector<std::string>& items) {
  ListPtr l(JVO_List_New());
  for (const auto& s : items) JVO_List_AddItem(l.get(), s.data(), (unsigned)s.size());
  return l;
}

std::vector<std::string> Items(const JVO_List* l) {
  std::vector<std::string> out;
  for (const JVO_ListItem* p = l->pHead; p; p = p->pNext)
    out.emplace_back(static_cast<const char*>(p->pData), p->uiLength);
  JVO_List_Check(l);
  return out;
}

using Strings = std::vector<std::string>;

TEST(List, InsertPlacesItemsAndRefusesBadIndexOrFullList) {
  ListPtr l(JVO_List_New());
  EXPECT_EQ(JVO_List_IsEmpty(l.get()), 1);
  EXPECT_EQ(JVO_List_InsertItem(l.get(), 0, "b", 1), 1);
  EXPECT_EQ(JVO_List_InsertItem(l.get(), 1, "d", 1), 2);  // index == count appends
  EXPECT_EQ(JVO_List_InsertItem(l.get(), 0, "a", 1), 3);
  EXPECT_EQ(JVO_List_InsertItem(l.get(), 2, "c", 1), 4);
  EXPECT_EQ(JVO_List_InsertItem(l.get(), 5, "x", 1), -1);
  EXPECT_EQ(Items(l.get()), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(JVO_List_GetNumber(l.get()), 4u);
  EXPECT_EQ(JVO_List_IsEmpty(l.get()), 0);

  // Non-null data with length 0 gives an item without data.
  EXPECT_EQ(JVO_List_AddItem(l.get(), "zzz", 0), 5);
  EXPECT_EQ(l->pTail->pData, nullptr);
  EXPECT_EQ(l->pTail->uiLength, 0u);
  JVO_List_Check(l.get());

  // A full list refuses any insertion before allocating.
  ListPtr full(JVO_List_New());
  full->uiNumber = JVO_LIST_MAX_ITEMS;
  EXPECT_EQ(JVO_List_InsertItem(full.get(), 0, "x", 1), -3);
  EXPECT_EQ(JVO_List_AddItem(full.get(), "x", 1), -3);
  full->uiNumber = 0;

  EXPECT_EQ(JVO_List_InsertItem(nullptr, 0, "x", 1), -1);
  EXPECT_EQ(JVO_List_AddItem(nullptr, "x", 1), -1);
  EXPECT_EQ(JVO_List_IsEmpty(nullptr), -1);
  EXPECT_EQ(JVO_List_GetNumber(nullptr), 0u);
}

TEST(List, CursorMovesAndIsClearedWithItsItem) {
  ListPtr empty(JVO_List_New());
  for (int code : {1, 2, 3, 4, 7}) EXPECT_EQ(JVO_List_SetCurrentItem(empty.get(), code), 0);
  EXPECT_EQ(JVO_List_SetCurrentItem(nullptr, 1), -1);

  ListPtr l = MakeList({"a", "bb", "ccc"});
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), 7), -1);
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_NEXT), 0);  // no cursor yet
  EXPECT_EQ(JVO_List_GetCurrentItemData(l.get()), nullptr);
  EXPECT_EQ(JVO_List_GetCurrentItemLength(l.get()), -1);
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(l.get()), -1);

  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_FIRST), 1);
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_PREV), 0);
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(l.get()), 0);
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_NEXT), 1);
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(l.get()), 1);
  EXPECT_EQ(JVO_List_GetCurrentItemLength(l.get()), 2);
  EXPECT_EQ(std::memcmp(JVO_List_GetCurrentItemData(l.get()), "bb", 2), 0);
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_LAST), 1);
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_NEXT), 0);
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(l.get()), 2);

  // Insertion does not move the cursor.
  JVO_List_InsertItem(l.get(), 0, "z", 1);
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(l.get()), 3);

  EXPECT_EQ(JVO_List_RemoveItemTail(l.get()), 3);
  EXPECT_EQ(JVO_List_GetCurrentItemData(l.get()), nullptr);
  EXPECT_EQ(JVO_List_SetCurrentItem(l.get(), JVO_LIST_NEXT), 0);
  EXPECT_EQ(Items(l.get()), (Strings{"z", "a", "bb"}));
}

TEST(List, FindAndRemove) {
  ListPtr l = MakeList({"one", "two", "three", "two"});
  JVO_ListItem* two = JVO_List_FindItemByData(l.get(), "two", 3);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two, JVO_List_FindItemByIndex(l.get(), 1));  // the first of the equal items
  EXPECT_EQ(JVO_List_FindItemByData(l.get(), "tw", 2), nullptr);
  EXPECT_EQ(JVO_List_FindItemByIndex(l.get(), 4), nullptr);
  EXPECT_EQ(std::memcmp(JVO_List_FindItemDataByIndex(l.get(), 2), "three", 5), 0);
  EXPECT_EQ(JVO_List_FindItemDataByIndex(l.get(), 9), nullptr);

  EXPECT_EQ(JVO_List_RemoveItem(l.get(), two), 3);
  EXPECT_EQ(JVO_List_RemoveItemHead(l.get()), 2);
  EXPECT_EQ(Items(l.get()), (Strings{"three", "two"}));
  EXPECT_EQ(JVO_List_RemoveItemTail(l.get()), 1);
  EXPECT_EQ(JVO_List_RemoveItemHead(l.get()), 0);
  EXPECT_EQ(l->pHead, nullptr);
  EXPECT_EQ(l->pTail, nullptr);
  EXPECT_EQ(JVO_List_RemoveItemHead(l.get()), -1);
  EXPECT_EQ(JVO_List_RemoveItemTail(l.get()), -1);
  EXPECT_EQ(JVO_List_RemoveItem(l.get(), nullptr), -1);
  JVO_List_Check(l.get());
}

TEST(List, SortOrdersStablyAndRefusesShortItems) {
  ListPtr l = MakeList({"abc", "b", "ab", "a"});
  JVO_List_SetCurrentItem(l.get(), JVO_LIST_FIRST);  // cursor on "abc"
  EXPECT_EQ(JVO_List_Sort(l.get(), JVO_List_SortCB_memasc, nullptr), 1);
  EXPECT_EQ(Items(l.get()), (Strings{"a", "ab", "abc", "b"}));
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(l.get()), 2);  // the cursor stays on its item
  EXPECT_EQ(JVO_List_Sort(l.get(), JVO_List_SortCB_memdesc, nullptr), 1);
  EXPECT_EQ(Items(l.get()), (Strings{"b", "abc", "ab", "a"}));

  // Keys from offset 2, length 1: equal keys keep their order.
  ListPtr keyed = MakeList({"1:b", "2:a", "3:b", "4:a"});
  EXPECT_EQ(JVO_List_SortEx(keyed.get(), 2, 1, JVO_List_SortCB_memasc, nullptr), 1);
  EXPECT_EQ(Items(keyed.get()), (Strings{"2:a", "4:a", "1:b", "3:b"}));

  // A negative length compares NUL-terminated texts from the offset.
  ListPtr texts(JVO_List_New());
  for (const char* s : {"x-beta", "y-al", "z-alpha"})
    JVO_List_AddItem(texts.get(), s, (unsigned)std::strlen(s) + 1);
  EXPECT_EQ(JVO_List_SortEx(texts.get(), 2, -1, JVO_List_SortCB_memasc, nullptr), 1);
  EXPECT_STREQ((const char*)JVO_List_FindItemDataByIndex(texts.get(), 0), "y-al");
  EXPECT_STREQ((const char*)JVO_List_FindItemDataByIndex(texts.get(), 2), "x-beta");
  EXPECT_EQ(JVO_List_SortEx(texts.get(), 0, -1, JVO_List_SortCB_memasc, nullptr), 1);
  EXPECT_STREQ((const char*)JVO_List_FindItemDataByIndex(texts.get(), 0), "x-beta");

  // Offset 4 with an item of 4 bytes fails with 0; so does a length past an item's end.
  ListPtr shortItem = MakeList({"123456", "1234"});
  EXPECT_EQ(JVO_List_SortEx(shortItem.get(), 4, 0, JVO_List_SortCB_memasc, nullptr), 0);
  EXPECT_EQ(JVO_List_SortEx(shortItem.get(), 0, 5, JVO_List_SortCB_memasc, nullptr), 0);
  EXPECT_EQ(JVO_List_Sort(nullptr, JVO_List_SortCB_memasc, nullptr), -1);
  EXPECT_EQ(JVO_List_Sort(shortItem.get(), nullptr, nullptr), -1);
  JVO_List_Check(shortItem.get());
}

TEST(List, NumericCompareReadsMachineIntegers) {
  ListPtr l(JVO_List_New());
  for (int32_t v : {5, -7, 300000, 0}) JVO_List_AddItem(l.get(), &v, sizeof v);
  int64_t big = INT64_C(-5000000000);
  JVO_List_AddItem(l.get(), &big, sizeof big);
  int16_t small = 12;
  JVO_List_AddItem(l.get(), &small, sizeof small);

  auto values = [&]() {
    std::vector<int64_t> out;
    for (const JVO_ListItem* p = l->pHead; p; p = p->pNext) {
      if (p->uiLength == 8) {
        int64_t v;
        std::memcpy(&v, p->pData, 8);
        out.push_back(v);
      } else if (p->uiLength == 4) {
        int32_t v;
        std::memcpy(&v, p->pData, 4);
        out.push_back(v);
      } else {
        int16_t v;
        std::memcpy(&v, p->pData, 2);
        out.push_back(v);
      }
    }
    return out;
  };
  EXPECT_EQ(JVO_List_Sort(l.get(), JVO_List_SortCB_numasc, nullptr), 1);
  EXPECT_EQ(values(), (std::vector<int64_t>{INT64_C(-5000000000), -7, 0, 5, 12, 300000}));
  EXPECT_EQ(JVO_List_Sort(l.get(), JVO_List_SortCB_numdesc, nullptr), 1);
  EXPECT_EQ(values(), (std::vector<int64_t>{300000, 12, 5, 0, -7, INT64_C(-5000000000)}));
  // Lengths other than 1, 2, 4, 8 read as 0.
  EXPECT_EQ(JVO_List_SortCB_numasc("abc", 3, "\x01", 1, nullptr), -1);
}

TEST(List, KeepDistinctKeepsTheEarliestInOrder) {
  ListPtr l = MakeList({"a:1", "b:2", "c:1", "d:3", "e:2"});
  JVO_List_SetCurrentItem(l.get(), JVO_LIST_LAST);  // on a removed item afterwards
  EXPECT_EQ(JVO_List_KeepDistinctEx(l.get(), 2, 0, JVO_List_SortCB_memasc, nullptr), 1);
  EXPECT_EQ(Items(l.get()), (Strings{"a:1", "b:2", "d:3"}));
  EXPECT_EQ(JVO_List_GetCurrentItemData(l.get()), nullptr);

  ListPtr whole = MakeList({"x", "y", "x", "x"});
  EXPECT_EQ(JVO_List_KeepDistinct(whole.get(), JVO_List_SortCB_memasc, nullptr), 1);
  EXPECT_EQ(Items(whole.get()), (Strings{"x", "y"}));

  ListPtr shortItem = MakeList({"a:1", "b"});
  EXPECT_EQ(JVO_List_KeepDistinctEx(shortItem.get(), 2, 0, JVO_List_SortCB_memasc, nullptr), 0);
  EXPECT_EQ(JVO_List_KeepDistinct(nullptr, JVO_List_SortCB_memasc, nullptr), -1);
}

// Items holding a pointer to their own heap text, for deep copies.
struct Entry {
  char* text;
};

int g_copies = 0;
int g_failAt = -1;

void* CopyEntry(const void* data, unsigned length) {
  if (g_copies++ == g_failAt) return nullptr;
  auto* e = static_cast<Entry*>(std::malloc(length));
  std::memcpy(e, data, length);
  e->text = strdup(static_cast<const Entry*>(data)->text);
  return e;
}

void ReleaseEntry(void* data) {
  std::free(static_cast<Entry*>(data)->text);
  std::free(data);
}

TEST(List, DupExCopiesDeeplyAndReleasesOnFailure) {
  JVO_List* src = JVO_List_New();
  for (const char* s : {"first", "second", "third"}) {
    Entry e{strdup(s)};
    JVO_List_AddItem(src, &e, sizeof e);
  }
  g_copies = 0;
  g_failAt = -1;
  JVO_List* copy = JVO_List_Dup_Ex(src, CopyEntry, ReleaseEntry);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(JVO_List_GetNumber(copy), 3u);
  EXPECT_EQ(JVO_List_GetCurrentItemIndex(src), 2);  // walked with the source's cursor
  for (unsigned i = 0; i < 3; ++i) {
    auto* a = static_cast<Entry*>(JVO_List_FindItemDataByIndex(src, i));
    auto* b = static_cast<Entry*>(JVO_List_FindItemDataByIndex(copy, i));
    EXPECT_STREQ(a->text, b->text);
    EXPECT_NE(a->text, b->text);
  }
  JVO_List_Delete_Ex(copy, ReleaseEntry);

  // A failing copy releases what was copied so far (the leak checker watches).
  g_copies = 0;
  g_failAt = 2;
  EXPECT_EQ(JVO_List_Dup_Ex(src, CopyEntry, ReleaseEntry), nullptr);

  // Plain duplicate: byte copies.
  ListPtr plain = MakeList({"p", "", "q"});
  ListPtr dup(JVO_List_Dup(plain.get()));
  EXPECT_EQ(Items(dup.get()), (Strings{"p", "", "q"}));
  EXPECT_EQ(JVO_List_Dup(nullptr), nullptr);
  JVO_List_Delete_Ex(src, ReleaseEntry);
}

TEST(List, AddAndMerge) {
  ListPtr a = MakeList({"1", "2"});
  ListPtr b = MakeList({"3"});
  EXPECT_EQ(JVO_List_Add(a.get(), b.get()), 1);
  EXPECT_EQ(Items(a.get()), (Strings{"1", "2", "3"}));
  EXPECT_EQ(Items(b.get()), (Strings{"3"}));
  // Adding a list to itself copies its items once.
  EXPECT_EQ(JVO_List_Add(a.get(), a.get()), 3);
  EXPECT_EQ(Items(a.get()), (Strings{"1", "2", "3", "1", "2", "3"}));
  EXPECT_EQ(JVO_List_Add(a.get(), nullptr), 0);
  EXPECT_EQ(JVO_List_Add(nullptr, b.get()), -1);

  ListPtr c = MakeList({"x"});
  JVO_List* d = MakeList({"y", "z"}).release();
  EXPECT_EQ(JVO_List_Merge(c.get(), d), 0);  // frees d's header
  EXPECT_EQ(Items(c.get()), (Strings{"x", "y", "z"}));
  EXPECT_EQ(JVO_List_Merge(c.get(), JVO_List_New()), 0);  // an empty source changes nothing
  EXPECT_EQ(Items(c.get()), (Strings{"x", "y", "z"}));
  ListPtr empty(JVO_List_New());
  EXPECT_EQ(JVO_List_Merge(empty.get(), MakeList({"only"}).release()), 0);
  EXPECT_EQ(Items(empty.get()), (Strings{"only"}));

  // Merging a list into itself is refused and leaves it usable.
  EXPECT_EQ(JVO_List_Merge(c.get(), c.get()), -1);
  EXPECT_EQ(Items(c.get()), (Strings{"x", "y", "z"}));
  EXPECT_EQ(JVO_List_Merge(nullptr, c.get()), -1);
  EXPECT_EQ(JVO_List_Merge(c.get(), nullptr), -1);
}

TEST(List, PrintWritesHeaderAndRawItems) {
  ListPtr l(JVO_List_New());
  JVO_List_AddItem(l.get(), "ab", 2);
  JVO_List_AddItem(l.get(), "x\0y", 3);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  JVO_List_Print(l.get(), f);
  JVO_List_Print(nullptr, f);
  std::fclose(f);
  EXPECT_EQ(std::string(text, size),
            std::string("***** Display list containing 2 items. *****\n"
                        "00:\tLength=2\tData=ab\n"
                        "01:\tLength=3\tData=") +
                std::string("x\0y\n", 4));
  std::free(text);
}

TEST(ListDeathTest, CheckStopsOnABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ListPtr l = MakeList({"a", "b"});
  JVO_List_Check(l.get());
  l->uiNumber = 3;
  EXPECT_DEATH(JVO_List_Check(l.get()), "jvo_list.*iCount == \\(int\\)\\(list->uiNumber\\)");
  l->uiNumber = 2;
  JVO_ListItem* second = l->pHead->pNext;
  second->pPrev = nullptr;
  EXPECT_DEATH(JVO_List_Check(l.get()), "p2->pPrev == p1");
  second->pPrev = l->pHead;
  JVO_List_Check(nullptr);
}

}  // namespace

}  // namespace list_test
