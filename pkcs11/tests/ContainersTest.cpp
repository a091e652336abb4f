#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "jvo/pkcs11/Containers.h"

namespace containers_test {

using JVOPKCS11Lib::PKCS11Array;
using JVOPKCS11Lib::PKCS11Exception;
using JVOPKCS11Lib::PKCS11Vector;

namespace {

using Bytes = PKCS11Array<unsigned char>;

std::vector<unsigned char> Content(const Bytes& a) {
  return std::vector<unsigned char>(a.GetData(), a.GetData() + a.GetSize());
}

// Runs f and returns the code of the PKCS11Exception it raised, -1 if none.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PKCS11Exception& e) {
    EXPECT_STREQ(e.function.c_str(), "");
    return e.code;
  }
  return -1;
}

TEST(PKCS11Array, ConstructionCopyAndAssignment) {
  Bytes empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.GetData(), nullptr);

  Bytes zeros(4);
  EXPECT_EQ(Content(zeros), std::vector<unsigned char>(4, 0));

  const unsigned char raw[] = {1, 2, 3, 4, 5};
  Bytes five(raw, 5);
  Bytes copy(five);
  EXPECT_NE(copy.GetData(), five.GetData());
  EXPECT_TRUE(copy == five);
  copy[0] = 9;
  EXPECT_EQ(five[0], 1);
  EXPECT_TRUE(copy != five);

  // Equal sizes: the storage stays; different sizes: it is replaced.
  const unsigned char* storage = copy.GetData();
  copy = five;
  EXPECT_EQ(copy.GetData(), storage);
  EXPECT_TRUE(copy == five);
  copy = zeros;
  EXPECT_EQ(Content(copy), std::vector<unsigned char>(4, 0));
  const Bytes& self = copy;
  copy = self;
  EXPECT_EQ(copy.GetSize(), 4u);
  copy = empty;
  EXPECT_EQ(copy.GetData(), nullptr);

  EXPECT_TRUE(Bytes() == Bytes());
  EXPECT_TRUE(Bytes(nullptr, 0).IsEmpty());
  EXPECT_EQ(CodeOf([] { Bytes bad(nullptr, 3); }), 6);
}

// A move hands the storage over without a copy and leaves the source empty and usable.
TEST(PKCS11Array, MoveTakesTheStorage) {
  const unsigned char raw[] = {1, 2, 3};
  Bytes source(raw, 3);
  const unsigned char* storage = source.GetData();
  Bytes moved(std::move(source));
  EXPECT_EQ(moved.GetData(), storage);
  EXPECT_EQ(Content(moved), std::vector<unsigned char>({1, 2, 3}));
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.GetData(), nullptr);
  source.Append(raw, 1);
  EXPECT_EQ(Content(source), std::vector<unsigned char>({1}));

  Bytes target(raw, 2);
  target = std::move(moved);
  EXPECT_EQ(target.GetData(), storage);
  EXPECT_TRUE(moved.IsEmpty());
  Bytes& self = target;
  target = std::move(self);
  EXPECT_EQ(target.GetData(), storage);

  PKCS11Vector<Bytes> v;
  v.Add(target);
  v.Add(source);
  const Bytes* elements = v.GetData();
  PKCS11Vector<Bytes> w(std::move(v));
  EXPECT_EQ(w.GetData(), elements);
  ASSERT_EQ(w.GetSize(), 2u);
  EXPECT_EQ(Content(w.GetAt(1)), std::vector<unsigned char>({1}));
  EXPECT_EQ(v.GetSize(), 0u);
  v.Add(source);  // usable again
  w = std::move(v);
  ASSERT_EQ(w.GetSize(), 1u);
  EXPECT_EQ(v.GetSize(), 0u);
}

TEST(PKCS11Array, GrowAppendAndCopy) {
  const unsigned char raw[] = {1, 2, 3, 4, 5};
  Bytes a(raw, 5);
  a.SetSize(5);
  EXPECT_EQ(a.GetSize(), 5u);
  a.SetSize(7);
  EXPECT_EQ(Content(a), (std::vector<unsigned char>{1, 2, 3, 4, 5, 0, 0}));
  EXPECT_EQ(CodeOf([&] { a.SetSize(3); }), 9);  // shrink
  EXPECT_EQ(a.GetSize(), 7u);

  Bytes b(raw, 5);
  EXPECT_EQ(b.Append(raw, 0), 0u);
  EXPECT_EQ(b.GetSize(), 5u);
  EXPECT_EQ(b.Append(raw, 3), 7u);
  EXPECT_EQ(Content(b), (std::vector<unsigned char>{1, 2, 3, 4, 5, 1, 2, 3}));
  EXPECT_EQ(b.Append(b), 15u);  // appending itself
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[15], 3);
  EXPECT_EQ(b.GetUpperBound(), 15u);
  EXPECT_EQ(CodeOf([&] { b.Append(nullptr, 2); }), 6);

  Bytes ten(10);
  for (unsigned long i = 0; i < 10; ++i) ten[i] = static_cast<unsigned char>(0xA0 + i);
  Bytes four(4);
  EXPECT_EQ(four.Copy(ten), 4u);
  EXPECT_EQ(Content(four), (std::vector<unsigned char>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(ten.Copy(Bytes(raw, 2)), 2u);
  EXPECT_EQ(ten.GetSize(), 10u);
  EXPECT_EQ(ten[1], 2);
  EXPECT_EQ(ten[2], 0xA2);

  b.RemoveAll();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(PKCS11Array, BoundsErrorsLeaveTheArrayAlone) {
  Bytes a(3);
  const Bytes& c = a;
  EXPECT_EQ(CodeOf([&] { a[3] = 1; }), 9);
  EXPECT_EQ(CodeOf([&] { (void)c[7]; }), 9);
  EXPECT_EQ(CodeOf([] { (void)Bytes().GetUpperBound(); }), 9);
  EXPECT_EQ(a.GetSize(), 3u);
  // A size beyond what can be addressed is the memory error.
  EXPECT_EQ(CodeOf([&] { a.SetSize(~0UL); }), 10);
  EXPECT_EQ(a.GetSize(), 3u);
}

TEST(PKCS11Array, OrderForMapKeys) {
  auto make = [](std::initializer_list<unsigned char> l) { return Bytes(l.begin(), l.size()); };
  EXPECT_TRUE(make({0xFF, 0xFF}) < make({0, 0, 0}));
  EXPECT_FALSE(make({0, 0, 0}) < make({0xFF, 0xFF}));
  EXPECT_TRUE(make({0x7F}) < make({0x80}));
  EXPECT_FALSE(make({0x80}) < make({0x7F}));
  EXPECT_FALSE(make({1, 2}) < make({1, 2}));
  EXPECT_TRUE(Bytes() < make({0}));

  std::map<Bytes, int> byId;
  byId[make({2})] = 2;
  byId[make({1, 0})] = 10;
  byId[make({1})] = 1;
  std::vector<int> order;
  for (const auto& kv : byId) order.push_back(kv.second);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 10}));
}

// The token library's vector has no iterator, no Find and no mutable data.
template <class V, class = void>
struct HasIterator : std::false_type {};
template <class V>
struct HasIterator<V, decltype(void(std::declval<V&>().GetIterator()))> : std::true_type {};
template <class V, class = void>
struct HasFind : std::false_type {};
template <class V>
struct HasFind<V, decltype(void(std::declval<const V&>().Find(0)))> : std::true_type {};

TEST(PKCS11Vector, PlainValuesWithTokenLibraryCodes) {
  static_assert(!HasIterator<PKCS11Vector<int>>::value, "no iterator");
  static_assert(!HasFind<PKCS11Vector<int>>::value, "no Find");
  static_assert(std::is_same<decltype(std::declval<PKCS11Vector<int>&>().GetData()), const int*>::value,
                "GetData is const only");

  // Pointer elements: removing them never deletes what they point to.
  int objects[3] = {10, 20, 30};
  PKCS11Vector<int*> v;
  for (int& o : objects) v.Add(&o);
  v.RemoveAt(1);
  ASSERT_EQ(v.GetSize(), 2u);
  EXPECT_EQ(*v.GetAt(1), 30);
  v.RemoveAll();
  EXPECT_EQ(objects[1], 20);

  struct MechanismInfo {
    unsigned long min, max, flags;
  };
  PKCS11Vector<MechanismInfo> infos;
  infos.Add({1, 2, 3});
  infos.InsertAt({4, 5, 6}, 0);
  EXPECT_EQ(infos.GetAt(0).max, 5u);
  EXPECT_EQ(infos.GetAt(1).flags, 3u);

  EXPECT_EQ(CodeOf([&] { (void)infos.GetAt(2); }), 9);
  EXPECT_EQ(CodeOf([&] { infos.InsertAt({}, 3); }), 9);
  EXPECT_EQ(CodeOf([&] { infos.SetAt({}, 2); }), 9);
  EXPECT_EQ(CodeOf([&] { infos.RemoveAt(2); }), 9);
  EXPECT_EQ(CodeOf([] { (void)PKCS11Vector<int>().GetUpperBound(); }), 9);
  EXPECT_EQ(CodeOf([] { PKCS11Vector<int> huge(~0UL); }), 10);
  EXPECT_EQ(infos.GetSize(), 2u);
}

}  // namespace

}  // namespace containers_test
