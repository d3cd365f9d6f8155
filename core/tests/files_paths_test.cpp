/*
 * Checks that unicode_lower handles non-ASCII letters and a word-final sigma, and turns an invalid
 * UTF-8 byte into U+FFFD.
 */
#include "core/files/paths.h"

#include <gtest/gtest.h>

namespace core::files {
namespace {

TEST(FilePaths, UnicodeLowerUsesFullMappings) {
  EXPECT_EQ(unicode_lower("ÄRGER.TXT"), "ärger.txt");
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(unicode_lower("a\xffZ"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace core::files
