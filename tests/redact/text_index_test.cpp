#include "redact/text_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::redact {
namespace {

TEST(TextIndex, NumbersInOrderOfFirstUseThroughEveryGrowth) {
  textIndex ix;
  // Enough texts for many rehashes; texts that are prefixes of each other,
  // the empty text and bytes that are no text.
  std::vector<std::string> texts = {"", std::string("\0x", 2), std::string(300, 'z')};
  for (int i = 0; i < 20000; i++) texts.push_back("t" + std::to_string(i));
  for (int i = 0; i < 200; i++) texts.push_back("t" + std::to_string(i) + "-");
  for (size_t i = 0; i < texts.size(); i++) {
    auto [n, added] = ix.insert(texts[i]);
    ASSERT_TRUE(added) << i;
    ASSERT_EQ(n, i);
  }
  ASSERT_EQ(ix.size(), texts.size());
  for (size_t i = texts.size(); i-- > 0;) {
    auto [n, added] = ix.insert(texts[i]);
    EXPECT_FALSE(added) << i;
    EXPECT_EQ(n, i);
    EXPECT_EQ(ix.at(i), texts[i]);
  }
  EXPECT_EQ(ix.size(), texts.size());
}

}  // namespace
}  // namespace tarnwick::redact
