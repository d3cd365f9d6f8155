/*
 * Compares the exact JSON text of command errors, including one built from a system error number.
 */
#include "app/lib/error_json.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace app {
namespace {

TEST(CommandErrorJson, MembersInOrderAndDetailNullWhenAbsent) {
  struct Case {
    CommandError error;
    std::string_view json;
  } cases[] = {
      {CommandError("doc.notOpen", "document 7 is not open"),
       R"({"zova":"doc.notOpen","detail":null,"message":"document 7 is not open"})"},
      {CommandError("save.exists", "file exists", "/tmp/a"),
       R"({"zova":"save.exists","detail":"/tmp/a","message":"file exists"})"},
      {CommandError::with_text("agent", "no window"), R"({"zova":"agent","detail":"no window","message":"no window"})"},
  };
  // Comparing the dumped text, not parsed values, makes the order of the members part of the
  // check.
  for (auto& c : cases) EXPECT_EQ(command_error_to_json(c.error).dump(), c.json);
}

TEST(CommandErrorJson, MissingFileIsAnIoErrorWithTheSystemTextTwice) {
  // The failed open leaves ENOENT in errno, the 2 in the text below, so nothing that may change
  // errno belongs in between.
  ASSERT_EQ(open("/nonexistent/kiv-test-file", O_RDONLY), -1);
  EXPECT_EQ(command_error_to_json(io_error_to_command_error(errno)).dump(),
            R"j({"zova":"io","detail":"No such file or directory (os error 2)","message":"No such file or directory (os error 2)"})j");
}

}  // namespace
}  // namespace app
