// The command form of save failures: each case's code, and its text as message and detail.
#include "core/command_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace core {
namespace {

TEST(SaveErrorText, CodesAndMessages) {
  // The last two rows start from an errno. EACCES has no save code of its own and falls to "io"
  // with the system's text and number. ENOSPC joins "save.noSpace", but an errno carries no
  // amounts, so both figures are 0.
  struct Case {
    base::SaveError error;
    std::string_view code;
    std::string text;
  } cases[] = {
      {base::SaveError::original_changed(), "save.originalChanged", "the file changed on disk since it was opened"},
      {base::SaveError::original_missing(), "save.originalMissing", "the file was deleted since it was opened"},
      {base::SaveError::exists(), "save.exists", "the file already exists"},
      {base::SaveError::no_space(1048576, 12), "save.noSpace", "not enough disk space: 1048576 bytes needed, 12 free"},
      {base::SaveError::cancelled(), "save.cancelled", "save cancelled"},
      {base::SaveError::locked("Resource busy"), "save.locked", "the file is in use by another program: Resource busy"},
      {base::SaveError::same_file(), "save.sameFile", "the selection cannot go over its own file"},
      {base::save_error_of(base::IoError::from_errno(EACCES)), "io", "Permission denied (os error 13)"},
      {base::save_error_of(base::IoError::from_errno(ENOSPC)), "save.noSpace", "not enough disk space: 0 bytes needed, 0 free"},
  };
  // The checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) {
    auto ce = save_error_to_command_error(c.error);
    // The code is compared apart from the text because the text can vary within one code, as the
    // two "save.noSpace" rows show.
    EXPECT_EQ(ce.zova, c.code);
    EXPECT_EQ(ce.message, c.text);
    EXPECT_EQ(ce.detail, c.text);
  }
}

}  // namespace
}  // namespace core
