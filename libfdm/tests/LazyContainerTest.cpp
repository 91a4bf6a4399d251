// LazyContainer: an unmade container reads as an empty one (lookups, bounds
// checks, iteration) without being made by the reading; a filled one copies
// deeply.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "LazyContainer.h"

using Names = LazyContainer<std::unordered_map<std::string, int32_t>>;
using Values = LazyContainer<std::vector<std::vector<double>>>;

TEST(LazyContainer, UnmadeReadsAsEmptyAndStaysUnmade)
{
  Names names;
  Values values;
  const Names &constNames = names;
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(names.size(), 0u);
  EXPECT_EQ(names.count("a"), 0u);
  EXPECT_TRUE(names.find("a") == names.end());
  EXPECT_TRUE(constNames.find("a") == constNames.end());
  EXPECT_THROW(names.at("a"), std::out_of_range);
  EXPECT_THROW(constNames.at("a"), std::out_of_range);
  EXPECT_THROW(values.at(0), std::out_of_range);
  int seen = 0;
  for (auto &entry : names) {
    (void)entry;
    ++seen;
  }
  for (std::vector<double> &inner : values) {
    (void)inner;
    ++seen;
  }
  EXPECT_EQ(seen, 0);
  // Reading made nothing: an empty container's table is the shared one.
  EXPECT_EQ(&names.get(), &Names().get());
  EXPECT_EQ(&values.get(), &Values().get());
  EXPECT_TRUE(names == Names());
}

TEST(LazyContainer, FillingCopyingAndEmptying)
{
  Names names;
  names.emplace("a", 1);
  names["b"] = 2;
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("b"), 2);
  EXPECT_EQ(names.find("a")->second, 1);

  Names copy = names;
  copy["a"] = 7;
  EXPECT_EQ(names.at("a"), 1); // a deep copy
  EXPECT_FALSE(copy == names);
  copy = names;
  EXPECT_TRUE(copy == names);
  Names moved = std::move(copy);
  EXPECT_EQ(moved.at("b"), 2);

  Values values;
  values = {{10, 11}, {12}};
  values.emplace_back(3, 0.5);
  values.push_back(std::vector<double>{1.0});
  EXPECT_EQ(values.size(), 4u);
  EXPECT_EQ(values.front(), (std::vector<double>{10, 11}));
  for (std::vector<double> &inner : values) {
    inner.push_back(-1.0);
  }
  EXPECT_EQ(values.at(1), (std::vector<double>{12, -1.0}));
  const std::vector<std::vector<double>> &whole = values;
  EXPECT_EQ(whole.size(), 4u);

  // An empty value frees the container; clear does too.
  values = std::vector<std::vector<double>>();
  EXPECT_EQ(&values.get(), &Values().get());
  names.clear();
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(&names.get(), &Names().get());
  Names self = moved;
  self = static_cast<const Names &>(self);
  EXPECT_EQ(self.at("a"), 1);
}
