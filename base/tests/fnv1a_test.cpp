#include "base/fnv1a.h"

#include <gtest/gtest.h>

namespace {

// The published test vectors of the 64-bit FNV-1a hash.
TEST(Fnv1a, PublishedVectors) {
  EXPECT_EQ(base::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(base::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(base::fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(base::fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(base::fnv1a64_hex("").size(), 16u);
}

}  // namespace
