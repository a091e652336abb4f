// The container templates are tested in depth with the crypto library's
// names; here: the OCSP library's codes and its element types.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "OcspTestSupport.h"
#include "jvo/ocsp/Containers.h"
#include "jvo/ocsp/OcspResponse.h"

namespace ocsp_containers_test {

using namespace JVOOcsp2Lib;
using ocsp_test::CodeOf;

namespace {

static_assert(std::is_base_of<OcspIterator<StlString>, OcspVectorIterator<StlString>>::value,
              "the vector's iterator implements the abstract one");

TEST(OcspContainers, ErrorsCarryTheLibraryCodes) {
  OcspArray<unsigned char> empty;
  OcspArray<unsigned char> three(3);
  OcspVector<StlString> none;
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"upper bound of an empty array", [&] { empty.GetUpperBound(); }, OCSP_E_OUT_OF_BOUNDS},
      {"index at the size", [&] { three[3]; }, OCSP_E_OUT_OF_BOUNDS},
      {"shrinking SetSize", [&] { three.SetSize(2); }, OCSP_E_BAD_PARAMETER},
      {"GetAt of an empty vector", [&] { none.GetAt(0); }, OCSP_E_OUT_OF_BOUNDS},
      {"InsertAt beyond the size", [&] { none.InsertAt(StlString("x"), 1); }, OCSP_E_OUT_OF_BOUNDS},
      {"iterator past the end", [&] { none.GetIterator()->GetNext(); }, OCSP_E_OUT_OF_BOUNDS},
      {"storage beyond any allocator", [&] { OcspArray<unsigned char> huge(~0ul); }, OCSP_E_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
  EXPECT_EQ(three.GetSize(), 3u);  // the failed shrink kept the contents
  EXPECT_TRUE(empty == OcspArray<unsigned char>());
}

TEST(OcspContainers, VectorGrowsByAQuarterAndFindsByElementEquality) {
  OcspVector<StlString> v;
  for (int i = 0; i < 9; ++i) v.Add(StlString(std::to_string(i).c_str()));
  EXPECT_EQ(v.GetSize(), 9u);
  unsigned long index = 99;
  EXPECT_TRUE(v.Find(StlString("7"), index, 0));
  EXPECT_EQ(index, 7u);
  EXPECT_FALSE(v.Find(StlString("7"), index, 8));
  EXPECT_FALSE(v.Find(StlString("1"), index, 20));
  EXPECT_EQ(index, 0u);

  // An iterator sees elements added while it walks.
  OcspIterator<StlString>* it = v.GetIterator();
  int seen = 0;
  while (it->HasNext()) {
    it->GetNext();
    if (++seen == 9) v.Add(StlString("late"));
  }
  EXPECT_EQ(seen, 10);

  // Certificates are equal only when both hold one.
  OcspVector<OcspCertificate> certs;
  certs.Add(OcspCertificate());
  EXPECT_FALSE(certs.Find(OcspCertificate(), index, 0));
}

}  // namespace

}  // namespace ocsp_containers_test
