#include "utils/indexed_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxil::utils {
namespace {

std::vector<std::string> Ids(const IndexedMap<int>& m) {
  std::vector<std::string> ids;
  for (const auto& [id, v] : m) ids.push_back(id);
  return ids;
}

// Every way in and out keeps the order and the index in step: what find sees is what a walk
// sees.
TEST(IndexedMap, FindAndWalkAgreeThroughEveryChange) {
  IndexedMap<int> m;
  EXPECT_TRUE(m.insert_or_assign("c", 3).second);
  EXPECT_TRUE(m.emplace("a", 1).second);
  m.emplace_hint(m.end(), "d", 4);
  EXPECT_FALSE(m.emplace("a", 9).second);  // kept
  m.emplace_hint(m.end(), "a", 9);         // kept
  EXPECT_FALSE(m.insert_or_assign("c", 30).second);
  EXPECT_EQ(Ids(m), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(m.at("a"), 1);
  EXPECT_EQ(m.at("c"), 30);
  EXPECT_EQ(m.find("b"), m.end());
  EXPECT_EQ(m.lower_bound("b")->first, "c");
  EXPECT_THROW(m.at("b"), std::out_of_range);

  auto next = m.erase(m.find("c"));
  EXPECT_EQ(next->first, "d");
  EXPECT_EQ(m.find("c"), m.end());
  m.emplace("c", 5);  // the erased id can come back
  EXPECT_EQ(m.find("c")->second, 5);
  EXPECT_EQ(m.size(), 3u);

  IndexedMap<int> other;
  other.emplace("z", 26);
  m.swap(other);
  EXPECT_EQ(Ids(m), std::vector<std::string>{"z"});
  EXPECT_EQ(other.find("d")->second, 4);
  IndexedMap<int> moved(std::move(other));
  EXPECT_EQ(moved.find("a")->second, 1);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.find("a"), moved.end());
}

}  // namespace
}  // namespace voxil::utils
