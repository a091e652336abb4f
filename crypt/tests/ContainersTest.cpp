#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "jvo/crypt/Containers.h"
#include "jvo/crypt/StlString.h"
#include "jvo/tsp/Containers.h"

namespace containers_test {

using JVOCrypt2Lib::CRYPT_INVALID_PARAMETER;
using JVOCrypt2Lib::CRYPT_OUT_OF_BOUNDS;
using JVOCrypt2Lib::CRYPT_OUT_OF_MEMORY;
using JVOCrypt2Lib::CryptArray;
using JVOCrypt2Lib::CryptException;
using JVOCrypt2Lib::CryptIterator;
using JVOCrypt2Lib::CryptVector;
using JVOTsp2Lib::TSP_BAD_PARAMETER;
using JVOTsp2Lib::TSP_OUT_OF_BOUNDS;
using JVOTsp2Lib::TSP_OUT_OF_MEMORY;
using JVOTsp2Lib::TspArray;
using JVOTsp2Lib::TspException;
using JVOTsp2Lib::TspVector;

namespace {

// An element that knows which objects are alive: constructing over a live
// object, destroying or assigning a dead one, or leaking one is caught. Its
// text lives on the heap, so a raw byte copy would be a double free.
class Counted {
 public:
  static std::set<const Counted*> live;
  static int constructed, destroyed, assigned;
  static int throwOnCopy;  // the n-th copy from now throws; 0: never

  explicit Counted(int v) : m_text(new std::string(std::to_string(v))) { Born(); }
  Counted(const Counted& o) : m_text(nullptr) {
    EXPECT_TRUE(live.count(&o)) << "copy from a dead element";
    if (throwOnCopy > 0 && --throwOnCopy == 0) throw std::runtime_error("copy failed");
    m_text = new std::string(*o.m_text);
    Born();
  }
  Counted& operator=(const Counted& o) {
    EXPECT_TRUE(live.count(this)) << "assignment to a dead element";
    EXPECT_TRUE(live.count(&o)) << "assignment from a dead element";
    ++assigned;
    *m_text = *o.m_text;
    return *this;
  }
  ~Counted() {
    EXPECT_EQ(live.erase(this), 1u) << "destroyed twice or never built";
    ++destroyed;
    delete m_text;
  }
  bool operator==(const Counted& o) const { return *m_text == *o.m_text; }
  int Value() const { return std::stoi(*m_text); }

  static void Reset() {
    live.clear();
    constructed = destroyed = assigned = throwOnCopy = 0;
  }

 private:
  void Born() {
    EXPECT_TRUE(live.insert(this).second) << "built over a live element";
    ++constructed;
  }
  std::string* m_text;
};
std::set<const Counted*> Counted::live;
int Counted::constructed = 0;
int Counted::destroyed = 0;
int Counted::assigned = 0;
int Counted::throwOnCopy = 0;

// Reads the protected capacity the vector keeps.
template <class V>
struct Probe : V {
  using V::V;
  Probe() = default;
  unsigned long Capacity() const { return this->m_nCapacity; }
};
using Vec = Probe<CryptVector<Counted>>;

std::vector<int> Values(const CryptVector<Counted>& v) {
  std::vector<int> out;
  for (unsigned long i = 0; i < v.GetSize(); ++i) out.push_back(v.GetAt(i).Value());
  return out;
}

template <class E>
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    EXPECT_TRUE(e.GetErrorDetail().empty());
    return e.GetErrorNumber();
  }
  return -1;
}

class CryptVectorTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::Reset(); }
  void TearDown() override {
    EXPECT_TRUE(Counted::live.empty()) << Counted::live.size() << " elements leaked";
    EXPECT_EQ(Counted::constructed, Counted::destroyed);
  }
};

TEST_F(CryptVectorTest, GrowsThroughTheCapacitySequence) {
  {
    Vec v;
    std::vector<unsigned long> capacities;
    for (int i = 0; i < 16; ++i) {
      v.Add(Counted(i));
      capacities.push_back(v.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<unsigned long>{1, 2, 3, 4, 5, 6, 7, 8, 10, 10, 12, 12, 15,
                                                      15, 15, 18}));
    std::vector<int> expected(16);
    for (int i = 0; i < 16; ++i) expected[i] = i;
    EXPECT_EQ(Values(v), expected);

    Vec four(4);
    EXPECT_EQ(four.Capacity(), 4u);
    for (int i = 0; i < 4; ++i) four.Add(Counted(i));
    EXPECT_EQ(four.Capacity(), 4u);
    four.Add(Counted(4));
    EXPECT_EQ(four.Capacity(), 5u);  // 4 x 1.25
  }
  // 16 + 5 temporaries, each relocation copy-constructs the live elements.
  EXPECT_GT(Counted::constructed, 21);
}

TEST_F(CryptVectorTest, InsertRemoveAndClear) {
  Vec v;
  for (int i = 1; i <= 3; ++i) v.Add(Counted(i));
  v.InsertAt(Counted(0), 0);
  EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 2, 3}));
  v.InsertAt(Counted(9), v.GetSize());  // appends
  v.InsertAt(Counted(5), 2);
  EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 5, 2, 3, 9}));

  EXPECT_EQ(CodeOf<CryptException>([&] { v.InsertAt(Counted(7), v.GetSize() + 1); }), CRYPT_OUT_OF_BOUNDS);
  EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 5, 2, 3, 9}));

  const int assignedBefore = Counted::assigned;
  const int destroyedBefore = Counted::destroyed;
  v.RemoveAt(v.GetSize() - 1);  // the last: nothing moves
  EXPECT_EQ(Counted::assigned, assignedBefore);
  EXPECT_EQ(Counted::destroyed, destroyedBefore + 1);
  v.RemoveAt(0);
  EXPECT_EQ(Values(v), (std::vector<int>{1, 5, 2, 3}));
  v.SetAt(Counted(8), 1);
  EXPECT_EQ(Values(v), (std::vector<int>{1, 8, 2, 3}));

  // Elements of the vector itself as arguments, also across a relocation.
  v.Add(v.GetAt(0));
  v.InsertAt(v.GetAt(4), 0);
  v.SetAt(v.GetAt(2), 3);
  EXPECT_EQ(Values(v), (std::vector<int>{1, 1, 8, 8, 3, 1}));

  const unsigned long capacity = v.Capacity();
  v.RemoveAll();
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(v.Capacity(), capacity);
  EXPECT_EQ(static_cast<int>(Counted::live.size()), 0);
  v.Add(Counted(4));
  EXPECT_EQ(Values(v), (std::vector<int>{4}));
}

TEST_F(CryptVectorTest, CopiesAndAssignments) {
  Vec small;
  small.Add(Counted(1));
  small.Add(Counted(2));
  small.Add(Counted(3));  // capacity 3
  Vec big(10);
  for (int i = 0; i < 6; ++i) big.Add(Counted(10 + i));

  Vec copy(big);
  EXPECT_EQ(copy.Capacity(), 10u);  // the source's capacity, not its size
  EXPECT_EQ(Values(copy), Values(big));
  EXPECT_NE(&copy.GetAt(0), &big.GetAt(0));

  big = small;  // keeps its larger capacity
  EXPECT_EQ(big.Capacity(), 10u);
  EXPECT_EQ(Values(big), (std::vector<int>{1, 2, 3}));

  small = copy;  // too small: takes the source's capacity
  EXPECT_EQ(small.Capacity(), 10u);
  EXPECT_EQ(Values(small), (std::vector<int>{10, 11, 12, 13, 14, 15}));

  const Vec& self = small;
  small = self;
  EXPECT_EQ(Values(small), (std::vector<int>{10, 11, 12, 13, 14, 15}));

  Vec empty;
  small = empty;
  EXPECT_TRUE(small.IsEmpty());
  Vec copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.Capacity(), 0u);
  EXPECT_EQ(copyOfEmpty.GetData(), nullptr);
}

TEST_F(CryptVectorTest, ThrowingElementCopyLeavesASoundVector) {
  Vec v;
  for (int i = 0; i < 4; ++i) v.Add(Counted(i));  // size 4, capacity 4

  // Growth copies every element first: a failure leaves the vector as it was.
  Counted::throwOnCopy = 3;
  EXPECT_THROW(v.Add(Counted(4)), std::runtime_error);
  EXPECT_EQ(v.Capacity(), 4u);
  EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 2, 3}));

  Counted::throwOnCopy = 2;
  EXPECT_THROW({ Vec copy(v); }, std::runtime_error);

  Vec target;
  target.Add(Counted(7));
  Counted::throwOnCopy = 3;
  EXPECT_THROW(target = v, std::runtime_error);
  EXPECT_EQ(Values(target), (std::vector<int>{0, 1}));  // safe to use and assign again
  target = v;
  EXPECT_EQ(Values(target), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(CryptVectorTest, BoundsAndReservation) {
  Vec v;
  EXPECT_EQ(CodeOf<CryptException>([&] { (void)v.GetUpperBound(); }), CRYPT_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf<CryptException>([&] { (void)v.GetAt(0); }), CRYPT_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf<CryptException>([&] { v.RemoveAt(0); }), CRYPT_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf<CryptException>([&] { v.SetAt(Counted(1), 0); }), CRYPT_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf<CryptException>([] { Vec huge(~0UL); }), CRYPT_OUT_OF_MEMORY);

  v.Add(Counted(1));
  v.Add(Counted(2));
  v.SetSize(4);
  EXPECT_EQ(v.Capacity(), 4u);
  v.SetSize(10);  // counts from the size: 2 + 6
  EXPECT_EQ(v.Capacity(), 8u);
  v.SetSize(3);
  EXPECT_EQ(v.Capacity(), 8u);
  EXPECT_EQ(v.GetSize(), 2u);
  EXPECT_EQ(v.GetUpperBound(), 1u);
  EXPECT_EQ(CodeOf<CryptException>([&] { (void)v.GetAt(2); }), CRYPT_OUT_OF_BOUNDS);
}

TEST_F(CryptVectorTest, FindFromAStart) {
  Vec v;
  for (int x : {5, 6, 5, 7}) v.Add(Counted(x));
  EXPECT_EQ(v.Find(Counted(7)), 1);
  EXPECT_EQ(v.Find(Counted(8)), 0);
  unsigned long index = 99;
  EXPECT_EQ(v.Find(Counted(5), index, 1), 1);
  EXPECT_EQ(index, 2u);
  index = 99;
  EXPECT_EQ(v.Find(Counted(6), index, 2), 0);
  EXPECT_EQ(index, 0u);
  index = 99;
  EXPECT_EQ(v.Find(Counted(5), index, 4), 0);  // start at the size
  EXPECT_EQ(index, 0u);
}

TEST_F(CryptVectorTest, IteratorFollowsTheVector) {
  Vec v;
  v.Add(Counted(1));
  v.Add(Counted(2));
  CryptIterator<Counted>* it = v.GetIterator();
  ASSERT_TRUE(it->HasNext());
  EXPECT_EQ(it->GetNext().Value(), 1);
  v.Add(Counted(3));  // added beyond the position: visited
  std::vector<int> rest;
  while (it->HasNext()) rest.push_back(it->GetNext().Value());
  EXPECT_EQ(rest, (std::vector<int>{2, 3}));

  EXPECT_EQ(CodeOf<CryptException>([&] { it->GetNext(); }), CRYPT_OUT_OF_BOUNDS);
  EXPECT_FALSE(it->HasNext());
  v.RemoveAt(0);
  EXPECT_FALSE(it->HasNext());
  it->Reset();
  EXPECT_EQ(it->GetNext().Value(), 2);

  // A second iterator replaces the first and starts at 0.
  CryptIterator<Counted>* again = v.GetIterator();
  EXPECT_EQ(again->GetNext().Value(), 2);
  EXPECT_EQ(again->GetNext().Value(), 3);
  EXPECT_FALSE(again->HasNext());

  // Copies never take the iterator over; an assignment drops it.
  Vec copy(v);
  CryptIterator<Counted>* own = copy.GetIterator();
  EXPECT_NE(own, again);
  copy = v;
  EXPECT_NE(copy.GetIterator(), nullptr);
}

TEST(CryptVector, OfLibraryStrings) {
  using JVOCrypt2Lib::StlString;
  CryptVector<StlString> oids;
  oids.Add("1.3.6.1.5.5.7.3.4");
  oids.Add("1.3.6.1.5.5.7.3.2");
  CryptVector<StlString> copy(oids);
  oids.RemoveAll();
  EXPECT_EQ(copy.GetSize(), 2u);
  EXPECT_EQ(copy.Find("1.3.6.1.5.5.7.3.2"), 1);
  EXPECT_STREQ(copy.GetAt(0).c_str(), "1.3.6.1.5.5.7.3.4");
}

TEST(CryptArray, LibraryErrorCodes) {
  struct Case {
    const char* what;
    std::function<void()> run;
    int crypt;
  } cases[] = {
      {"index", [] { CryptArray<unsigned char> a(2); (void)a[2]; }, CRYPT_OUT_OF_BOUNDS},
      {"upper bound", [] { (void)CryptArray<unsigned char>().GetUpperBound(); }, CRYPT_OUT_OF_BOUNDS},
      {"shrink", [] { CryptArray<unsigned char> a(5); a.SetSize(4); }, CRYPT_INVALID_PARAMETER},
      {"memory", [] { CryptArray<unsigned char> a; a.SetSize(~0UL); }, CRYPT_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf<CryptException>(c.run), c.crypt) << c.what;

  CryptArray<unsigned char> a(5);
  try {
    a.SetSize(3);
  } catch (const CryptException& e) {
    EXPECT_STREQ(e.GetErrorDescription(), L"Invalid parameter value.");
  }
  EXPECT_EQ(a.GetSize(), 5u);
}

TEST(TspContainers, RaiseTheTimeStampException) {
  EXPECT_EQ(CodeOf<TspException>([] { (void)TspArray<unsigned char>(1)[1]; }), TSP_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf<TspException>([] { TspArray<unsigned char> a(2); a.SetSize(1); }), TSP_BAD_PARAMETER);
  EXPECT_EQ(CodeOf<TspException>([] { TspVector<int>().GetUpperBound(); }), TSP_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf<TspException>([] { TspVector<int> v(~0UL); }), TSP_OUT_OF_MEMORY);
  try {
    TspVector<int> v;
    v.Add(1);
    auto* it = v.GetIterator();
    it->GetNext();
    it->GetNext();
    FAIL();
  } catch (const TspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), TSP_OUT_OF_BOUNDS);
  }
}

}  // namespace

}  // namespace containers_test
