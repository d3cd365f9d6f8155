/*
 * Packs an argument list and working folder into a GVariant, unpacks it again and compares the
 * two, then feeds the decoder input it must refuse. A second test reads the running process's own
 * command line and folder, with no variant involved.
 */
#include "framework/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "framework/file_drop.h"

namespace framework {
namespace {

TEST(SingleInstance, HandOverKeepsEveryArgumentByteForByte) {
  // The list includes an empty argument and bytes that are not valid UTF-8 (0xff 0xfe), which a
  // GVariant string of type "s" cannot hold.
  std::vector<std::string> args = {"/usr/bin/kiv-zova", "a b.txt", "--search", "", "caf\xc3\xa9", "\xff\xfe raw",
                                   "notes.txt:12:5"};
  std::string cwd = "/home/u/with space";
  // Sinking the floating reference makes the test its owner; the checks run after the unref, so
  // the decoded strings must not point into the variant.
  GVariant* v = g_variant_ref_sink(single_instance::encode(args, cwd));
  auto decoded = single_instance::decode(v);
  g_variant_unref(v);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, args);
  EXPECT_EQ(decoded->second, cwd);

  GVariant* empty = g_variant_ref_sink(single_instance::encode({}, ""));
  auto nothing = single_instance::decode(empty);
  g_variant_unref(empty);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->first.empty());

  GVariant* wrong = g_variant_ref_sink(g_variant_new("(s)", "x"));
  EXPECT_FALSE(single_instance::decode(wrong));
  g_variant_unref(wrong);
  EXPECT_FALSE(single_instance::decode(nullptr));
}

TEST(SingleInstance, ReadsTheProcesssOwnCommandLine) {
  auto args = single_instance::own_command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("framework_tests"), std::string::npos) << args[0];
  EXPECT_FALSE(single_instance::own_working_folder().empty());
}

TEST(FileDrop, UriListsGiveLocalPathsOnly) {
  auto paths = paths_from_uri_list(
      "# a comment\r\nfile:///home/u/a%20b.txt\r\nfile://localhost/etc/hosts\r\nhttps://example.com/x\r\n"
      "file://otherhost/share/f\r\n\r\nfile:///tmp/%C3%A9\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/a b.txt", "/etc/hosts", "/tmp/\xc3\xa9"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace framework
