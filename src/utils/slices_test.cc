/*
 * Exercises the Set wrapper and the list helpers with empty, duplicate and reordered input against
 * fixed expectations. Results with no promised order are sorted or checked by membership first,
 * and a zero chunk size is checked to abort the process.
 */
#include "utils/slices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "utils/errors.h"
#include "utils/set.h"

namespace voxil::utils {
namespace {

using Strings = std::vector<std::string>;

TEST(SetTest, AddHasRemove) {
  Set<std::string> s;
  EXPECT_FALSE(s.Has("a"));
  s.Add("a");
  // Adding the same value twice keeps a single element.
  s.Add("a");
  EXPECT_TRUE(s.Has("a"));
  EXPECT_EQ(s.Size(), 1u);
  s.Remove("b");  // absent: no effect
  s.Remove("a");
  EXPECT_FALSE(s.Has("a"));
  EXPECT_EQ(s.Size(), 0u);
}

TEST(SliceMapTest, SameLengthAndOrder) {
  std::vector<int> in = {3, 1, 2};
  // Mapping int to string shows that the result's element type comes from the function, not from
  // the input.
  auto out = SliceMap(in, [](int v) { return std::to_string(v * 2); });
  EXPECT_EQ(out, (Strings{"6", "2", "4"}));
  EXPECT_TRUE(SliceMap(std::vector<int>{}, [](int v) { return v; }).empty());
}

TEST(SliceIncludesTest, Membership) {
  Strings l = {"a", "b"};
  EXPECT_TRUE(SliceIncludes(l, std::string("b")));
  EXPECT_FALSE(SliceIncludes(l, std::string("c")));
  EXPECT_FALSE(SliceIncludes(Strings{}, std::string("a")));
}

TEST(UniqueSliceTest, DistinctElements) {
  auto u = UniqueSlice(Strings{"b", "a", "b", "c", "a"});
  // Sorted because UniqueSlice promises no order.
  std::sort(u.begin(), u.end());
  EXPECT_EQ(u, (Strings{"a", "b", "c"}));
  EXPECT_TRUE(UniqueSlice(Strings{}).empty());
}

// Both pointers hold equal strings but stay distinct, since shared_ptr hashes and compares the
// pointer; only the repeated x is dropped.
TEST(UniqueSliceTest, PointersCompareByIdentity) {
  auto x = std::make_shared<std::string>("same");
  auto y = std::make_shared<std::string>("same");
  auto u = UniqueSlice(std::vector<std::shared_ptr<std::string>>{x, y, x});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_TRUE(SliceIncludes(u, x));
  EXPECT_TRUE(SliceIncludes(u, y));
}

TEST(UniqueSliceTest, TypesWithoutHash) {
  // P has operator== but no std::hash, so UniqueSlice takes its linear-search branch.
  struct P {
    int v;
    bool operator==(const P&) const = default;
  };
  auto u = UniqueSlice(std::vector<P>{{1}, {2}, {1}});
  EXPECT_EQ(u.size(), 2u);
}

TEST(ChunkSliceTest, Sizes) {
  struct Case {
    size_t length;
    size_t size;
    std::vector<size_t> chunks;
  };
  // Example: 25 elements by 10 reserve (25 + 9) / 10 = 3 chunks, starting at 0, 10 and 20, the
  // last ending at min(30, 25) = 25.
  const Case cases[] = {
      {25, 10, {10, 10, 5}}, {20, 10, {10, 10}}, {0, 10, {}}, {3, 1, {1, 1, 1}}, {3, 100, {3}},
  };
  for (const auto& c : cases) {
    // The list holds 0 to length - 1, so joining the chunks must rebuild it exactly.
    std::vector<int> list(c.length);
    for (size_t i = 0; i < c.length; ++i) list[i] = static_cast<int>(i);
    auto chunks = ChunkSlice(list, c.size);
    std::vector<size_t> sizes;
    std::vector<int> joined;
    for (const auto& ch : chunks) {
      sizes.push_back(ch.size());
      joined.insert(joined.end(), ch.begin(), ch.end());
    }
    EXPECT_EQ(sizes, c.chunks) << c.length << " by " << c.size;
    EXPECT_EQ(joined, list);  // consecutive, nothing lost or repeated
  }
}

TEST(ChunkSliceDeathTest, ZeroSizeAborts) {
  // EXPECT_DEATH matches the message ChunkSlice writes to stderr before it aborts.
  EXPECT_DEATH((void)ChunkSlice(std::vector<int>{1}, 0), "chunk size must be positive");
}

TEST(SliceSameMembersTest, Cases) {
  struct Case {
    Strings a, b;
    bool same;
  };
  // In {"a","a","b"} against {"a","b","b"} the sizes match, but the second "a" finds nothing,
  // because the first one used up the only "a" left in the copy of b.
  const Case cases[] = {
      {{}, {}, true},
      {{"a"}, {"a", "a"}, false},
      {{"a", "b", "c"}, {"c", "a", "b"}, true},
      {{"a", "a", "b"}, {"a", "b", "b"}, false},
      {{"a", "b", "a"}, {"a", "a", "b"}, true},
      {{"a"}, {"b"}, false},
  };
  for (const auto& c : cases) {
    // Both argument orders are checked, since only the second list is copied and consumed.
    EXPECT_EQ(SliceSameMembers(c.a, c.b), c.same);
    EXPECT_EQ(SliceSameMembers(c.b, c.a), c.same);
  }
}

TEST(CheckSliceUniqueTest, FirstRepeatedValue) {
  // Lists of fewer than two entries make no comparison at all.
  EXPECT_TRUE(CheckSliceUnique({}).ok());
  EXPECT_TRUE(CheckSliceUnique({"a"}).ok());
  EXPECT_TRUE(CheckSliceUnique({"a", "b"}).ok());

  auto r = CheckSliceUnique({"a", "b", "a", "b"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorNotUnique));
  EXPECT_EQ(r.error().Text(), "not unique : a");
  EXPECT_TRUE(r.error().Frames().empty());  // the caller wraps it

  // "b" repeats first by position of its first occurrence, though "c"'s pair closes earlier.
  auto r2 = CheckSliceUnique({"b", "c", "c", "b"});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Text(), "not unique : b");
}

TEST(MinMaxTest, Values) {
  EXPECT_EQ(Min(3, 5), 3);
  EXPECT_EQ(Max(3, 5), 5);
  // With equal values Min returns its first argument, since b < a is false.
  EXPECT_EQ(Min(-1, -1), -1);
  // Min returns b only when b < a; here "a" < "b", so "a" comes back.
  EXPECT_EQ(Min(std::string("b"), std::string("a")), "a");
  EXPECT_EQ(Max(std::string("b"), std::string("a")), "b");
}

}  // namespace
}  // namespace voxil::utils
