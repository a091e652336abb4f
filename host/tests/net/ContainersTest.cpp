// The host's own vector, byte array, iterator, strings and exceptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo/host/jvostd/Containers.h"
#include "jvo/host/jvostd/Exception.h"
#include "jvo/host/jvostd/Strings.h"
#include "jvo/host/jvostd/Utils.h"

namespace {

using jvostd::JVOArray;
using jvostd::JVOString;
using jvostd::JVOStringW;
using jvostd::JVOVector;
using jvostd::StdLibException;
using jvostd::STDLIB_OUT_OF_BOUNDS;
using jvostd::STDLIB_OUT_OF_MEMORY;

// An element that counts its lives; a heap member lets the sanitizers see a copy that is
// destroyed twice or never.
struct Counted {
  // Shared by all instances, so a test has to reset both before it counts. Constructors raise the
  // first and the destructor the second; they agree once every counted element is gone.
  static int built, destroyed;
  std::string* value;
  explicit Counted(const std::string& v = "") : value(new std::string(v)) { ++built; }
  Counted(const Counted& other) : value(new std::string(*other.value)) { ++built; }
  // Copies the text into the string this object already owns. Taking over the other's pointer
  // would make two destructors delete the same string. Neither counter changes, as no object
  // begins or ends.
  Counted& operator=(const Counted& other) {
    *value = *other.value;
    return *this;
  }
  virtual ~Counted() {
    delete value;
    ++destroyed;
  }
};
int Counted::built = 0;
int Counted::destroyed = 0;

template <class F>
int CodeOf(F f) {
  // Returns 0 when nothing is thrown. An exception of another type isn't caught here, so it fails
  // the test instead of passing as a code.
  try {
    f();
  } catch (const StdLibException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

std::string Values(const JVOVector<JVOString>& v) {
  std::string s;
  // The comma after each element makes an empty one visible: "a" and "" read as "a,,".
  for (unsigned long i = 0; i < v.GetSize(); ++i) s += std::string(v[i].c_str()) + ",";
  return s;
}

std::vector<int> Values(const JVOArray<int>& a, unsigned long count) {
  // The caller gives the count, which must not exceed the places the array has.
  return std::vector<int>(a.GetData(), a.GetData() + count);
}

TEST(JvoVector, GrowthBuildsAndDestroysEachElementOnce) {
  Counted::built = Counted::destroyed = 0;
  {
    // The inner block ends the lives of both vectors before the counters are compared; inside it
    // they would still differ.
    JVOVector<Counted> v;
    std::vector<unsigned long> capacities;
    for (int i = 0; i < 22; ++i) {
      v.Add(Counted(std::to_string(i)));
      if (capacities.empty() || capacities.back() != v.GetCapacity()) capacities.push_back(v.GetCapacity());
    }
    // The list fits growth by a quarter, rounded down, but by at least one: 4 grows to 5, 8 to 10,
    // 10 to 12, 12 to 15, 15 to 18 and 18 to 22.
    EXPECT_EQ(capacities, (std::vector<unsigned long>{1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 18, 22}));
    for (int i = 0; i < 22; ++i) EXPECT_EQ(*v[i].value, std::to_string(i));
    v.RemoveAt(0);
    EXPECT_EQ(*v.Front().value, "1");
    EXPECT_EQ(v.GetCapacity(), 22u);
    // Copying and then assigning over 21 existing elements would unbalance the counters if an
    // element were lost or destroyed twice.
    JVOVector<Counted> copy(v);
    v = copy;
    EXPECT_EQ(*v.Back().value, "21");
  }
  EXPECT_EQ(Counted::built, Counted::destroyed);

  // A quarter of zero is zero, so without the smallest step of one this vector could never take an
  // element.
  JVOVector<int> zero(0);
  zero.Add(5);
  EXPECT_EQ(zero.GetCapacity(), 1u);
}

// A value that is an element of the same vector is stored as it was when the call began.
TEST(JvoVector, ElementsOfTheSameVectorAsValues) {
  struct Case {
    const char* what;
    void (*act)(JVOVector<JVOString>&);
    const char* expected;
  };
  // The arguments are references into the vector's own storage. A call that moves or frees
  // elements before it has copied the value would store a shifted or dead one: InsertAt(v[2], 0)
  // must put "c" in front although "b" then moves into place 2.
  const Case cases[] = {
      {"Add at full capacity", [](JVOVector<JVOString>& v) { v.Add(v[0]); }, "a,b,c,a,"},
      {"push_back of Back", [](JVOVector<JVOString>& v) { v.push_back(v.Back()); }, "a,b,c,c,"},
      {"InsertAt front of last", [](JVOVector<JVOString>& v) { v.InsertAt(v[2], 0); }, "c,a,b,c,"},
      {"InsertAt middle of first", [](JVOVector<JVOString>& v) { v.InsertAt(v[0], 1); }, "a,a,b,c,"},
      {"InsertAt at size", [](JVOVector<JVOString>& v) { v.InsertAt(v[1], 3); }, "a,b,c,b,"},
      {"SetAt from itself", [](JVOVector<JVOString>& v) { v.SetAt(v[1], 1); }, "a,b,c,"},
      {"SetAt from another", [](JVOVector<JVOString>& v) { v.SetAt(v[2], 0); }, "c,b,c,"},
      {"assign to itself", [](JVOVector<JVOString>& v) { v = v; }, "a,b,c,"},
      {"RemoveAt 0", [](JVOVector<JVOString>& v) { v.RemoveAt(0); }, "b,c,"},
      {"RemoveAt last", [](JVOVector<JVOString>& v) { v.RemoveAt(2); }, "a,b,"},
  };
  for (const Case& c : cases) {
    const JVOString items[] = {"a", "b", "c"};
    JVOVector<JVOString> v(items, 3);
    // With exactly three places for three items, an Add or InsertAt has to get new storage while
    // its argument still lies in the old one. Spare room would let that case go untested.
    ASSERT_EQ(v.GetCapacity(), 3u);
    c.act(v);
    EXPECT_EQ(Values(v), c.expected) << c.what;
  }
}

TEST(JvoVector, BoundsReserveAndIterator) {
  JVOVector<int> empty;
  // The size is unsigned, so size minus one would wrap to a huge index on an empty vector; an
  // exception is expected instead.
  EXPECT_EQ(CodeOf([&] { empty.GetUpperBound(); }), STDLIB_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf([&] { empty.Front(); }), STDLIB_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf([&] { empty.Back(); }), STDLIB_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf([&] { empty[0]; }), STDLIB_OUT_OF_BOUNDS);

  const int ab[] = {1, 2};
  JVOVector<int> v(ab, 2);
  // The position may equal the size, which appends, so 3 is the first one refused for two
  // elements. SetAt and RemoveAt need an existing element and already refuse 2.
  EXPECT_EQ(CodeOf([&] { v.InsertAt(9, 3); }), STDLIB_OUT_OF_BOUNDS);
  EXPECT_EQ(v.GetSize(), 2u);
  EXPECT_EQ(CodeOf([&] { v.SetAt(9, 2); }), STDLIB_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf([&] { v.RemoveAt(2); }), STDLIB_OUT_OF_BOUNDS);

  // Reserve counts the extra room from the size.
  struct Reserve {
    unsigned long initial, size, reserve, capacity;
  };
  for (const Reserve& r : {Reserve{0, 0, 10, 10}, Reserve{10, 10, 12, 12}, Reserve{10, 10, 5, 10},
                           Reserve{4, 2, 10, 10}, Reserve{4, 4, 4, 4}}) {
    JVOVector<int> w(r.initial);
    for (unsigned long i = 0; i < r.size; ++i) w.Add(static_cast<int>(i));
    // The argument is the total capacity wanted: ten elements and Reserve(12) give 12, not 22. A
    // smaller request leaves the capacity as it is.
    w.Reserve(r.reserve);
    EXPECT_EQ(w.GetCapacity(), r.capacity) << r.initial << " " << r.size << " " << r.reserve;
  }

  // The test doesn't delete the iterators it gets. Asking for a second one ends the first, so that
  // pointer must not be used again.
  auto* first = v.GetIterator();
  auto* it = v.GetIterator();  // the first one is gone now
  (void)first;
  std::vector<int> seen;
  while (it->HasNext()) {
    int* x = it->GetNext();
    // The value is copied before the Add below, which may move the storage that x points into.
    seen.push_back(*x);
    if (seen.size() == 1) v.Add(3);  // seen, since HasNext reads the current size
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(CodeOf([&] { it->GetNext(); }), STDLIB_OUT_OF_BOUNDS);
  it->Reset();
  EXPECT_EQ(*it->GetNext(), 1);
}

TEST(JvoArray, SizesInsertAppendAndAssign) {
  JVOArray<int> a;
  a.SetSize(8);
  for (int i = 0; i < 8; ++i) a[i] = i + 1;
  a.SetSize(4);
  EXPECT_EQ(a.GetSize(), 4u);
  // Shrinking lowered only the count; the numbers 5 to 8 stayed in their places and show again
  // when the size returns within the capacity.
  a.SetSize(8);
  EXPECT_EQ(Values(a, 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  a.SetSize(11);  // past the capacity: new places are zero
  // SetSize takes exactly the room asked for, not the vector's growth by a quarter, which would
  // have gone from 8 to 10.
  EXPECT_EQ(a.GetCapacity(), 11u);
  EXPECT_EQ(Values(a, 11), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0}));

  struct Case {
    const char* what;
    unsigned long capacity;  // of the array 1, 2, 3
    int at;                  // insertion position
    std::vector<int> range;
    std::vector<int> expected;
    unsigned long capacityAfter;
  };
  // Where room is lacking, the capacity becomes just the new size: 3 + 2 gives 5, and 3 + 3 gives
  // 6 although 4 places were there before.
  const Case cases[] = {
      {"nothing", 3, 1, {}, {1, 2, 3}, 3},
      {"at the end, room", 6, 3, {7, 8}, {1, 2, 3, 7, 8}, 6},
      {"in the middle, room", 6, 1, {7, 8}, {1, 7, 8, 2, 3}, 6},
      {"at the front, no room", 3, 0, {7, 8}, {7, 8, 1, 2, 3}, 5},
      {"in the middle, no room", 4, 2, {7, 8, 9}, {1, 2, 7, 8, 9, 3}, 6},
  };
  for (const Case& c : cases) {
    JVOArray<int> b(c.capacity);
    for (int i = 1; i <= 3; ++i) b.Add(i);
    b.Insert(b.Begin() + c.at, c.range.data(), c.range.data() + c.range.size());
    EXPECT_EQ(Values(b, b.GetSize()), c.expected) << c.what;
    EXPECT_EQ(b.GetCapacity(), c.capacityAfter) << c.what;
  }
  JVOArray<int> c3;
  for (int i = 1; i <= 3; ++i) c3.Add(i);
  const int one = 1;
  // Position 3 is the end and is allowed, as the table above shows; 4 lies beyond it.
  EXPECT_EQ(CodeOf([&] { c3.Insert(c3.Begin() + 4, &one, &one + 1); }), STDLIB_OUT_OF_BOUNDS);

  // Equal contents are equal whatever the capacities.
  JVOArray<int> wide(10);
  for (int i = 1; i <= 3; ++i) wide.Add(i);
  EXPECT_TRUE(wide == c3);
  wide.Add(4);
  EXPECT_TRUE(wide != c3);

  // Appending or assigning the array's own elements uses their earlier values.
  EXPECT_EQ(c3.Append(c3), 6u);
  EXPECT_EQ(Values(c3, 6), (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // The source starts at the fourth place of the same array, which holds 1, 2, 3 again, so two
  // elements give 1, 2.
  c3.Assign(c3.GetData() + 3, 2);
  EXPECT_EQ(Values(c3, c3.GetSize()), (std::vector<int>{1, 2}));
  const int five[] = {5, 6, 7, 8, 9};
  c3.Assign(five, 5);
  EXPECT_EQ(Values(c3, c3.GetSize()), (std::vector<int>{5, 6, 7, 8, 9}));
  EXPECT_EQ(c3.Append(five, 0), 5u);
}

TEST(JvoStrings, TextsComparisonsAndAppends) {
  EXPECT_STREQ(JVOString(static_cast<const char*>(nullptr)).c_str(), "");
  // Unlike the narrow string, this one keeps a null pointer. It still counts as empty and equals
  // L"", but code that needs a text can't take c_str() without a check.
  JVOStringW none(nullptr, 0);
  EXPECT_EQ(none.c_str(), nullptr);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none == JVOStringW(L""));
  JVOString assigned("x");
  assigned = static_cast<const char*>(nullptr);
  EXPECT_STREQ(assigned.c_str(), "");

  struct ICase {
    const char *a, *b;
    int expected;
  };
  // Case is ignored and the result is exactly -1, 0 or 1, not just a sign. When one text begins
  // the other, the shorter is the lesser.
  for (const ICase& c : {ICase{"abc", "ABD", -1}, ICase{"abc", "ab", 1}, ICase{"ABC", "abc", 0},
                         ICase{"ab", "abc", -1}, ICase{"b", "A", 1}}) {
    EXPECT_EQ(JVOString(c.a).icompare(c.b), c.expected) << c.a << " " << c.b;
    const std::wstring wa(c.a, c.a + std::char_traits<char>::length(c.a));
    const std::wstring wb(c.b, c.b + std::char_traits<char>::length(c.b));
    EXPECT_EQ(JVOStringW(wa.c_str()).icompare(wb.c_str()), c.expected);
  }
  JVOString s("ab");
  // The length is only an upper bound: copying ends at the NUL, so one of the three characters is
  // added.
  s.append("c\0d", 3);
  EXPECT_STREQ(s.c_str(), "abc");
  JVOStringW w(L"ab");
  w.append(L"c\0d", 3);
  EXPECT_STREQ(w.c_str(), L"abc");
  // The source "bc" lies in the buffer that may have to grow, so it must be read before that
  // buffer is released.
  w.append(w.c_str() + 1);  // a text inside the string itself
  EXPECT_STREQ(w.c_str(), L"abcbc");
  EXPECT_TRUE(JVOString("a") < JVOString("b"));
  // As a signed char, 0xC3 would be -61 and sort before "a", which is 97; unsigned it is 195.
  EXPECT_EQ(JVOString("\xC3").compare("a"), 1);  // bytes compare unsigned
}

TEST(JvoException, ToStringSpellsEveryPart) {
  struct Case {
    int code;
    const wchar_t* message;
    const wchar_t* expected;
  };
  // A null and an empty message are both shown as <no message>, and a code without a description
  // of its own still gives a full sentence.
  const Case cases[] = {
      {STDLIB_OUT_OF_BOUNDS, nullptr,
       L"jvostd::StdLibException (ErrorNumber: 100, ErrorMessage: <no message>, ErrorDescription: Out of "
       L"bounds.)"},
      {STDLIB_OUT_OF_MEMORY, L"m",
       L"jvostd::StdLibException (ErrorNumber: 101, ErrorMessage: m, ErrorDescription: Out of memory.)"},
      {7, L"",
       L"jvostd::StdLibException (ErrorNumber: 7, ErrorMessage: <no message>, ErrorDescription: Unknown error.)"},
  };
  for (const Case& c : cases) {
    // The reference to the base keeps the temporary alive for the loop body and shows that
    // ToString spells the derived name through it.
    const jvostd::JVOException& e = StdLibException(c.code, c.message);
    EXPECT_STREQ(e.ToString().c_str(), c.expected);
  }
  EXPECT_STREQ(jvostd::Utils::MultiByte2WideChar("a\xC3\xA1", 0, "UTF-8").c_str(), L"a\u00e1");
  EXPECT_TRUE(jvostd::Utils::MultiByte2WideChar("\xC3\x28", 0, "UTF-8").empty());
}

}  // namespace
